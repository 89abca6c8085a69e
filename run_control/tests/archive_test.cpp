// The result archive on real files under a fresh data root, with the
// finished strips on a fake plate.
#include "ArchiveImpl.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "strip.h"

#include "calllog.h"
#include "contractrecorder.h"
#include "fakerotationplate.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// Relative to the data root of the test. The archive itself works with device paths that start
// with a slash, so kResult and kResultDevice name the same file from the two sides.
constexpr const char* kFolder = "NAND Store/MCU/Result";
constexpr const char* kResult = "NAND Store/MCU/Result/LumResult.txt";
constexpr const char* kResultDevice = "/NAND Store/MCU/Result/LumResult.txt";
// The header ends directly after its last column name, while a stored line carries a tab after its
// last field as well.
const std::string kHeader = "PatientId\tBarcode\tRunNr\ttestname\tresult\tresultInterpre\tDate\tOperator\r\n";

// The eight stored fields of one result.
struct Result {
    std::string patientId, barcode, runNr, testName, result, value, date, op;
    // The result exactly as the archive must store it: every field, the last included, is followed
    // by a tab, and the line ends with CR LF.
    std::string line() const {
        return patientId + "\t" + barcode + "\t" + runNr + "\t" + testName + "\t" + result + "\t" + value +
               "\t" + date + "\t" + op + "\t\r\n";
    }
};

// Different numbers give different results, so a lost, doubled or misplaced line shows up in a
// comparison. The minutes are 10 + n % 50 and therefore have two digits from 10 to 59, which keeps
// every date 16 characters long: n = 7 gives P7, 12347, 0.17 and 2009-03-15 10:17.
Result sample(int n) {
    const std::string id = std::to_string(n);
    return {
        "P" + id, "1234" + id, id, "TST1", "Neg", "0.1" + id, "2009-03-15 10:" + std::to_string(10 + n % 50),
        "Anna"};
}

// A header and the lines of results from..to - 1.
std::string storedFile(int from, int to) {
    // With from equal to to the text is the header alone.
    std::string text = kHeader;
    for (int i = from; i < to; ++i) {
        text += sample(i).line();
    }
    return text;
}

// Looks at the direct entries only, and throws when the folder does not exist. Comparing the whole
// set also catches backups and temporary files that a save leaves behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Copies the texts, so the result stays valid after the archive has released the strip. The order
// must match the fields of Result, and no buffer may be null because a std::string cannot be built
// from one.
Result fieldsOf(const Strip* run) {
    return {run->getPatientId().getBuffer(), run->getBarcode().getBuffer(),
            run->getRunNr().getBuffer(),     run->getTestName().getBuffer(),
            run->getResult().getBuffer(),    run->getInterpretedResult().getBuffer(),
            run->getDate().getBuffer(),      run->getOperator().getBuffer()};
}

// Two results are equal when they would be stored as the same line, which takes in all eight
// fields.
bool operator==(const Result& a, const Result& b) {
    return a.line() == b.line();
}

// GoogleTest finds this overload through the namespace of Result and prints readable lines when a
// comparison fails.
void PrintTo(const Result& r, std::ostream* os) {
    *os << r.line();
}

// Each test gets a new fixture with its own archive, settings and plate. The result folder exists
// from the start but the result file does not, so a test that needs stored lines writes them with
// store(). The plate is not passed to the archive here, yet saveResults() takes its strips from
// it.
class ArchiveTest : public ::testing::Test {
protected:
    ArchiveTest() {
        fs::create_directories(folder());
        settings.setResultPath("/NAND Store/MCU/Result");
        settings.setResultFileName("LumResult.txt");
        // Must come after the setters, because init() takes the path and the file name from the
        // settings.
        archive.init(&settings);
    }

    fs::path folder() const { return log.root().path() / kFolder; }
    std::string stored() const { return log.root().read(kResult); }
    void store(const std::string& text) const { log.root().write(kResult, text); }

