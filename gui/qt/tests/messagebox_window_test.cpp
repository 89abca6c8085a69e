// The message box on the screen: its six button sets with their texts,
// places and results, the titles by type, Enter and Esc, the alarm of a
// type-2 box with a recording sound, and a box asked for on another thread.
#include "GuiGlobals.h"
#include "MessageBox.h"
#include "MessageBoxDialog.h"
#include "guitest.h"
#include "qttest.h"

#include "plat/messagebox.h"
#include "plat/sound.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Index i here goes with text[i], result[i] and x[i] in the button set table, so a click on
// kIds[pressed] must give result[pressed].
constexpr int kIds[3] = {IDC_MSG_BUTTON1, IDC_MSG_BUTTON2, IDC_MSG_BUTTON3};

// Runs the real box with English texts and keeps a record of the sounds it asks for.
// showMessageBox blocks until the box ends, so a test hands its checks and the closing click to
// whenModal first; a handler that left the box open would keep the call from returning.
class MessageBoxWindowTest : public ::testing::Test {
protected:
    // The captions and titles compared below are English, so the English library is named at index
    // 1 and then loaded before a box can open.
    MessageBoxWindowTest() {
        gui.copySample();
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
        // The real box, not the recorder.
        setMessageBoxWindowCapture(nullptr);
        // Stands in for the player and reports success. The recorder holds this, so it must not
        // outlive the fixture.
        plat::setSoundCapture([this](const std::string& file) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_sounds.push_back(file);
            return true;
        });
    }
    // The destructor body runs before the members are destroyed, so the recorder is gone before
    // the lock and the list it uses.
    ~MessageBoxWindowTest() override { plat::setSoundCapture({}); }

    // Takes m_lock itself. The mutex is not recursive, so this must not be called by code that
    // already holds it.
    size_t sounds() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sounds.size();
    }

    guitest::GuiTest gui;
    mutable std::mutex m_lock;
    std::vector<std::string> m_sounds;
};

// Gives null when the id is missing or belongs to another kind of widget, so callers check it
// before use.
QPushButton* button(const QDialog& dialog, int id) {
    return qobject_cast<QPushButton*>(qttest::findId(dialog, id));
}

// Opens a new box for each visible button, since a press ends the box. The places follow from the
// width of 400 and buttons 110 wide: one button at 145 leaves 145 on both sides, two at 60 and 230
// leave 60 at the sides and between them. Set 6 is expected to look and answer like set 0.
TEST_F(MessageBoxWindowTest, EachButtonSetShowsItsButtonsInPlaceAndEndsWithTheirResults) {
    const struct {
        int set;
        const char* text[3]; // null: hidden
        int result[3];
        int x[3];
    } cases[] = {
        {0, {"OK", nullptr, nullptr}, {IDOK, 0, 0}, {145, 0, 0}},
        {1, {"OK", "Cancel", nullptr}, {IDOK, IDCANCEL, 0}, {60, 230, 0}},
        {2, {"Abort", "Retry", "Ignore"}, {IDABORT, IDRETRY, IDIGNORE}, {17, 144, 271}},
        {3, {"Yes", "No", "Cancel"}, {IDYES, IDNO, IDCANCEL}, {17, 144, 271}},
        {4, {"Yes", "No", nullptr}, {IDYES, IDNO, 0}, {60, 230, 0}},
        {5, {"Retry", "Cancel", nullptr}, {IDRETRY, IDCANCEL, 0}, {60, 230, 0}},
        {6, {"OK", nullptr, nullptr}, {IDOK, 0, 0}, {145, 0, 0}},
    };
    for (const auto& c : cases) {
        for (int pressed = 0; pressed < 3; ++pressed) {
            // A hidden button cannot be pressed; its 0 in result and x only fills the row.
            if (c.text[pressed] == nullptr) {
                continue;
            }
            SCOPED_TRACE("set " + std::to_string(c.set) + ", button " + std::to_string(pressed));
            qttest::whenModal([&](QDialog& dialog) {
                EXPECT_EQ(dialog.objectName(), "dialog143");
                EXPECT_EQ(dialog.geometry(), QRect(120, 160, 400, 160));
                auto* label = qobject_cast<QLabel*>(qttest::findId(dialog, IDC_MSG_LABEL));
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->text(), "Is the plate empty?");
                EXPECT_EQ(label->geometry(), QRect(20, 20, 360, 80));
                for (int i = 0; i < 3; ++i) {
                    QPushButton* b = button(dialog, kIds[i]);
                    ASSERT_NE(b, nullptr);
                    EXPECT_EQ(b->isVisible(), c.text[i] != nullptr) << i;
                    if (c.text[i] != nullptr) {
                        EXPECT_EQ(b->text(), c.text[i]);
                        EXPECT_EQ(b->geometry(), QRect(c.x[i], 115, 110, 35));
                    }
                }
                // The box looks the same whichever button is pressed later, so one picture for
                // each set is enough.
                if (pressed == 0) {
                    qttest::saveScreenshot(dialog, QStringLiteral("message-box-set-%1").arg(c.set));
                }
                qttest::clickId(dialog, kIds[pressed]);
            });
            EXPECT_EQ(showMessageBox(L"Is the plate empty?", 0, c.set), c.result[pressed]);
        }
    }
    // All the boxes above were type 0, which must not sound.
    EXPECT_EQ(sounds(), 0u);
}

