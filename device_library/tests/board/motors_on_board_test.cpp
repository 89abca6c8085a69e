// Single motors against board-sim after the machine's reference run: the
// radial arm's encoder correction, the plate's turn wrap, a move that never
// ends, the shared waste pump.
#include "board_session.h"

#include "LumDCMotorCtrl.h"
#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

using namespace lumtest;

namespace {

constexpr long long kTurn = 614400;

class OnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        BoardSession& s = session();
        ASSERT_EQ(s.startError(), "");
        ASSERT_EQ(s.initialiseResult(), LUM_OK) << s.logText();
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << s.logText();
        s.control("clear-hazards");
    }
    void TearDown() override { EXPECT_EQ(session().hazards(), ""); }

    static BoardSession& session() { return BoardSession::get(); }
    static LumStepperMotor* motor(STEPPER_MOTOR id) { return LumStepperMotorCtrl::instance()->getMotor(id); }
    std::map<std::string, long long> snapshot(unsigned m) {
        return session().fields("motor " + std::to_string(m));
    }
    long long encoder(unsigned e) { return session().fields("encoder " + std::to_string(e))["counter"]; }
    bool cameToRest(unsigned m) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (snapshot(m)["moving"] != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

struct LostCase {
    unsigned lost; // steps the arm does not move of the next move
    LUM_RETVAL expected;
};

} // namespace

TEST_F(OnBoard, RadialArmCorrectsASmallDeviationOnce) {
    LumStepperMotor* arm = motor(SM_MOTOR_DISP_RAD_MOVE);
    const unsigned ref = arm->getReferencePosition();
    // ENCODER_POS_DIFF of the sample: 40 steps; five times that cannot be corrected.
    const LostCase cases[] = {{20, LUM_OK}, {120, LUM_OK}, {260, LUM_ERR_ENCODER_DIFF}};
    unsigned target = ref;
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.lost);
        target += 8000;
        const long long x0 = snapshot(SM_MOTOR_DISP_RAD_MOVE)["x"];
        ASSERT_EQ(session().control("motor-fault 0 lost " + std::to_string(c.lost)), "");
        EXPECT_EQ(arm->moveAbs(target, 1000, 500), c.expected) << session().logText();
        const long long moved = snapshot(SM_MOTOR_DISP_RAD_MOVE)["x"] - x0;
        if (c.expected == LUM_OK) {
            EXPECT_NEAR(double(moved), 8000.0, 40.0); // at the target, corrected where needed
            unsigned int position = 0;
            ASSERT_EQ(arm->getPosition(position), LUM_OK);
            EXPECT_NEAR(double(position), double(target), 40.0);
        } else {
            EXPECT_EQ(moved, 8000 - c.lost); // no correction move
        }
    }
}

TEST_F(OnBoard, PlateCounterStaysWithinOneTurn) {
    LumStepperMotor* plate = motor(SM_MOTOR_ROT_MOVE);
    const long long ref = plate->getReferencePosition();
    unsigned int position = 0;
    ASSERT_EQ(plate->moveAbs(unsigned(ref + kTurn - 10240), 4000, 1000), LUM_OK) << session().logText();

    const long long x0 = snapshot(SM_MOTOR_ROT_MOVE)["x"];
    ASSERT_EQ(plate->moveRel(20480, 4000, 1000, 1), LUM_OK) << session().logText(); // forward across the end
    ASSERT_EQ(plate->getPosition(position), LUM_OK);
    EXPECT_EQ(position, ref + 10240);
    EXPECT_EQ(snapshot(SM_MOTOR_ROT_MOVE)["x"] - x0, 20480);

    ASSERT_EQ(plate->moveRel(20480, 4000, 1000, 0), LUM_OK) << session().logText(); // back across the start
    ASSERT_EQ(plate->getPosition(position), LUM_OK);
    EXPECT_EQ(position, ref + kTurn - 10240);
    EXPECT_EQ(snapshot(SM_MOTOR_ROT_MOVE)["x"], x0);

    // Behind the current position: forward through the end of the turn.
    ASSERT_EQ(plate->moveAbs(unsigned(ref + 20480), 4000, 1000), LUM_OK) << session().logText();
    ASSERT_EQ(plate->getPosition(position), LUM_OK);
    EXPECT_EQ(position, ref + 20480);
    EXPECT_EQ(snapshot(SM_MOTOR_ROT_MOVE)["x"] - x0, 10240 + 20480);
    // The encoder followed every wrap.
    ASSERT_EQ(plate->syncPosition(), LUM_OK);
    ASSERT_EQ(plate->getPosition(position), LUM_OK);
    EXPECT_EQ(position, ref + 20480);
}

