/*
 * Tests how two ini files fill the application's settings and globals, and what is logged or shown
 * when a key is absent. Tables pair a key with the sample's value and a getter, so the same rows
 * serve for whole reads and for runs with one key left out. The file names are read first, because
 * the main configuration is found through the ini path and file name stored by that step. Log
 * entries and boxes pile up during a test, so loops compare with an earlier count or clear the
 * boxes. Values live partly in AppSettings and partly in globals, and repeated rounds have to
 * reset both.
 */
#include "GuiConfiguration.h"
#include "GuiGlobals.h"
#include "guitest.h"

#include "LumLogHolder.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kIniDir = "NAND Store/MCU/IniFiles";
constexpr const char* kFileNamesPath = "NAND Store/MCU/IniFiles/FileNames.ini";
constexpr const char* kMainPath = "NAND Store/MCU/IniFiles/MainConfiguration.ini";

using TextOf = std::string (*)(const AppSettings&);

// The key is the exact text looked up, including a trailing blank where there is one. Rows whose
// value is a global ignore the settings passed to read. The lambdas capture nothing, which is what
// lets them convert to a plain function pointer.
struct FileNameRow {
    const char* key;
    const char* sampleValue;
    TextOf read;
};

// Building a std::string from null is undefined, so null becomes a visible text that also stays
// distinct from an empty value.
std::string str(const char* text) {
    return text != nullptr ? text : "<null>";
}