    // A strip at plate item 0 to 29 that the run has finished.
    Strip& finished(int item, const Result& r) {
        // Items count from 0 and plate positions from 1, so items 0 and 29 are positions 1 and 30.
        Strip& strip = plate.placeStrip(item + 1);
        strip.setPatientId(r.patientId.c_str());
        strip.setBarcode(r.barcode.c_str());
        strip.setRunNr(r.runNr.c_str());
        strip.setTestName(r.testName.c_str());
        strip.setResult(r.result.c_str());
        strip.setInterpretedResult(r.value.c_str());
        strip.setDate(r.date.c_str());
        strip.setOperator(r.op.c_str());
        // The status is left as the strip has it, which counts as valid for a save. Tests that
        // need a strip to be skipped change the state or status through the returned reference.
        strip.setState(StripState::Finished);
        return strip;
    }

    // Every run the archive lists, in order.
    std::vector<Result> runs() {
        std::vector<Result> out;
        // The list has no count: the first null marks its end.
        for (int i = 0; Strip* run = archive.getRun(i); ++i) {
            out.push_back(fieldsOf(run));
        }
        return out;
    }
    // The same walk over the hits of the last search.
    std::vector<Result> found() {
        std::vector<Result> out;
        for (int i = 0; Strip* run = archive.getFoundRun(i); ++i) {
            out.push_back(fieldsOf(run));
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse. The log comes first, so the data
    // root it holds outlasts the archive, and plateCalls must exist before the plate that refers
    // to it.
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::CallLog plateCalls;
    sctest::FakeRotationPlate plate{plateCalls};
    AppSettings settings;
    ArchiveImpl archive;
};

// ------------------------------------------------------------------ saving

TEST_F(ArchiveTest, InitTakesPathAndNameFromTheSettings) {
    EXPECT_STREQ(archive.getResultPath().getBuffer(), "/NAND Store/MCU/Result");
    EXPECT_STREQ(archive.getResultFileName().getBuffer(), "LumResult.txt");
    EXPECT_STREQ(archive.backupFile().getBuffer(), "/NAND Store/MCU/Result/BACKUP_LumResult.txt");
    // Compares the complete log, so nothing else may be logged while the fixture is set up.
    EXPECT_EQ(log.entries(), (Texts{"DevInfo: Using result path '/NAND Store/MCU/Result'",
                                    "DevInfo: Using result file 'LumResult.txt'"}));
}

TEST_F(ArchiveTest, FirstSaveCreatesTheFileWithTheFinishedValidStrips) {
    // Items 0 and 29 are the two ends of the plate and must both be stored. Between them lie two
    // strips with a bad status, one that is not finished yet, and empty places that the save has
    // to step over.
    finished(0, sample(1));
    finished(1, sample(2)).setStatus(StripStatus::Invalid);
    finished(2, sample(3)).setStatus(StripStatus::AnalysisFailed);
    finished(4, sample(4)).setState(StripState::SecondOd);
    finished(29, sample(5));

    // The caller owns the returned error, and null means that the save succeeded.
    std::unique_ptr<ERHError> error(archive.saveResults());

    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(stored(), kHeader + sample(1).line() + sample(5).line());
    EXPECT_EQ(log.errors(), Texts{}); // nothing to back up yet, so nothing failed
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"LumResult.txt"}); // no backup, no temporary file
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(ArchiveTest, NewLinesGoBeforeTheStoredOnesUpToTheLimit) {
    struct Case {
        // keptOld is the smaller of stored and 2000 - added. With 1999 stored and 3 new there
        // would be 2002 lines, so the last two stored ones, which are the oldest, are dropped and
        // 1997 remain.
        int stored, added, keptOld;
    } cases[] = {
        {29, 3, 29}, {1999, 3, 1997}, {2000, 1, 1999}, {40, 0, 40}, // a run without a finished valid strip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " stored, " + std::to_string(c.added) + " new");
        // Without this the strips of the case before would be saved again, and the last case would
        // not have an empty plate.
        plate.deleteAllStrips();
        store(storedFile(0, c.stored));
        std::string expected = kHeader;
        for (int i = 0; i < c.added; ++i) {
            // Numbers from 5000 up cannot be mistaken for stored lines, which stay below 2000.
            finished(i, sample(5000 + i));
            expected += sample(5000 + i).line();
        }
        // The expected text already starts with a header, so the one from storedFile() is cut off.
        expected += storedFile(0, c.keptOld).substr(kHeader.size());

        std::unique_ptr<ERHError> error(archive.saveResults());

        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(stored(), expected);
        EXPECT_EQ(namesIn(folder()), std::set<std::string>{"LumResult.txt"}); // the backup is gone again
    }
    EXPECT_EQ(log.errors(), Texts{});
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(ArchiveTest, FieldsAreStoredWithoutTabsOrLineBreaks) {
    // Covers the three characters that would break the line format: a tab would shift the later
    // fields, and CR or LF would split the line. Each is replaced by one space.
    Result r = sample(1);
    r.patientId = "Max\tMustermann";
    r.op = "An\rna";
    r.value = "0.5\nOD";
    Strip& withTabs = finished(0, r);
    Result nobody = sample(2);
    nobody.patientId = "";
    Strip& anonymous = finished(1, nobody);

    std::unique_ptr<ERHError> error(archive.saveResults());

    EXPECT_EQ(error, nullptr);
    Result cleaned = r;
    cleaned.patientId = "Max Mustermann";
    cleaned.op = "An na";
    cleaned.value = "0.5 OD";
    // An empty patient id is stored as this text.
    nobody.patientId = "XXX";
    EXPECT_EQ(stored(), kHeader + cleaned.line() + nobody.line());
    // The strips themselves hold what was stored.
    EXPECT_EQ(fieldsOf(&withTabs), cleaned);
    EXPECT_EQ(fieldsOf(&anonymous), nobody);
    // Reading back gives eight fields per line again, in the order of the plate items.
    EXPECT_EQ(runs(), (std::vector<Result>{cleaned, nobody}));
}

TEST_F(ArchiveTest, TheNextReadAfterASaveShowsTheNewResultsFirst) {
    store(storedFile(0, 2));
    // This read fills the archive's list, so the test also proves that a save makes a list already
    // read out of date.
    ASSERT_EQ(runs(), (std::vector<Result>{sample(0), sample(1)}));
    Strip* heldBefore = archive.getRun(0);
    finished(0, sample(7));

    std::unique_ptr<ERHError> error(archive.saveResults());

    ASSERT_EQ(error, nullptr);
    // A strip handed out before the save is still readable until the next read.
    EXPECT_EQ(fieldsOf(heldBefore), sample(0));
    // No search has been made, so there is nothing found. The held strip is checked before runs(),
    // because that read may release it.
    EXPECT_EQ(archive.getFoundRun(0), nullptr);
    EXPECT_EQ(runs(), (std::vector<Result>{sample(7), sample(0), sample(1)}));
}

// ------------------------------------------------------------------ reading

TEST_F(ArchiveTest, StoredLinesReadBackFieldByField) {
    store(kHeader + sample(1).line() + "\r\n" +                             // an empty line is skipped
          "P2\t5555\t\tTST2\r\n" +                                          // fields missing at the end
          "only one field\r\n" + "P4\t6\t7\t8\t9\t10\t11\t12\t13\t14\r\n"); // more pieces than fields
    // Missing fields at the end become empty texts, and the empty run number of P2 keeps its
    // place, so TST2 is still the test name. Of the ten pieces of P4 the first eight are taken,
    // while 13 and 14 are dropped.
    const std::vector<Result> expected = {
        sample(1),
        {"P2", "5555", "", "TST2", "", "", "", ""},
        {"only one field", "", "", "", "", "", "", ""},
        {"P4", "6", "7", "8", "9", "10", "11", "12"},
    };
    EXPECT_EQ(runs(), expected);
    // Index 4 is one past the last run. An index outside the list gives null, not an error.
    EXPECT_EQ(archive.getRun(4), nullptr);
    EXPECT_EQ(archive.getRun(-1), nullptr);
    EXPECT_EQ(log.errors(), Texts{});
}

TEST_F(ArchiveTest, AtMostTheLimitOfLinesIsRead) {
    store(storedFile(0, 2005));
    const std::vector<Result> all = runs();
    // The newest lines stand at the top of the file, so the limit cuts off the oldest: samples
    // 2000 to 2004 are not listed.
    ASSERT_EQ(all.size(), 2000u);
    EXPECT_EQ(all.front(), sample(0));
    EXPECT_EQ(all.back(), sample(1999));
}

TEST_F(ArchiveTest, AHeaderOnlyFileIsReadAgainOnEveryCall) {
    store(kHeader);
    EXPECT_EQ(archive.getRun(0), nullptr);
    store(kHeader + sample(3).line()); // written behind the archive's back
    ASSERT_NE(archive.getRun(0), nullptr);
    EXPECT_EQ(fieldsOf(archive.getRun(0)), sample(3));
}

TEST_F(ArchiveTest, AMissingResultFileIsLoggedAndListsNothing) {
    EXPECT_EQ(archive.getRun(0), nullptr);
    archive.searchByBarcode("*");
    EXPECT_EQ(archive.getFoundRun(0), nullptr);
    // Logged once by getRun() and once by the search, as both try to open the file, while
    // getFoundRun() adds nothing. This text ends with a space, unlike the one a failed save logs.
    const std::string logged = "Failed to open result file '/NAND Store/MCU/Result/LumResult.txt' ";
    EXPECT_EQ(log.errors(), (Texts{logged, logged}));
}

TEST_F(ArchiveTest, ACorruptFileReadsAsWhatItHoldsAndIsCarriedOverBySaves) {
    std::string garbage = kHeader;
    garbage += std::string("\x01\xff\xfe binary", 11) + "\r\n";
    // No line length limit may cut or split this field.
    garbage += std::string(5000, 'x') + "\tlong\r\n";
    // The explicit length of 13 keeps the zero byte and the text behind it. Built from the bare
    // literal, the string would stop after "cut".
    garbage += std::string("cut\0off\tafter", 13) + "\r\n";
    store(garbage);
    const std::vector<Result> read = runs();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].patientId, std::string(5000, 'x'));
    EXPECT_EQ(read[1].barcode, "long");
    EXPECT_EQ(read[2].patientId, "cut"); // a text ends at a zero byte

