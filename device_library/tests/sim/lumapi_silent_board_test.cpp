// A board whose slaves never answer: the controller access root cannot
// start. Its own process, since the silence stays on the line.
#include "board_fixture.h"

namespace {

using lumtest::Entries;
using lumtest::OnBoard;

TEST_F(OnBoard, SilentBoardFailsTheStart) {
    for (uint8_t slave : {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15}) {
        board->injectWireFault(slave, boardsim::WireFault::Silence, 1000);
    }
    EXPECT_EQ(LumAPI::instance()->initialise(), LUM_ERROR);
    EXPECT_EQ(LumAPI::instance()->getOstrand(), nullptr);
    Entries all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "DevInfo: LumAPI::initialise Failed creating Ostrand");
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "Error:  MCU Error = ERROR. Ostrand: LocalBus error during receive from UART|"),
              all.end())
        << ::testing::PrintToString(all);
    EXPECT_EQ(LumDigitalInputCtrl::instance(), nullptr);
    EXPECT_EQ(LumConfig::instance(), nullptr);
}

} // namespace
