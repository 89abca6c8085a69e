// The service dialog over a journalling session: places and captions, each
// function button to its request and its report, the rinse that chains a
// flush with every button kept disabled until the flush ends, the two
// connect toggles, the reports it does not expect, and Esc or the window's
// close leaving service mode as OK does.
#include "CServiceDlg.h"
#include "erherror.h"
#include "service_fixture.h"

#include <QLabel>

namespace {

using servicetest::Texts;

// Plays both the operator and the session against an open service dialog: a test clicks a button,
// feeds the session's answer in through report(), then waits until buttons, captions and recorded
// boxes have settled. The tests call startFrame() first and then run(), whose action works on the
// open dialog and ends it, after which run() hands back the dialog's result. Requests are compared
// with the session journal from an index taken beforehand, so earlier entries do not count. The
// boxes gather in m_boxes over a whole test, so a case that counts from zero has to clear them
// first.
constexpr int kAllButtons[] = {CServiceDlg::IDC_FLUSH_SYSTEM,  CServiceDlg::IDC_CHANGE_WASH_BUFFER,
                               CServiceDlg::IDC_WASH_NEEDLES,  CServiceDlg::IDC_RINSE_SYSTEM,
                               CServiceDlg::IDC_CONNECT_CABLE, CServiceDlg::IDC_CONNECT_MODEM,
                               IDOK};

class ServiceDlgTest : public servicetest::ServiceFixture {
protected:
    // Runs the dialog on the view's client area with action inside it.
    int run(const std::function<void(QDialog&)>& action) {
        // A new dialog for each call, so no button state or pending function carries over from one
        // run to the next; the view and the session do carry over.
        CServiceDlg dialog(&widget());
        return runOnView(dialog, action);
    }

