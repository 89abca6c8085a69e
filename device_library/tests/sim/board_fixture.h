#pragma once
// The simulated controller board for the whole test process (the driver
// keeps its port open for the process), over a fresh data root with the
// sample configuration tree per test.
#include "LumODModule.h"

#include "device_stack.h"

#include "process_board.h"

#include "plat/clock.h"

#include <cstdlib>
#include <memory>

namespace lumtest {

using Entries = std::vector<std::string>;

class OnBoard : public DeviceStackTest {
protected:
    void SetUp() override {
        DeviceStackTest::SetUp();
        plat::setTimeScaleForTest(10); // the slaves' start-up pause and the board's mechanics
        root.write("NAND Store/MCU/MCUConfiguration.ini", sampleFile("MCUConfiguration.ini"));
        board = boardsimtest::processBoard();
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        DeviceStackTest::TearDown(); // releases the bus
        plat::setTimeScaleForTest(0);
    }
    void start() {
        ASSERT_EQ(LumAPI::instance()->initialise(), LUM_OK) << ::testing::PrintToString(entries());
        mark();
    }
    Entries errorEntries() {
        Entries errors;
        for (const std::string& e : entries()) {
            if (e.rfind("Error: ", 0) == 0) {
                errors.push_back(e);
            }
        }
        return errors;
    }

    boardsim::Board* board = nullptr;
};

} // namespace lumtest