// Every key of FileNames.ini, the sample's value, and where it ends up.
const FileNameRow kFileNames[] = {
    {"IniFilePath", "/NAND Store/MCU/IniFiles", [](const AppSettings& s) { return str(s.getIniFilePath()); }},
    {"ProcessFilePath", "/NAND Store/MCU/Process Files",
     [](const AppSettings& s) { return str(s.getProcessFilePath()); }},
    {"ResultPath", "/NAND Store/MCU/Result", [](const AppSettings& s) { return str(s.getResultPath()); }},
    {"LangIdFileName", "LangId.ini", [](const AppSettings&) { return str(getLangIdFileName()); }},
    {"OperatorFileName", "Operators.txt", [](const AppSettings&) { return str(getOperatorFileName()); }},
    {"RunNoFileName", "/NAND Store/MCU/RunNr/Runnr.txt",
     [](const AppSettings& s) { return str(s.getRunNoFileName()); }},
    {"SysStartUpIniFileName", "SysStartUp.ini",
     [](const AppSettings& s) { return str(s.getSysStartUpIniFileName()); }},
    {"WashBufferFileName", "WashBuffer.txt",
     [](const AppSettings& s) { return str(s.getWashBufferFileName()); }},
    {"CompensationDataFileName", "/NAND Store/MCU/IniFiles/CompensationTable.txt",
     [](const AppSettings& s) { return str(s.getCompensationDataFileName()); }},
    {"MainConfigurationFileName", "MainConfiguration.ini",
     [](const AppSettings&) { return str(getMainConfigurationFileName()); }},
    {"LanguagesFileName", "Languages.ini", [](const AppSettings&) { return str(getLanguagesFileName()); }},
    {"MissingLanguageFileName", "MissingLanguage.txt",
     [](const AppSettings&) { return str(getMissingLanguageFileName()); }},
    {"IllegalLanguageFileName", "IllegalLanguage.txt",
     [](const AppSettings&) { return str(getIllegalLanguageFileName()); }},
    {"ResultFileName", "LumResult.txt", [](const AppSettings& s) { return str(s.getResultFileName()); }},
    {"AnalyteIniFileName", "Analyte.ini",
     [](const AppSettings& s) { return str(s.getAnalyteIniFileName()); }},
    {"CutOffQualityCheckIniFileName", "CutOffQualityCheck.ini",
     [](const AppSettings& s) { return str(s.getCutOffQualityCheckIniFileName()); }},
    {"DispenseIniFileName", "Dispense.ini",
     [](const AppSettings& s) { return str(s.getDispenseIniFileName()); }},
    {"CurrentAnalyseFileName", "/NAND Store/MCU/Log/CurrentAnalyse.txt",
     [](const AppSettings& s) { return str(s.getCurrentAnalyseFileName()); }},
    {"DrierIniFileName", "Drier.ini", [](const AppSettings& s) { return str(s.getDrierIniFileName()); }},
    {"ExtBarcodeIniFileName", "ExtBarcodeReader.ini",
     [](const AppSettings& s) { return str(s.getExtBarcodeIniFileName()); }},
    {"IntBarcodeIniFileName", "IntBarcodeReader.ini",
     [](const AppSettings& s) { return str(s.getIntBarcodeIniFileName()); }},
    {"IntPrinterIniFileName", "IntPrinter.ini",
     [](const AppSettings& s) { return str(s.getIntPrinterIniFileName()); }},
    {"ExtPrinterIniFileName", "ExtPrinter.ini",
     [](const AppSettings& s) { return str(s.getExtPrinterIniFileName()); }},
    {"LidIniFileName", "Lid.ini", [](const AppSettings& s) { return str(s.getLidIniFileName()); }},
    {"OpticalAnalyteIniFileName", "OpticalAnalyte.ini",
     [](const AppSettings& s) { return str(s.getOpticalAnalyteIniFileName()); }},
    {"RotatingPlateIniFileName", "RotatingPlate.ini",
     [](const AppSettings& s) { return str(s.getRotatingPlateIniFileName()); }},
    {"TempMonitoringIniFileName", "TempMonitoring.ini",
     [](const AppSettings& s) { return str(s.getTempMonitoringIniFileName()); }},
    {"WashIniFileName", "Wash.ini", [](const AppSettings& s) { return str(s.getWashIniFileName()); }},
    {"CalibrationDataFilePath", "/NAND Store/MCU/Calibration",
     [](const AppSettings& s) { return str(s.getCalibrationDataFilePath()); }},
    {"RotatCalibDataFileName ", "RotatCalib.ini",
     [](const AppSettings& s) { return str(s.getRotatCalibDataFileName()); }},
    {"CalibrateFileName ", "Calibrate.ini",
     [](const AppSettings& s) { return str(s.getCalibrateFileName()); }},
    {"ModemIniFileName ", "Modem.ini",
     [](const AppSettings& s) { return str(s.getModemIniFileName().getBuffer()); }},
    {"FanSpeedIniFileName ", "FanSpeed.ini",
     [](const AppSettings& s) { return str(s.getFanSpeedIniFileName()); }},
    {"USBMSDPath", "/Hard Disk", [](const AppSettings& s) { return str(s.getUSBMSDPath().getBuffer()); }},
    {"USBMSDResultFileName", "Results.txt",
     [](const AppSettings& s) { return str(s.getUSBMSDResultFileName().getBuffer()); }},
    {"ProcessReleaseName", "R1.0",
     [](const AppSettings&) { return str(getProcessReleaseName().getBuffer()); }},
};