    finished(0, sample(1));
    std::unique_ptr<ERHError> error(archive.saveResults());
    ASSERT_EQ(error, nullptr);
    const std::vector<Result> after = runs();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], sample(1));
    // The new line moves every stored one down by one, so the former index 1 is now 2.
    EXPECT_EQ(after[2], read[1]);
}

// ------------------------------------------------------------------ searching

TEST_F(ArchiveTest, SearchesMatchTheirFieldByPattern) {
    // Sets the four searchable fields and takes the others from sample(0).
    auto with = [](const std::string& patientId, const std::string& barcode, const std::string& runNr,
                   const std::string& date) {
        Result r = sample(0);
        r.patientId = patientId;
        r.barcode = barcode;
        r.runNr = runNr;
        r.date = date;
        return r;
    };
    const std::vector<Result> all = {
        with("MAYER", "1234", "12", "2009-03-15 08:00"),
        with("Mayer", "12a4", "112", "2009-03-15 17:45"),
        with("mayr", "123", "12", "2009-03-16 08:00"),
        with("SMITH", "12A4", "1", "2010-03-15 08:00"),
    };
    std::string text = kHeader;
    for (const Result& r : all) {
        text += r.line();
    }
    store(text);

    // A barcode or patient id must match over its whole length without regard to case, and a star
    // stands for exactly one character. So 12*4 finds 1234, 12a4 and 12A4, ma*r finds mayr but not
    // Mayer, and 1* finds no barcode because each has more than two characters. An empty pattern
    // finds nothing.
    enum class By { Barcode, PatientId, Date, RunNr };
    // A date pattern is compared with the first ten characters, the day without the time: a
    // pattern of nine characters finds nothing, and neither does one with a time added. A star
    // works there too. For run numbers it does not: 1* would otherwise find the two runs numbered
    // 12.
    struct Case {
        By by;
        std::string pattern;
        std::vector<int> found; // indexes into all
    } cases[] = {
        {By::Barcode, "12*4", {0, 1, 3}},
        {By::Barcode, "123", {2}},
        {By::Barcode, "12a4", {1, 3}},
        {By::Barcode, "1*", {}},
        {By::Barcode, "*", {}},
        {By::PatientId, "mayer", {0, 1}},
        {By::PatientId, "MA*ER", {0, 1}},
        {By::PatientId, "ma*r", {2}},
        {By::PatientId, "", {}},
        {By::Date, "2009-03-15", {0, 1}},
        {By::Date, "2009-03-1*", {0, 1, 2}},
        {By::Date, "****-03-15", {0, 1, 3}},
        {By::Date, "2009-03-1", {}},
        {By::Date, "2009-03-15 08:00", {}},
        {By::RunNr, "12", {0, 2}},
        {By::RunNr, "112", {1}},
        {By::RunNr, "1*", {}},
    };
    // All searches run on the same archive, so each one must replace the hits of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        switch (c.by) {
        case By::Barcode:
            archive.searchByBarcode(c.pattern.c_str());
            break;
        case By::PatientId:
            archive.searchByPatientId(c.pattern.c_str());
            break;
        case By::Date:
            archive.searchByDate(c.pattern.c_str());
            break;
        case By::RunNr:
            archive.searchByRunNr(c.pattern.c_str());
            break;
        }
        std::vector<Result> expected;
        for (int i : c.found) {
            expected.push_back(all[static_cast<size_t>(i)]);
        }
        // Hits come in the order of the file.
        EXPECT_EQ(found(), expected);
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(ArchiveTest, ADateOfTheWrongLengthFailsItsCheckAndIsNotFound) {
    // The second date has seven characters, too few to hold a full day.
    store(kHeader + sample(1).line() + "P\tB\t1\tT\tNeg\t0\t2009-03\tA\t\r\n");
    archive.searchByDate("2009-03-15");
    EXPECT_EQ(found(), std::vector<Result>{sample(1)});
    // The short date raises the check once, and the search still delivers the run with the proper
    // date.
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
}

