/*
 * Tests character copies between narrow and wide text, then two number helpers. The copies are
 * checked element by element, because their point is what happens to values above 127.
 */
#include "strutil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

TEST(TextCopy, NarrowToWideKeepsEveryByteValue) {
    // Where char is signed, 233 and 255 are stored as negative values; the copy must still give
    // 233 and 255.
    const char source[] = {'A', static_cast<char>(233), static_cast<char>(255), '\0'};
    // Filled with x so that the terminator is seen to be written.
    wchar_t dest[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(copyNarrowToWide(source, dest), dest);
    EXPECT_EQ(dest[0], L'A');
    EXPECT_EQ(dest[1], static_cast<wchar_t>(233));
    EXPECT_EQ(dest[2], static_cast<wchar_t>(255));
    EXPECT_EQ(dest[3], L'\0');
}

TEST(TextCopy, WideToNarrowKeepsTheLowByte) {
    // 0x1E9 does not fit in a byte; its low eight bits are 0xE9.
    const wchar_t source[] = {L'A', static_cast<wchar_t>(233), static_cast<wchar_t>(0x1E9), L'\0'};
    char dest[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(copyWideToNarrow(source, dest), dest);
    EXPECT_EQ(static_cast<unsigned char>(dest[1]), 233);
    EXPECT_EQ(static_cast<unsigned char>(dest[2]), 0xE9);
    EXPECT_EQ(dest[3], '\0');
}

TEST(TextCopy, EmptyTextCopiesTheTerminator) {
    wchar_t wide[1] = {L'x'};
    copyNarrowToWide("", wide);
    EXPECT_EQ(wide[0], L'\0');
    char narrow[1] = {'x'};
    copyWideToNarrow(L"", narrow);
    EXPECT_EQ(narrow[0], '\0');
}

TEST(Numbers, ClampValue) {
    struct {
        // The upper bound comes before the lower one, as in the call below.
        double value, upper, lower, expected;
    } cases[] = {{5, 10, 0, 5}, {11, 10, 0, 10}, {-1, 10, 0, 0}, {10, 10, 0, 10}, {0, 10, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(clampValue(c.value, c.upper, c.lower), c.expected) << c.value;
    }
}

TEST(Numbers, HexTextReadsTheFirstCharacterAsLeastSignificant) {
    struct {
        const char* text;
        int length;
        // The character at index n counts 16^n: "12" is 1 + 2 * 16 = 0x21. A character that is no
        // hex digit counts 0 but keeps its place, so "zz1" is 0x100.
        unsigned expected;
    } cases[] = {{"1", 1, 1},       {"12", 2, 0x21},  {"aF", 2, 0xFA}, {"0A", 2, 0xA0},
                 {"zz1", 3, 0x100}, {"123", 2, 0x21}, {"", 0, 0},      {"FFFFFFFF", 8, 0xFFFFFFFFu},
                 {"g9", 2, 0x90},   {nullptr, 3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(hexTextToNumber(c.text, c.length), c.expected) << (c.text ? c.text : "null");
    }
}

} // namespace
