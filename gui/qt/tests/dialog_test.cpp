// The dialog base and the reports' route on the screen: Enter and Esc only
// through a visible, enabled OK or Cancel button, window timers by id,
// presses let through to the soft keyboard's hit test, reports delivered
// while a modal box is open, and reports for a destroyed dialog disposed of.
#include "CallBackHandler.h"
#include "GuiGlobals.h"
#include "LumDialog.h"
#include "MessageBox.h"
#include "ScreenLog.h"
#include "SoftKeyboard.h"
#include "counted_reports.h"
#include "guitest.h"
#include "qttest.h"

#include <QLabel>
#include <QCoreApplication>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A dialog with OK and Cancel, its timers' ticks, presses and reports seen.
class TestDialog : public LumDialog {
public:
    // The id 900 is what the screen log prints for this dialog.
    TestDialog() : LumDialog(900, nullptr, instrumentScreen()) {
        setClientRect(QRect(0, 0, 640, 480));
        addButton(IDOK, QStringLiteral("OK"), QRect(40, 435, 110, 35));
        addButton(IDCANCEL, QStringLiteral("Cancel"), QRect(490, 435, 110, 35));
    }
    std::vector<int> ticks;
    std::vector<QPoint> presses;
    // One entry per press, so keys[i] belongs to presses[i]; a press that hits no key is kept as
    // an empty string.
    std::vector<std::wstring> keys;
    std::vector<int> commands;
    std::vector<plat::WParam> reports;
    using LumDialog::KillTimer;
    using LumDialog::SetTimer;

protected:
    void OnTimer(int id) override { ticks.push_back(id); }
    void OnLButtonDown(QPoint point) override {
        presses.push_back(point);
        keys.push_back(keyboardHit(point));
    }
    // Recorded first, then passed on: the base turns OK and Cancel into the end of the dialog, and
    // DoModal() would not return without it.
    void OnCommand(int id) override {
        commands.push_back(id);
        LumDialog::OnCommand(id);
    }
    // Whoever handles a report owns the object that came with it. It is freed here by its code;
    // otherwise the deletion counts in the tests would not add up.
    plat::LParam OnLumenoEvent(plat::WParam code, plat::LParam param) override {
        reports.push_back(code);
        deleteEventObject(code, param);
        return 1;
    }
};

class DialogTest : public ::testing::Test {
protected:
    // The language library is loaded because the tests compare texts of boxes. With the capture
    // set to null, boxes open as real dialogs, which the tests find and click.
    DialogTest() {
        gui.copySample();
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
        setMessageBoxWindowCapture(nullptr);
    }
    // The bridge is a single object that outlives each test, so it must not keep the window of a
    // dialog that has gone.
    ~DialogTest() override { CallBackHandler::instance()->setWindow(nullptr); }
    guitest::GuiTest gui;
};

