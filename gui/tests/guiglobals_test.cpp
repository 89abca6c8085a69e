/*
 * Exercises the process-wide GUI state that is reached through free functions: the language
 * tables, the loaded language library, file names, plain numbers and the settings record, plus a
 * few text helpers. The tables come first in any use, because names can be stored only once
 * createLanguageTables has made entries for them. loadLanguageLibrary then takes an id, looks up
 * that entry's library name and replaces the library in use. Since this state is global, a value
 * set in one step is visible to each later getter in the same test.
 */
#include "GuiGlobals.h"
#include "guitest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class GuiGlobalsTest : public ::testing::Test {
protected:
    guitest::GuiTest gui;
};

// These values hold only while nothing has been set, so the test depends on the globals being at
// their start when it runs.
TEST_F(GuiGlobalsTest, InitialValues) {
    EXPECT_EQ(getLanguageCount(), 0);
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_EQ(getLanguageLibrary(), nullptr);
    EXPECT_EQ(getLanguageLibraryName(0), nullptr);
    EXPECT_EQ(getLanguageName(0), nullptr);
    EXPECT_STREQ(getLangIdFileName(), "");
    EXPECT_STREQ(getMainConfigurationFileName(), "");
    EXPECT_TRUE(getProcessReleaseName().isEmpty());
    EXPECT_EQ(getErrorNotificationInterval(), 30);
    EXPECT_EQ(getPerformanceLength(), 12);
    EXPECT_EQ(getLogLevel(), 1);
    EXPECT_EQ(getArchivePrintWarningCount(), 30);
    EXPECT_EQ(getLanguageVersion(), L"1.3.7.0");
    EXPECT_EQ(getGuiVersion(), L"1.3.7.0");
    EXPECT_EQ(getAppSettings(), nullptr);
}

TEST_F(GuiGlobalsTest, LanguageTables) {
    createLanguageTables(0);
    // A count of zero or below makes no entries, and the language count stays 0.
    createLanguageTables(-2);
    EXPECT_EQ(getLanguageCount(), 0);
    setLanguageName(0, "German"); // no tables: nothing
    createLanguageTables(2);
    EXPECT_EQ(getLanguageCount(), 2);
    EXPECT_STREQ(getLanguageName(1), "");
    setLanguageName(1, "English");
    setLanguageLibraryName(1, "resEnglish");
    // Index 2 is one past the end of a table of two. The write must be dropped, which the loop
    // below confirms by reading nullptr there.
    setLanguageName(2, "Beyond");
    setLanguageLibraryName(2, "resBeyond");
    EXPECT_STREQ(getLanguageName(1), "English");
    EXPECT_STREQ(getLanguageLibraryName(1), L"resEnglish");
    for (int index : {-1, 2, 3}) {
        EXPECT_EQ(getLanguageName(index), nullptr) << index;
        EXPECT_EQ(getLanguageLibraryName(index), nullptr) << index;
    }
    // One shared buffer of 64 units: a name is cut to 63 characters.
    setLanguageLibraryName(0, ("res" + std::string(70, 'n')).c_str());
    // The pointer leads into the shared buffer, so its content is compared before the next call.
    // Of the 73 characters given, "res" and 60 times n remain, which makes 63.
    const wchar_t* first = getLanguageLibraryName(0);
    EXPECT_EQ(std::wstring(first), L"res" + std::wstring(60, L'n'));
    // The second call returns the same address and overwrites the text, so `first` now reads
    // resEnglish. A caller that needs two names at once must copy the first.
    EXPECT_EQ(getLanguageLibraryName(1), first);
    EXPECT_STREQ(first, L"resEnglish");
}

TEST_F(GuiGlobalsTest, LoadLanguageLibraryReleasesTheOldOneFirst) {
    gui.writeLanguage("English", "1024 \"1.3.7.0\"\n");
    createLanguageTables(3);
    setLanguageLibraryName(1, "resEnglish");
    setLanguageLibraryName(2, "resMissing");
    loadLanguageLibrary(1);
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_NE(getLanguageLibrary(), nullptr);
    // A failed load still moves the id to 2 and leaves no library, so the id alone does not tell
    // whether texts are available.
    loadLanguageLibrary(2);
    EXPECT_EQ(getLanguageId(), 2);
    EXPECT_EQ(getLanguageLibrary(), nullptr);
    loadLanguageLibrary(1);
    EXPECT_NE(getLanguageLibrary(), nullptr);
    loadLanguageLibrary(0); // empty name
    EXPECT_EQ(getLanguageLibrary(), nullptr);
    loadLanguageLibrary(17); // no entry
    EXPECT_EQ(getLanguageId(), 17);
    EXPECT_EQ(getLanguageLibrary(), nullptr);
}