// ------------------------------------------------------------------ failures

TEST_F(ArchiveTest, AMissingResultFolderFailsTheSaveWithOpenError) {
    fs::remove_all(folder());
    finished(0, sample(1));

    std::unique_ptr<ERHError> error(archive.saveResults());

    ASSERT_NE(error, nullptr);
    // The open error named by the test. It is reported to the caller in addition to the log entry
    // and the failed check.
    EXPECT_EQ(error->getErrorCode(), 2005);
    EXPECT_EQ(error->getParam1(), 1);
    EXPECT_EQ(error->getParam2(), 0);
    EXPECT_EQ(log.errors(), Texts{"Failed to open result file '/NAND Store/MCU/Result/LumResult.txt'"});
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
    // The save does not create a missing folder.
    EXPECT_FALSE(fs::exists(folder()));
}

// A result file that cannot be read (here a folder in its place) is neither
// overwritten nor emptied.
TEST_F(ArchiveTest, AnUnreadableResultFileIsLeftAsItIs) {
    fs::create_directory(folder() / "LumResult.txt");
    // The file inside shows whether the save has touched what stands in the place of the result
    // file.
    log.root().write(std::string(kResult) + "/inside", "kept");
    finished(0, sample(1));

    std::unique_ptr<ERHError> error(archive.saveResults());

    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getErrorCode(), 2005);
    EXPECT_EQ(log.root().read(std::string(kResult) + "/inside"), "kept");
    // The failed save leaves neither a backup nor a temporary file.
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"LumResult.txt"});
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
}

