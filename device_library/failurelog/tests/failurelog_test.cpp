/*
 * Checks the failure log end to end, from a failed check or framework error to the text in the log
 * file. The fixture gives each test a fresh temporary root with its own log on channel 0 and
 * attaches the sinks last. The tests then read the file back from disk and search it for text that
 * must or must not be there.
 */
#include "failurelog.h"
#include "plat/env.h"

#include "LumLog.h"
#include "LumLogHolder.h"
#include "oxf/OMReactive.h"
#include "placontract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class FailureLog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and root_ can
        // be taken only after the call.
        std::string pattern = (fs::temp_directory_path() / "failurelog-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        plat::setEnv("LUMENO_ROOT", root_.c_str(), 1);
        plat::setEnv("LUMENO_HEADLESS", "1", 1);
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(2);
        LumLog* log = LumLogHolder::instance()->getLog(0);
        ASSERT_NE(log, nullptr);
        ASSERT_TRUE(log->setFileName(L"NAND Store/MCU/Log/VevevariError.txt"));
        log->setLogLevel(static_cast<LumLogLevels>(1));
        attachFailureLog();
    }
    void TearDown() override {
        // In the test that detaches by itself this is the second call; it merely sets the null
        // sinks again.
        detachFailureLog();
        plat::unsetEnv("LUMENO_ROOT");
        fs::remove_all(root_);
    }
    std::string logText() const {
        // A file that cannot be opened yields an empty string, so the tests for absent text also
        // hold when no log file exists.
        std::ifstream in(root_ / "NAND Store" / "MCU" / "Log" / "VevevariError.txt", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    fs::path root_;
};

TEST_F(FailureLog, FailedCheckOfTheProcessCodeReachesChannelZero) {
    int* missing = nullptr;
    EXPECT_FALSE(PLA_REQUIRE(missing != nullptr));
    std::string text = logText();
    EXPECT_NE(text.find("Error"), std::string::npos) << text;
    EXPECT_NE(text.find("Require failed. file: failurelog_test.cpp"), std::string::npos) << text;
    EXPECT_NE(text.find("check: missing != nullptr"), std::string::npos) << text;
}

TEST_F(FailureLog, HoldingCheckWritesNothing) {
    int value = 1;
    EXPECT_TRUE(PLA_REQUIRE(value == 1));
    EXPECT_EQ(logText().find("failed"), std::string::npos);
}

TEST_F(FailureLog, FrameworkErrorTextIsLoggedAsDataNotAsFormat) {
    // Finding %s and %n unchanged in the file shows that the text was passed as an argument and
    // not expanded as a format.
    omErrorSink("time-out heap full %s %n\n");
    std::string text = logText();
    EXPECT_NE(text.find("time-out heap full %s %n"), std::string::npos) << text;
}

TEST_F(FailureLog, DetachedNothingMoreIsWritten) {
    detachFailureLog();
    int* missing = nullptr;
    PLA_REQUIRE(missing != nullptr);
    omErrorSink("lost\n");
    EXPECT_EQ(logText().find("failed"), std::string::npos);
    EXPECT_EQ(logText().find("lost"), std::string::npos);
}

} // namespace
