/*
 * Exercises OMString: its buffer sizes, copying, appending, comparison and behaviour with null
 * text or without memory. The buffer comes from the memory manager in multiples of 256 bytes, and
 * the fixture asks that manager for the real block size, so growth is checked from outside the
 * string. Many checks pass a string straight to EXPECT_STREQ, which relies on its conversion to
 * const char*. Comparisons are checked against std::strcmp and a table, and the last test follows
 * a string through failed allocations.
 */
#include "oxf/OMString.h"

#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class OMStringTest : public MemoryCheckedTest {
protected:
    // Bytes the memory manager handed out for the string's buffer.
    std::size_t bufferSize(const OMString& s) { return memory().sizeOf(s.getBuffer()); }
};

struct SizeCase {
    int characters;
    std::size_t size;
};
// The terminator counts towards the size: 255 characters need 256 bytes and fit one block, 256
// characters need 257 and take two, 512 need 513 and take three.
const SizeCase sizeCases[] = {{0, 256}, {1, 256}, {255, 256}, {256, 512}, {511, 512}, {512, 768}};

TEST_F(OMStringTest, EveryWayOfFillingTakesWholeBlocks) {
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(c.characters);
        const std::string text(static_cast<std::size_t>(c.characters), 'q');

        OMString constructed(text.c_str());
        OMString copied(constructed);
        OMString assigned;
        assigned = text.c_str();
        // Starts with the 256 bytes of an empty string, so for the longer texts the append has to
        // replace that buffer and still end at the same size as the other ways.
        OMString appended;
        appended += text.c_str();
        for (const OMString* s : {&constructed, &copied, &assigned, &appended}) {
            EXPECT_EQ(bufferSize(*s), c.size);
            EXPECT_EQ(s->getLength(), c.characters);
            EXPECT_EQ(std::string(s->getBuffer()), text);
        }
    }
}

TEST_F(OMStringTest, EmptyAndSingleCharacterStringsHoldOneBlock) {
    OMString empty;
    OMString single('c');
    EXPECT_EQ(bufferSize(empty), 256u);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(bufferSize(single), 256u);
    EXPECT_EQ(single.getLength(), 1);
    EXPECT_STREQ(single, "c");
}

TEST_F(OMStringTest, AppendingPastABlockGrowsAndKeepsTheText) {
    const std::string text(255, 'a');
    OMString s(text.c_str());
    const char* before = s.getBuffer();
    // 255 characters and the terminator fill the 256 bytes, so one more character moves the text
    // to a buffer of 512.
    s += 'b';
    EXPECT_EQ(bufferSize(s), 512u);
    EXPECT_EQ(std::string(s.getBuffer()), text + "b");
    EXPECT_FALSE(memory().isOutstanding(before)); // old block went back
    EXPECT_EQ(newBlocks(), 1u);
}

TEST_F(OMStringTest, BufferNeverShrinks) {
    // 601 bytes with the terminator take three blocks, and shorter texts assigned later reuse
    // them.
    OMString s(std::string(600, 'x').c_str());
    s = "short";
    EXPECT_EQ(bufferSize(s), 768u);
    EXPECT_STREQ(s, "short");
    s = 'z';
    EXPECT_EQ(bufferSize(s), 768u);
    EXPECT_STREQ(s, "z");
}

TEST_F(OMStringTest, CopiesAreIndependent) {
    OMString original("barcode");
    {
        OMString copy(original);
        OMString assigned;
        assigned = original;
        EXPECT_NE(copy.getBuffer(), original.getBuffer());
        EXPECT_NE(assigned.getBuffer(), original.getBuffer());
        copy[0] = 'B';
        // 7 + 300 = 307 characters force the copy into a new buffer while the original keeps its
        // single block.
        copy += std::string(300, '!').c_str();
        assigned += "-x";
        EXPECT_EQ(copy.getLength(), 307);
        EXPECT_STREQ(assigned, "barcode-x");
    }
    EXPECT_STREQ(original, "barcode");
    EXPECT_EQ(original.getLength(), 7);
    EXPECT_EQ(bufferSize(original), 256u);
}

TEST_F(OMStringTest, OperatorPlusLeavesOperandsUnchanged) {
    const OMString left("ab");
    const OMString right("cd");
    // The result is a temporary that lives until the end of the checking expression, long enough
    // for its text to be compared.
    EXPECT_STREQ(left + right, "abcd");
    EXPECT_STREQ(left + "ef", "abef");
    EXPECT_STREQ(left + 'g', "abg");
    EXPECT_STREQ("xy" + right, "xycd");
    EXPECT_STREQ(left, "ab");
    EXPECT_STREQ(right, "cd");
    const std::string big(400, 'b');
    OMString sum = left + big.c_str();
    EXPECT_EQ(sum.getLength(), 402);
    // 2 + 400 characters and the terminator are 403 bytes, hence two blocks.
    EXPECT_EQ(bufferSize(sum), 512u);
}

TEST_F(OMStringTest, AssigningOrAppendingItselfIsSafe) {
    OMString s("abcdef");
    s = s;
    EXPECT_STREQ(s, "abcdef");
    // Source and target overlap in one buffer, so the copy must cope with overlap, and the buffer
    // must not be cleared or freed first.
    s = s.getBuffer() + 2; // a tail of its own buffer
    EXPECT_STREQ(s, "cdef");

    OMString grown(std::string(200, 'k').c_str());
    grown += grown; // 401 bytes: the buffer moves while its own text is copied
    EXPECT_EQ(grown.getLength(), 400);
    EXPECT_EQ(std::string(grown.getBuffer()), std::string(400, 'k'));
    // Appends the last ten characters; 411 bytes still fit in 512, so the buffer stays. The first
    // appended character overwrites the terminator that ends the source, so the length has to be
    // taken before copying.
    grown += grown.getBuffer() + 390;
    EXPECT_EQ(grown.getLength(), 410);
    EXPECT_EQ(bufferSize(grown), 512u);
}