    // The ids of the enabled buttons.
    static std::vector<int> enabled(const QDialog& dialog) {
        // Ids are gathered in the order of kAllButtons, so callers can compare the result with
        // all() or with a one-element vector by plain equality.
        std::vector<int> ids;
        for (int id : kAllButtons) {
            // A button that is not found counts as not enabled, so a comparison with all() fails
            // instead of a null pointer being used.
            if (button(dialog, id) != nullptr && button(dialog, id)->isEnabled()) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    static std::vector<int> all() { return {std::begin(kAllButtons), std::end(kAllButtons)}; }

    // Waits until the boxes shown reach count.
    bool waitForBoxes(size_t count) {
        // At least count, not exactly: a surplus box ends the wait too, so callers check the
        // number or the texts themselves.
        return qttest::waitFor([&] { return m_boxes.boxes.size() >= count; });
    }
};

TEST_F(ServiceDlgTest, OpensInServiceModeWithItsButtonsPlacedAndCaptioned) {
    startFrame();
    // Taken before the dialog is built, because inEnterService is already in the journal when the
    // action starts; an index taken inside the action would miss it.
    const size_t from = m_journal.entries().size();
    // Six rows of 35 use 210 of the 480, and 270 / 7 is cut to 38. Row n therefore starts at 38 +
    // n * (35 + 38): 38, 111, 184, 257, 330, 403.
    const int result = run([&](QDialog& shown) {
        // Gap (480 - 210) / 7 = 38.
        expectButtons(shown,
                      {
                          {CServiceDlg::IDC_FLUSH_SYSTEM, QRect(20, 38, 200, 35), "Flush System"},
                          {CServiceDlg::IDC_CHANGE_WASH_BUFFER, QRect(20, 111, 200, 35), "Change Wash Buffer"},
                          {CServiceDlg::IDC_WASH_NEEDLES, QRect(20, 184, 200, 35), "Wash WB Needles"},
                          {CServiceDlg::IDC_RINSE_SYSTEM, QRect(20, 257, 200, 35), "Rinse System"},
                          {CServiceDlg::IDC_CONNECT_CABLE, QRect(20, 330, 200, 35), "Connect by cable"},
                          {CServiceDlg::IDC_CONNECT_MODEM, QRect(20, 403, 200, 35), "Connect by modem"},
                          {IDOK, QRect(420, 403, 200, 35), "OK"},
                      },
                      &QWidget::isEnabled);
        QWidget* label = qttest::findId(shown, CServiceDlg::IDC_WASH_BUFFER_LABEL);
        // An ASSERT in the action returns from the lambda only; the checks after run() are still
        // carried out.
        ASSERT_NE(label, nullptr);
        // Level with the Change Wash Buffer button (top 111), and ending at 320 + 300 = 620, the
        // same right edge as OK with 420 + 200.
        EXPECT_EQ(label->geometry(), QRect(320, 111, 300, 25));
        EXPECT_EQ(text(shown, CServiceDlg::IDC_WASH_BUFFER_LABEL), "Active wash buffer: 1");
        EXPECT_EQ(shown.windowTitle(), "Service");
        EXPECT_EQ(shown.size(), QSize(640, 480));
        EXPECT_EQ(journalFrom(from), Texts{"inEnterService"});
        qttest::saveScreenshot(shown, "service-dialog-open");
        qttest::clickId(shown, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // The exit request appears only now: the check inside the action saw inEnterService alone, so
    // the dialog must not send it before it is closed.
    EXPECT_EQ(journalFrom(from), (Texts{"inEnterService", "inExitService"}));
}

// Each function: its request, every button disabled until its report, the
// report's message, every button enabled again.
TEST_F(ServiceDlgTest, EachFunctionButtonAsksItsRequestAndWaitsForItsReport) {
    startFrame();
    const struct {
        int id;
        const char* request;
        std::function<void(SessionCbif&)> report;
        std::wstring message;
    } cases[] = {
        {CServiceDlg::IDC_FLUSH_SYSTEM, "inFlushSystem", [](SessionCbif& r) { r.icSystemFlushed(); },
         L"The system is flushed."},
        {CServiceDlg::IDC_CHANGE_WASH_BUFFER, "inChangeWashBuffer", [](SessionCbif& r) { r.icWashBufferChanged(); },
         L"The wash buffer is changed."},
        {CServiceDlg::IDC_WASH_NEEDLES, "inWashNeedles", [](SessionCbif& r) { r.icNeedlesWashed(); },
         L"The wash buffer needles are washed."},
    };
    run([&](QDialog& shown) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request);
            // Without this the count of one box below would fail from the second case on.
            m_boxes.boxes.clear();
            const size_t from = m_journal.entries().size();
            qttest::clickId(shown, c.id);
            EXPECT_EQ(journalFrom(from), Texts{c.request});
            // Checked straight after the click with no wait, so the buttons have to be disabled
            // within the click's own handling, before another one could be pressed.
            EXPECT_TRUE(enabled(shown).empty());
            // Esc does nothing while a function runs.
            qttest::keyClick(shown, Qt::Key_Escape);
            EXPECT_TRUE(shown.isVisible());
            report(c.report);
            // The box is checked right after this wait, so the dialog must have shown its message
            // no later than it enables the buttons.
            ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
            ASSERT_EQ(m_boxes.boxes.size(), 1U);
            EXPECT_EQ(m_boxes.boxes[0].text, c.message);
            EXPECT_EQ(m_boxes.boxes[0].type, 0);
            EXPECT_EQ(m_boxes.boxes[0].buttonSet, 0);
            // Still a single entry after Esc and the report: neither leads to a further request,
            // unlike the report of a rinse.
            EXPECT_EQ(journalFrom(from), Texts{c.request});
        }
        qttest::clickId(shown, IDOK);
    });
}

TEST_F(ServiceDlgTest, ARinseChainsAFlushAndKeepsEveryButtonDisabledUntilTheFlushEnds) {
    startFrame();
    run([&](QDialog& shown) {
        const size_t from = m_journal.entries().size();
        qttest::clickId(shown, CServiceDlg::IDC_RINSE_SYSTEM);
        EXPECT_TRUE(enabled(shown).empty());
        report([](SessionCbif& r) { r.icSystemRinsed(); });
        // The journal is the thing to wait for here, since the buttons stay disabled and no box is
        // shown between the rinse and its flush.
        ASSERT_TRUE(qttest::waitFor([&] { return journalFrom(from).size() == 2; }));
        EXPECT_EQ(journalFrom(from), (Texts{"inRinseSystem", "inFlushSystem"}));
        // The rinse's message is held back until the flush has ended; both boxes then come
        // together, the rinse's first.
        EXPECT_TRUE(m_boxes.boxes.empty());
        // OK now would ask to leave service mode while the flush runs.
        EXPECT_TRUE(enabled(shown).empty());
        qttest::keyClick(shown, Qt::Key_Escape);
        EXPECT_TRUE(shown.isVisible());
        report([](SessionCbif& r) { r.icSystemFlushed(); });
        ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
        ASSERT_EQ(m_boxes.boxes.size(), 2U);
        EXPECT_EQ(m_boxes.boxes[0].text, L"The system is rinsed.");
        EXPECT_EQ(m_boxes.boxes[1].text, L"The system is flushed.");
        // A flush on its own afterwards ends with its own message only.
        m_boxes.boxes.clear();
        // Shows that the chain is forgotten once its flush has ended; a leftover would bring the
        // rinse message again and make two boxes.
        qttest::clickId(shown, CServiceDlg::IDC_FLUSH_SYSTEM);
        report([](SessionCbif& r) { r.icSystemFlushed(); });
        ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
        ASSERT_EQ(m_boxes.boxes.size(), 1U);
        EXPECT_EQ(m_boxes.boxes[0].text, L"The system is flushed.");
        // The index still dates from before the rinse, so the list holds the rinse, its chained
        // flush and the single flush.
        EXPECT_EQ(journalFrom(from), (Texts{"inRinseSystem", "inFlushSystem", "inFlushSystem"}));
        qttest::clickId(shown, IDOK);
    });
}

TEST_F(ServiceDlgTest, TheWashBufferLabelShowsTheNewBufferAfterAChange) {
    startFrame();
    run([&](QDialog& shown) {
        EXPECT_EQ(text(shown, CServiceDlg::IDC_WASH_BUFFER_LABEL), "Active wash buffer: 1");
        qttest::clickId(shown, CServiceDlg::IDC_CHANGE_WASH_BUFFER);
        // Switched after the request and before the report, so the label can only reach 2 if the
        // dialog reads the session again when the report comes in.
        m_session->washBuffer2 = true;
        report([](SessionCbif& r) { r.icWashBufferChanged(); });
        ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
        EXPECT_EQ(text(shown, CServiceDlg::IDC_WASH_BUFFER_LABEL), "Active wash buffer: 2");
        qttest::clickId(shown, IDOK);
    });
}

// For each connect button: the connection asked with its kind, only that
// button enabled with the connecting caption; the PC's announcement gives
// "Disconnect"; pressed again the bridge is taken back before the
// disconnect; the end of the connection restores the caption and every button.
TEST_F(ServiceDlgTest, EachConnectButtonConnectsAndPressedAgainDisconnects) {
    startFrame();
    // Each button comes twice, once with the PC's announcement and once without, because the
    // second press must disconnect in both states. The field other names the button whose caption
    // has to come through unchanged.
    const struct {
        int id;
        int other;
        const char* request;
        const char* connecting;
        const char* caption;
        bool announced; // the PC announces itself before the second press
    } cases[] = {
        {CServiceDlg::IDC_CONNECT_CABLE, CServiceDlg::IDC_CONNECT_MODEM, "inConnectToPC 0", "Connecting by cable ...",
         "Connect by cable", true},
        {CServiceDlg::IDC_CONNECT_MODEM, CServiceDlg::IDC_CONNECT_CABLE, "inConnectToPC 1", "Connecting by modem ...",
         "Connect by modem", true},
        {CServiceDlg::IDC_CONNECT_CABLE, CServiceDlg::IDC_CONNECT_MODEM, "inConnectToPC 0", "Connecting by cable ...",
         "Connect by cable", false},
        {CServiceDlg::IDC_CONNECT_MODEM, CServiceDlg::IDC_CONNECT_CABLE, "inConnectToPC 1", "Connecting by modem ...",
         "Connect by modem", false},
    };
    run([&](QDialog& shown) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.request) + (c.announced ? " announced" : " not announced"));
            m_boxes.boxes.clear();
            const size_t from = m_journal.entries().size();
            qttest::clickId(shown, c.id);
            EXPECT_EQ(journalFrom(from), Texts{c.request});
            EXPECT_EQ(text(shown, c.id), c.connecting);
            // The pressed button stays enabled so that a connection still being set up can be
            // given up.
            EXPECT_EQ(enabled(shown), std::vector<int>{c.id});
            if (c.announced) {
                report([](SessionCbif& r) { r.icServiceNotify(); });
                // Waits for the box, because the set of enabled buttons is the same before and
                // after the announcement and would end a wait at once.
                ASSERT_TRUE(waitForBoxes(1));
                EXPECT_EQ(boxText(0), L"The service PC is connected.");
                EXPECT_EQ(text(shown, c.id), "Disconnect");
                EXPECT_EQ(enabled(shown), std::vector<int>{c.id});
                if (c.id == CServiceDlg::IDC_CONNECT_CABLE) {
                    qttest::saveScreenshot(shown, "service-dialog-connected-by-cable");
                }
            }
            qttest::clickId(shown, c.id);
            // The order matters: the session's receiver is set before the disconnect is asked.
            EXPECT_EQ(journalFrom(from), (Texts{c.request, "setItsSessionCbif", "inDisconnectFromPC"}));
            // Now the pressed button is disabled as well, so a second disconnect cannot be asked
            // before the report arrives.
            EXPECT_TRUE(enabled(shown).empty());
            report([](SessionCbif& r) { r.icDisconnectedFromPC(); });
            ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
            // With an announcement box 0 is already the "connected" message, so the disconnect's
            // is box 1; without one it is box 0.
            EXPECT_EQ(boxText(c.announced ? 1 : 0), L"The service PC is disconnected.");
            EXPECT_EQ(text(shown, c.id), c.caption);
            EXPECT_EQ(text(shown, c.other), c.other == CServiceDlg::IDC_CONNECT_CABLE ? "Connect by cable"
                                                                                       : "Connect by modem");
        }
        qttest::clickId(shown, IDOK);
    });
}

