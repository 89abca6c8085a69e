/*
 * Exercises three small shared helpers through their public calls: a settings record, a tick-count
 * clock and a failure emulator. Each test builds its own objects on the stack, so what can pass
 * from one test to the next is process-wide state: the clock offset, the registered SysTime object
 * and the list of failed checks. Tests that provoke a failed check therefore hold a
 * CollectedChecks for their whole body and compare what it took.
 */
#include "appsettings.h"
#include "systime.h"
#include "temp_root.h"
#include "tstemulator.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AppSettings, NewRecordIsEmpty) {
    AppSettings s;
    EXPECT_STREQ(s.getWashIniFileName(), "");
    EXPECT_STREQ(s.getIniFilePath(), "");
    EXPECT_TRUE(s.getModemIniFileName().isEmpty());
    EXPECT_TRUE(s.getUSBMSDPath().isEmpty());
    EXPECT_TRUE(s.getUSBMSDResultFileName().isEmpty());
    for (int length : {s.getDateLength(), s.getTimeLength(), s.getOperatorLength(), s.getPatientIdLength(),
                       s.getQualityControlLength(), s.getStripIdLength(), s.getTestTypeLength(),
                       s.getInterpretedResultLength(), s.getResultUnitLength(), s.getResultValueLength()}) {
        EXPECT_EQ(length, 0);
    }
    // Both derived lengths are one more than the sum of their parts, so an empty record gives 0 +
    // 0 + 1 = 1 and not 0.
    EXPECT_EQ(s.getDateTimeLength(), 1);
    EXPECT_EQ(s.getResultLength(), 1);
}

TEST(AppSettings, DerivedLengthsAndCopies) {
    AppSettings s;
    s.setDateLength(10);
    s.setTimeLength(8);
    s.setResultValueLength(6);
    s.setResultUnitLength(5);
    // 10 + 8 + 1 = 19 here, and 6 + 5 + 1 = 12 on the next line.
    EXPECT_EQ(s.getDateTimeLength(), 19);
    EXPECT_EQ(s.getResultLength(), 12);
    OMString name("wash.ini");
    s.setWashIniFileName(name);
    name = "changed";
    EXPECT_STREQ(s.getWashIniFileName(), "wash.ini"); // the record keeps its own copy
    s.setModemIniFileName("modem.ini");
    OMString copy = s.getModemIniFileName();
    copy += "x";
    EXPECT_STREQ(s.getModemIniFileName().getBuffer(), "modem.ini");
}

TEST(SysTime, DifferenceAcrossTheWrap) {
    CollectedChecks checks;
    // Clears the offset first, so that base is the unshifted clock and the sum below comes out
    // right.
    plat::setClockOffsetForTest(0);
    const uint64_t base = plat::nowMs();
    // Shifts the clock to 0xFFFFFFFF - 20, so the 32-bit count passes its maximum after a few of
    // the 5 ms sleeps.
    plat::setClockOffsetForTest(static_cast<int64_t>(0xFFFFFFFFull - base - 20));
    SysTime time;
    EXPECT_EQ(SysTime::instance(), &time);
    const uint32_t before = SysTime::getTickCount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint32_t after = before;
    // A count smaller than the first one means the wrap has happened. The deadline uses
    // steady_clock, which the offset does not move, so a count that fails to wrap ends the loop
    // too.
    while (after >= before && std::chrono::steady_clock::now() < deadline) {
        plat::sleepMs(5);
        after = SysTime::getTickCount();
    }
    // Comes before the ASSERT, which leaves the test when it fails and would hand the shifted
    // clock to later tests.
    plat::setClockOffsetForTest(0);
    ASSERT_LT(after, before) << "the tick count did not wrap";
    // Unsigned subtraction works modulo 2^32: from 0xFFFFFFEB to 4 gives 25.
    const uint32_t elapsed = after - before;
    EXPECT_GE(elapsed, 1u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(time.getTimeString().isEmpty());
    EXPECT_TRUE(checks.take().empty());
}

TEST(SysTime, InstanceWithoutObjectReportsAndGivesNull) {
    CollectedChecks checks;
    EXPECT_EQ(SysTime::instance(), nullptr);
    EXPECT_EQ(checks.take(), std::vector<std::string>{"m_pInstance != 0"});
    {
        SysTime time;
        EXPECT_EQ(SysTime::instance(), &time);
    }
    EXPECT_EQ(SysTime::instance(), nullptr);
}

std::vector<bool> answers(TstEmulator& e, int n) {
    std::vector<bool> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(e.shouldFail());
    }
    return out;
}

TEST(Emulator, NewEmulatorNeverFails) {
    TstEmulator e;
    EXPECT_EQ(answers(e, 20), std::vector<bool>(20, false));
}

TEST(Emulator, ArmedFailsExactlyTheNthCall) {
    TstEmulator e;
    e.setFailure(1, 3);
    EXPECT_EQ(answers(e, 5), (std::vector<bool>{false, false, true, false, false}));
}

TEST(Emulator, ArmingResetsTheCount) {
    TstEmulator e;
    // Moves the counter well past call 1. Arming for call 1 can then work only because setFailure
    // sets the counter back to 0.
    answers(e, 10);
    e.setFailure(1, 1);
    EXPECT_EQ(answers(e, 3), (std::vector<bool>{true, false, false}));
    e.setFailure(0, 1); // disarmed
    EXPECT_EQ(answers(e, 3), (std::vector<bool>{false, false, false}));
}

TEST(Emulator, BadCallNumberReportsAndNeverFails) {
    CollectedChecks checks;
    TstEmulator e;
    e.setFailure(1, 0);
    // With call number 0 the test 0 < 0 is false, so shouldFail takes its branch for calls past
    // the armed one and answers false although armed.
    EXPECT_FALSE(e.shouldFail());
    EXPECT_EQ(checks.take(), std::vector<std::string>{"m_callNo > 0"});
}

} // namespace
