/*
 * Exercises the contract checks: what a held or failed condition returns, what the message box
 * shows and what reaches log channel 0. The fixture replaces the real box with a capture that
 * stores each text in boxes and answers kIdOk, so no test waits for a user. The capture and the
 * box mode are global state, which TearDown puts back before the log holder is deleted.
 */
#include "LumContract.h"
#include "LumLogHolder.h"

#include "temp_root.h"

#include "plat/messagebox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(1);
        LumLogHolder::instance()->getLog(0)->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
        LumLogHolder::instance()->getLog(0)->setLogLevel(LUM_LOG_ERROR);
        // The lambda holds this, so it must be taken out before the fixture is destroyed.
        plat::setMessageBoxCapture([this](std::wstring_view text, std::wstring_view caption, unsigned type) {
            boxes.emplace_back(text);
            EXPECT_TRUE(caption.empty());
            EXPECT_EQ(type, plat::kMbOk);
            return plat::kIdOk;
        });
    }
    void TearDown() override {
        plat::setMessageBoxCapture(nullptr);
        // One test switches the boxes off; without this the tests after it would capture none.
        LumContract::setMessageBoxMode(true);
        delete LumLogHolder::instance();
    }
    std::wstring lastEntry() { return LumLogHolder::instance()->getLog(0)->getLastLog(); }

    lumtest::TempRoot root;
    std::vector<std::wstring> boxes;
};

TEST_F(Contract, HoldingCheckReportsNothing) {
    EXPECT_NE(LumContract::check("Require", true, "p != NULL", "a.cpp", 3), 0);
    EXPECT_TRUE(LUM_REQUIRE(1 + 1 == 2));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(lastEntry(), L"");
}

TEST_F(Contract, FailedCheckIsShownAndLoggedOnChannelZero) {
    int result = LumContract::check("Require", false, "analogInput < MAX_NO_ANALOG_INPUT",
                                    "D:\\lumapi\\LumAnalogInputCtrlImpl.cpp", 41);
    // With boxes on, a failed check returns the box's answer, here kIdOk from the capture.
    EXPECT_EQ(result, plat::kIdOk);
    ASSERT_EQ(boxes.size(), 1u);
    // The box shows the full path and ends in a newline; the log entry below has the bare file
    // name and the kind of check in front.
    EXPECT_EQ(boxes[0], L"file: D:\\lumapi\\LumAnalogInputCtrlImpl.cpp, line: 41, check: analogInput < "
                        L"MAX_NO_ANALOG_INPUT\n");
    EXPECT_EQ(lastEntry(), L"Require failed. file: LumAnalogInputCtrlImpl.cpp, line: 41, check: analogInput "
                           L"< MAX_NO_ANALOG_INPUT");
}

TEST_F(Contract, MacroTellsWhetherTheConditionHeld) {
    int* p = nullptr;
    // The macro yields false although the box answered kIdOk, so its value follows the condition
    // and not the button.
    EXPECT_FALSE(LUM_ASSERT(p != NULL));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(L"check: p != NULL\n"), std::wstring::npos);
    // The line number is left out, since it moves with each edit above the macro.
    EXPECT_NE(lastEntry().find(L"Assert failed. file: contract_test.cpp, line: "), std::wstring::npos);
}

TEST_F(Contract, WithoutMessageBoxTheCheckReturnsZeroAndStillLogs) {
    LumContract::setMessageBoxMode(false);
    EXPECT_FALSE(LumContract::getMessageBoxMode());
    EXPECT_EQ(LumContract::check("Ensure", false, "x", "b.cpp", 9), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(lastEntry(), L"Ensure failed. file: b.cpp, line: 9, check: x");
}

TEST_F(Contract, LongMessagesAreCut) {
    std::string expression(800, 'e');
    std::string text = LumContract::formatMessage("f.cpp", 1, expression.c_str());
    // The 800 letters exceed the limit. The cut falls inside the expression and the newline still
    // ends the text.
    EXPECT_EQ(text.size(), static_cast<size_t>(LumContract::kMaxChars - 1));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("file: f.cpp, line: 1, check: eee", 0), 0u);
}

TEST_F(Contract, FailedCheckOfTheFrameworkGoesToTheSameChannel) {
    // This path has forward slashes, where the earlier test has backslashes; the directory is
    // dropped in both cases.
    LumLogHolder::logFailedCheck("Invariant", "classInvariant()", "/src/framework/OMThread.cpp", 120);
    EXPECT_EQ(lastEntry(), L"Invariant failed. file: OMThread.cpp, line: 120, check: classInvariant()");
}

} // namespace