// Fills every target with "old" so that a missing key shows as unchanged.
void fillOld(AppSettings& s) {
    // A key added to kFileNames needs its setter here as well. Otherwise the round that leaves the
    // key out would find the value of the previous read instead of "old".
    const OMString old = "old";
    s.setIniFilePath(old);
    s.setProcessFilePath(old);
    s.setResultPath(old);
    setLangIdFileName(old);
    setOperatorFileName(old);
    s.setRunNoFileName(old);
    s.setSysStartUpIniFileName(old);
    s.setWashBufferFileName(old);
    s.setCompensationDataFileName(old);
    setMainConfigurationFileName(old);
    setLanguagesFileName(old);
    setMissingLanguageFileName(old);
    setIllegalLanguageFileName(old);
    s.setResultFileName(old);
    s.setAnalyteIniFileName(old);
    s.setCutOffQualityCheckIniFileName(old);
    s.setDispenseIniFileName(old);
    s.setCurrentAnalyseFileName(old);
    s.setDrierIniFileName(old);
    s.setExtBarcodeIniFileName(old);
    s.setIntBarcodeIniFileName(old);
    s.setIntPrinterIniFileName(old);
    s.setExtPrinterIniFileName(old);
    s.setLidIniFileName(old);
    s.setOpticalAnalyteIniFileName(old);
    s.setRotatingPlateIniFileName(old);
    s.setTempMonitoringIniFileName(old);
    s.setWashIniFileName(old);
    s.setCalibrationDataFilePath(old);
    s.setRotatCalibDataFileName(old);
    s.setCalibrateFileName(old);
    s.setModemIniFileName(old);
    s.setFanSpeedIniFileName(old);
    s.setUSBMSDPath(old);
    s.setUSBMSDResultFileName(old);
    setProcessReleaseName(old);
}

// The sample file without the line of key (matched with what follows it).
std::string withoutKey(const std::string& file, const std::string& key) {
    std::istringstream in(file);
    std::string out;
    std::string line;
    // Table keys may end in a blank. It is cut off here so that both "ModemIniFileName=" and
    // "ModemIniFileName =" lines are dropped.
    const std::string name = key.back() == ' ' ? key.substr(0, key.size() - 1) : key;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test. The next character must be '=' or a blank, so
        // dropping CalibrateFileName keeps a line that starts with CalibrateFileNameX. A line with
        // a tab right after the name is kept too.
        if (line.rfind(name, 0) == 0 && line.size() > name.size() &&
            (line[name.size()] == '=' || line[name.size()] == ' ')) {
            continue;
        }
        // getline strips the line end, so it is put back. The last line gets one even if the file
        // had none, which lets callers append a further line.
        out += line + "\n";
    }
    return out;
}

// The key goes in unchanged, so one that ends in a blank gives two blanks before "in".
std::string missingEntry(const std::string& key, const std::string& file) {
    return "Could not find parameter " + key + " in section Initializations in file " + file;
}

class GuiConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui.copySample();
        handler = std::make_unique<CfgConfigHandlerImpl>();
        handler->setPath(kIniDir);
    }
    // Destroys the handler while settings and gui still exist. Left to member destruction,
    // settings would go before it.
    void TearDown() override { handler.reset(); }

    std::string sample(const char* path) const { return gui.root().read(path); }

    guitest::GuiTest gui;
    std::unique_ptr<CfgConfigHandlerImpl> handler;
    AppSettings settings;
};

TEST_F(GuiConfigurationTest, SampleFileNamesReadWhole) {
    readFileNames(settings);
    for (const FileNameRow& row : kFileNames) {
        EXPECT_EQ(row.read(settings), row.sampleValue) << row.key;
    }
    EXPECT_TRUE(gui.errors().empty());
    EXPECT_TRUE(gui.boxes().boxes.empty());
}

TEST_F(GuiConfigurationTest, EachMissingFileNameIsLoggedAndKeepsItsTarget) {
    // Read once, before the file is overwritten. The rounds cut their key from this copy, so
    // removals do not add up.
    const std::string full = sample(kFileNamesPath);
    size_t logged = 0;
    for (const FileNameRow& missing : kFileNames) {
        SCOPED_TRACE(missing.key);
        gui.root().write(kFileNamesPath, withoutKey(full, missing.key));
        fillOld(settings);
        readFileNames(settings);
        for (const FileNameRow& row : kFileNames) {
            // Rows are compared by address: the removed key must keep "old", while the keys after
            // it must still be read.
            EXPECT_EQ(row.read(settings), &row == &missing ? "old" : row.sampleValue) << row.key;
        }
        const std::vector<std::string> errors = gui.errors();
        // errors() returns the whole log so far, so the count must be 1 after the first round and
        // 2 after the second. A key logged twice, or a second key reported along with it, would
        // break this.
        ASSERT_EQ(errors.size(), logged + 1);
        EXPECT_EQ(errors.back(), missingEntry(missing.key, "FileNames.ini"));
        logged = errors.size();
    }
    EXPECT_TRUE(gui.boxes().boxes.empty()); // FileNames.ini reports no box
}

