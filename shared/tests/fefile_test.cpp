/*
 * Exercises FeFile on real files below a temporary root, in its cached mode and its stream mode. A
 * parameterised suite runs the line-reading cases once per mode and expects the same lines from
 * both; the fixture tests after it cover offsets, reopening, refused arguments, rewinding and
 * writing. Tests put their input under root and open it by relative name. Where a test provokes
 * contract failures, a CollectedChecks object gathers them, and take() returns the failed
 * conditions as text in the order they occurred.
 */
#include "fefile.h"

#include "temp_root.h"

#include "plat/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Drains the file from its current position, so a second call gives the lines again only after
// rewind(). The failing readLine that ends the loop must also clear the line, not leave the last
// text in it.
std::vector<std::string> allLines(FeFile& file, int trim) {
    std::vector<std::string> lines;
    OMString line;
    while (file.readLine(line, trim)) {
        lines.emplace_back(line.getBuffer());
    }
    EXPECT_TRUE(line.isEmpty());
    return lines;
}

struct LineCase {
    const char* name;
    const char* content;
    // With 1, both ends are stripped and a line left blank by that is skipped; with 0, a line of
    // blanks such as "   " is kept. A line with no characters is dropped even with 0.
    int trim;
    std::vector<std::string> lines;
};

class FeFileLines : public ::testing::TestWithParam<std::tuple<LineCase, int>> {
protected:
    // gtest builds a new fixture object for each test, so files written by one case are not
    // carried to the next through this member.
    TempRoot root;
};

TEST_P(FeFileLines, ReadsTheLines) {
    const auto& [c, cache] = GetParam();
    root.write("data/lines.txt", c.content);
    FeFile file;
    ASSERT_EQ(file.open("DATA/Lines.TXT", "r", cache), 1); // names resolve case-insensitively
    EXPECT_EQ(file.isCached(), cache != 0);
    EXPECT_EQ(allLines(file, c.trim), c.lines);
    OMString line;
    EXPECT_FALSE(file.readLine(line, c.trim)); // stays at the end
}

// Eight contents times two cache settings give 16 tests. CR, LF and CRLF each end a line, and a
// last line without a break still counts.
INSTANTIATE_TEST_SUITE_P(
    Files, FeFileLines,
    ::testing::Combine(::testing::Values(LineCase{"crlf_and_empty", "A\r\n\r\nB\r\n", 0, {"A", "B"}},
                                         LineCase{"no_final_break", "A\nlast", 0, {"A", "last"}},
                                         LineCase{"cr_only", "A\rB\r", 0, {"A", "B"}},
                                         LineCase{"blanks_kept_untrimmed", "A\n   \nB", 0, {"A", "   ", "B"}},
                                         LineCase{"blanks_skipped_trimmed", "A\n \t \nB", 1, {"A", "B"}},
                                         LineCase{"trim_both_ends", "  A \t\n\vB\f", 1, {"A", "B"}},
                                         LineCase{"empty_file", "", 0, {}},
                                         LineCase{"only_breaks", "\r\n\n\r", 0, {}}),
                       ::testing::Values(0, 1)),
    [](const auto& info) {
        // gtest needs unique names of letters, digits and underscores, so the suffix tells the two
        // modes apart: "cr_only_cached" and "cr_only_stream".
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_cached" : "_stream");
    });

class FeFileTest : public ::testing::Test {
protected:
    TempRoot root;
};

TEST_F(FeFileTest, CachedReadAtAndPastTheEnd) {
    root.write("f.bin", "0123456789");
    FeFile file;
    ASSERT_EQ(file.open("f.bin", "rb", 1), 1);
    std::unique_ptr<char[]> buffer;
    // Offset 10 equals the size, so no byte is left; that gives -1, not a count of 0.
    EXPECT_EQ(file.read(10, 4, buffer), -1);
    EXPECT_NE(buffer, nullptr); // a buffer is handed over whatever the result
    // Bytes 7, 8 and 9 remain of the 10 asked for, so the result is the shorter count 3. The
    // caller must use that count as the length of the data.
    EXPECT_EQ(file.read(7, 10, buffer), 3);
    EXPECT_EQ(std::string(buffer.get(), 3), "789");
    EXPECT_EQ(file.read(0, 4, buffer), 4);
    EXPECT_EQ(std::string(buffer.get(), 4), "0123");
    EXPECT_EQ(file.read(11, 1, buffer), -1);
}