// Each case makes one change to a button and then sends one key or the window's close. Hiding OK
// must not affect Esc, and disabling Cancel must not affect Enter; two cases check this.
TEST_F(DialogTest, EnterAndEscActOnlyThroughAVisibleEnabledOkOrCancelButton) {
    enum Change { None, HideOk, DisableOk, HideCancel, DisableCancel };
    const struct {
        const char* name;
        Change change;
        Qt::Key key; // Qt::Key_unknown: the window's close
        int result;  // 0: stays open
    } cases[] = {
        {"Enter", None, Qt::Key_Return, IDOK},
        {"keypad Enter", None, Qt::Key_Enter, IDOK},
        {"Esc", None, Qt::Key_Escape, IDCANCEL},
        {"close", None, Qt::Key_unknown, IDCANCEL},
        {"Enter, OK hidden", HideOk, Qt::Key_Return, 0},
        {"Enter, OK disabled", DisableOk, Qt::Key_Return, 0},
        {"Esc, OK hidden", HideOk, Qt::Key_Escape, IDCANCEL},
        {"Esc, Cancel hidden", HideCancel, Qt::Key_Escape, 0},
        {"close, Cancel disabled", DisableCancel, Qt::Key_unknown, 0},
        {"Enter, Cancel disabled", DisableCancel, Qt::Key_Return, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so a button hidden or disabled in one does not carry over to
        // the next.
        TestDialog dialog;
        bool stayed = false;
        qttest::whenModal([&](QDialog& shown) {
            switch (c.change) {
            case HideOk:
                dialog.ShowWindow(IDOK, false);
                break;
            case DisableOk:
                dialog.EnableWindow(IDOK, false);
                break;
            case HideCancel:
                dialog.ShowWindow(IDCANCEL, false);
                break;
            case DisableCancel:
                dialog.EnableWindow(IDCANCEL, false);
                break;
            case None:
                break;
            }
            // Closing the window has to follow the same rule as Esc: it gives IDCANCEL, or nothing
            // if Cancel is disabled.
            if (c.key == Qt::Key_unknown) {
                shown.close();
            } else {
                qttest::keyClick(shown, c.key);
            }
            // A dialog that refused the key has to be ended by hand, or DoModal() would never
            // return. The result 99 differs from IDOK and IDCANCEL, so it shows that neither
            // button acted.
            stayed = shown.isVisible();
            if (stayed) {
                dialog.EndDialog(99);
            }
        });
        const int result = dialog.DoModal();
        EXPECT_EQ(stayed, c.result == 0);
        EXPECT_EQ(result, c.result == 0 ? 99 : c.result);
    }
}

TEST_F(DialogTest, WindowTimersTickByTheirIdsUntilKilled) {
    TestDialog dialog;
    dialog.show();
    // Both timers have the same 5 ms interval, so only the id can tell their ticks apart.
    ASSERT_TRUE(dialog.SetTimer(7, 5));
    ASSERT_TRUE(dialog.SetTimer(3, 5));
    ASSERT_TRUE(qttest::waitFor([&] {
        int sevens = 0;
        int threes = 0;
        for (int t : dialog.ticks) {
            // The comparison adds 1 or 0. Two ticks of each id are needed, which shows that the
            // timers repeat and do not fire just once.
            sevens += t == 7;
            threes += t == 3;
        }
        return sevens >= 2 && threes >= 2;
    }));
    // No tick may carry an id that was not set.
    for (int t : dialog.ticks) {
        EXPECT_TRUE(t == 7 || t == 3) << t;
    }
    dialog.KillTimer(7);
    dialog.KillTimer(3);
    // Killing an unknown timer does nothing.
    dialog.KillTimer(12);
    dialog.hide();
}

TEST_F(DialogTest, PressesOnTheKeyboardReachTheDialogAndItsHitTestAlsoThroughADisabledButton) {
    TestDialog dialog;
    const QPoint origin(9, 250);
    QLabel* keyboard = dialog.addKeyboard(1060, origin);
    EXPECT_EQ(keyboard->geometry(), QRect(origin, QSize(kSoftKeyboardWidth, kSoftKeyboardHeight)));
    // A button lying over the keys 4 and 5, disabled.
    QPushButton* over = dialog.addButton(1061, QStringLiteral("Over"), QRect(origin.x() + 495, origin.y() + 48, 80, 40));
    dialog.EnableWindow(1061, false);
    dialog.show();
    // The presses are sent once the dialog is visible and has its native window.
    ASSERT_TRUE(qttest::waitFor([&] { return dialog.windowHandle() != nullptr && dialog.isVisible(); }));
    qttest::saveScreenshot(dialog, QStringLiteral("soft-keyboard"));

    // The two entries with an empty key lie on no key: the press still reaches the dialog, but the
    // hit test returns nothing.
    const struct {
        QPoint at; // relative to the keyboard
        const wchar_t* key;
    } presses[] = {
        {{26, 23}, L"Q"}, {{450, 23}, L"\b"}, {{555, 150}, L"0"}, {{200, 150}, L" "},
        {{26, 66}, L""},  {{43, 23}, L""},    {{510, 66}, L"4"},  {{555, 66}, L"5"},
    };
    for (const auto& p : presses) {
        qttest::pressAt(dialog, origin + p.at);
    }
    ASSERT_EQ(dialog.keys.size(), std::size(presses));
    for (size_t i = 0; i < std::size(presses); ++i) {
        EXPECT_EQ(dialog.presses[i], origin + presses[i].at) << i;
        EXPECT_EQ(dialog.keys[i], presses[i].key) << i;
    }
    // The presses on the disabled button went through to the dialog and did not set off its
    // command.
    EXPECT_TRUE(dialog.commands.empty());

    // Enabled again, the button takes its press itself.
    dialog.EnableWindow(1061, true);
    // The same point that gave "4" before. Now the list of keys stays at its 8 entries and the
    // button's command comes instead.
    qttest::pressAt(dialog, origin + QPoint(510, 66));
    EXPECT_EQ(dialog.keys.size(), std::size(presses));
    EXPECT_EQ(dialog.commands, std::vector<int>{1061});
    EXPECT_TRUE(over->isEnabled());
    dialog.hide();
}

// Objects that come with a report count their deletion.
using guitest::CountedBarcode16;
using guitest::CountedError;
using guitest::g_deleted;

// The reports come from a second thread, as the bridge only posts them; the box's own event loop
// must then deliver them to the dialog beneath it.
TEST_F(DialogTest, ReportsPostedWhileABoxIsOpenReachTheRegisteredDialogInTheirOrder) {
    TestDialog dialog;
    dialog.registerForReports();
    size_t duringBox = 0;
    qttest::whenModal([&](QDialog& box) {
        std::thread reporter([] {
            CallBackHandler* bridge = CallBackHandler::instance();
            bridge->icLidClosed();
            bridge->icRotateOneDone();
            bridge->icError(new CountedError);
            bridge->icSystemFlushed();
        });
        // Joining on the screen's thread works because posting does not wait for delivery; a call
        // that waited would block both threads here.
        reporter.join();
        EXPECT_TRUE(qttest::waitFor([&] { return dialog.reports.size() == 4; }));
        // Copied while the box is still open, to tell delivery during the box from delivery after
        // it.
        duringBox = dialog.reports.size();
        qttest::clickId(box, IDC_MSG_BUTTON1);
    });
    // Reset before the box opens, since the callback with the reports runs inside
    // showMessageBox().
    g_deleted = 0;
    EXPECT_EQ(showMessageBox(L"A box over the dialog", 0, 0), IDOK);
    EXPECT_EQ(duringBox, 4u);
    // The codes in the order of the calls: 3 lid closed, 5 rotate one done, 2 error, 10 system
    // flushed. Only the error carries an object, hence one deletion.
    EXPECT_EQ(dialog.reports, (std::vector<plat::WParam>{3, 5, 2, 10}));
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(DialogTest, ReportsForADestroyedDialogAreDisposedOfNeverDelivered) {
    g_deleted = 0;
    plat::WindowHandle gone = nullptr;
    {
        TestDialog dialog;
        dialog.registerForReports();
        // Kept to ask about the window after the dialog has been destroyed; it must not be used
        // for anything else then.
        gone = dialog.reportWindow();
        std::thread reporter([] {
            CallBackHandler* bridge = CallBackHandler::instance();
            bridge->icError(new CountedError);
            bridge->icBarcode16Read(new CountedBarcode16);
        });
        reporter.join();
        // Nothing has run the event loop since the reports were posted, so both are still waiting
        // when the dialog is destroyed at the end of the block.
        EXPECT_TRUE(dialog.reports.empty());
    }
    // Destroyed with both waiting: both records freed.
    EXPECT_EQ(g_deleted.load(), 2);
    EXPECT_FALSE(plat::isWindow(gone));
    // Posted after the dialog went: freed at once.
    std::thread late([] { CallBackHandler::instance()->icError(new CountedError); });
    late.join();
    // Checked straight after the join without running the loop: with the window gone, the posting
    // side itself frees the object.
    EXPECT_EQ(g_deleted.load(), 3);

    // The loop still runs and delivers to the next dialog.
    TestDialog next;
    next.registerForReports();
    std::thread reporter([] { CallBackHandler::instance()->icStartUpFinished(); });
    reporter.join();
    // The earlier reports must not turn up here: the next dialog gets just the one report posted
    // for it.
    EXPECT_TRUE(qttest::waitFor([&] { return next.reports.size() == 1; }));
    EXPECT_EQ(next.reports, std::vector<plat::WParam>{14});
}

TEST_F(DialogTest, AReportADialogDoesNotHandleShowsTheUnexpectedReportBox) {
    // The base's answer to any report: text 259 with the code, the object freed.
    class Plain : public LumDialog {
    public:
        // Does not override OnLumenoEvent, so the base's own handling is what answers the report.
        Plain() : LumDialog(901) {}
    } plain;
    plain.registerForReports();
    g_deleted = 0;
    std::thread reporter([] { CallBackHandler::instance()->icScanStripsWarning(new CountedError); });
    reporter.join();
    QString text;
    // Armed before the wait below, whose event loop delivers the report and so opens the box.
    qttest::whenModal([&](QDialog& box) {
        if (auto* label = qobject_cast<QLabel*>(qttest::findId(box, IDC_MSG_LABEL))) {
            text = label->text();
        }
        qttest::clickId(box, IDC_MSG_BUTTON1);
    });
    EXPECT_TRUE(qttest::waitFor([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, "Unexpected report 7.");
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(DialogTest, AControlMissingFromTheDialogIsReportedByItsName) {
    TestDialog dialog;
    // A control that exists is simply returned, and no box opens.
    EXPECT_EQ(dialog.GetDlgItemOrReport(IDOK, L"IDOK"), dialog.GetDlgItem(IDOK));
    QString text;
    qttest::whenModal([&](QDialog& box) {
        if (auto* label = qobject_cast<QLabel*>(qttest::findId(box, IDC_MSG_LABEL))) {
            text = label->text();
        }
        EXPECT_EQ(box.windowTitle(), "Lumeno Error");
        qttest::clickId(box, IDC_MSG_BUTTON1);
    });
    // The name contains %1 and %d on purpose: it must appear in the text as it stands and not be
    // taken as a placeholder.
    EXPECT_EQ(dialog.GetDlgItemOrReport(1061, L"IDC_RESULT %1 %d"), nullptr);
    EXPECT_EQ(text, "The control IDC_RESULT %1 %d is missing in this dialog.");
}

} // namespace

namespace {

// The screen log of a dialog's window and of a list: "shown" once, on the
// first paint; its end with the result; a list's rows only when they changed,
// an emptied row once.
TEST_F(DialogTest, TheScreenLogTellsADialogShownAndEndedAndAListsChangedRows) {
    std::vector<std::string> log;
    // The sink refers to the local log, so it has to be removed at the end of the test, before log
    // goes out of scope.
    setScreenLog([&log](const std::string& line) { log.push_back(line); });
    {
        TestDialog dialog;
        qttest::whenModal([&](QDialog&) {
            ASSERT_TRUE(qttest::waitFor([&] { return !log.empty(); }));
            // Forces a second paint, which must not log "shown" again.
            dialog.update();
            QCoreApplication::processEvents();
            qttest::clickId(dialog, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    // The 1 is the value of IDOK, the result of DoModal().
    EXPECT_EQ(log, (std::vector<std::string>{"dialog 900 shown", "dialog 900 ended with 1"}));

    log.clear();
    QTableWidget list(3, 2);
    // The caller's memory of the rows last logged. screenLogRows() compares against it and updates
    // it, so the same vector must be passed each time for the same list.
    std::vector<std::string> shown;
    screenLogRows("list", list, shown);
    // Rows that are empty from the start count as unchanged.
    EXPECT_TRUE(log.empty());
    list.setItem(1, 0, new QTableWidgetItem(QStringLiteral("2.")));
    list.setItem(1, 1, new QTableWidgetItem(QStringLiteral("PAT 7")));
    screenLogRows("list", list, shown);
    // The second call finds nothing changed and adds no line. Index 1 is logged as row 2, with the
    // cells joined by " | ".
    screenLogRows("list", list, shown);
    // Both cells are emptied, but the items stay. The row is then logged once with no text, and
    // the repeated call is silent again.
    list.item(1, 1)->setText(QString());
    list.item(1, 0)->setText(QString());
    screenLogRows("list", list, shown);
    screenLogRows("list", list, shown);
    EXPECT_EQ(log, (std::vector<std::string>{"list row 2: 2. | PAT 7", "list row 2: "}));
    setScreenLog({});
}

} // namespace
