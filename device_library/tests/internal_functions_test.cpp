/*
 * Checks how controller results and messages become log entries, and how tick counts are read and
 * compared. The log tests call the free functions against a real log in a temporary folder and
 * read the text back from the channel's last entry and from the file. The functions reach the log
 * through its holder, which therefore has to be created first. The tick tests need no log.
 */
#include "LumAPI.h"
#include "LumLogHolder.h"

#include "temp_root.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

class McuTexts : public ::testing::Test {
protected:
    void SetUp() override {
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(1);
        log()->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
        // This level puts source name and line into the file, which the checks for
        // "internalfunctions, 74" and the like rely on.
        log()->setLogLevel(LUM_LOG_DEVINFO);
    }
    void TearDown() override { delete LumLogHolder::instance(); }
    LumLog* log() { return LumLogHolder::instance()->getLog(0); }
    std::string file() { return lumtest::readFile(root.path() / "NAND Store/MCU/Log/VevevariError.txt"); }

    lumtest::TempRoot root;
};

// A code without a text of its own, here 200, must give the fallback text with the number in it.
TEST_F(McuTexts, ControllerResultTexts) {
    struct {
        MCU_RETVAL code;
        const wchar_t* entry;
    } cases[] = {
        {MCU_LB_WAIT_TIMEOUT, L" MCU ERROR = LocalBus Wait Timeout"},
        {MCU_OK, L" MCU ERROR = OK|"},
        {MCU_LB_OD_CALIB_DEVIATION, L" MCU ERROR = LocalBus: OD module calibration deviation|"},
        {static_cast<MCU_RETVAL>(200), L" MCU ERROR = No Error Text Defined for 200|"},
    };
    for (const auto& c : cases) {
        logMcuError(c.code);
        EXPECT_EQ(log()->getLastLog(), c.entry);
    }
    EXPECT_NE(file().find("\tError\tinternalfunctions, 74\t MCU ERROR = LocalBus Wait Timeout\r\n"),
              std::string::npos);
}

TEST_F(McuTexts, MessageCallbacksPassTheTextAsAnArgument) {
    char info[] = "Ostrand::Initialize() Done!";
    mcuInfoMsgCallback(info);
    EXPECT_EQ(log()->getLastLog(), L" MCU Info = Ostrand::Initialize() Done!");
    // The percent signs must come out unchanged: used as a format, %s and %n would make the log
    // read arguments that do not exist.
    char error[] = "ERROR. Ostrand: 100% %s %n\n";
    mcuErrorMsgCallback(error);
    EXPECT_EQ(log()->getLastLog(), L" MCU Error = ERROR. Ostrand: 100% %s %n|");
    std::string text = file();
    EXPECT_NE(text.find("\tInfo\tinternalfunctions, 189\t MCU Info = "), std::string::npos);
    EXPECT_NE(text.find("\tError\tinternalfunctions, 205\t MCU Error = "), std::string::npos);
}

// The limit of 79 characters covers the prefix too: the 13 of " MCU Error = " leave room for 66 of
// the 300.
TEST_F(McuTexts, LongTextsAreCutToTheConvertedBuffer) {
    std::string longText(300, 'x');
    mcuErrorMsgCallback(longText.data());
    std::wstring entry = log()->getLastLog();
    EXPECT_EQ(entry.size(), 79u);
    EXPECT_EQ(entry, L" MCU Error = " + std::wstring(79 - 13, L'x'));
}

TEST_F(McuTexts, NoHolderNoCrash) {
    delete LumLogHolder::instance();
    logMcuError(MCU_NOT_OK);
    char text[] = "x";
    mcuInfoMsgCallback(text);
    LumLogHolder::createInstance(); // for TearDown
}

// Reaching the timeout does not count as elapsed: from 100 to 150 are 50 ticks, past 49 but not
// past 50. A now below start stands for a counter that has wrapped.
TEST(TickCount, ElapsedAcrossTheWrap) {
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    struct {
        std::uint32_t start, now, timeout;
        bool elapsed;
    } cases[] = {
        {100, 150, 49, true},      {100, 150, 50, false},    {100, 100, 0, false},
        {max - 15, 16, 32, false}, {max - 15, 16, 30, true}, {max - 15, 16, 31, false},
        {max - 15, 0, 10, true},   {max, 5, 4, true},        {max, 5, 5, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasTimeElapsed(c.start, c.now, c.timeout), c.elapsed)
            << c.start << " " << c.now << " " << c.timeout;
    }
}

TEST(TickCount, ReadsThePlatformTicks) {
    std::uint32_t ticks = 0;
    std::uint32_t before = plat::tickCount();
    EXPECT_TRUE(readTickCount(ticks));
    EXPECT_LE(static_cast<std::uint32_t>(ticks - before), 1000u);
}

} // namespace