TEST_F(FeFileTest, StreamReadsAtAnOffset) {
    root.write("f.bin", "0123456789");
    FeFile file;
    ASSERT_EQ(file.open("f.bin", "rb", 0), 1);
    EXPECT_EQ(file.getSize(), 10);
    std::unique_ptr<char[]> buffer;
    EXPECT_EQ(file.read(7, 10, buffer), 3); // the end of the file counts as complete
    EXPECT_EQ(std::string(buffer.get(), 3), "789");
    // Goes back to an earlier offset after a read that ran into the end; having reached the end
    // must not block later reads.
    EXPECT_EQ(file.read(2, 2, buffer), 2);
    EXPECT_EQ(std::string(buffer.get(), 2), "23");
}

TEST_F(FeFileTest, CloseTwiceAndReopenOnTheSameObject) {
    root.write("a.txt", "first\n");
    root.write("b.txt", "second\n");
    FeFile file;
    ASSERT_EQ(file.open("a.txt", "r", 1), 1);
    EXPECT_STREQ(file.getName().getBuffer(), "a.txt");
    ASSERT_EQ(file.open("b.txt", "r", 0), 1); // closes a.txt
    EXPECT_FALSE(file.isCached());
    EXPECT_EQ(allLines(file, 1), std::vector<std::string>{"second"});
    EXPECT_EQ(file.close(), 0);
    // Closing an already closed object is no error and gives 0 again.
    EXPECT_EQ(file.close(), 0);
    EXPECT_TRUE(file.getName().isEmpty());
    EXPECT_FALSE(file.isOpen());
}

TEST_F(FeFileTest, FailedOpenLeavesTheObjectClosed) {
    root.write("a.txt", "x\n");
    FeFile file;
    ASSERT_EQ(file.open("a.txt", "r", 1), 1);
    // The old file is given up even though the new one cannot be opened, so the object never falls
    // back to a.txt.
    EXPECT_EQ(file.open("missing.txt", "r", 1), 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.getName().isEmpty());
    {
        // An empty name and a null mode break the contract of open(), so their reports are
        // collected here. The expected list has just these two texts, which also shows that the
        // successful opens in between report nothing.
        CollectedChecks checks;
        ASSERT_EQ(file.open("a.txt", "r", 1), 1);
        EXPECT_EQ(file.open("", "r", 1), 0); // a refused name closes the old file too
        EXPECT_FALSE(file.isOpen());
        EXPECT_TRUE(file.getName().isEmpty());
        ASSERT_EQ(file.open("a.txt", "r", 1), 1);
        EXPECT_EQ(file.open("a.txt", nullptr, 1), 0);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(checks.take(), (std::vector<std::string>{"!name.isEmpty()", "mode != 0"}));
    }
    EXPECT_EQ(file.open("../outside.txt", "r", 0), 0); // refused by the resolver
    std::filesystem::create_directory(root.path() / "folder");
    EXPECT_EQ(file.open("folder", "r", 1), 0); // a folder is no file
    EXPECT_FALSE(file.isOpen());
}

TEST_F(FeFileTest, RewindKeepsAnUnchangedCache) {
    root.write("c.ini", "one\ntwo\n");
    FeFile file;
    ASSERT_EQ(file.open("c.ini", "r", 1), 1);
    EXPECT_EQ(allLines(file, 1), (std::vector<std::string>{"one", "two"}));
    file.rewind();
    EXPECT_TRUE(file.isCached());
    EXPECT_EQ(allLines(file, 1), (std::vector<std::string>{"one", "two"}));
}

TEST_F(FeFileTest, RewindReadsAgainAFileReplacedByRename) {
    root.write("c.ini", "one\n");
    FeFile file;
    ASSERT_EQ(file.open("c.ini", "r", 1), 1);
    EXPECT_EQ(allLines(file, 1), std::vector<std::string>{"one"});
    // "one\n" and "two\n" are both 4 bytes long, so comparing sizes alone would keep serving the
    // old text from the cache.
    ASSERT_TRUE(plat::writeFileAtomic("c.ini", "two\n")); // same size, new file
    file.rewind();
    EXPECT_EQ(allLines(file, 1), std::vector<std::string>{"two"});
}

