/*
 * Tests how an error number is turned into a text number and a severity, and the message box built
 * from them. One table of expected rows drives the first two tests: one compares the lookups with
 * the rows, the other loads the rows' texts from the sample language libraries. The later tests
 * hand error records to showErrorReport and read back the recorded boxes. Their fixture writes its
 * own small language file, so the expected titles and texts do not depend on the sample.
 */
#include "ErrorReport.h"
#include "ErrorTranslation.h"
#include "GuiGlobals.h"
#include "guitest.h"

#include "erherror.h"
#include "plat/resource_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The two flags are what the lookups return; the numbers are what their out parameters hold
// afterwards. They are separate because a number can have a text but no severity: 15004 gives text
// 613 with true, and severity 2 with false.
struct Row {
    int errorNumber;
    int text;
    bool textKnown;
    int severity;
    bool severityKnown;
};

const Row kRows[] = {
    {6000, 261, true, 2, true},
    {11003, 346, true, 2, true},
    {11005, 341, true, 1, true},
    {11006, 342, true, 2, true},
    {11007, 348, true, 2, true},
    {15002, 411, true, 2, true},
    {15003, 412, true, 1, true},
    {15004, 613, true, 2, false},
    {17003, 477, true, 2, false},
    {17004, 476, true, 2, false},
    {18000, 592, true, 1, true},
    {18001, 593, true, 1, true},
    {18002, 594, true, 1, true},
    {18003, 595, true, 1, true},
    {20001, 611, true, 2, true},
    {20002, 612, true, 2, false},
    {21000, 597, true, 1, true},
    // Not in the tables.
    {-1, 257, false, 2, false},
    {0, 257, false, 2, false},
    {5000, 257, false, 2, false},
    {6001, 257, false, 2, false},
    {11004, 257, false, 2, false},
    {15001, 257, false, 2, false},
    {17005, 257, false, 2, false},
    {20000, 257, false, 2, false},
    {21001, 257, false, 2, false},
};

TEST(ErrorTranslationTest, EveryRow) {
    const ErrorTranslation translation;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.errorNumber);
        // -7 is in no row, so a lookup that returns false without writing its out parameter fails
        // the test. An unknown number must still yield 257 and 2.
        int text = -7;
        int severity = -7;
        EXPECT_EQ(translation.getMessageId(row.errorNumber, text), row.textKnown);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(translation.getSeverity(row.errorNumber, severity), row.severityKnown);
        EXPECT_EQ(severity, row.severity);
    }
}

TEST(ErrorTranslationTest, EveryTextIsInEverySampleLanguage) {
    guitest::GuiTest gui;
    gui.copySample();
    for (const char* name : {"resEnglish", "resGerman"}) {
        plat::ResourceLibrary* library = plat::loadResourceLibrary(name);
        ASSERT_NE(library, nullptr) << name;
        for (const Row& row : kRows) {
            wchar_t buffer[256];
            EXPECT_GT(plat::loadResourceString(library, static_cast<unsigned>(row.text), buffer, 256), 0)
                << name << " " << row.text;
        }
        plat::freeResourceLibrary(library);
    }
}

// A record that notes its deletion.
class NotedError : public ERHError {
public:
    // The flag is kept by reference and written in the destructor, so it has to outlive the
    // record.
    NotedError(int code, bool& deleted) : ERHError(code, 1, 0), m_deleted(deleted) {}
    ~NotedError() override { m_deleted = true; }

private:
    bool& m_deleted;
};

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui.writeLanguage("English", "576 \"Lumeno\"\n"
                                     "608 \"Error\"\n"
                                     "609 \"Warning\"\n"
                                     "257 \"Unknown error %d (%s)\"\n"
                                     "412 \"Paper out %d\"\n"
                                     "477 \"Lid door\"\n"
                                     "512 \"Text %d is missing\"\n");
        // Index 1 needs its name before it can be loaded. Text 597 is absent from the file above,
        // and the last test relies on that.
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
    }
    guitest::GuiTest gui;
};

TEST_F(ErrorReportTest, ShownWithTheTextAndSeverityOfTheNumber) {
    const struct {
        int number; // -1: no record
        const wchar_t* text;
        int type;
        const wchar_t* title;
    } cases[] = {
        // Only an unknown number's text is formatted; the text's other "%" stay.
        {-1, L"Unknown error -1 (%s)", 2, L"Lumeno Error"},
        {5000, L"Unknown error 5000 (%s)", 2, L"Lumeno Error"},
        {15003, L"Paper out %d", 1, L"Lumeno Warning"},
        {17003, L"Lid door", 2, L"Lumeno Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        gui.boxes().boxes.clear();
        bool deleted = false;
        ERHError* error = c.number == -1 ? nullptr : new NotedError(c.number, deleted);
        // The call deletes the record, so the test must not. With a null record nothing sets the
        // flag, and it stays false.
        EXPECT_EQ(showErrorReport(error), 1);
        EXPECT_EQ(deleted, c.number != -1);
        ASSERT_EQ(gui.boxes().boxes.size(), 1u);
        const guitest::ShownBox& box = gui.boxes().boxes[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.type, c.type);
        EXPECT_EQ(box.buttonSet, 0);
        // The title is text 576 followed by text 608 for severity 2 or 609 for severity 1.
        EXPECT_EQ(box.title, c.title);
    }
}

TEST_F(ErrorReportTest, TextThatDoesNotLoadIsReportedNotShown) {
    bool deleted = false;
    // 21000 is a known number with text 597, which this language file lacks. The one box therefore
    // comes from text 512 with 597 filled in.
    EXPECT_EQ(showErrorReport(new NotedError(21000, deleted)), 0);
    EXPECT_TRUE(deleted);
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].text, L"Text 597 is missing");
    EXPECT_EQ(gui.boxes().boxes[0].type, 2);
}

} // namespace