TEST_F(GuiConfigurationTest, EmptyValueCountsAsMissing) {
    // The filled line is removed first, so the empty one appended below is the only line for this
    // key.
    std::string file = withoutKey(sample(kFileNamesPath), "IniFilePath");
    file += "IniFilePath=\n";
    gui.root().write(kFileNamesPath, file);
    settings.setIniFilePath("old");
    readFileNames(settings);
    EXPECT_STREQ(settings.getIniFilePath(), "old");
    EXPECT_EQ(gui.errors(), std::vector<std::string>{missingEntry("IniFilePath", "FileNames.ini")});
}

// The trailing blank is part of the key, and white space after it is skipped up to the '='.
// "ModemIniFileName \t=" is found because the blank comes first; with the tab directly after the
// name the lookup fails.
TEST_F(GuiConfigurationTest, TrailingBlankKeysNeedABlankBeforeTheEquals) {
    const std::string full = sample(kFileNamesPath);
    const struct {
        const char* key;
        const char* line;
        bool found;
    } cases[] = {
        {"RotatCalibDataFileName ", "RotatCalibDataFileName=Rc.ini", false},
        {"CalibrateFileName ", "CalibrateFileName=Cal.ini", false},
        {"ModemIniFileName ", "ModemIniFileName=Modem.ini", false},
        {"FanSpeedIniFileName ", "FanSpeedIniFileName=Fan.ini", false},
        {"ModemIniFileName ", "ModemIniFileName =Modem.ini", true},
        // The key's blank is a blank, not any white space.
        {"ModemIniFileName ", "ModemIniFileName\t= Modem.ini", false},
        {"ModemIniFileName ", "ModemIniFileName \t= Modem.ini", true},
        {"FanSpeedIniFileName ", "FanSpeedIniFileName    = \"Fan.ini\"", true},
        // The key text with its blank is not a prefix of a longer name.
        {"CalibrateFileName ", "CalibrateFileNameX = Cal.ini", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        gui.root().write(kFileNamesPath, withoutKey(full, c.key) + c.line + "\n");
        fillOld(settings);
        const size_t before = gui.errors().size();
        readFileNames(settings);
        const FileNameRow* row = nullptr;
        for (const FileNameRow& r : kFileNames) {
            // Compared as text, because equal string literals need not share one address.
            if (std::string(r.key) == c.key) {
                row = &r;
            }
        }
        ASSERT_NE(row, nullptr);
        const std::vector<std::string> errors = gui.errors();
        if (c.found) {
            // The cases hold no expected value, so this checks just that the target was
            // overwritten.
            EXPECT_NE(row->read(settings), "old");
            EXPECT_EQ(errors.size(), before);
        } else {
            EXPECT_EQ(row->read(settings), "old");
            ASSERT_EQ(errors.size(), before + 1);
            EXPECT_EQ(errors.back(), missingEntry(c.key, "FileNames.ini"));
        }
    }
}

TEST_F(GuiConfigurationTest, MissingFileNamesIniLogsEveryKey) {
    std::filesystem::remove(gui.root().path() / kFileNamesPath);
    readFileNames(settings);
    const std::vector<std::string> errors = gui.errors();
    ASSERT_EQ(errors.size(), std::size(kFileNames));
    for (size_t i = 0; i < errors.size(); ++i) {
        // Entries are matched by index, so kFileNames has to list its keys in the order
        // readFileNames looks them up.
        EXPECT_EQ(errors[i], missingEntry(kFileNames[i].key, "FileNames.ini"));
        // fillOld is not called here, so the targets still have their starting value. That is an
        // empty string and not null, which str would show as "<null>".
        EXPECT_EQ(kFileNames[i].read(settings), "") << kFileNames[i].key;
    }
}

// The main configuration file.

using IntOf = int (*)(const AppSettings&);

// before is not 0 where a value has a default of its own, such as 12 for PerformanceLength. Some
// sample values equal it, so reading the sample alone cannot tell a key that was read from one
// that was skipped. The values of distinct() close that gap.
struct MainRow {
    const char* key;
    int sampleValue;
    int before; // value before reading and when missing
    IntOf read;
};

// ViewTestStringBtn has no row: its absence is not logged, and its value comes back as the result
// of readMainConfiguration. A row added here also changes the count of 15 expected when the whole
// file is gone.
const MainRow kMainKeys[] = {
    {"OperatorLength", 20, 0, [](const AppSettings& s) { return s.getOperatorLength(); }},
    {"ErrorNotificationInterval", 30, 30, [](const AppSettings&) { return getErrorNotificationInterval(); }},
    {"PatientIdLength", 20, 0, [](const AppSettings& s) { return s.getPatientIdLength(); }},
    {"StripIdLength", 16, 0, [](const AppSettings& s) { return s.getStripIdLength(); }},
    {"DateLength", 10, 0, [](const AppSettings& s) { return s.getDateLength(); }},
    {"TimeLength", 5, 0, [](const AppSettings& s) { return s.getTimeLength(); }},
    {"TestTypeLength", 12, 0, [](const AppSettings& s) { return s.getTestTypeLength(); }},
    {"ResultValueLength", 6, 0, [](const AppSettings& s) { return s.getResultValueLength(); }},
    {"ResultUnitLength", 5, 0, [](const AppSettings& s) { return s.getResultUnitLength(); }},
    {"InterpretedResultLength", 4, 0, [](const AppSettings& s) { return s.getInterpretedResultLength(); }},
    {"PerformanceLength", 12, 12, [](const AppSettings&) { return getPerformanceLength(); }},
    {"LogLevel", 1, 1, [](const AppSettings&) { return getLogLevel(); }},
    {"AppLogSize", 40000, LumLog::kDefaultFileSize,
     [](const AppSettings&) { return LumLogHolder::channelLog(0)->getFileSize(); }},
    {"ArchivePrintWarningCount", 30, 30, [](const AppSettings&) { return getArchivePrintWarningCount(); }},
    {"QualityControlLength", 4, 0, [](const AppSettings& s) { return s.getQualityControlLength(); }},
};

class MainConfigurationTest : public GuiConfigurationTest {
protected:
    void SetUp() override {
        GuiConfigurationTest::SetUp();
        // Stores the ini path and the name of the main file. Without them readMainConfiguration
        // could not find the file that the tests write.
        readFileNames(settings);
        gui.writeLanguage("English", "598 \"Main configuration value missing\"\n");
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
        // A fatal failure in SetUp keeps the test body from running, so a library that did not
        // load shows up here and not as a puzzling box count.
        ASSERT_NE(getLanguageLibrary(), nullptr);
    }
    // A file of the given lines (the section first).
    void writeMain(const std::string& lines) { gui.root().write(kMainPath, "[Initializations]\n" + lines); }
    // Every key with a value unlike the sample's (LogLevel 2), one key left out.
    std::string allBut(const std::string& left) {
        std::string lines;
        for (const MainRow& row : kMainKeys) {
            if (row.key != left) {
                lines += std::string(row.key) + "=" + std::to_string(distinct(row)) + "\n";
            }
        }
        // 7 is what readMainConfiguration must return when this key is present, as against 0 when
        // it is left out.
        if (left != "ViewTestStringBtn") {
            lines += "ViewTestStringBtn=7\n";
        }
        return lines;
    }
    // OperatorLength becomes 20 * 10 + 3 = 203, which equals neither the sample's 20 nor the
    // starting 0. The same formula would give LogLevel 13, above the highest level of 3, so it
    // gets 2, a valid level unlike the sample's 1.
    static int distinct(const MainRow& row) {
        return std::string(row.key) == "LogLevel" ? 2 : row.sampleValue * 10 + 3;
    }
};

TEST_F(MainConfigurationTest, SampleReadWhole) {
    EXPECT_EQ(readMainConfiguration(settings), 0);
    for (const MainRow& row : kMainKeys) {
        EXPECT_EQ(row.read(settings), row.sampleValue) << row.key;
    }
    // The combined lengths are one more than the sum of their parts: 10 + 5 + 1 = 16 for date and
    // time, 6 + 5 + 1 = 12 for value and unit.
    EXPECT_EQ(settings.getDateTimeLength(), 16);
    EXPECT_EQ(settings.getResultLength(), 12);
    EXPECT_TRUE(gui.errors().empty());
    EXPECT_TRUE(gui.boxes().boxes.empty());
}

TEST_F(MainConfigurationTest, EachMissingKeyIsLoggedAndReportedWithText598) {
    for (const MainRow& missing : kMainKeys) {
        SCOPED_TRACE(missing.key);
        // The previous round left its values in the globals, and a missing key would then show
        // those instead of its before value. The reset also makes it necessary to set the file
        // name and the language library again.
        resetGuiGlobalsForTest();
        setMainConfigurationFileName("MainConfiguration.ini");
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
        // This limit is kept by the log of channel 0 and not by the globals, so it is put back
        // separately.
        LumLogHolder::channelLog(0)->setFileSize(LumLog::kDefaultFileSize);
        AppSettings fresh;
        // A new AppSettings makes the lengths start at 0 again, but it has no ini path, so that is
        // copied over.
        fresh.setIniFilePath(settings.getIniFilePath());
        writeMain(allBut(missing.key));
        gui.boxes().boxes.clear();
        const size_t before = gui.errors().size();

        // The result is the ViewTestStringBtn value written by allBut. One missing key neither
        // changes it nor stops the remaining keys from being read.
        EXPECT_EQ(readMainConfiguration(fresh), 7);
        for (const MainRow& row : kMainKeys) {
            EXPECT_EQ(row.read(fresh), &row == &missing ? row.before : distinct(row)) << row.key;
        }
        const std::vector<std::string> errors = gui.errors();
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back(), missingEntry(missing.key, "MainConfiguration.ini"));
        ASSERT_EQ(gui.boxes().boxes.size(), 1u);
        EXPECT_EQ(gui.boxes().boxes[0].text, L"Main configuration value missing");
        EXPECT_EQ(gui.boxes().boxes[0].type, 2);
        EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 0);
    }
}