TEST_F(FeFileTest, RewindReadsAgainAFileRewrittenInPlace) {
    root.write("c.ini", "one\n");
    FeFile file;
    ASSERT_EQ(file.open("c.ini", "r", 1), 1);
    EXPECT_EQ(allLines(file, 1), std::vector<std::string>{"one"});
    {
        // Same inode, same size, within the same second.
        std::ofstream out(root.path() / "c.ini", std::ios::binary | std::ios::trunc);
        // The end of this block destroys the stream, which flushes and closes it; without that,
        // rewind() could look at the file before the new bytes arrive.
        out << "six\n";
    }
    file.rewind();
    EXPECT_EQ(allLines(file, 1), std::vector<std::string>{"six"});
}

TEST_F(FeFileTest, WriteAtOffsetReachesTheFile) {
    FeFile file;
    ASSERT_EQ(file.open("out.bin", "w", 0), 1);
    EXPECT_EQ(file.write("hello", 5, 0), 0);
    // Replaces only the byte at offset 0 and leaves the rest in place, so "hello" becomes "Jello".
    EXPECT_EQ(file.write("J", 1, 0), 0);
    EXPECT_EQ(root.read("out.bin"), "Jello"); // flushed without a close
    EXPECT_EQ(file.close(), 0);
}

TEST_F(FeFileTest, WriteToAFullDiskFails) {
    std::error_code ec;
    // On Linux, /dev/full can be opened, but writing to it fails for lack of space. A buffered
    // write could seem to succeed until the flush, so the -1 below shows that write() includes the
    // flush in its result.
    std::filesystem::create_symlink("/dev/full", root.path() / "full", ec);
    ASSERT_FALSE(ec);
    FeFile file;
    ASSERT_EQ(file.open("full", "w", 0), 1);
    EXPECT_EQ(file.write("data", 4, 0), -1);
}

TEST_F(FeFileTest, OperationsOnAClosedFileReportAndFail) {
    CollectedChecks checks;
    FeFile file;
    std::unique_ptr<char[]> buffer;
    EXPECT_EQ(file.getSize(), 0);
    EXPECT_EQ(file.read(0, 4, buffer), -1);
    EXPECT_EQ(file.seek(0), -1);
    EXPECT_EQ(file.write("x", 1, 0), -1);
    OMString line("old");
    EXPECT_FALSE(file.readLine(line, 0));
    EXPECT_TRUE(line.isEmpty());
    file.rewind();
    const auto failed = checks.take();
    // One report for each of the six calls above: getSize, read, seek, write, readLine and rewind.
    // The failure values differ: getSize gives 0, readLine gives false, and read, seek and write
    // give -1.
    EXPECT_EQ(failed.size(), 6u);
    for (const auto& f : failed) {
        EXPECT_EQ(f, "m_pFile != 0");
    }
}

TEST_F(FeFileTest, BadArgumentsReportTheirChecks) {
    CollectedChecks checks;
    root.write("f.bin", "0123");
    FeFile file;
    EXPECT_EQ(file.open("", "r", 0), 0);
    EXPECT_EQ(file.open("f.bin", nullptr, 0), 0);
    // "r+" allows writing without emptying the file, so the comparison at the end can show that
    // the refused writes changed nothing.
    ASSERT_EQ(file.open("f.bin", "r+", 0), 1);
    std::unique_ptr<char[]> buffer;
    EXPECT_EQ(file.read(-1, 4, buffer), -1);
    EXPECT_EQ(file.read(0, 0, buffer), -1);
    // Refused arguments leave the buffer untouched, unlike a read past the end, which still hands
    // one over.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(file.seek(-1), -1);
    EXPECT_EQ(file.write(nullptr, 1, 0), -1);
    EXPECT_EQ(file.write("x", 1, -2), -1);
    EXPECT_EQ(checks.take(),
              (std::vector<std::string>{"!name.isEmpty()", "mode != 0", "offset >= 0", "len > 0",
                                        "offset >= 0", "pData > 0", "offset >= 0"}));
    EXPECT_EQ(root.read("f.bin"), "0123");
}

} // namespace