// A stored file whose reading fails half-way (here one that answers every read
// with an I/O error) fails the save: its lines are not taken as ended.
TEST_F(ArchiveTest, AReadErrorInTheStoredLinesFailsTheSaveAndKeepsTheFile) {
    // On Linux this file can be opened, but reading from its start fails because nothing is mapped
    // at address 0. That gives a failure after a successful open.
    fs::create_symlink("/proc/self/mem", folder() / "LumResult.txt");
    finished(0, sample(1));

    std::unique_ptr<ERHError> error(archive.saveResults());

    ASSERT_NE(error, nullptr);
    // The same code as for a file that cannot be opened; the log tells the two apart.
    EXPECT_EQ(error->getErrorCode(), 2005);
    // A save that took the failed read for the end of the file would have put a regular file in
    // place of the link.
    EXPECT_TRUE(fs::is_symlink(folder() / "LumResult.txt"));
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"LumResult.txt"});
    // The first entry comes from the backup. Its failure does not end the save, which goes on to
    // read the stored lines and fails there.
    EXPECT_EQ(log.errors(), (Texts{"Failed to copy file '/NAND Store/MCU/Result/LumResult.txt'",
                                   "Failed to read result file '/NAND Store/MCU/Result/LumResult.txt'"}));
}

// The disk fills up during the save (a file size limit in a child process):
// the old results stay in the result file, and no partial file is left.
TEST_F(ArchiveTest, AFullDiskFailsTheSaveWithWriteErrorAndKeepsTheStoredResults) {
    const std::string old = storedFile(0, 100);
    struct Case {
        const char* what;
        // The largest size in bytes that a file may reach in the child. The header has 70 bytes,
        // so 20 cuts it off. In the second case the three new lines have 57 bytes each, 171
        // together, so the new file outgrows the 100 spare bytes.
        rlim_t limit;
    } cases[] = {
        {"header", 20},                                   // no backup either
        {"lines", static_cast<rlim_t>(old.size() + 100)}, // the backup fits, the new file does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(old);
        // Takes away the backup of an earlier case, so each case starts with the result file
        // alone. Nothing happens when there is none.
        fs::remove(folder() / "BACKUP_LumResult.txt");
        for (int i = 0; i < 3; ++i) {
            finished(i, sample(500 + i));
        }
        // Runs in the child process that EXPECT_EXIT starts, so the lowered limit and the ignored
        // signal do not reach the test itself.
        auto saveUnderALimit = [&] {
            // By default this signal would kill the process at the limit. When it is ignored the
            // write fails with an error instead, as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            ERHError* error = archive.saveResults();
            // The exit code carries the verdict to the parent: 0 only for error 2002, the write
            // error. _Exit ends the child at once, without exit handlers that could disturb what
            // it shares with the parent.
            std::_Exit(error != nullptr && error->getErrorCode() == 2002 ? 0 : 1);
        };
        EXPECT_EXIT(saveUnderALimit(), ::testing::ExitedWithCode(0), "");
        // Both processes use the same files, so the parent sees what the failed save left.
        EXPECT_EQ(stored(), old);
        std::set<std::string> names = namesIn(folder());
        // Erasing a name that is not in the set does nothing, so this serves both cases.
        names.erase("BACKUP_LumResult.txt"); // made when it fitted, and kept
        EXPECT_EQ(names, std::set<std::string>{"LumResult.txt"});
    }
    // Once there is room again the save goes through with nothing lost.
    std::unique_ptr<ERHError> error(archive.saveResults());
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(stored(), kHeader + sample(500).line() + sample(501).line() + sample(502).line() +
                            old.substr(kHeader.size()));
    // A successful save also removes the backup that the failed one had kept.
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"LumResult.txt"});
}