// An empty title selects the one of the type; the last row shows that a given title wins over the
// type 2 title.
TEST_F(MessageBoxWindowTest, TitleByTypeUnlessOneIsGiven) {
    const struct {
        int type;
        const wchar_t* title;
        const char* shown;
    } cases[] = {
        {0, L"", "Lumeno Information"},
        {1, L"", "Lumeno Warning"},
        {2, L"", "Lumeno Error"},
        {2, L"Language", "Language"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        qttest::whenModal([&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), c.shown);
            // The suffix keeps the two type 2 rows from writing to the same picture name.
            qttest::saveScreenshot(dialog, QStringLiteral("message-box-type-%1%2")
                                               .arg(c.type)
                                               .arg(c.title[0] != 0 ? "-titled" : ""));
            qttest::clickId(dialog, IDC_MSG_BUTTON1);
        });
        EXPECT_EQ(showMessageBox(L"The waste bottle is full.", c.type, 0, c.title), IDOK);
    }
}

// Enter works only in the sets with an OK button (0 and 1 here), Esc and closing only in those
// with Cancel (1, 3 and 5). A lone OK is therefore not reached by Esc, and Retry is not taken by
// Enter.
TEST_F(MessageBoxWindowTest, EnterAndEscEndTheBoxOnlyThroughItsOkAndCancelButtons) {
    enum Key { Enter, Esc, Close };
    const struct {
        const char* name;
        int set;
        Key key;
        int result; // 0: the key leaves the box open
    } cases[] = {
        {"one button, Enter", 0, Enter, IDOK},       {"one button, Esc", 0, Esc, 0},
        {"one button, close", 0, Close, 0},          {"ok/cancel, Enter", 1, Enter, IDOK},
        {"ok/cancel, Esc", 1, Esc, IDCANCEL},        {"ok/cancel, close", 1, Close, IDCANCEL},
        {"yes/no/cancel, Esc", 3, Esc, IDCANCEL},    {"yes/no/cancel, Enter", 3, Enter, 0},
        {"yes/no, Enter", 4, Enter, 0},              {"yes/no, Esc", 4, Esc, 0},
        {"yes/no, close", 4, Close, 0},              {"retry/cancel, Enter", 5, Enter, 0},
        {"retry/cancel, Esc", 5, Esc, IDCANCEL},     {"abort/retry/ignore, Esc", 2, Esc, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool stayedOpen = false;
        qttest::whenModal([&](QDialog& dialog) {
            if (c.key == Close) {
                dialog.close();
            } else {
                qttest::keyClick(dialog, c.key == Enter ? Qt::Key_Return : Qt::Key_Escape);
            }
            // Read inside the handler, while the dialog still exists: a key that ended the box has
            // already hidden it.
            stayedOpen = dialog.isVisible();
            if (stayedOpen) {
                // The box goes on until its own button ends it.
                qttest::clickId(dialog, IDC_MSG_BUTTON1);
            }
        });
        const int result = showMessageBox(L"Go on?", 2, c.set);
        EXPECT_EQ(stayedOpen, c.result == 0);
        // In the rows with 0 the result comes from the first button pressed afterwards, for
        // example IDYES for yes/no with Esc, and says nothing about the key.
        if (c.result != 0) {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST_F(MessageBoxWindowTest, TypeTwoSoundsAtTheOpeningAndOnEveryTickUntilAButtonIsPressed) {
    setErrorNotificationInterval(1);
    size_t atOpening = 0;
    qttest::whenModal([&](QDialog& dialog) {
        // Taken before the wait below lets the timer run, so it counts the opening sound alone.
        // The wait then needs 3: that one and two ticks.
        atOpening = sounds();
        // Two ticks of the alarm timer.
        EXPECT_TRUE(qttest::waitFor([&] { return sounds() >= 3; }));
        qttest::clickId(dialog, IDC_MSG_BUTTON1);
    });
    EXPECT_EQ(showMessageBox(L"The waste bottle is full.", 2, 0), IDOK);
    EXPECT_EQ(atOpening, 1u);
    {
        // The list is read directly under the lock here; calling sounds() inside this block would
        // lock twice.
        std::lock_guard<std::mutex> hold(m_lock);
        for (const std::string& s : m_sounds) {
            EXPECT_EQ(s, "startup.wav");
        }
    }

    // Types 0 and 1 stay silent.
    for (int type : {0, 1}) {
        qttest::whenModal([&](QDialog& dialog) { qttest::clickId(dialog, IDC_MSG_BUTTON1); });
        // Drops what the earlier boxes recorded, so the count of 0 below speaks for this box
        // alone.
        m_sounds.clear();
        EXPECT_EQ(showMessageBox(L"Note", type, 0), IDOK);
        EXPECT_EQ(sounds(), 0u);
    }
}

TEST_F(MessageBoxWindowTest, ABoxAskedForOnAnotherThreadIsShownOnTheGuiThreadWhileTheThreadWaits) {
    // -1 means that the asking thread has no answer yet. It is atomic because that thread writes
    // it while this one reads it.
    std::atomic<int> result{-1};
    std::thread asker([&] { result = plat::messageBox(L"file: a.cpp, line: 3, check: x"); });
    bool shownWhileWaiting = false;
    // Registering after the thread has started is early enough: the box needs this thread to
    // handle events, which first happens in the wait below.
    qttest::whenModal([&](QDialog& dialog) {
        auto* label = qobject_cast<QLabel*>(qttest::findId(dialog, IDC_MSG_LABEL));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "file: a.cpp, line: 3, check: x");
        EXPECT_EQ(dialog.windowTitle(), "Lumeno Information");
        // Still -1 with the box open shows that the call on the other thread has not returned.
        shownWhileWaiting = result.load() == -1;
        qttest::clickId(dialog, IDC_MSG_BUTTON1);
    });
    // The wait must come before the join. Joining first would block the thread that has to show
    // the box, and neither thread could go on.
    EXPECT_TRUE(qttest::waitFor([&] { return result.load() != -1; }));
    asker.join();
    EXPECT_TRUE(shownWhileWaiting);
    EXPECT_EQ(result.load(), plat::kIdOk);
}

} // namespace
