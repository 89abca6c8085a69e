/*
 * Checks the log channel by the bytes it leaves in its files. A fixed clock makes the time stamp
 * predictable, so whole files in a temporary folder can be compared. A test gives the channel a
 * file name, then a level and perhaps a size limit, and logs. The size is looked at before an
 * entry is written, so one entry may carry the file past its limit, and the next one moves it to
 * the backup. The last tests write from several threads.
 */
#include "LumLog.h"

#include "temp_root.h"

#include "plat/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

plat::LocalTime fixedTime() {
    return plat::LocalTime{2007, 3, 5, 14, 7, 9, 0, 1};
}

// Must match fixedTime() and is also spelled out in the sscanf patterns below, so change them
// together. Its 20 characters are part of kEntry.
const std::string kTime = "2007/03/05  14:07:09";

class LogChannel : public ::testing::Test {
protected:
    void SetUp() override { LumLog::setLocalTimeSourceForTest(&fixedTime); }
    void TearDown() override { LumLog::setLocalTimeSourceForTest(nullptr); }

    fs::path host(const std::string& devicePath) { return root.path() / devicePath; }
    std::string content(const std::string& devicePath) { return lumtest::readFile(host(devicePath)); }

    lumtest::TempRoot root;
    const wchar_t* name = L"NAND Store/MCU/Log/VevevariError.txt";
    const std::string file = "NAND Store/MCU/Log/VevevariError.txt";
    const std::string backup = "NAND Store/MCU/Log/VevevariError2.txt";
};

struct EntryCase {
    int level;
    int kind;             // 0 error, 1 info, 2 developer info
    const char* expected; // without the time, nullptr when nothing is written
};

// Test names may not hold a minus sign, so level -1 with kind 0 becomes "LevelMinus1Error".
std::string entryCaseName(const ::testing::TestParamInfo<EntryCase>& info) {
    static const char* const kinds[] = {"Error", "Info", "DevInfo"};
    int level = info.param.level;
    return std::string("Level") + (level < 0 ? "Minus" + std::to_string(-level) : std::to_string(level)) +
           kinds[info.param.kind];
}

class LogEntryFormat : public LogChannel, public ::testing::WithParamInterface<EntryCase> {};

// Level 1 writes errors, level 2 adds info, level 3 adds developer info and the source position.
// Level 0 writes nothing, nor do the out-of-range levels 4 and -1 for an error. The position is
// set in each case to show that only level 3 prints it.
TEST_P(LogEntryFormat, LineForLevelAndKind) {
    const EntryCase& c = GetParam();
    LumLog log;
    ASSERT_TRUE(log.setFileName(name));
    log.setLogLevel(static_cast<LumLogLevels>(c.level));
    log.setLineNumber(42);
    log.setSourceFileName("C:\\src\\lumapi\\LumAPI.cpp");
    switch (c.kind) {
    case 0:
        log.logError(L"value %d of %s", 7, L"x");
        break;
    case 1:
        log.logInfo(L"value %d of %s", 7, L"x");
        break;
    default:
        log.logDevInfo(L"value %d of %s", 7, L"x");
        break;
    }
    // The header is there even at level 0, as it comes with the creation of the file. It ends in a
    // bare LF, while entries end in CR LF.
    std::string expected = "Log created\n";
    if (c.expected != nullptr) {
        expected += kTime + "\t" + c.expected + "\r\n";
    }
    EXPECT_EQ(content(file), expected);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LogEntryFormat,
                         ::testing::Values(EntryCase{0, 0, nullptr}, EntryCase{0, 1, nullptr},
                                           EntryCase{0, 2, nullptr}, EntryCase{1, 0, "Error\tvalue 7 of x"},
                                           EntryCase{1, 1, nullptr}, EntryCase{1, 2, nullptr},
                                           EntryCase{2, 0, "Error\tvalue 7 of x"},
                                           EntryCase{2, 1, "Info\tvalue 7 of x"}, EntryCase{2, 2, nullptr},
                                           EntryCase{3, 0, "Error\tLumAPI.cpp, 42\tvalue 7 of x"},
                                           EntryCase{3, 1, "Info\tLumAPI.cpp, 42\tvalue 7 of x"},
                                           EntryCase{3, 2, "DevInfo\tLumAPI.cpp, 42\tvalue 7 of x"},
                                           EntryCase{4, 0, nullptr}, EntryCase{-1, 0, nullptr}),
                         entryCaseName);

