// The first run of all real layers together: device library, controller
// access library and local-bus driver against board-sim in its own process.
#include "board_session.h"

#include "LumDCMotorCtrl.h"
#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace lumtest;

namespace {

class HardwarePath : public ::testing::Test {
protected:
    void SetUp() override {
        BoardSession& s = session();
        ASSERT_EQ(s.startError(), "");
        ASSERT_EQ(s.initialiseResult(), LUM_OK) << s.logText();
        s.control("clear-hazards");
    }
    static BoardSession& session() { return BoardSession::get(); }
    static LumStepperMotorCtrl* steppers() { return LumStepperMotorCtrl::instance(); }

    std::map<std::string, long long> motor(unsigned m) {
        return session().fields("motor " + std::to_string(m));
    }
    bool input(unsigned i) { return session().fields("di " + std::to_string(i))["active"] != 0; }
    // Polls the simulator until the motor stands still (a generous deadline
    // in real time, only for a motor that never stops).
    bool cameToRest(unsigned m) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (motor(m)["moving"] != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    void expectEveryAxisAtItsReference() {
        for (unsigned m = 0; m < MAX_NO_STEPPER_MOTOR; ++m) {
            SCOPED_TRACE(m);
            auto snapshot = motor(m);
            EXPECT_EQ(snapshot["counter"], (long long)session().sampleValue("DefaultReferencePosition", m));
            EXPECT_EQ(snapshot["moving"], 0);
            if (m != SM_PUMP_DISP_LARGE_DISP) {
                EXPECT_EQ(snapshot["home"], 1);
            }
        }
        EXPECT_TRUE(input(DI_SENSOR_DOOR_CLOSED));
    }
};

} // namespace

TEST_F(HardwarePath, ReferenceRunOfTheWholeMachine) {
    ASSERT_EQ(steppers()->calibrateAllMotors(), LUM_OK) << session().logText();
    expectEveryAxisAtItsReference();
    EXPECT_EQ(session().hazards(), "");
}

TEST_F(HardwarePath, ReferenceRunClosesAnOpenLidFirst) {
    LumDCMotor* door = LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_DOOR_MOVE);
    ASSERT_NE(door, nullptr);
    // The continuous run, whose end-sensor check comes after the shorter wait.
    ASSERT_EQ(door->run(50000), LUM_OK) << session().logText();
    ASSERT_TRUE(input(DI_SENSOR_DOOR_OPEN));
    ASSERT_EQ(steppers()->calibrateAllMotors(), LUM_OK) << session().logText();
    expectEveryAxisAtItsReference();
    EXPECT_EQ(session().hazards(), "");
}

TEST_F(HardwarePath, StuckHomeSensorStopsTheReferenceRun) {
    // Wash station 1's home sensor never reports home.
    ASSERT_EQ(session().control("set-di " + std::to_string(DI_SENSOR_WS1_Z_MOVE_HOME) + " 0"), "");
    std::map<unsigned, long long> before;
    for (unsigned m : {4u, 5u, 6u, 7u, 0u}) {
        before[m] = motor(m)["x"];
    }
    const std::string doorBefore = session().control("ao " + std::to_string(DC_PUMP_DOOR_MOVE));
    EXPECT_EQ(steppers()->calibrateAllMotors(), LUM_ERROR);
    session().control("release-di " + std::to_string(DI_SENSOR_WS1_Z_MOVE_HOME));
    // The search ends without a switching edge. The final approach from the
    // stale reference point outlasts its time-out, or, on a machine so loaded
    // that its wait wakes only after the move has ended, ends where the home
    // sensor is not active: the run fails at this motor either way.
    const std::string log = session().logText();
    const bool timedOut = log.find("Wait on stepper motor ID=3 timed out") != std::string::npos;
    const bool failed = log.find(timedOut ? "Failed to go to home for SM_MOTOR_WS1_Z_MOVE Err = 1"
                                          : "Failed to go to home for SM_MOTOR_WS1_Z_MOVE Err = 7") !=
                        std::string::npos;
    EXPECT_TRUE(failed) << log;
    // The failed run stopped its motor: it comes to rest after its deceleration.
    for (unsigned m = 0; m < MAX_NO_STEPPER_MOTOR; ++m) {
        EXPECT_TRUE(cameToRest(m)) << m << "\n" << session().logText();
    }
    // Nothing after the failing run moved.
    for (const auto& [m, x] : before) {
        EXPECT_EQ(motor(m)["x"], x) << m;
    }
    EXPECT_EQ(session().control("ao " + std::to_string(DC_PUMP_DOOR_MOVE)), doorBefore); // lid not driven
    EXPECT_EQ(session().hazards(), "");
}

TEST_F(HardwarePath, PlateSearchWithoutItsHomeSensorIsStopped) {
    // The search would run for many turns; its wait times out and the plate must stop.
    ASSERT_EQ(session().control("set-di " + std::to_string(DI_SENSOR_ROT_MOVE_HOME) + " 0"), "");
    EXPECT_EQ(steppers()->calibrateAllMotors(), LUM_ERROR);
    const bool rested = cameToRest(SM_MOTOR_ROT_MOVE);
    const long long counter = motor(SM_MOTOR_ROT_MOVE)["counter"];
    session().control("release-di " + std::to_string(DI_SENSOR_ROT_MOVE_HOME));
    EXPECT_TRUE(rested) << session().logText();
    // Stopped after the time-out of its wait, long before the 9000000-step search would end.
    EXPECT_LT(counter, 8000000) << session().logText();
    EXPECT_NE(session().logText().find("Failed to go to home for SM_MOTOR_ROT_MOVE Err = 1"),
              std::string::npos);
    EXPECT_EQ(session().hazards(), "");
}
