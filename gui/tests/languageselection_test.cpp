/*
 * Follows the choice of the GUI language from the files on disk to the library in use.
 * readLanguages fills the language tables from Languages.ini, readLanguageId takes the id from
 * LangId.ini, and loadLanguageLibrary loads the library of that entry. checkLanguageLibrary then
 * judges the result as fitting, missing or illegal, and the reporting functions turn a bad result
 * into a message box. changeLanguage runs the same steps for a new id, and either stores that id
 * or goes back to the previous language. The tests work on a sample folder and observe the log,
 * the shown boxes and the id file.
 */
#include "GuiConfiguration.h"
#include "GuiGlobals.h"
#include "LanguageSelection.h"
#include "LanguageText.h"
#include "guitest.h"

#include "cfgconfighandlerimpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kLanguagesPath = "NAND Store/MCU/IniFiles/Languages.ini";
constexpr const char* kMissingPath = "NAND Store/MCU/IniFiles/MissingLanguage.txt";

class LanguageSelectionTest : public ::testing::Test {
protected:
    // The order matters: the sample files must be in place before the handler is pointed at their
    // folder, and the settings record must exist before it is dereferenced for readFileNames. An
    // error logged up to here stops the test before its body runs.
    void SetUp() override {
        gui.copySample();
        handler = std::make_unique<CfgConfigHandlerImpl>();
        handler->setPath("NAND Store/MCU/IniFiles");
        createAppSettings();
        readFileNames(*getAppSettings());
        ASSERT_TRUE(gui.errors().empty());
    }
    // Destroys the handler while the test folder and the rest of the fixture still exist.
    void TearDown() override { handler.reset(); }

    std::string langIdFile() const { return gui.root().read("LangId.ini"); }
    bool langIdFileExists() const { return std::filesystem::exists(gui.root().path() / "LangId.ini"); }
    // Picks the log entries that start with "DevInfo: " and cuts off that prefix of 9 characters.
    // The rfind call with position 0 can match only at the start of an entry.
    std::vector<std::string> devInfos() const {
        std::vector<std::string> out;
        for (const std::string& entry : gui.entries()) {
            if (entry.rfind("DevInfo: ", 0) == 0) {
                out.push_back(entry.substr(9));
            }
        }
        return out;
    }
    // The sample's start: both languages, English in use.
    void startEnglish() {
        // The list is read first because loading needs the library name stored under the id. A
        // failed ASSERT in this helper leaves only the helper, so the calling test would carry on.
        readLanguages();
        loadLanguageLibrary(readLanguageId());
        ASSERT_EQ(checkLanguageLibrary(), LanguageCheck::Fits);
    }
    // Returns a marker when the text cannot be loaded, so that a missing text is not mistaken for
    // an empty one.
    static std::wstring text(int number) {
        std::wstring t;
        return loadLanguageText(number, t) ? t : L"<none>";
    }

    guitest::GuiTest gui;
    std::unique_ptr<CfgConfigHandlerImpl> handler;
};

