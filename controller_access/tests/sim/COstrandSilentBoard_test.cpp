// A board whose slaves never answer: the start fails at the first request
// that expects a reply. Its own process, since the silence stays on the line.
#include "BoardFixture.h"

namespace {

TEST_F(RootOnBoard, SilentBoardFailsAtTheFirstReset) {
    for (uint8_t slave : {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15}) {
        board->injectWireFault(slave, boardsim::WireFault::Silence, 1000);
    }
    MCU_RETVAL result = MCU_OK;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, MCU_LB_RECEIVE);
    ASSERT_FALSE(g_errors.empty());
    EXPECT_EQ(g_errors.front(), "LocalBus error during receive from UART\n");
    EXPECT_EQ(g_errors.back(), "ERROR. Ostrand: LocalBus error during receive from UART\n");
}

} // namespace