// The one key that may be absent without a log entry or a box; its value is then 0.
TEST_F(MainConfigurationTest, MissingViewTestStringBtnIsSilentAndZero) {
    writeMain(allBut("ViewTestStringBtn"));
    EXPECT_EQ(readMainConfiguration(settings), 0);
    EXPECT_TRUE(gui.errors().empty());
    EXPECT_TRUE(gui.boxes().boxes.empty());
}

TEST_F(MainConfigurationTest, MissingFileGivesFifteenEntriesAndBoxesAndTheDefaults) {
    std::filesystem::remove(gui.root().path() / kMainPath);
    // The result is 0 because ViewTestStringBtn is gone along with the rest. A lost file is not
    // reported as such: the 15 rows of kMainKeys each give their own entry and box.
    EXPECT_EQ(readMainConfiguration(settings), 0);
    EXPECT_EQ(gui.errors().size(), 15u);
    EXPECT_EQ(gui.boxes().boxes.size(), 15u);
    for (const MainRow& row : kMainKeys) {
        EXPECT_EQ(row.read(settings), row.before) << row.key;
    }
}

TEST_F(MainConfigurationTest, NoBoxWhenText598DoesNotLoad) {
    writeMain(allBut("OperatorLength"));
    // Text 512 reports the missing number instead.
    gui.writeLanguage("English", "512 \"Text %d missing\"\n");
    // Loaded again so that the rewritten language file, which no longer has text 598, takes
    // effect.
    loadLanguageLibrary(1);
    readMainConfiguration(settings);
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].text, L"Text 598 missing");
    EXPECT_EQ(gui.errors().size(), 1u);
    // No library at all: nothing is shown.
    gui.boxes().boxes.clear();
    // SetUp made tables for 2 languages, so index 5 is outside them and leaves no library to take
    // texts from. The key is still logged, which makes two entries together with the one from the
    // first read.
    loadLanguageLibrary(5);
    readMainConfiguration(settings);
    EXPECT_TRUE(gui.boxes().boxes.empty());
    EXPECT_EQ(gui.errors().size(), 2u);
}

