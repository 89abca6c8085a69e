#pragma once
// The whole instrument on board-sim and peripheral-sim, each a separate
// process, on the sample tree: the real frame and main view on the offscreen
// screen, every box recorded, the failed checks drained. startView() runs the
// view's real start-up, waitForButtons() waits for its end, finish() checks
// the hazard log and the failed checks and takes everything down again.
#include "CLumenoView.h"
#include "GuiGlobals.h"
#include "MainFrame.h"
#include "guitest.h"
#include "qttest.h"
#include "startup_teardown.h"

#include "board_session.h"
#include "peripheral_sim_client.h"
#include "queueidle.h"

#include "placontract.h"

#include "oxf/OMThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace boardview {

using Texts = std::vector<std::string>;

// Self test, flush and move home at the simulators' time scale.
constexpr std::chrono::seconds kStartUpLimit{240};
constexpr int kStartUpLimitMs = int(std::chrono::milliseconds(kStartUpLimit).count());

class BoardViewFixture : public ::testing::Test {
protected:
    // Both simulators there, the frame open and the view's start-up begun.
    void startView() {
        ASSERT_EQ(board.startError(), "");
        ASSERT_TRUE(peripherals.started());
        peripherals.exportPorts();
        PLAContract::setMessageBoxMode(0);
        PLAContract::getFailedChecks(failed);
        frame = std::make_unique<MainFrame>();
        ASSERT_TRUE(frame->start());
        ASSERT_TRUE(view().view().OnInitialUpdate());
    }

    // Until the end of the start-up has enabled the four buttons.
    void waitForButtons() {
        const int buttons[] = {IDC_SHUT_DOWN, IDC_SETTINGS, IDC_ARCHIVE, IDC_START_ANALYZE};
        const auto allEnabled = [&] {
            for (int id : buttons) {
                if (!view().control(id)->isEnabled()) {
                    return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(qttest::waitFor(allEnabled, kStartUpLimitMs)) << board.logText();
    }

    // No hazard and no failed check; the session's thread idle, everything
    // taken down, and still no hazard.
    void finish() {
        EXPECT_EQ(board.hazards(), "");
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
        ASSERT_TRUE(sctest::drainQueue(*OMMainThread::instance(0)));
        startuptest::tearDownStartUp();
        frame.reset();
        EXPECT_EQ(board.hazards(), "");
    }

    LumenoViewWidget& view() { return frame->viewWidget(); }

    lumtest::BoardSession& board = lumtest::BoardSession::get(false);
    periphsim::client::PeripheralSimProcess peripherals;
    Texts failed;
    guitest::BoxRecorder boxes;
    std::unique_ptr<MainFrame> frame;
};

} // namespace boardview