// The id is the second word of the file, whatever the first one says: "Any", white space and "12
// more" give 12. "LanguageId=3" is a single word and so has no id. A word that is no number, or
// one too large for an int such as 99999999999, falls back to 1 with a log entry.
TEST_F(LanguageSelectionTest, LanguageIdFile) {
    const std::string failedReading = "Failed reading language id from LangId.ini file, using english";
    const struct {
        const char* content;
        int id;
        bool logged;
    } cases[] = {
        {"LanguageId= 3\n", 3, false},
        {"LanguageId= 0\n", 0, false},
        {"Any\t\n  12 more", 12, false},
        {"LanguageId=3\n", 1, true},
        {"", 1, true},
        {"LanguageId= x3\n", 1, true},
        {"LanguageId= 99999999999\n", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        gui.root().write("LangId.ini", c.content);
        // No case yields 7, so finding the expected id afterwards proves that the call stored it
        // as well as returned it.
        setLanguageId(7);
        // The log grows over all cases, so each case compares against the count before its own
        // call.
        const size_t before = devInfos().size();
        EXPECT_EQ(readLanguageId(), c.id);
        EXPECT_EQ(getLanguageId(), c.id);
        const std::vector<std::string> logged = devInfos();
        ASSERT_EQ(logged.size(), before + (c.logged ? 1 : 0));
        if (c.logged) {
            EXPECT_EQ(logged.back(), failedReading);
        }
        EXPECT_EQ(langIdFile(), c.content); // never rewritten
    }
}

// An absent file is treated differently from an unreadable one: it is created with id 1, while bad
// content is left as it was.
TEST_F(LanguageSelectionTest, MissingLanguageIdFileIsCreatedForEnglish) {
    std::filesystem::remove(gui.root().path() / "LangId.ini");
    setLanguageId(4);
    EXPECT_EQ(readLanguageId(), 1);
    EXPECT_EQ(devInfos(), std::vector<std::string>{"Failed opening language id file, using english"});
    EXPECT_EQ(langIdFile(), "LanguageId= 1\n");

    // A file that cannot be created is skipped.
    setLangIdFileName("No Folder/LangId.ini");
    EXPECT_EQ(readLanguageId(), 1);
    EXPECT_FALSE(std::filesystem::exists(gui.root().path() / "No Folder"));
}

// Keys are counted from LanguageId0 upwards and the first gap ends the list. With 0, 1 and 3
// present the count is 2 and D is not reached; with only 1 present the count is 0.
TEST_F(LanguageSelectionTest, LanguagesUpToTheFirstMissingOrEmptyKey) {
    const struct {
        const char* lines;
        std::vector<const char*> names;
    } cases[] = {
        {"LanguageId0=German\nLanguageId1=English\n", {"German", "English"}},
        {"LanguageId0=A\nLanguageId1=B\nLanguageId2=\nLanguageId3=D\n", {"A", "B"}},
        {"LanguageId0=A\nLanguageId1=B\nLanguageId3=D\n", {"A", "B"}},
        {"LanguageId1=B\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Clears the tables of the case before. Settings and file names are then set up again as
        // in SetUp, before readLanguages needs them.
        resetGuiGlobalsForTest();
        createAppSettings();
        readFileNames(*getAppSettings());
        gui.root().write(kLanguagesPath, std::string("[Initializations]\n") + c.lines);
        readLanguages();
        ASSERT_EQ(getLanguageCount(), static_cast<int>(c.names.size()));
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_STREQ(getLanguageName(static_cast<int>(i)), c.names[i]);
            EXPECT_EQ(std::wstring(getLanguageLibraryName(static_cast<int>(i))),
                      L"res" + toCString(c.names[i]));
        }
        EXPECT_EQ(getLanguageName(static_cast<int>(c.names.size())), nullptr);
    }
    // The key that ends the list is expected to be absent, so it must not be logged as an error.
    EXPECT_TRUE(gui.errors().empty());
}

TEST_F(LanguageSelectionTest, SampleStartsInEnglishWithoutReport) {
    startEnglish();
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_EQ(text(608), L"Error");
    EXPECT_TRUE(checkAndReportLanguageLibrary());
    EXPECT_TRUE(gui.boxes().boxes.empty());
    EXPECT_TRUE(gui.errors().empty());
}

// With no library loaded, the box takes its texts from the missing-language file, in the language
// of the wanted id: German for id 0. The %s of the text is replaced by the library name.
TEST_F(LanguageSelectionTest, MissingLibraryReport) {
    readLanguages();
    std::filesystem::remove(gui.root().path() / "NAND Store/MCU/resGerman.lang");
    loadLanguageLibrary(0);
    EXPECT_EQ(checkLanguageLibrary(), LanguageCheck::Missing);
    EXPECT_FALSE(checkAndReportLanguageLibrary());
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    const guitest::ShownBox& box = gui.boxes().boxes[0];
    EXPECT_EQ(box.title, L"Fehler");
    EXPECT_EQ(box.text, L"Die Sprachbibliothek resGerman fehlt.");
    EXPECT_EQ(box.button[0], L"OK");
    EXPECT_EQ(box.type, 2);
    EXPECT_EQ(box.buttonSet, 0);
}

TEST_F(LanguageSelectionTest, IdOutsideTheListReadsTheKeysWithoutName) {
    readLanguages();
    // The sample lists two languages, so id 2 has no entry and no language name to choose the
    // texts by.
    loadLanguageLibrary(2);
    EXPECT_FALSE(checkAndReportLanguageLibrary());
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].title, L"Error");
    EXPECT_EQ(gui.boxes().boxes[0].text, L"No language library is selected.");

    // Without those keys: each is logged, and the box keeps its own title and
    // button text.
    gui.root().write(kMissingPath, "[Initializations]\nErrorLabel=\"Library %s\"\n");
    gui.boxes().boxes.clear();
    reportLanguageLibrary(LanguageCheck::Missing);
    EXPECT_EQ(
        gui.errors(),
        (std::vector<std::string>{
            "Could not find parameter ErrorTitle in section Initializations in file MissingLanguage.txt",
            "Could not find parameter ErrorButton in section Initializations in file MissingLanguage.txt"}));
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    // With no entry there is no library name, so %s is filled with nothing and the space before it
    // remains.
    EXPECT_EQ(gui.boxes().boxes[0].text, L"Library ");
    EXPECT_EQ(gui.boxes().boxes[0].title, L"");
    EXPECT_EQ(gui.boxes().boxes[0].button[0], L"OK");
}