TEST_F(ServiceDlgTest, EscAndTheWindowsCloseLeaveServiceModeAsOkDoes) {
    startFrame();
    for (bool byEsc : {true, false}) {
        SCOPED_TRACE(byEsc ? "Esc" : "close");
        // Taken anew in each pass, so both ways of leaving must give their own pair of enter and
        // exit.
        const size_t from = m_journal.entries().size();
        const int result = run([&](QDialog& shown) {
            if (byEsc) {
                qttest::keyClick(shown, Qt::Key_Escape);
            } else {
                shown.close();
            }
        });
        // IDOK although OK was not clicked: callers of the dialog cannot tell the ways of leaving
        // apart by the result.
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(journalFrom(from), (Texts{"inEnterService", "inExitService"}));
    }
}

TEST_F(ServiceDlgTest, ReportsOfErrorsAndUnknownCodesAreShownAndEnableTheButtons) {
    startFrame();
    run([&](QDialog& shown) {
        // An error of the rinse: its text and severity, the buttons back.
        qttest::clickId(shown, CServiceDlg::IDC_RINSE_SYSTEM);
        // The 1 given to the error comes back as the box type checked below, where a normal end
        // has 0 and an unknown report 2.
        report([](SessionCbif& r) { r.icError(new ERHError(18002, 1, 0)); });
        ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
        // One box only: a failed rinse shows the error without the message that the system is
        // rinsed.
        ASSERT_EQ(m_boxes.boxes.size(), 1U);
        EXPECT_EQ(m_boxes.boxes[0].text, L"Distilled water is low.");
        EXPECT_EQ(m_boxes.boxes[0].type, 1);
        // A needle wash's start (code 17) leaves the buttons as they are.
        qttest::clickId(shown, CServiceDlg::IDC_WASH_NEEDLES);
        report([](SessionCbif& r) { r.icAnalyseFinished(); });
        report([](SessionCbif& r) { r.icNeedlesWashed(); });
        // The boxes are not cleared in this test, so the count runs on: 1 after the error, 2 here,
        // 3 at the end. As the second box is that of icNeedlesWashed(), the report before it
        // showed none.
        ASSERT_TRUE(waitForBoxes(2));
        EXPECT_EQ(m_boxes.boxes[1].text, L"The wash buffer needles are washed.");
        EXPECT_EQ(enabled(shown), all());
        // A report the dialog does not know.
        qttest::clickId(shown, CServiceDlg::IDC_FLUSH_SYSTEM);
        report([](SessionCbif& r) { r.icLidOpened(); });
        // An unknown report also ends the running function, so the operator is not left with a
        // dialog whose buttons are all disabled.
        ASSERT_TRUE(qttest::waitFor([&] { return enabled(shown) == all(); }));
        ASSERT_EQ(m_boxes.boxes.size(), 3U);
        EXPECT_EQ(m_boxes.boxes[2].text, L"Unexpected report 4.");
        EXPECT_EQ(m_boxes.boxes[2].type, 2);
        qttest::clickId(shown, IDOK);
    });
}

} // namespace