// ------------------------------------------------------------------ copy

TEST_F(ArchiveTest, CopyResultFileReplacesTheDestination) {
    store(storedFile(0, 3));
    log.root().write("Hard Disk/Results.txt", "older copy");
    EXPECT_TRUE(archive.copyResultFile("/Hard Disk/Results.txt"));
    EXPECT_EQ(log.root().read("Hard Disk/Results.txt"), storedFile(0, 3));

    // Cleared first, so that the value checked below comes from this call.
    errno = 0;
    EXPECT_FALSE(archive.copyResultFile("/No Medium/Results.txt"));
    EXPECT_EQ(errno, ENOENT);
    fs::remove(log.root().path() / kResult);
    EXPECT_FALSE(archive.copyResultFile("/Hard Disk/Results.txt"));
    EXPECT_EQ(errno, ENOENT);
    // A missing source must be noticed before the destination is emptied, so the earlier copy
    // survives.
    EXPECT_EQ(log.root().read("Hard Disk/Results.txt"), storedFile(0, 3));
}

// ------------------------------------------------------------------ sample tree

// The names the start-up takes from the sample FileNames.ini lead the save to
// the result file of the device tree.
TEST_F(ArchiveTest, TheSampleFileNamesPointAtTheResultFileOfTheTree) {
    const fs::path iniFiles = log.root().path() / "NAND Store/MCU/IniFiles";
    fs::create_directories(iniFiles);
    // The names are looked up below the data root, so the file has to be there before the first
    // getString().
    fs::copy_file(fs::path(SAMPLE_CONFIG_DIR) / "NAND Store/MCU/IniFiles/FileNames.ini",
                  iniFiles / "FileNames.ini");
    CfgConfigHandlerImpl cfg;
    AppSettings named;
    named.setResultPath(cfg.getString("Initializations", "ResultPath", "FileNames.ini"));
    named.setResultFileName(cfg.getString("Initializations", "ResultFileName", "FileNames.ini"));
    // A second archive, because the one of the fixture already has its names from literals.
    ArchiveImpl fromSample;
    fromSample.init(&named);
    EXPECT_STREQ(fromSample.resultFile().getBuffer(), kResultDevice);

    finished(0, sample(1));
    // Saves the strip from the fixture's plate, which this archive reaches as well.
    std::unique_ptr<ERHError> error(fromSample.saveResults());
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(stored(), kHeader + sample(1).line());
}

