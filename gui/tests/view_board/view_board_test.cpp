// The main view's whole start-up against board-sim and peripheral-sim, each
// a separate process, on the sample tree, in its window on the offscreen
// screen: every real module created by the system start-up, the session's
// initialisation (self test, start-up flush, plate home) until its report of
// the finished start-up reaches the view through Qt's loop and enables the
// buttons; no message box, the board's hazard log empty.
#include "Session.h"
#include "SessionImpl.h"
#include "SessionServiceLink.h"
#include "WaitCursor.h"
#include "board_view_fixture.h"

#include "plat/text.h"

#include <gtest/gtest.h>

namespace {

class ViewOnTheSimulators : public boardview::BoardViewFixture {};

TEST_F(ViewOnTheSimulators, StartsTheInstrumentUntilTheButtonsAreEnabled) {
    startView();
    EXPECT_EQ(WaitCursor::count(), 1);
    // The start-up hands the session its link over the serial link's classes.
    auto* session = dynamic_cast<SessionImpl*>(Session::instance());
    ASSERT_NE(session, nullptr);
    EXPECT_NE(dynamic_cast<SessionServiceLink*>(session->getItsServiceLink()), nullptr);

    waitForButtons();
    EXPECT_EQ(WaitCursor::count(), 0);
    qttest::saveScreenshot(*frame, QStringLiteral("main-view-on-the-simulators"));
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : plat::narrow(boxes.boxes[0].text));
    // The session's thread idle, everything taken down again.
    finish();
}

} // namespace