// The setters do no range check: a length of -1 and an id of -4 come back unchanged.
TEST_F(GuiGlobalsTest, AccessorsStoreWhatTheyAreGiven) {
    setLangIdFileName("LangId.ini");
    setOperatorFileName("Operators.txt");
    setMainConfigurationFileName("Main.ini");
    setLanguagesFileName("Languages.ini");
    setMissingLanguageFileName("Missing.txt");
    setIllegalLanguageFileName("Illegal.txt");
    setProcessReleaseName("R2");
    setErrorNotificationInterval(5);
    setPerformanceLength(-1);
    setLogLevel(9);
    setArchivePrintWarningCount(0);
    EXPECT_STREQ(getLangIdFileName(), "LangId.ini");
    EXPECT_STREQ(getOperatorFileName(), "Operators.txt");
    EXPECT_STREQ(getMainConfigurationFileName(), "Main.ini");
    EXPECT_STREQ(getLanguagesFileName(), "Languages.ini");
    EXPECT_STREQ(getMissingLanguageFileName(), "Missing.txt");
    EXPECT_STREQ(getIllegalLanguageFileName(), "Illegal.txt");
    EXPECT_EQ(getProcessReleaseName(), "R2");
    EXPECT_EQ(getErrorNotificationInterval(), 5);
    EXPECT_EQ(getPerformanceLength(), -1);
    EXPECT_EQ(getLogLevel(), 9);
    EXPECT_EQ(getArchivePrintWarningCount(), 0);
    setLanguageId(-4);
    EXPECT_EQ(getLanguageId(), -4);
}

TEST_F(GuiGlobalsTest, SettingsRecord) {
    createAppSettings();
    AppSettings* settings = getAppSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_STREQ(settings->getIniFilePath(), "");
    EXPECT_EQ(settings->getOperatorLength(), 0);
    settings->setOperatorLength(3);
    // The getter hands out the one stored record and not a copy, so a change made through the
    // earlier pointer shows up here.
    EXPECT_EQ(getAppSettings()->getOperatorLength(), 3);
    deleteAppSettings();
    EXPECT_EQ(getAppSettings(), nullptr);
    // Deleting again with no record present must be harmless.
    deleteAppSettings();
}

TEST_F(GuiGlobalsTest, TextHelpers) {
    EXPECT_EQ(toCString("caf\xe9"), std::wstring(L"caf\u00e9"));
    EXPECT_EQ(toOMString(L"caf\u00e9"), "caf\xe9");
    // Each byte maps to the code unit of the same value and back. Bytes from 0x80 up would break
    // this if they were widened as negative numbers.
    EXPECT_EQ(toOMString(toCString("\x01\x7f\x80\xff")), "\x01\x7f\x80\xff");
    EXPECT_EQ(toOMString(L"\u0141"), "\x41"); // the low 8 bits
    EXPECT_EQ(toOMString(std::wstring(150, L'a')).getLength(), 150);
    wchar_t buffer[8];
    // The last argument limits the characters taken: 3 of the 5 are copied and a terminator
    // follows, so the buffer needs room for one more than the limit.
    EXPECT_EQ(widenText(buffer, "\xe9t\xe9xx", 3), 3);
    EXPECT_EQ(std::wstring(buffer), L"\u00e9t\u00e9");
    EXPECT_EQ(widenText(buffer, "abc", 0), 0);
    EXPECT_EQ(buffer[0], L'\0');
    // The widths follow 8.5 pixels per character with the fraction dropped: 1 gives 8, 2 gives 17
    // and 11 gives 93 from 93.5.
    const struct {
        int characters;
        int pixels;
    } widths[] = {{0, 0}, {1, 8}, {2, 17}, {4, 34}, {11, 93}, {16, 136}};
    for (const auto& w : widths) {
        EXPECT_EQ(columnWidth(w.characters), w.pixels) << w.characters;
    }
}

} // namespace
