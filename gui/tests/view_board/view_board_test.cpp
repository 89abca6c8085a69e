// The main view's whole start-up against board-sim and peripheral-sim, each
// a separate process, on the sample tree, in its window on the offscreen
// screen: every real module created by the system start-up, the session's
// initialisation (self test, start-up flush, plate home) until its report of
// the finished start-up reaches the view through Qt's loop and enables the
// buttons; no message box, the board's hazard log empty.
#include "CLumenoView.h"
#include "MainFrame.h"
#include "Session.h"
#include "SessionImpl.h"
#include "SessionServiceLink.h"
#include "WaitCursor.h"
#include "guitest.h"
#include "qttest.h"
#include "startup_teardown.h"

#include "board_session.h"
#include "peripheral_sim_client.h"
#include "queueidle.h"

#include "placontract.h"

#include "oxf/OMThread.h"
#include "plat/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Self test, flush and move home at the simulators' time scale.
constexpr std::chrono::seconds kStartUpLimit{240};

TEST(ViewOnTheSimulators, StartsTheInstrumentUntilTheButtonsAreEnabled) {
    lumtest::BoardSession& board = lumtest::BoardSession::get(false);
    ASSERT_EQ(board.startError(), "");
    periphsim::client::PeripheralSimProcess peripherals;
    ASSERT_TRUE(peripherals.started());
    peripherals.exportPorts();
    PLAContract::setMessageBoxMode(0);
    Texts failed;
    PLAContract::getFailedChecks(failed);
    guitest::BoxRecorder boxes;

    auto frame = std::make_unique<MainFrame>();
    ASSERT_TRUE(frame->start());
    LumenoViewWidget& view = frame->viewWidget();
    ASSERT_TRUE(view.view().OnInitialUpdate());
    EXPECT_EQ(WaitCursor::count(), 1);
    // The start-up hands the session its link over the serial link's classes.
    auto* session = dynamic_cast<SessionImpl*>(Session::instance());
    ASSERT_NE(session, nullptr);
    EXPECT_NE(dynamic_cast<SessionServiceLink*>(session->getItsServiceLink()), nullptr);

    const int buttons[] = {IDC_SHUT_DOWN, IDC_SETTINGS, IDC_ARCHIVE, IDC_START_ANALYZE};
    const auto allEnabled = [&] {
        for (int id : buttons) {
            if (!view.control(id)->isEnabled()) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(qttest::waitFor(allEnabled, int(std::chrono::milliseconds(kStartUpLimit).count())))
        << board.logText();
    EXPECT_EQ(WaitCursor::count(), 0);
    qttest::saveScreenshot(*frame, QStringLiteral("main-view-on-the-simulators"));
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : plat::narrow(boxes.boxes[0].text));
    EXPECT_EQ(board.hazards(), "");
    PLAContract::getFailedChecks(failed);
    EXPECT_EQ(failed, Texts{});

    // The session's thread idle, everything taken down again.
    ASSERT_TRUE(sctest::drainQueue(*OMMainThread::instance(0)));
    startuptest::tearDownStartUp();
    frame.reset();
    EXPECT_EQ(board.hazards(), "");
}

} // namespace
