// The lid emulator on its own thread with the scalable clock: its pauses,
// the armed failure and the operations that do nothing.
#include "LidEmul.h"

#include "lid_fakes.h"

#include "contractrecorder.h"
#include "queueidle.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Runs the emulator against a recording caller. ContractRecorder collects failed contract checks,
// so a refused call can be examined as text while the test goes on.
class LidEmulTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setTimeScaleForTest(100); // a pause of a second lasts 10 ms
        ASSERT_EQ(emul.startBehavior(), 1);
    }
    void TearDown() override { plat::setTimeScaleForTest(0); }

    sctest::ContractRecorder checks;
    meastest::FakeLidCaller caller;
    LidEmul emul;
};

TEST_F(LidEmulTest, OpensAndClosesAfterTheirPausesOneAfterTheOtherOnItsThread) {
    // Taken before the first request, so that the first pause counts in full.
    const uint64_t start = plat::nowMs();
    emul.inOpenLid(&caller);
    emul.inCloseLid(&caller);
    emul.inOpenLid(&caller);
    ASSERT_TRUE(caller.waitForCount(3));
    EXPECT_EQ(caller.texts(), (Texts{"icLidOpened", "icLidClosed", "icLidOpened"}));
    // The pauses block the emulator's thread: each report waits for the ones before.
    const uint64_t after[] = {500, 1500, 2000};
    const std::vector<sctest::Report> reports = caller.reports();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].atMs - start, after[i]) << reports[i].text();
        EXPECT_EQ(reports[i].thread, emul.getThreadId()) << reports[i].text();
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(LidEmulTest, TheArmedCallFailsWith17000AndOnlyThatOne) {
    // The second argument counts calls from the arming on, opens and closes alike: with 2 the open
    // passes, the first close fails and the second close passes again.
    emul.setFailure(1, 2);
    emul.inOpenLid(&caller);
    emul.inCloseLid(&caller);
    emul.inCloseLid(&caller);
    ASSERT_TRUE(caller.waitForCount(3));
    EXPECT_EQ(caller.texts(), (Texts{"icLidOpened", "icLidError(17000,1,0)", "icLidClosed"}));

    // Arming again starts a new count, so the very next call fails.
    emul.setFailure(1, 1);
    emul.inOpenLid(&caller);
    ASSERT_TRUE(caller.waitForCount(4));
    EXPECT_EQ(caller.texts().back(), "icLidError(17000,1,0)");
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(LidEmulTest, InitialisationRadialMoveAndOpenStepsDoNothingANullCallerIsRefused) {
    EXPECT_EQ(emul.inInitialise(nullptr), nullptr);
    EXPECT_EQ(emul.moveRadialToDoorOpenPosition(), nullptr);
    emul.openLidSequence(&caller);
    emul.inOpenLid(nullptr);
    emul.inCloseLid(nullptr);
    EXPECT_EQ(checks.texts(), (Texts{"Require: pCaller != NULL", "Require: pCaller != NULL"}));
    // Without this wait a late report could arrive after the empty list had been checked.
    ASSERT_TRUE(sctest::waitForIdle({&emul}));
    EXPECT_EQ(caller.texts(), Texts{});
    // Neither the refused null callers nor openLidSequence() leave a receiver behind.
    EXPECT_EQ(emul.getItsLidCbif(), nullptr);
    EXPECT_EQ(Lid::instance(), &emul);
}

} // namespace