TEST_F(OMStringTest, NullTextIsAcceptedEverywhere) {
    // A typed variable makes the calls below pick the overloads that take const char*.
    const char* none = nullptr;
    OMString fromNull(none);
    EXPECT_TRUE(fromNull.isEmpty());
    EXPECT_STREQ(fromNull, "");
    EXPECT_EQ(bufferSize(fromNull), 256u);

    OMString s("keep");
    // Assigning null keeps the old text; it does not empty the string.
    s = none;
    EXPECT_STREQ(s, "keep");
    s += none;
    EXPECT_STREQ(s, "keep");
    EXPECT_STREQ(s + none, "keep");
    EXPECT_STREQ(none + s, "keep");

    // In comparisons null counts as the empty text: less than "keep" and equal to an empty string.
    EXPECT_GT(s.compare(none), 0);
    EXPECT_EQ(fromNull.compare(none), 0);
    EXPECT_TRUE(fromNull == none);
    EXPECT_FALSE(s == none);
    EXPECT_EQ(OMString::compareNoCase(none, ""), 0);
    EXPECT_EQ(OMString::compareNoCase(none, "a"), -1);
    EXPECT_EQ(OMString::compareNoCase("a", none), 1);
}

TEST_F(OMStringTest, CompareFollowsTheByteComparison) {
    // "\xff" and "a" are separate literals because a hex escape would take the a as a further
    // digit.
    const char* texts[] = {"",
                           "a",
                           "ab",
                           "abc",
                           "abd",
                           "B",
                           "\x80",
                           "\xff"
                           "a",
                           "a\x80"};
    for (const char* a : texts) {
        OMString s(a);
        for (const char* b : texts) {
            // strcmp compares bytes as unsigned char, so "\x80" comes after "abd" even where char
            // is signed. Its result is fixed in sign only, which is why the checks below look at
            // signs and not at values.
            const int expected = std::strcmp(a, b);
            const int got = s.compare(b);
            EXPECT_EQ(got < 0, expected < 0) << a << " vs " << b;
            EXPECT_EQ(got > 0, expected > 0) << a << " vs " << b;
            EXPECT_EQ(s == b, expected == 0);
            EXPECT_EQ(s == OMString(b), expected == 0);
            EXPECT_EQ(s != b, expected != 0);
        }
    }
}

TEST_F(OMStringTest, CompareNoCaseMapsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        // The result is exactly -1, 0 or 1. Letters compare as upper case, so "Z" against "y" is Z
        // against Y and gives 1; bytes from 0x80 up are not folded and compare as unsigned.
        int expected;
    } cases[] = {
        {"abc", "ABD", -1},  {"abc", "ABC", 0}, {"ab", "abc", -1},     {"abc", "ab", 1},
        {"", "", 0},         {"Z", "y", 1},     {"[", "a", 1}, // '[' is above 'A'..'Z'
        {"\xe4", "\xc4", 1}, {"\x80", "a", 1},  {"MiXeD", "mixed", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OMString::compareNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(OMToUpper, ChangesOnlyLowerCaseAsciiLetters) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        // Upper case lies 32 below lower case in ASCII, so 'a' (97) becomes 'A' (65); the other
        // byte values must come back unchanged.
        const char expected = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : c;
        EXPECT_EQ(omToUpper(c), expected) << byte;
    }
}

TEST_F(OMStringTest, IndexReadsAndWritesCharacters) {
    OMString s("lumen");
    EXPECT_EQ(s[0], 'l');
    EXPECT_EQ(s[4], 'n');
    // The index equal to the length is valid and reads the terminator.
    EXPECT_EQ(s[5], '\0');
    s[4] = 'o';
    EXPECT_STREQ(s, "lumeo");
}

TEST_F(OMStringTest, NoMemoryLeavesANullBufferAndCopiesNothing) {
    memory().failNextAllocations(1);
    {
        OMString s("text");
        EXPECT_EQ(s.getBuffer(), nullptr);
        EXPECT_EQ(s.getLength(), 0);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_TRUE(s == "");
        OMString copy(s);
        EXPECT_STREQ(copy, "");
        // Assignment gets a new buffer for a string that has none, so the string is usable again.
        s = "back"; // memory is there again
        EXPECT_STREQ(s, "back");
    }

    OMString full(std::string(255, 'f').c_str());
    const char* before = full.getBuffer();
    memory().failNextAllocations(1);
    // 255 + 4 characters need a larger buffer. When it cannot be had, the string keeps its old
    // buffer and text, with no part of "more" added.
    full += "more";
    EXPECT_EQ(full.getBuffer(), before);
    EXPECT_EQ(full.getLength(), 255);
    memory().failNextAllocations(1);
    OMString sum = full + 'x'; // the copy gets no buffer
    EXPECT_EQ(sum.getBuffer(), nullptr);
    // Memory is available again, yet appending to a string without a buffer does nothing: the text
    // before it was lost, so "tail" alone would be a fragment. This differs from assignment, which
    // starts afresh.
    sum += "tail"; // no partial text either
    EXPECT_EQ(sum.getBuffer(), nullptr);
    // A null buffer must not be handed to the manager to be freed, neither when an assignment
    // replaces it nor when a string is destroyed.
    EXPECT_EQ(memory().stats().nullFrees, m_before.nullFrees);
}

} // namespace