// The sample tree is one instrument: the folders it writes into are there
// (the result file's, the run number file's and the log files'), each kept
// in the tree by a placeholder the instrument does not read.
TEST_F(ArchiveTest, TheSampleTreeHoldsEveryFolderTheInstrumentWrites) {
    const fs::path iniFiles = log.root().path() / "NAND Store/MCU/IniFiles";
    fs::create_directories(iniFiles);
    fs::copy_file(fs::path(SAMPLE_CONFIG_DIR) / "NAND Store/MCU/IniFiles/FileNames.ini",
                  iniFiles / "FileNames.ini", fs::copy_options::overwrite_existing);
    CfgConfigHandlerImpl cfg;
    // Leading slashes must go, because joining an absolute path would discard the tree in front of
    // it: the tree joined with "/NAND Store" is just "/NAND Store". A null text gives the tree's
    // own folder.
    auto inTree = [](const OMString& name) {
        std::string text = name.getBuffer() != nullptr ? name.getBuffer() : "";
        while (!text.empty() && text.front() == '/') {
            text.erase(0, 1);
        }
        return fs::path(SAMPLE_CONFIG_DIR) / text;
    };
    // The run number entry names a file, so its parent is the folder to check.
    const fs::path folders[] = {
        inTree(cfg.getString("Initializations", "ResultPath", "FileNames.ini")),
        inTree(cfg.getString("Initializations", "RunNoFileName", "FileNames.ini")).parent_path(),
        fs::path(SAMPLE_CONFIG_DIR) / "NAND Store/MCU/Log",
    };
    for (const fs::path& folder : folders) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_TRUE(fs::is_regular_file(folder / ".keep")) << folder;
    }
}

// ------------------------------------------------------------------ threads

// The archive dialog reads and searches on the GUI thread while the session
// saves at a run end.
TEST_F(ArchiveTest, ReadsAndSearchesBesideSaves) {
    store(storedFile(0, 50));
    // Each save adds one line, so the file grows from 50 to 70 lines and stays far below the limit
    // of 2000.
    constexpr int kSaves = 20;
    std::atomic<bool> saving{true};
    std::thread gui([&] {
        while (saving.load()) {
            // The strips used here must stay readable while the other thread saves. Only a later
            // read may release them, and during the saves only this thread reads.
            for (int i = 0; Strip* run = archive.getRun(i); ++i) {
                (void)run->getBarcode();
            }
            // Three characters in all, so it finds P10 to P19 among the stored lines and none of
            // the new runs from P1000 on.
            archive.searchByPatientId("P1*");
            for (int i = 0; Strip* run = archive.getFoundRun(i); ++i) {
                (void)run->getPatientId();
            }
        }
    });
    for (int n = 0; n < kSaves; ++n) {
        // Leaves one strip on the plate for each save.
        plate.deleteAllStrips();
        finished(0, sample(1000 + n));
        std::unique_ptr<ERHError> error(archive.saveResults());
        // Not an ASSERT: returning here would destroy a thread that has not been joined, which
        // ends the whole program.
        EXPECT_EQ(error, nullptr);
    }
    // Must come before join(), as the reading loop ends only when it sees this.
    saving.store(false);
    gui.join();
    const std::vector<Result> all = runs();
    ASSERT_EQ(all.size(), 50u + kSaves);
    // The last save, number 1019, stands first and the oldest stored line last, so no save has
    // lost or reordered a line.
    EXPECT_EQ(all.front(), sample(1000 + kSaves - 1));
    EXPECT_EQ(all.back(), sample(49));
}

} // namespace