// Each CR and each LF becomes its own bar, so an entry stays one line in the file; the pair gives
// two bars.
TEST_F(LogChannel, LineBreaksInTheTextBecomeBars) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    log.logError(L"first\r\nsecond\n");
    EXPECT_EQ(content(file), "Log created\n" + kTime + "\tError\tfirst||second|\r\n");
    EXPECT_EQ(log.getLastLog(), L"first||second|");
}

TEST_F(LogChannel, WideAndNarrowTextArguments) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    // In these wide formats %s takes a wide string and %S a narrow one.
    log.logError(L"%s / %S / %u / %%", L"wide", "narrow", 5u);
    EXPECT_EQ(log.getLastLog(), L"wide / narrow / 5 / %");
}

TEST_F(LogChannel, SourcePositionCarriedWithTheCall) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_DEVINFO);
    log.setSourceFileName("other.cpp");
    log.setLineNumber(1);
    log.logDevInfoAt("/home/build/device_library/LumConfig.cpp", 77, L"read");
    log.logErrorAt("lumconfig", 12, L"failed");
    EXPECT_EQ(content(file), "Log created\n" + kTime + "\tDevInfo\tLumConfig.cpp, 77\tread\r\n" + kTime +
                                 "\tError\tlumconfig, 12\tfailed\r\n");
}

TEST_F(LogChannel, SourceFileNameKeepsThePartAfterTheLastBackslash) {
    struct {
        const char* path;
        const char* kept;
    } cases[] = {{"D:\\work\\lumeno\\src\\RotationPlate.cpp", "RotationPlate.cpp"},
                 {"RotationPlate.cpp", "RotationPlate.cpp"},
                 {"dir\\", ""}};
    for (const auto& c : cases) {
        // An existing file would be appended to, and the comparison expects one header and one
        // entry.
        fs::remove(host(file));
        LumLog log;
        log.setFileName(name);
        log.setLogLevel(LUM_LOG_DEVINFO);
        log.setLineNumber(3);
        log.setSourceFileName(c.path);
        log.logInfo(L"t");
        EXPECT_EQ(content(file), "Log created\n" + kTime + "\tInfo\t" + c.kept + ", 3\tt\r\n") << c.path;
    }
}

// setFileName() returns true only when it has created the file. False can mean that the file was
// there already or that it cannot be used; hasFile() tells the two apart.
TEST_F(LogChannel, NewFileIsCreatedOnceAndAppendedAfterwards) {
    {
        LumLog log;
        EXPECT_TRUE(log.setFileName(name)); // log folder created as well
        EXPECT_TRUE(log.hasFile());
        log.setLogLevel(LUM_LOG_ERROR);
        log.logError(L"one");
    }
    LumLog again;
    EXPECT_FALSE(again.setFileName(name));
    EXPECT_TRUE(again.hasFile());
    again.setLogLevel(LUM_LOG_ERROR);
    again.logError(L"two");
    EXPECT_EQ(content(file), "Log created\n" + kTime + "\tError\tone\r\n" + kTime + "\tError\ttwo\r\n");
}

// A plain file in the folder's place makes it impossible to create the log. The channel then has
// no file, but getLastLog() still gets the text.
TEST_F(LogChannel, UnusableFileIsVisibleAndTheChannelStaysSilent) {
    fs::create_directories(host("NAND Store/MCU"));
    std::ofstream(host("NAND Store/MCU/Log")) << "a file where the folder belongs";
    LumLog log;
    EXPECT_FALSE(log.setFileName(name));
    EXPECT_FALSE(log.hasFile());
    log.setLogLevel(LUM_LOG_ERROR);
    log.logError(L"kept %d", 1);
    EXPECT_EQ(log.getLastLog(), L"kept 1");
}

TEST_F(LogChannel, LoggingKeepsTheCallersErrno) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    // Callers may log a failure before they look at errno, and the file work inside the log could
    // overwrite it.
    errno = ERANGE;
    log.logError(L"x");
    EXPECT_EQ(errno, ERANGE);
}

