// The self test over the whole hardware path, on the framework's main
// thread, against board-sim as a separate process: every axis homed, a
// failing reference run reported as 4000, the hazard log empty.
#include "SelfTestImpl.h"

#include "support/recordingcallbacks.h"

#include "board_session.h"
#include "mainloop.h"
#include "queueidle.h"

#include "placontract.h"

#include "LumDCMotorCtrl.h"
#include "LumStepperMotorCtrl.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Upper bound in real time for one whole self test. A run that reports sooner ends the wait at
// once, so a larger value only delays the failure of a hanging run.
constexpr std::chrono::seconds kCalibrationLimit{120};

// The framework's main loop runs on a thread of its own for the whole binary.
class MainLoop : public ::testing::Environment {
public:
    void SetUp() override { sctest::runningMainThread(); }
};

// Registered while the binary's statics are initialised, so before the first test runs. GoogleTest
// takes ownership of the environment and deletes it itself; the pointer exists only to give the
// call a place at namespace scope.
const auto* const kMainLoop = ::testing::AddGlobalTestEnvironment(new MainLoop);

class SelfTestBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board.startError(), "");
        ASSERT_EQ(board.initialiseResult(), LUM_OK) << board.logText();
        PLAContract::setMessageBoxMode(0);
        board.control("clear-hazards");
        // Checks that failed before this test are read into a vector nobody looks at, so that
        // TearDown judges what this test caused.
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);
        selfTest = std::make_unique<SelfTestImpl>();
        selfTest->startBehavior();
    }
    void TearDown() override {
        // The self test goes first, so that whatever its destruction does to the board still
        // counts in the hazard log and the failed checks read below.
        selfTest.reset();
        EXPECT_EQ(board.hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
    }

    // Returned by value, so callers can index the result directly; a name the reply lacks then
    // reads as 0.
    std::map<std::string, long long> motor(unsigned m) { return board.fields("motor " + std::to_string(m)); }

    void expectEveryAxisAtItsReference() {
        for (unsigned m = 0; m < MAX_NO_STEPPER_MOTOR; ++m) {
            SCOPED_TRACE(m);
            auto snapshot = motor(m);
            EXPECT_EQ(snapshot["counter"], (long long)board.sampleValue("DefaultReferencePosition", m));
            EXPECT_EQ(snapshot["moving"], 0);
            // This motor is held to its counter and to standing still, but not to the home flag.
            if (m != SM_PUMP_DISP_LARGE_DISP) {
                EXPECT_EQ(snapshot["home"], 1);
            }
        }
        EXPECT_EQ(board.fields("di " + std::to_string(DI_SENSOR_DOOR_CLOSED))["active"], 1);
    }

    // Moves the Z axes and the radial arm away from home and opens the lid.
    void scatterTheAxes() {
        // Without this step a self test that moved nothing could pass, because the axes might
        // already stand at their references. Each Z axis ends 3000 counts above its own reference.
        LumStepperMotorCtrl* steppers = LumStepperMotorCtrl::instance();
        for (STEPPER_MOTOR m : {SM_MOTOR_WS1_Z_MOVE, SM_MOTOR_WS2_Z_MOVE, SM_MOTOR_DRIER_Z_MOVE}) {
            LumStepperMotor* axis = steppers->getMotor(m);
            ASSERT_EQ(axis->moveAbs(axis->getReferencePosition() + 3000, 1000, 500), LUM_OK)
                << board.logText();
        }
        LumDCMotor* door = LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_DOOR_MOVE);
        ASSERT_EQ(door->run(50000), LUM_OK) << board.logText();
        // Proves that the lid really left the closed position, so the sensor's later 1 must come
        // from the self test.
        ASSERT_EQ(board.fields("di " + std::to_string(DI_SENSOR_DOOR_CLOSED))["active"], 0);
    }

    lumtest::BoardSession& board = lumtest::BoardSession::get();
    rctest::RecordingSelfTestCbIf caller;
    std::unique_ptr<SelfTestImpl> selfTest;
};

TEST_F(SelfTestBoardTest, HomesEveryAxisAndClosesTheLid) {
    scatterTheAxes();
    selfTest->startSelfTest(&caller);
    ASSERT_TRUE(caller.waitForCount(1, kCalibrationLimit)) << board.logText();
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestDone"}) << board.logText();
    // The report reaches the test while the main thread may still be finishing the step that sent
    // it; the state is read only after that queue has run empty.
    ASSERT_TRUE(sctest::drainQueue(*OMMainThread::instance(0)));
    EXPECT_EQ(selfTest->getState(), SelfTestImpl::State::SelfTestPassed);
    expectEveryAxisAtItsReference();
}

TEST_F(SelfTestBoardTest, AMotorThatNeverEndsItsRunFailsTheTestUntilItRunsAgain) {
    // Wash station 1's Z axis never reports the end of its next move.
    ASSERT_EQ(board.control("motor-fault " + std::to_string(SM_MOTOR_WS1_Z_MOVE) + " nocompletion"), "");
    selfTest->startSelfTest(&caller);
    ASSERT_TRUE(caller.waitForCount(1, kCalibrationLimit)) << board.logText();
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestError(4000,1,0)"}) << board.logText();
    ASSERT_TRUE(sctest::drainQueue(*OMMainThread::instance(0)));
    EXPECT_EQ(selfTest->getState(), SelfTestImpl::State::SelfTestIdle);
    // One copy serves both searches and their failure messages, so they all speak of the same
    // text.
    const std::string log = board.logText();
    EXPECT_NE(log.find("Failed to go to home for SM_MOTOR_WS1_Z_MOVE"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to calibrate StepperMotors Motors Error=1"), std::string::npos) << log;

    // Clearing the first report makes the wait below count the second run alone. The fault is not
    // withdrawn by hand: it covered one move, so the same object must now get from idle to a
    // complete pass.
    caller.clear();
    selfTest->startSelfTest(&caller);
    ASSERT_TRUE(caller.waitForCount(1, kCalibrationLimit)) << board.logText();
    EXPECT_EQ(caller.texts(), Texts{"icSelfTestDone"}) << board.logText();
    expectEveryAxisAtItsReference();
}

} // namespace
