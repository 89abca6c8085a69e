// The test strings dialog on the screen: Test Next msg walks the texts of the
// loaded library across the gaps in its numbering and starts again after the
// last, View msg shows a text or the plain "no such text" box, and the number
// is checked to lie in 0 to 10000.
#include "CTestStrings.h"
#include "CallBackHandler.h"
#include "GuiGlobals.h"
#include "guitest.h"
#include "qttest.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Loads a small library with known gaps, so each expected text follows from the numbers written
// here. The boxes are recorded by gui rather than judged on screen.
class TestStringsTest : public ::testing::Test {
protected:
    TestStringsTest() {
        gui.copySample();
        // The walk is expected to show 5, 250, 1024 and 1999 and to leave out 4000, which View msg
        // can still reach.
        gui.writeLanguage("Walk", "5 \"five\"\n250 \"two hundred fifty\"\n1024 \"1.3.7.0\"\n"
                                  "1999 \"the last one walked\"\n4000 \"far out\"\n");
        createLanguageTables(2);
        setLanguageLibraryName(1, "resWalk");
        loadLanguageLibrary(1);
    }
    ~TestStringsTest() override { CallBackHandler::instance()->setWindow(nullptr); }

    // Runs the dialog; action gets it open; ends with Cancel.
    int withDialog(const std::function<void(CTestStrings&)>& action, int end = IDCANCEL) {
        CTestStrings dialog(nullptr, LumDialog::instrumentScreen());
        // Queued before DoModal, which blocks until the dialog ends. The references captured here
        // stay valid because the action runs within that call.
        qttest::whenModal([&](QDialog&) {
            action(dialog);
            // The action may already have closed the dialog, in which case there is nothing left
            // to click.
            if (dialog.isVisible()) {
                qttest::clickId(dialog, end);
            }
        });
        return dialog.DoModal();
    }
    // Hands over the recorded texts and empties the record, so each call covers just the boxes
    // since the previous one.
    std::vector<std::wstring> shown() {
        std::vector<std::wstring> texts;
        for (const auto& box : gui.boxes().boxes) {
            texts.push_back(box.text);
        }
        gui.boxes().boxes.clear();
        return texts;
    }
    static void setNumber(CTestStrings& dialog, const QString& number) {
        qobject_cast<QLineEdit*>(qttest::findId(dialog, 1063))->setText(number);
    }

    guitest::GuiTest gui;
};

using Texts = std::vector<std::wstring>;

TEST_F(TestStringsTest, TestNextWalksAcrossTheGapsAndStartsAgainAfterTheLast) {
    withDialog([&](CTestStrings& dialog) {
        // Six presses: four texts, then one press past 1999 that shows no box, then 5 again. The
        // empty entry is that silent press at the end of the walk.
        const Texts expected[] = {{L"five"}, {L"two hundred fifty"}, {L"1.3.7.0"}, {L"the last one walked"},
                                  {}, {L"five"}};
        for (const Texts& texts : expected) {
            qttest::clickId(dialog, 1006);
            EXPECT_EQ(shown(), texts);
        }
        qttest::saveScreenshot(dialog, "test-strings");
    });
}

TEST_F(TestStringsTest, TestNextShowsEachTextAsAnErrorBox) {
    withDialog([&](CTestStrings& dialog) {
        qttest::clickId(dialog, 1006);
        ASSERT_EQ(gui.boxes().boxes.size(), 1u);
        EXPECT_EQ(gui.boxes().boxes[0].type, 2);
        EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 0);
    });
}

TEST_F(TestStringsTest, ViewMsgShowsTheTextOrSaysThereIsNone) {
    withDialog([&](CTestStrings& dialog) {
        setNumber(dialog, "250");
        qttest::clickId(dialog, 1010);
        EXPECT_EQ(shown(), Texts{L"two hundred fifty"});
        // Beyond the walk but within the range.
        setNumber(dialog, "4000");
        qttest::clickId(dialog, 1010);
        EXPECT_EQ(shown(), Texts{L"far out"});
        // 6 falls in the gap between 5 and 250. The number is still taken over by the dialog,
        // although it has no text.
        setNumber(dialog, "6");
        qttest::clickId(dialog, 1010);
        EXPECT_EQ(shown(), Texts{L"No string id with that number in resource dll"});
        EXPECT_EQ(dialog.stringNumber(), 6u);
    });
}

TEST_F(TestStringsTest, ViewMsgStartsTheWalkAgain) {
    withDialog([&](CTestStrings& dialog) {
        // Two presses bring the walk to 250. Were it merely continued after View msg, the next
        // press would show 1024, and if it went on from the viewed 1999 it would show nothing. The
        // expected "five" rules out both.
        qttest::clickId(dialog, 1006);
        qttest::clickId(dialog, 1006);
        EXPECT_EQ(shown(), (Texts{L"five", L"two hundred fifty"}));
        setNumber(dialog, "1999");
        qttest::clickId(dialog, 1010);
        EXPECT_EQ(shown(), Texts{L"the last one walked"});
        qttest::clickId(dialog, 1006);
        EXPECT_EQ(shown(), Texts{L"five"});
    });
}

TEST_F(TestStringsTest, ANumberOutsideTheRangeOrNoNumberIsRefusedAndTheDialogStays) {
    struct Case {
        const char* typed;
        const wchar_t* prompt;
    };
    // Only 10001 is read as a number and gets the range prompt. The sign in -1 already makes it no
    // integer for the dialog, so it gets the same prompt as letters or an empty field.
    const Case cases[] = {{"10001", L"Please enter an integer between 0 and 10000."},
                          {"ten", L"Please enter an integer."},
                          {"", L"Please enter an integer."},
                          {"-1", L"Please enter an integer."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // View msg and OK must check alike, and a fresh dialog is used for each, so stringNumber
        // starts at 0 and has to stay there after the refusal.
        for (int button : {1010, IDOK}) {
            const int result = withDialog([&](CTestStrings& dialog) {
                setNumber(dialog, c.typed);
                qttest::clickId(dialog, button);
                EXPECT_EQ(shown(), Texts{c.prompt});
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(dialog.stringNumber(), 0u);
            });
            // OK was refused, so the dialog was still open for withDialog to end it with Cancel.
            EXPECT_EQ(result, IDCANCEL);
        }
    }
    // The limit itself is taken.
    const int result = withDialog(
        [&](CTestStrings& dialog) {
            // OK closes the dialog inside the action, so withDialog finds it hidden and skips its
            // own click. The result is then IDOK from this one press.
            setNumber(dialog, "10000");
            qttest::clickId(dialog, IDOK);
            EXPECT_TRUE(shown().empty());
        },
        IDOK);
    EXPECT_EQ(result, IDOK);
}

} // namespace