// Two limits apply in the detailed format: the text is cut to kMaxTextChars, then the whole line
// to one less than kLineBufferBytes, with CR LF kept at the end. Were the line end cut off, the
// next entry would run on in the same line. The short format has its own text limit.
TEST_F(LogChannel, LongTextsAreCutToTheirBuffers) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_DEVINFO);
    std::wstring longText(3000, L'a');
    log.logErrorAt("f.cpp", 1, L"%s", longText.c_str());
    EXPECT_EQ(log.getLastLog(), std::wstring(LumLog::kMaxTextChars, L'a'));
    std::string text = content(file);
    std::string line = text.substr(text.find('\n') + 1);
    EXPECT_EQ(line.size(), LumLog::kLineBufferBytes - 1);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");

    fs::remove(host(file));
    LumLog shortLevel;
    shortLevel.setFileName(name);
    shortLevel.setLogLevel(LUM_LOG_ERROR);
    shortLevel.logError(L"%s", longText.c_str());
    text = content(file);
    EXPECT_EQ(text,
              "Log created\n" + kTime + "\tError\t" + std::string(LumLog::kMaxShortTextChars, 'a') + "\r\n");
}

TEST_F(LogChannel, FileSizeLimitIsKept) {
    LumLog log;
    EXPECT_EQ(log.getFileSize(), 40000);
    log.setFileSize(50000);
    EXPECT_EQ(log.getFileSize(), 50000);
}

// An entry line here is kTime + "\tError\t" + 3 chars + CR LF.
constexpr size_t kEntry = 20 + 7 + 3 + 2;
constexpr size_t kHeader = 12; // "Log created\n"

// The first limit is 12 + 2 * 32 = 76. e03 finds exactly 76 bytes, which is not past it, and
// brings the file to 108; e04 finds 108, so the file is moved and e04 starts a new one, without a
// "Log created" line.
TEST_F(LogChannel, RollOverOnlyPastTheLimit) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    log.logError(L"e01");
    log.logError(L"e02");
    // The file now holds exactly the limit: the next entry stays in it.
    log.setFileSize(static_cast<int>(kHeader + 2 * kEntry));
    log.logError(L"e03");
    EXPECT_FALSE(fs::exists(host(backup)));
    EXPECT_EQ(fs::file_size(host(file)), kHeader + 3 * kEntry);
    // Now it holds more than the limit: it becomes the backup.
    log.logError(L"e04");
    EXPECT_EQ(content(backup), "Log created\n" + kTime + "\tError\te01\r\n" + kTime + "\tError\te02\r\n" +
                                   kTime + "\tError\te03\r\n");
    EXPECT_EQ(content(file), kTime + "\tError\te04\r\n");
}

TEST_F(LogChannel, SecondRollOverReplacesTheBackup) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    // With a limit of 32, e01 finds the 12 bytes of the header and e02 finds 12 + 32 = 44. The
    // file that e02 starts holds 32, so e03 still goes into it, and e04 finds 64.
    log.setFileSize(static_cast<int>(kEntry));
    for (const wchar_t* t : {L"e01", L"e02", L"e03", L"e04", L"e05"}) {
        log.logError(t);
    }
    // e02 and e04 find the file past the limit; the second backup replaces the first.
    EXPECT_EQ(content(backup), kTime + "\tError\te02\r\n" + kTime + "\tError\te03\r\n");
    EXPECT_EQ(content(file), kTime + "\tError\te04\r\n" + kTime + "\tError\te05\r\n");
    int files = 0;
    for (const auto& e : fs::directory_iterator(host("NAND Store/MCU/Log"))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

// A non-empty folder under the backup's name can be neither deleted nor replaced.
void blockBackup(const fs::path& backup) {
    fs::create_directories(backup);
    std::ofstream(backup / "keep") << "x";
}

const std::string kMoveFailed =
    "\tError\tFailed to move File When creating backup log getLastError=" + std::to_string(EISDIR) + "\r\n";

TEST_F(LogChannel, FailedMoveKeepsTheOldFileAndIsTriedAgainAfterAnotherLimit) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    blockBackup(host(backup));
    // This is 12 + 6 * 32 = 204 bytes. e07 finds exactly 204 and is written without a move; e08
    // finds 236, the move fails, and the report goes in just ahead of e08.
    const size_t limit = kHeader + 6 * kEntry;
    log.setFileSize(static_cast<int>(limit));
    std::string expected = "Log created\n";
    for (int i = 1; i <= 8; ++i) {
        const std::wstring t = L"e0" + std::to_wstring(i);
        log.logError(t.c_str());
        if (i == 8) {
            expected += kTime + kMoveFailed; // the file was past its limit: reported once
        }
        expected += kTime + "\tError\t" + plat::narrow(t) + "\r\n";
    }
    EXPECT_EQ(content(file), expected);
    EXPECT_TRUE(log.hasFile());
    // The move would work again, but is tried only once the file has grown
    // by another limit since the report; then the old file is the backup.
    fs::remove_all(host(backup));
    // Bytes written since the failed move, to begin with the report and e08. The retry depends on
    // this growth and not on the file's size, which is past the limit already.
    size_t grown = kTime.size() + kMoveFailed.size() + kEntry;
    // The second condition ends the loop if the retry does not come; the assertion below then
    // fails.
    while (!fs::exists(host(backup)) && grown < 4 * limit) {
        log.logError(L"eXX");
        grown += kEntry;
    }
    ASSERT_TRUE(fs::exists(host(backup)));
    EXPECT_GE(grown - kEntry, limit); // not before (the entry that rolled it over is not in the backup)
    EXPECT_TRUE(content(backup).ends_with(kTime + "\tError\teXX\r\n"));
    EXPECT_EQ(content(file), kTime + "\tError\teXX\r\n");
}