TEST_F(OnBoard, PlateWithLostStepsDoesNotWrap) {
    LumStepperMotor* plate = motor(SM_MOTOR_ROT_MOVE);
    const long long ref = plate->getReferencePosition();
    ASSERT_EQ(session().control("motor-fault 6 lost 2000"), "");
    EXPECT_EQ(plate->moveRel(20480, 4000, 1000, 1), LUM_ERR_ENCODER_DIFF);
    unsigned int position = 0;
    ASSERT_EQ(plate->getPosition(position), LUM_OK);
    EXPECT_EQ(position, ref + 20480);
}

TEST_F(OnBoard, MoveWhoseEndIsNeverReportedFails) {
    // (The plate's endless search shows that a failed wait stops the motor:
    // HardwarePath.PlateSearchWithoutItsHomeSensorIsStopped.)
    ASSERT_EQ(session().control("motor-fault 3 nocompletion"), "");
    LumStepperMotor* wash1 = motor(SM_MOTOR_WS1_Z_MOVE);
    EXPECT_EQ(wash1->moveRel(2000, 1000, 500, 1), LUM_ERROR);
    EXPECT_NE(session().logText().find("Wait on stepper motor ID=3 timed out"), std::string::npos);
    EXPECT_TRUE(cameToRest(SM_MOTOR_WS1_Z_MOVE));
    // The motor takes the next move normally.
    EXPECT_EQ(wash1->moveRel(2000, 1000, 500, 0), LUM_OK) << session().logText();
}

// The two motors of slave 0x1D: a move of the first whose end is never
// reported, or stalls until its stop, fails; the other motor's move beside it,
// the first motor's next move and another move of the other at the same time
// each end with their own move's completion, at their targets.
TEST_F(OnBoard, EveryWaitEndsWithItsOwnMove) {
    LumStepperMotor* first = motor(SM_MOTOR_WS1_Z_MOVE);
    LumStepperMotor* second = motor(SM_MOTOR_WS2_Z_MOVE);
    const unsigned ref1 = first->getReferencePosition();
    const unsigned ref2 = second->getReferencePosition();
    auto standsAt = [&](unsigned m, long long counter) {
        auto s = snapshot(m);
        return s["moving"] == 0 && s["counter"] == counter;
    };
    for (const char* fault : {"nocompletion", "stall"}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(session().control(std::string("motor-fault 3 ") + fault), "");
        LUM_RETVAL other = LUM_ERROR;
        std::thread beside([&] { other = second->moveAbs(ref2 + 20000, 100, 500); });
        EXPECT_EQ(first->moveAbs(ref1 + 20000, 100, 500), LUM_ERROR);
        beside.join();
        EXPECT_EQ(other, LUM_OK) << session().logText();
        EXPECT_TRUE(standsAt(SM_MOTOR_WS2_Z_MOVE, ref2 + 20000));

        other = LUM_ERROR;
        std::thread atOnce([&] { other = second->moveAbs(ref2, 100, 500); });
        EXPECT_EQ(first->moveAbs(ref1 + 1000, 1000, 500), LUM_OK) << session().logText();
        EXPECT_TRUE(standsAt(SM_MOTOR_WS1_Z_MOVE, ref1 + 1000));
        atOnce.join();
        EXPECT_EQ(other, LUM_OK) << session().logText();
        EXPECT_TRUE(standsAt(SM_MOTOR_WS2_Z_MOVE, ref2));
        ASSERT_EQ(first->moveAbs(ref1, 1000, 500), LUM_OK) << session().logText();
    }
}

