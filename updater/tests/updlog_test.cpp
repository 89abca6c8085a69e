/*
 * Exercises the shared UpdLog instance through its logging macros and checks the exact text that
 * ends up in Update.txt. The fixture opens the log at level 3 before each test, and content()
 * reads the file back from the temporary root. Tests that need existing content write the file
 * first and then call open() again, so the log starts from that content. Between them they pin
 * down the entry layout, level filtering, text clean-up and length, trimming at the size limit,
 * and what happens when no file can be opened.
 */
#include "UpdLog.h"

#include "temp_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

namespace {

class UpdateLog : public ::testing::Test {
protected:
    void SetUp() override { open(3); }
    // The log instance outlives each fixture, while root_ is destroyed only after TearDown, so the
    // file name is reset while the folder still exists.
    void TearDown() override { UpdLog::instance().setFileName(nullptr); }
    void open(int level) {
        UpdLog::instance().setFileName(L"Update.txt");
        UpdLog::instance().setLogLevel(level);
    }
    std::string content() const { return root_.read("Update.txt"); }
    TempRoot root_;
};

// "yyyy/mm/dd  hh:mm:ss": digits where the form has a "9".
bool isEntryTime(const std::string& text) {
    const std::string form = "9999/99/99  99:99:99";
    // Equal length is checked first, which keeps text[i] in range below. Only the shape is tested,
    // so a month of 99 would pass.
    if (text.size() != form.size()) {
        return false;
    }
    for (size_t i = 0; i < form.size(); ++i) {
        // The cast matters because isdigit is undefined for negative char values.
        if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) {
            return false;
        }
    }
    return true;
}

TEST_F(UpdateLog, FirstEntryFollowsTheCreationLineInTheRootFolder) {
    // The macros record the line they are called from, so the two log calls must stay directly
    // below this one, on consecutive lines.
    const int line = __LINE__ + 1;
    UPD_LOG_DEVINFO(L"trInitialise");
    UPD_LOG_ERROR(L"failed to start Lumeno.exe ErrCode = %d\n", 2);
    const std::string text = content();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    ASSERT_EQ(text.rfind("Log created\n", 0), 0u) << text;
    const std::string first = "\tDevInfo\tupdlog_test.cpp, " + std::to_string(line) + "\ttrInitialise\r\n";
    const std::string second =
        "\tError\tupdlog_test.cpp, " + std::to_string(line + 1) + "\tfailed to start Lumeno.exe ErrCode = 2|\r\n";
    const size_t timeSize = 20;
    // The 12 is the length of "Log created\n". Asserting the total size first keeps the substr
    // offsets below within the text, as substr throws when it starts past the end.
    ASSERT_EQ(text.size(), 12 + timeSize + first.size() + timeSize + second.size()) << text;
    EXPECT_TRUE(isEntryTime(text.substr(12, timeSize))) << text;
    EXPECT_EQ(text.substr(12 + timeSize, first.size()), first);
    EXPECT_TRUE(isEntryTime(text.substr(12 + timeSize + first.size(), timeSize))) << text;
    EXPECT_EQ(text.substr(12 + 2 * timeSize + first.size()), second);
}

TEST_F(UpdateLog, ReopeningAppendsToTheFile) {
    UPD_LOG_DEVINFO(L"first run");
    open(3);
    UPD_LOG_DEVINFO(L"second run");
    const std::string text = content();
    // First and last match coincide when the creation line occurs once, so reopening must not
    // write it again.
    EXPECT_EQ(text.find("Log created"), text.rfind("Log created"));
    EXPECT_LT(text.find("first run"), text.find("second run"));
}

TEST_F(UpdateLog, LevelDecidesWhichKindsAreWritten) {
    struct Case {
        int level;
        bool error, info, devInfo;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false},
                 {3, true, true, true},    {4, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        UpdLog::instance().setLogLevel(c.level);
        const std::string before = content();
        UPD_LOG_ERROR(L"an error");
        UPD_LOG_INFO(L"an info");
        UPD_LOG_DEVINFO(L"a developer note");
        // Only the text added in this round is examined, since entries from earlier levels are
        // still in the file.
        const std::string added = content().substr(before.size());
        EXPECT_EQ(added.find("\tError\t") != std::string::npos, c.error) << added;
        EXPECT_EQ(added.find("\tInfo\t") != std::string::npos, c.info) << added;
        EXPECT_EQ(added.find("\tDevInfo\t") != std::string::npos, c.devInfo) << added;
    }
}