// While the backup stays blocked, the channel has to drop old entries to keep the file within 2 *
// 200 = 400 bytes. After each of the 100 entries the whole file is parsed again: the numbers must
// run without a gap up to the newest, and only the first line may be the header or a note of
// dropped entries.
TEST_F(LogChannel, BackupThatCannotBeReplacedKeepsTheLogWithinTwiceItsLimit) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    blockBackup(host(backup));
    const long limit = 200;
    log.setFileSize(static_cast<int>(limit));
    size_t reports = 0;
    for (int i = 1; i <= 100; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "e%03d", i);
        log.logError(plat::widen(text).c_str());
        const std::string now = content(file);
        SCOPED_TRACE(now);
        EXPECT_LE(now.size(), size_t(2 * limit));
        // The newest entries are kept, in order and without a gap, behind
        // what the file begins with (or a note of the drop).
        std::istringstream lines(now);
        std::vector<int> numbers;
        size_t sinceReport = 0;
        bool first = true;
        for (std::string line; std::getline(lines, line); first = false) {
            int n = 0;
            if (std::sscanf(line.c_str(), "2007/03/05  14:07:09\tError\te%d", &n) == 1) {
                numbers.push_back(n);
            } else if (line.find("Failed to move File") != std::string::npos) {
                // One report per retry window: a limit of lines since the last.
                if (reports > 0 && sinceReport > 0) {
                    EXPECT_GE(sinceReport, size_t(limit));
                }
                // Cleared before the report's own line is added below, so a window starts with the
                // report and includes it.
                sinceReport = 0;
            } else {
                EXPECT_TRUE(first) << line;
                EXPECT_TRUE(line == "Log created" || line.find("\tDropped ") != std::string::npos) << line;
            }
            // getline() removes the LF but leaves the CR in the line; the 1 puts the LF back into
            // the count.
            sinceReport += line.size() + 1;
        }
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), i);
        for (size_t k = 1; k < numbers.size(); ++k) {
            EXPECT_EQ(numbers[k], numbers[k - 1] + 1);
        }
        std::vector<std::string> all;
        std::istringstream again(now);
        for (std::string line; std::getline(again, line);) {
            all.push_back(line);
        }
        // Older reports can still be in the file and were counted on earlier passes. Only a report
        // directly before the newest line belongs to this entry.
        if (all.size() >= 2 && all[all.size() - 2].find("Failed to move File") != std::string::npos) {
            ++reports; // this entry found the file past its limit and the move failed again
        }
    }
    EXPECT_GT(reports, 1u);
    EXPECT_LT(reports, 25u); // a report per window of 200 bytes, not per entry
}

// The backup must survive a move that finds no log file: a channel that deleted the backup before
// moving would lose e01 here. After the failed move a new file exists under the old name,
// beginning with the report and e04.
TEST_F(LogChannel, LogRemovedByHandKeepsTheBackupAndTheChannelWriting) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    log.setFileSize(static_cast<int>(kEntry));
    log.logError(L"e01");
    log.logError(L"e02"); // rolls over: the backup holds e01
    const std::string kept = content(backup);
    ASSERT_EQ(kept, "Log created\n" + kTime + "\tError\te01\r\n");
    fs::remove(host(file)); // the open log is deleted under the channel
    log.logError(L"e03");   // goes into the deleted file, which is still the limit's size
    log.logError(L"e04");   // the move finds no file
    EXPECT_EQ(content(backup), kept);
    EXPECT_TRUE(log.hasFile());
    EXPECT_EQ(content(file), kTime + "\tError\tFailed to move File When creating backup log getLastError=" +
                                 std::to_string(ENOENT) + "\r\n" + kTime + "\tError\te04\r\n");
}