TEST_F(MainConfigurationTest, AppLogSizeReplacesTheLimitWhateverItIs) {
    // 40000 has to come last, because the check after the loop expects that limit to be still in
    // force.
    for (const char* value : {"0", "-5", "40000"}) {
        // allBut drops the key and the appended line supplies it, so the file holds it once.
        writeMain(allBut("AppLogSize") + "AppLogSize=" + value + "\n");
        readMainConfiguration(settings);
        EXPECT_EQ(LumLogHolder::channelLog(0)->getFileSize(), std::atoi(value)) << value;
    }
    // A value that is no whole number is a missing one: the limit stays.
    const size_t before = gui.errors().size();
    // Reading "12x" must not stop at the digits and give 12.
    writeMain(allBut("AppLogSize") + "AppLogSize=12x\n");
    readMainConfiguration(settings);
    EXPECT_EQ(LumLogHolder::channelLog(0)->getFileSize(), 40000);
    const std::vector<std::string> errors = gui.errors();
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back(), missingEntry("AppLogSize", "MainConfiguration.ini"));
}

TEST_F(MainConfigurationTest, LogLevelOfChannel0) {
    // level is also the number of entries expected from the three log calls below: 1 lets the
    // error through, 2 adds the info and 3 the developer info. 0 and 4 are outside this range and
    // act as 1.
    const struct {
        const char* line; // empty: LogLevel missing
        int level;
    } cases[] = {{"LogLevel=0\n", 1}, {"LogLevel=1\n", 1}, {"LogLevel=2\n", 2},
                 {"LogLevel=3\n", 3}, {"LogLevel=4\n", 1}, {"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, the case with no LogLevel line would keep whatever level the round before
        // it had stored.
        setLogLevel(1);
        writeMain(allBut("LogLevel") + c.line);
        readMainConfiguration(settings);
        applyLogLevel();
        LumLog* log = LumLogHolder::channelLog(0);
        // Counted after the read, so entries written while reading do not disturb the sum.
        const size_t before = gui.entries().size();
        log->logError(L"e");
        log->logInfo(L"i");
        log->logDevInfo(L"d");
        const std::vector<std::string> entries = gui.entries();
        ASSERT_EQ(entries.size(), before + static_cast<size_t>(c.level));
        EXPECT_EQ(entries[before], "Error: e");
        // Opens the channel fully again, so the next applyLogLevel has to lower it itself. Left at
        // 1, a following case that expects 1 would pass even if nothing was applied.
        log->setLogLevel(LUM_LOG_DEVINFO);
    }
}

TEST_F(MainConfigurationTest, ValuesAreNotRangeChecked) {
    // A negative length reaches the settings unchanged, so code that uses these lengths cannot
    // count on them being positive.
    writeMain(allBut("OperatorLength") + "OperatorLength=-4\n");
    readMainConfiguration(settings);
    EXPECT_EQ(settings.getOperatorLength(), -4);
}

} // namespace