// Texts from the medium are arguments: written as they are, never read as a format.
TEST_F(UpdateLog, TextsFromOutsideAreDataAndStayOnOneLine) {
    UPD_LOG_DEVINFO(L"Reading parameter '%S' = %S", "SrcRoot", "%s%n%d %S\r\nsecond\rthird");
    // Each CR and each LF becomes its own '|', so "\r\n" gives "||" and the lone "\r" gives one.
    EXPECT_NE(content().find("\tReading parameter 'SrcRoot' = %s%n%d %S||second|third\r\n"), std::string::npos)
        << content();
}

TEST_F(UpdateLog, LongTextIsCutAndErrnoKept) {
    errno = EISDIR;
    UPD_LOG_DEVINFO(L"%S", std::string(3000, 'x').c_str());
    EXPECT_EQ(errno, EISDIR);
    const std::string text = content();
    // The tab before and the line end after the run show that exactly kMaxTextChars characters
    // were kept.
    EXPECT_NE(text.find("\t" + std::string(UpdLog::kMaxTextChars, 'x') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(UpdLog::kMaxTextChars + 1, 'x')), std::string::npos);
}

// Past the limit each entry first drops the oldest line, so the file stays
// near the limit and keeps the newest entries.
TEST_F(UpdateLog, OverTheLimitEachEntryDropsTheOldestLine) {
    std::string lines;
    // Stops at the first size above the limit. The numbered lines show which one was dropped.
    for (int i = 0; lines.size() <= UpdLog::kFileSizeLimit; ++i) {
        lines += "old line " + std::to_string(i) + "\n";
    }
    root_.write("Update.txt", lines);
    open(3);
    // Searching from size - 2 skips the final '\n' and finds the one before the last entry. For
    // "ab\ncd\r\n" that is index 2, giving 7 - 2 - 1 = 4, the length of "cd\r\n".
    auto lastEntrySize = [](const std::string& text) { return text.size() - text.rfind('\n', text.size() - 2) - 1; };

    UPD_LOG_DEVINFO(L"newest 1");
    const std::string first = content();
    EXPECT_EQ(first.rfind("old line 1\n", 0), 0u);
    EXPECT_EQ(first.size(), lines.size() - std::string("old line 0\n").size() + lastEntrySize(first));
    UPD_LOG_DEVINFO(L"newest 2");
    const std::string second = content();
    EXPECT_EQ(second.rfind("old line 2\n", 0), 0u);
    // The first new entry, with its 20-character time, is longer than the 11 characters it
    // displaced, so the file is still over the limit and a second line goes.
    EXPECT_EQ(second.size(), first.size() - std::string("old line 1\n").size() + lastEntrySize(second));
    EXPECT_NE(second.find("\tnewest 1\r\n"), std::string::npos);
    const std::string newest = "\tnewest 2\r\n";
    EXPECT_EQ(second.substr(second.size() - newest.size()), newest);
}

TEST_F(UpdateLog, OverTheLimitWithoutALineEndStartsAfresh) {
    // With no '\n' there is no oldest line to cut off, so the whole old content has to go.
    root_.write("Update.txt", std::string(UpdLog::kFileSizeLimit + 1, 'z'));
    open(3);
    UPD_LOG_DEVINFO(L"newest");
    const std::string text = content();
    EXPECT_EQ(text.find('z'), std::string::npos);
    EXPECT_NE(text.find("\tnewest\r\n"), std::string::npos);
}

TEST_F(UpdateLog, NoFileMeansEntriesAreDropped) {
    UpdLog::instance().setFileName(L"Missing Folder/Update.txt");
    UPD_LOG_ERROR(L"dropped");
    // Opening a log in a folder that does not exist must not create that folder.
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "Missing Folder"));
    UpdLog::instance().setFileName(L"../Update.txt");
    UPD_LOG_ERROR(L"dropped");
    // SetUp had already opened Update.txt in the root, so this also shows that entries do not fall
    // back to the earlier file after a failed name change.
    EXPECT_EQ(content().find("dropped"), std::string::npos);
}

} // namespace