// The version in text 1024 must equal the program's exactly: a trailing space or a missing last
// part makes the library illegal, just as another number does.
TEST_F(LanguageSelectionTest, LibraryOfAnotherVersionIsIllegal) {
    readLanguages();
    const std::string english = gui.root().read("NAND Store/MCU/resEnglish.lang");
    const struct {
        const char* version; // null: no text 1024
        size_t boxes;        // the report, after the loader's own for a missing 1024
    } cases[] = {{"1.3.7.1", 1}, {"1.3.7.0 ", 1}, {"1.3.7", 1}, {nullptr, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version != nullptr ? c.version : "none");
        std::string texts = english;
        const size_t at = texts.find("1024 \"1.3.7.0\"");
        ASSERT_NE(at, std::string::npos);
        texts.replace(at, 14, c.version != nullptr ? "1024 \"" + std::string(c.version) + "\"" : "");
        gui.writeLanguage("English", texts);
        loadLanguageLibrary(1);
        // Cleared after loading, so that only boxes raised by the check and its report are
        // counted.
        gui.boxes().boxes.clear();
        EXPECT_FALSE(checkAndReportLanguageLibrary());
        ASSERT_EQ(gui.boxes().boxes.size(), c.boxes);
        if (c.boxes == 2) {
            EXPECT_EQ(gui.boxes().boxes[0].text, L"Text 1024 is missing in the language library.");
        }
        // The report comes last in both situations, behind the loader's box when text 1024 is
        // missing.
        const guitest::ShownBox& report = gui.boxes().boxes.back();
        EXPECT_EQ(report.title, L"Error");
        EXPECT_EQ(report.text, L"The language library does not fit this program.");
        EXPECT_EQ(report.type, 2);
        // At start-up the library stays in use.
        EXPECT_NE(getLanguageLibrary(), nullptr);
    }
}

TEST_F(LanguageSelectionTest, ChangeOfLanguage) {
    startEnglish();
    // A negative id and the id already in use end early, without a box and without a change to the
    // id file.
    EXPECT_EQ(changeLanguage(-1), LanguageChange::Unchanged);
    EXPECT_EQ(changeLanguage(1), LanguageChange::Unchanged);
    EXPECT_EQ(langIdFile(), "LanguageId= 1\n");

    EXPECT_EQ(changeLanguage(0), LanguageChange::Changed);
    EXPECT_EQ(getLanguageId(), 0);
    EXPECT_EQ(text(608), L"Fehler");
    // A successful change is written to the file, which is where readLanguageId finds it on the
    // next start.
    EXPECT_EQ(langIdFile(), "LanguageId= 0\n");
    EXPECT_TRUE(gui.boxes().boxes.empty());

    EXPECT_EQ(changeLanguage(1), LanguageChange::Changed);
    EXPECT_EQ(text(608), L"Error");
    EXPECT_EQ(langIdFile(), "LanguageId= 1\n");
}

// When the new library does not fit, the box appears in the language that was asked for, and then
// the previous id and library are back in use. The id file keeps the old id, so a failed choice is
// not met again at start-up.
TEST_F(LanguageSelectionTest, ChangeToAnUnfitLibraryReturnsToThePrevious) {
    startEnglish();
    gui.writeLanguage("German", "1024 \"1.2.0.0\"\n608 \"Fehler\"\n");
    EXPECT_EQ(changeLanguage(0), LanguageChange::Restored);
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].text, L"Die Sprachbibliothek passt nicht zu diesem Programm.");
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_EQ(text(608), L"Error");
    EXPECT_EQ(langIdFile(), "LanguageId= 1\n");

    // The same return must work when the file is gone altogether and not just of another version.
    std::filesystem::remove(gui.root().path() / "NAND Store/MCU/resGerman.lang");
    gui.boxes().boxes.clear();
    EXPECT_EQ(changeLanguage(0), LanguageChange::Restored);
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].text, L"Die Sprachbibliothek resGerman fehlt.");
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_EQ(text(608), L"Error");

    // An id beyond the list is no library either.
    gui.boxes().boxes.clear();
    EXPECT_EQ(changeLanguage(5), LanguageChange::Restored);
    EXPECT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_EQ(langIdFile(), "LanguageId= 1\n");
}

// Saving the id is not a condition for the change: the new language stays in use and no box
// appears.
TEST_F(LanguageSelectionTest, ChangeStaysWhenTheLanguageIdFileCannotBeWritten) {
    startEnglish();
    setLangIdFileName("No Folder/LangId.ini");
    EXPECT_EQ(changeLanguage(0), LanguageChange::Changed);
    EXPECT_EQ(getLanguageId(), 0);
    EXPECT_TRUE(gui.boxes().boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(gui.root().path() / "No Folder"));
    // This reads the file in the root folder and not the redirected name, so it still holds the
    // old id.
    EXPECT_EQ(langIdFile(), "LanguageId= 1\n");
}

} // namespace
