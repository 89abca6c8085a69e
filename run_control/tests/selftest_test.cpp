// The self test against the device fakes, on a framework thread that stands
// in for the framework's main thread.
#include "SelfTestImpl.h"

#include "recordingcallbacks.h"

#include "contractrecorder.h"
#include "fakedevices.h"
#include "logcapture.h"
#include "queueidle.h"

#include "oxf/OMThread.h"
#include "plat/thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using State = SelfTestImpl::State;

// Has no parentheses, since waits and counts take it as it stands; where the full log text is
// compared, "()" is added.
const std::string kCalibrate = "StepperMotorCtrl.calibrateAllMotors";
// Compared character by character, so the spelling and the final newline must stay as the checks
// print them. State 4 is the one active after a passed test.
const std::string kUnhandledStart = "Check expr: Unhandeled event, Id = 14801, Active State = 4\n";

// Members are built in the order they are declared: the log capture, the check recorder and the
// fakes exist before the self test that runs against them.
class SelfTestTest : public ::testing::Test {
protected:
    SelfTestTest() {
        selfTest->startBehavior();
        mainThread.start();
    }
    // Held calls are let go first, so that a calibration still blocked can return. The self test
    // then goes while its thread, its caller and the fakes still exist.
    ~SelfTestTest() override {
        dev.unholdAll();
        selfTest.reset();
    }

    // False when the queue was not worked off in time, so tests assert it before they read a state
    // or show that nothing more came.
    bool idle() { return sctest::drainQueue(mainThread); }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    OMThread mainThread;
    rctest::RecordingSelfTestCbIf caller;
    // Declared last because it takes the address of mainThread.
    std::unique_ptr<SelfTestImpl> selfTest = std::make_unique<SelfTestImpl>(&mainThread);
};

TEST_F(SelfTestTest, StartsIdle) {
    EXPECT_EQ(selfTest->getState(), State::SelfTestIdle);
    EXPECT_EQ(selfTest->getItsSelfTestCbIf(), nullptr);
}

TEST_F(SelfTestTest, SuccessIsReportedOnceAndASecondStartIsNotTaken) {
    selfTest->startSelfTest(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    // The report alone doesn't prove that the state change is over, so the queue is drained before
    // the state is read.
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestDone"});
    EXPECT_NE(caller.reports()[0].thread, plat::currentThreadId());
    EXPECT_EQ(selfTest->getState(), State::SelfTestPassed);
    EXPECT_EQ(dev.log().texts(), Texts{kCalibrate + "()"});
    EXPECT_EQ(log.errors(), Texts{});
    EXPECT_EQ(checks.texts(), Texts{});

    // A recorder of its own shows which caller a report went to: later must stay at 0 and the
    // first one at 1.
    rctest::RecordingSelfTestCbIf later;
    selfTest->startSelfTest(&later);
    ASSERT_TRUE(idle());
    EXPECT_EQ(selfTest->getItsSelfTestCbIf(), &later); // stored all the same
    EXPECT_EQ(later.count(), 0u);
    EXPECT_EQ(caller.count(), 1u);
    EXPECT_EQ(dev.log().count(kCalibrate), 1u);
    EXPECT_EQ(selfTest->getState(), State::SelfTestPassed);
    EXPECT_EQ(checks.texts(), Texts{kUnhandledStart});
}

TEST_F(SelfTestTest, AFailedReferenceRunReports4000AndCanBeStartedAgain) {
    for (LUM_RETVAL failure : {LUM_ERROR, LUM_TIME_OUT, LUM_ERR_ENCODER_DIFF}) {
        SCOPED_TRACE(failure);
        caller.clear();
        dev.stepperControl().script("calibrateAllMotors", {failure});
        // The captured errors add up over the three rounds, so each round checks for exactly one
        // more than before.
        const size_t errorsBefore = log.errors().size();

        selfTest->startSelfTest(&caller);
        ASSERT_TRUE(caller.waitForCount(1));
        ASSERT_TRUE(idle());

        // The caller gets 4000 for each of the three failures; only the log line tells them apart,
        // by the number of the return value.
        EXPECT_EQ(caller.texts(), Texts{"icSelfTestError(4000,1,0)"});
        EXPECT_EQ(selfTest->getState(), State::SelfTestIdle);
        const Texts errors = log.errors();
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        EXPECT_EQ(errors.back(),
                  "Failed to calibrate StepperMotors Motors Error=" + std::to_string(int(failure)));
    }
    caller.clear();
    selfTest->startSelfTest(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestDone"});
    // Three failed runs and the good one: 3 + 1 = 4.
    EXPECT_EQ(dev.log().count(kCalibrate), 4u);
    EXPECT_EQ(checks.texts(), Texts{});
}

// The reference runs take the thread for their whole length: what is queued
// meanwhile waits, and a start queued during them is not taken.
TEST_F(SelfTestTest, TheCalibrationHoldsItsThreadAndAStartMeanwhileIsNotTaken) {
    dev.stepperControl().hold("calibrateAllMotors");
    selfTest->startSelfTest(&caller);
    // The second start must be queued while the calibration is under way; without this wait it
    // could be queued before the first one had begun.
    ASSERT_TRUE(dev.log().waitForCount(kCalibrate, 1));
    selfTest->startSelfTest(&caller);
    // Here a false result is the proof: the thread is still inside the calibration after 200 ms,
    // with the second start waiting behind it.
    EXPECT_FALSE(sctest::drainQueue(mainThread, std::chrono::milliseconds(200)));
    EXPECT_EQ(caller.count(), 0u);

    dev.stepperControl().releaseOne("calibrateAllMotors");
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestDone"});
    EXPECT_EQ(dev.log().count(kCalibrate), 1u);
    // State 3, not the 4 of a passed test: the waiting start is handled before the self test has
    // reached its passed state, and it is dropped there.
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: Unhandeled event, Id = 14801, Active State = 3\n"}));
}

TEST_F(SelfTestTest, AStartWithoutCallerIsRefused) {
    selfTest->startSelfTest(nullptr);
    ASSERT_TRUE(idle());
    // The refusal shows only as a failed precondition; no calibration is logged and the state
    // stays idle.
    EXPECT_EQ(checks.texts(), Texts{"Require: pCaller!=NULL"});
    EXPECT_EQ(dev.log().texts(), Texts{});
    EXPECT_EQ(selfTest->getState(), State::SelfTestIdle);
}

// Without the device library's controls nothing can be homed.
TEST(SelfTestWithoutDevices, ReportsTheCalibrationError) {
    // No FakeDevices object is made here, unlike in the fixture, and that is the whole point of
    // the case.
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    OMThread mainThread;
    rctest::RecordingSelfTestCbIf caller;
    auto selfTest = std::make_unique<SelfTestImpl>(&mainThread);
    selfTest->startBehavior();
    mainThread.start();

    selfTest->startSelfTest(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestError(4000,1,0)"});
    EXPECT_EQ(log.errors(), Texts{"Failed to calibrate StepperMotors Motors Error=1"});
    selfTest.reset();
}

} // namespace