// The run flag holds back the move, not the writing. With a limit of 12, e02 finds 44 bytes and is
// still appended, making 76; the first entry after the flag is cleared moves all 76 to the backup.
TEST_F(LogChannel, RunFlagDefersTheRollOver) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    log.setFileSize(static_cast<int>(kHeader));
    log.setRunFlag(true);
    log.logError(L"e01");
    log.logError(L"e02");
    EXPECT_FALSE(fs::exists(host(backup)));
    EXPECT_EQ(fs::file_size(host(file)), kHeader + 2 * kEntry);
    log.setRunFlag(false);
    log.logError(L"e03");
    EXPECT_EQ(fs::file_size(host(backup)), kHeader + 2 * kEntry);
    EXPECT_EQ(content(file), kTime + "\tError\te03\r\n");
}

class ScrollableLog : public LumLog {
public:
    using LumLog::scrollFile;
};

// Here the first line is the header. The entry behind it stays, and the channel goes on appending
// after the scroll.
TEST_F(LogChannel, ScrollDropsTheFirstLine) {
    ScrollableLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    log.logError(L"e01");
    log.scrollFile();
    log.logError(L"e02");
    EXPECT_EQ(content(file), kTime + "\tError\te01\r\n" + kTime + "\tError\te02\r\n");
}

// The threads mix both ways of giving the position. The setters and logInfo() are separate calls,
// so a line number may come from another thread; the check therefore skips it and asks only that
// each line is whole.
TEST_F(LogChannel, ConcurrentEntriesAreWholeLines) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_DEVINFO);
    log.setFileSize(4000); // several roll-overs while the threads write
    constexpr int kThreads = 6;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i) {
                if (i % 3 == 0) {
                    log.setSourceFileName("racer.cpp");
                    log.setLineNumber(i);
                    log.logInfo(L"thread %d entry %d", t, i);
                } else {
                    // The CR LF in the text turns into two bars, which is why "||\r" is a valid
                    // rest below.
                    log.logErrorAt("worker.cpp", t, L"thread %d entry %d\r\n", t, i);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Earlier backups have been replaced by later ones, hence only an upper bound of 6 * 200 =
    // 1200 lines and no exact count.
    std::string all = content(backup) + content(file);
    std::istringstream in(all);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line == "Log created") {
            continue;
        }
        int t = -1, i = -1, pos = 0;
        char tag[8] = {}, src[16] = {};
        // %n stores how many characters were read but does not count as a match, so a whole line
        // gives 4, and pos marks where the rest begins.
        int matched = std::sscanf(line.c_str(),
                                  "2007/03/05  14:07:09\t%7[A-Za-z]\t%15[a-z.], %*d\tthread %d entry %d%n",
                                  tag, src, &t, &i, &pos);
        std::string rest = matched == 4 ? line.substr(static_cast<size_t>(pos)) : "";
        EXPECT_EQ(matched, 4) << line;
        EXPECT_TRUE(rest == "\r" || rest == "||\r") << line;
        EXPECT_TRUE(std::string(tag) == "Error" || std::string(tag) == "Info") << line;
        ++lines;
    }
    EXPECT_GT(lines, 0);
    EXPECT_LE(lines, kThreads * kEntries);
}

// Relies on the default limit of 40000: 1000 entries of 20 + 7 + 7 + 2 = 36 bytes and the header
// make 36012, so no roll-over takes place. More threads or entries could pass the limit and move
// lines to the backup, which is not read here.
TEST_F(LogChannel, ConcurrentEntriesWithoutRollOverAreAllKept) {
    LumLog log;
    log.setFileName(name);
    log.setLogLevel(LUM_LOG_ERROR);
    constexpr int kThreads = 4;
    constexpr int kEntries = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i) {
                log.logError(L"t%d i%03d", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream in(content(file));
    std::string line;
    std::vector<int> next(kThreads, 0);
    std::getline(in, line);
    EXPECT_EQ(line, "Log created");
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "2007/03/05  14:07:09\tError\tt%d i%d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // sscanf() ignores what follows the number, so the line is built again and compared in
        // full to catch text left over from another entry.
        EXPECT_EQ(line, kTime + "\tError\t" + plat::format("t%d i%03d\r", t, i));
        EXPECT_EQ(i, next[t]++); // each thread's entries in its order
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kEntries);
    }
}

} // namespace
