#pragma once
// A simulated controller board for the whole test process (the driver keeps
// its port open for the process), a data root with the sample controller
// configuration, and the root's messages.
#include "COstrand.h"
#include "ErrorHandler.h"
#include "TestDataRoot.h"
#include "process_board.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

inline const char* const kConfigPath = "NAND Store/MCU/MCUConfiguration.ini";

inline std::string sampleConfig() {
    std::ifstream in(OSTRAND_SAMPLE_CONFIG, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Strings g_info, g_errors;

class RootOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setTimeScaleForTest(10); // the slaves' start-up pause and the board's mechanics
        g_info.clear();
        g_errors.clear();
        COstrand::SetInfoMsgCallbackFunction([](char* t) { g_info.emplace_back(t); });
        COstrand::SetErrorMsgCallbackFunction([](char* t) { g_errors.emplace_back(t); });
        data.write(kConfigPath, sampleConfig());
        board = boardsimtest::processBoard();
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        MCU_RETVAL r;
        if (COstrand* root = live ? COstrand::getInstance(r) : nullptr) {
            delete root;
        }
        COstrand::SetInfoMsgCallbackFunction(nullptr);
        COstrand::SetErrorMsgCallbackFunction(nullptr);
        plat::setTimeScaleForTest(0);
    }

    COstrand* start(MCU_RETVAL& result) {
        COstrand* root = COstrand::getInstance(result);
        live = root != nullptr;
        return root;
    }

    TestDataRoot data;
    boardsim::Board* board = nullptr;
    bool live = false;
};