namespace {

// History of an analog output as "<ms> <level>" pairs, oldest first.
std::vector<std::pair<long long, long long>> outputHistory(BoardSession& s, unsigned output) {
    std::istringstream lines(s.control("ao " + std::to_string(output)));
    std::vector<std::pair<long long, long long>> history;
    for (std::string line; std::getline(lines, line);) {
        long long ms = 0, level = 0;
        if (std::sscanf(line.c_str(), "%lld %lld", &ms, &level) == 2) {
            history.emplace_back(ms, level);
        }
    }
    return history;
}

} // namespace

TEST_F(OnBoard, WastePumpStaysOnForTheLongerOfTwoRuns) {
    LumDCMotor* waste = LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_WASTE);
    const std::size_t writes = outputHistory(session(), DC_PUMP_WASTE).size();
    // The long run is on before the short one starts, so the two overlap
    // however the threads are scheduled.
    LUM_RETVAL longRun = LUM_ERROR, shortRun = LUM_ERROR;
    std::thread b([&] { longRun = waste->run(20000, 4000); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (outputHistory(session(), DC_PUMP_WASTE).size() == writes &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    std::thread a([&] { shortRun = waste->run(30000, 1000); });
    a.join();
    b.join();
    EXPECT_EQ(shortRun, LUM_OK);
    EXPECT_EQ(longRun, LUM_OK);
    const auto history = outputHistory(session(), DC_PUMP_WASTE);
    ASSERT_EQ(history.size(), writes + 3);
    const auto* run = &history[writes];
    EXPECT_EQ(run[0].second, 20000);
    EXPECT_EQ(run[1].second, 30000);
    EXPECT_EQ(run[2].second, 0); // one switch-off, when the long run ended
    EXPECT_GE(run[2].first - run[0].first, 4000);
}

namespace {

std::size_t outputWrites(BoardSession& s, unsigned output) {
    std::istringstream lines(s.control("ao " + std::to_string(output)));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        n += line.rfind("value=", 0) == 0 ? 0 : 1;
    }
    return n;
}

} // namespace

TEST_F(OnBoard, DoorAlreadyClosedIsNotDriven) {
    LumDCMotor* door = LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_DOOR_MOVE);
    const std::size_t writes = outputWrites(session(), DC_PUMP_DOOR_MOVE);
    EXPECT_EQ(door->run(15000, 10), LUM_OK);
    EXPECT_EQ(outputWrites(session(), DC_PUMP_DOOR_MOVE), writes);
}

TEST_F(OnBoard, DoorThatDoesNotReachTheRequestedEndFails) {
    // The lid stays reported closed: opening must not count as done.
    const std::string closed = std::to_string(DI_SENSOR_DOOR_CLOSED);
    const std::string open = std::to_string(DI_SENSOR_DOOR_OPEN);
    ASSERT_EQ(session().control("set-di " + closed + " 1"), "");
    ASSERT_EQ(session().control("set-di " + open + " 0"), "");
    LumDCMotor* door = LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_DOOR_MOVE);
    const LUM_RETVAL opened = door->run(50000, 10);
    const long long level = session().fields("ao " + std::to_string(DC_PUMP_DOOR_MOVE))["value"];
    session().control("release-di " + closed);
    session().control("release-di " + open);
    EXPECT_EQ(opened, LUM_ERROR);
    EXPECT_EQ(level, 32767); // drive stopped
    EXPECT_NE(session().logText().find("Failed to  run dcdoorMotor"), std::string::npos);
    // Close it again for the tests after this one.
    EXPECT_EQ(door->run(15000, 10), LUM_OK) << session().logText();
}
