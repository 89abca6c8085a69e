// The stepper-motor control over the motor board: interlocks and the reference
// runs of the whole machine.
#include "motor_stack.h"

#include "LumDCMotorCtrl.h"
#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <ostream>

#include <thread>

using namespace lumtest;

namespace {

// Casts the controller singleton to the interface that carries checkStartOptions, so the tests can
// ask the interlock without starting a move.
CbifStepperMotor* interlock() {
    return dynamic_cast<CbifStepperMotor*>(LumStepperMotorCtrl::instance());
}

// Digital input -> the motor whose head it reports at home.
unsigned motorOfSensor(DIGITAL_INPUT sensor) {
    switch (sensor) {
    case DI_SENSOR_DISP_Z_MOVE_HOME:
        return SM_MOTOR_DISP_Z_MOVE;
    case DI_SENSOR_DISP_CON_Z_MOVE_HOME:
        return SM_MOTOR_DISP_CON_Z_MOVE;
    case DI_SENSOR_WS1_Z_MOVE_HOME:
        return SM_MOTOR_WS1_Z_MOVE;
    case DI_SENSOR_WS2_Z_MOVE_HOME:
        return SM_MOTOR_WS2_Z_MOVE;
    // Stands for DI_SENSOR_DRIER_Z_MOVE_HOME, but takes in whatever has no case of its own. The
    // door sensor would come out as the drier too, so a caller has to sort it out first.
    default:
        return SM_MOTOR_DRIER_Z_MOVE;
    }
}

// The texts have to match the sensor names in the controller's log entries letter for letter,
// because the interlock test searches the log for prefix, name and suffix joined together.
const char* sensorName(DIGITAL_INPUT sensor) {
    switch (sensor) {
    case DI_SENSOR_DISP_Z_MOVE_HOME:
        return "DI_SENSOR_DISP_Z_MOVE_HOME";
    case DI_SENSOR_DISP_CON_Z_MOVE_HOME:
        return "DI_SENSOR_DISP_CON_Z_MOVE_HOME";
    case DI_SENSOR_WS1_Z_MOVE_HOME:
        return "DI_SENSOR_WS1_Z_MOVE_HOME";
    case DI_SENSOR_WS2_Z_MOVE_HOME:
        return "DI_SENSOR_WS2_Z_MOVE_HOME";
    case DI_SENSOR_DRIER_Z_MOVE_HOME:
        return "DI_SENSOR_DRIER_Z_MOVE_HOME";
    case DI_SENSOR_DOOR_CLOSED:
        return "DI_SENSOR_DOOR_CLOSED";
    default:
        return "?";
    }
}

struct InterlockCase {
    const char* name;
    STEPPER_MOTOR motor;
    bool shakeFlag;
    std::vector<DIGITAL_INPUT> inactive;
    LUM_RETVAL expected;
    // Log entries expected from one call of checkStartOptions. It can be smaller than the number
    // of inactive sensors, as some do not matter to the motor or drop out while shaking.
    int entries;
};

[[maybe_unused]] void PrintTo(const InterlockCase& c, std::ostream* os) {
    *os << c.name;
}

class Interlock : public MotorTest, public ::testing::WithParamInterface<InterlockCase> {};

} // namespace

// With several sensors inactive the check does not end at the first: each relevant one gets its
// log entry, and the returned code is that of the last. RadialConZDownAndLidOpen expects two
// entries per call and LUM_ERR_DOOR_NOT_CLOSED.
TEST_P(Interlock, RefusesWithTheLastMissingSensor) {
    const InterlockCase& c = GetParam();
    for (DIGITAL_INPUT sensor : c.inactive) {
        if (sensor == DI_SENSOR_DOOR_CLOSED) {
            board().setLid(0.5);
        } else {
            board().setAxisX(motorOfSensor(sensor), 3000); // head down
        }
    }
    LumStepperMotorCtrl::instance()->setShakeFlag(c.shakeFlag);
    LogWatch log;
    // Both values of the second argument must give the same answer. Because of these two calls the
    // log counts below are twice the table's value, for example 2 * 5 = 10 for PlateAllDown.
    for (bool homing : {false, true}) {
        EXPECT_EQ(interlock()->checkStartOptions(c.motor, homing), c.expected);
    }
    const char* prefix = c.motor == SM_MOTOR_DISP_RAD_MOVE ? "Failed to start Radial motor because  "
                                                           : "Failed to start Rotation motor because  ";
    EXPECT_EQ(log.count(prefix), 2 * c.entries);
    EXPECT_EQ(log.count(" sensor not active "), 2 * c.entries);
    // Each entry names its sensor.
    int named = 0;
    // Sums over the listed sensors, including those the motor ignores, which add nothing.
    // PlateAllDownShaking looks for five names and must find 2 * 3 = 6 entries; an entry for an
    // unlisted sensor would leave the sum short.
    for (DIGITAL_INPUT sensor : c.inactive) {
        named += log.count(std::string(prefix) + sensorName(sensor) + " sensor not active ");
    }
    EXPECT_EQ(named, 2 * c.entries) << log.text();
}

// The arm depends on both dispense Z sensors and the lid, not on the wash head tried here. The
// plate depends on the Z heads and not on the lid; the shake flag takes two of its five sensors
// out, the dispense Z one among them, while wash head 2 and the drier still block. Case names
// become test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, Interlock,
    ::testing::Values(
        InterlockCase{"RadialFree", SM_MOTOR_DISP_RAD_MOVE, false, {}, LUM_OK, 0},
        InterlockCase{"RadialConZDown",
                      SM_MOTOR_DISP_RAD_MOVE,
                      false,
                      {DI_SENSOR_DISP_CON_Z_MOVE_HOME},
                      LUM_ERR_DISP_CON_Z_NOT_HOME,
                      1},
        InterlockCase{"RadialZDown",
                      SM_MOTOR_DISP_RAD_MOVE,
                      false,
                      {DI_SENSOR_DISP_Z_MOVE_HOME},
                      LUM_ERR_DISP_Z_NOT_HOME,
                      1},
        InterlockCase{"RadialLidOpen",
                      SM_MOTOR_DISP_RAD_MOVE,
                      false,
                      {DI_SENSOR_DOOR_CLOSED},
                      LUM_ERR_DOOR_NOT_CLOSED,
                      1},
        InterlockCase{"RadialConZDownAndLidOpen",
                      SM_MOTOR_DISP_RAD_MOVE,
                      false,
                      {DI_SENSOR_DISP_CON_Z_MOVE_HOME, DI_SENSOR_DOOR_CLOSED},
                      LUM_ERR_DOOR_NOT_CLOSED,
                      2},
        InterlockCase{"RadialWashHeadsDoNotMatter",
                      SM_MOTOR_DISP_RAD_MOVE,
                      false,
                      {DI_SENSOR_WS1_Z_MOVE_HOME},
                      LUM_OK,
                      0},
        InterlockCase{"PlateAllDown",
                      SM_MOTOR_ROT_MOVE,
                      false,
                      {DI_SENSOR_DISP_Z_MOVE_HOME, DI_SENSOR_DISP_CON_Z_MOVE_HOME, DI_SENSOR_WS1_Z_MOVE_HOME,
                       DI_SENSOR_WS2_Z_MOVE_HOME, DI_SENSOR_DRIER_Z_MOVE_HOME},
                      LUM_ERR_DRIER_Z_NOT_HOME,
                      5},
        InterlockCase{"PlateAllDownShaking",
                      SM_MOTOR_ROT_MOVE,
                      true,
                      {DI_SENSOR_DISP_Z_MOVE_HOME, DI_SENSOR_DISP_CON_Z_MOVE_HOME, DI_SENSOR_WS1_Z_MOVE_HOME,
                       DI_SENSOR_WS2_Z_MOVE_HOME, DI_SENSOR_DRIER_Z_MOVE_HOME},
                      LUM_ERR_DRIER_Z_NOT_HOME,
                      3},
        InterlockCase{
            "PlateDispenseZDownShaking", SM_MOTOR_ROT_MOVE, true, {DI_SENSOR_DISP_Z_MOVE_HOME}, LUM_OK, 0},
        InterlockCase{"PlateDispenseZDown",
                      SM_MOTOR_ROT_MOVE,
                      false,
                      {DI_SENSOR_DISP_Z_MOVE_HOME},
                      LUM_ERR_DISP_Z_NOT_HOME,
                      1},
        InterlockCase{"PlateWash2DownShaking",
                      SM_MOTOR_ROT_MOVE,
                      true,
                      {DI_SENSOR_WS2_Z_MOVE_HOME},
                      LUM_ERR_WS2_Z_NOT_HOME,
                      1},
        InterlockCase{"PlateLidDoesNotMatter", SM_MOTOR_ROT_MOVE, false, {DI_SENSOR_DOOR_CLOSED}, LUM_OK, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Lowered heads and an open lid must not hold these motors back: a Z motor refused because of its
// own lowered head could not be brought home again.
TEST_F(MotorTest, ZMotorsAndThePumpAreNeverRefused) {
    for (unsigned m : {1u, 2u, 3u, 4u, 5u}) {
        board().setAxisX(m, 3000);
    }
    board().setLid(1.0);
    for (STEPPER_MOTOR m : {SM_MOTOR_DISP_Z_MOVE, SM_MOTOR_DISP_CON_Z_MOVE, SM_MOTOR_WS1_Z_MOVE,
                            SM_MOTOR_WS2_Z_MOVE, SM_MOTOR_DRIER_Z_MOVE, SM_PUMP_DISP_LARGE_DISP}) {
        EXPECT_EQ(interlock()->checkStartOptions(m, false), LUM_OK) << m;
    }
}

// The plate start would be refused for the lowered dispense Z if the flag were not seen. Each
// thread is joined before the next step, so this shows that the flag is shared between threads,
// not how it behaves under simultaneous access.
TEST_F(MotorTest, ShakeFlagSetOnOneThreadIsSeenByTheInterlockOnAnother) {
    board().setAxisX(SM_MOTOR_DISP_Z_MOVE, 3000);
    std::thread plateThread([] { LumStepperMotorCtrl::instance()->setShakeFlag(true); });
    plateThread.join();
    LUM_RETVAL seen = LUM_ERROR;
    std::thread starter([&] { seen = interlock()->checkStartOptions(SM_MOTOR_ROT_MOVE, false); });
    starter.join();
    EXPECT_EQ(seen, LUM_OK);
    EXPECT_TRUE(LumStepperMotorCtrl::instance()->getShakeFlag());
}

TEST_F(MotorTest, GetMotorHandsOutEachMotorAndNothingBeyond) {
    LumStepperMotorCtrl* ctrl = LumStepperMotorCtrl::instance();
    for (unsigned id = 0; id < MAX_NO_STEPPER_MOTOR; ++id) {
        EXPECT_NE(ctrl->getMotor(STEPPER_MOTOR(id)), nullptr);
    }
    LogWatch log;
    EXPECT_EQ(ctrl->getMotor(MAX_NO_STEPPER_MOTOR), nullptr);
    EXPECT_NE(log.text().find("motorId < MAX_NO_STEPPER_MOTOR"), std::string::npos);
}

namespace {

// The machine as it may stand before the reference runs: heads down, the
// radial arm out, the plate anywhere, the pump somewhere, the lid open.
void scramble(MotorBoard& b) {
    // These are physical positions of the model, so the homing runs have to find the references by
    // themselves. The lid is left to the caller.
    b.setAxisX(SM_MOTOR_DISP_RAD_MOVE, 35000);
    for (unsigned m : {1u, 2u, 3u, 4u, 5u}) {
        b.setAxisX(m, 9000 + 1000 * m);
    }
    b.setAxisX(SM_MOTOR_ROT_MOVE, 614400 * 2 + 333333);
    b.setAxisX(SM_PUMP_DISP_LARGE_DISP, 120000);
}

} // namespace

// Success from this start shows the order inside calibrateAllMotors: the interlock also applies to
// homing runs, so the dispense heads must be up and the lid closed before the arm runs, and the Z
// heads up before the plate.
TEST_F(MotorTest, CalibrateAllMotorsHomesEveryAxisAndClosesTheLid) {
    for (bool lidOpen : {false, true}) {
        SCOPED_TRACE(lidOpen);
        board().resetModel();
        scramble(board());
        board().setLid(lidOpen ? 1.0 : 0.0);
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK);
        for (unsigned m = 0; m < MAX_NO_STEPPER_MOTOR; ++m) {
            const unsigned ref = m == 6 ? kPlateRef : m == 7 ? kPumpRef : kLinearRef;
            EXPECT_EQ(board().counter(m), ref) << m;
        }
        for (unsigned input : {0u, 3u, 6u, 7u, 8u, 9u, 10u, 11u}) {
            EXPECT_TRUE(board().inputActive(input)) << input;
        }
        // One door run in both rounds, so the lid is driven even if it is closed already.
        EXPECT_EQ(board().refSetUps(DC_PUMP_DOOR_MOVE).size(), 1u);
        // The record keeps this argument above the low eight bits: 10 * 256 = 2560 up to 2815
        // gives 10 after the shift.
        EXPECT_EQ(board().refSetUps(DC_PUMP_DOOR_MOVE).back() >> 8, 10); // second argument of the door run
    }
}

// The caller gets only the general LUM_ERROR; the code of the failing run stands in the log. Pump,
// arm, plate and lid come after the drier, so none of them may have been started.
TEST_F(MotorTest, CalibrateAllMotorsStopsAtTheFirstFailingRun) {
    scramble(board());
    board().faults(SM_MOTOR_DRIER_Z_MOVE).sensorStuckOn = true;
    LogWatch log;
    EXPECT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_ERROR);
    EXPECT_EQ(log.count("Failed to go to home for SM_MOTOR_DRIER_Z_MOVE Err = 22"), 1);
    for (unsigned m : {SM_PUMP_DISP_LARGE_DISP, SM_MOTOR_DISP_RAD_MOVE, SM_MOTOR_ROT_MOVE}) {
        EXPECT_EQ(board().movesStarted(m), 0) << m;
    }
    EXPECT_TRUE(board().refSetUps(DC_PUMP_DOOR_MOVE).empty());
}

TEST_F(MotorTest, CalibrateAllMotorsWithALidThatCannotCloseMovesNeitherArmNorPlate) {
    scramble(board());
    board().setLid(1.0);
    board().setLidStuck(true);
    LogWatch log;
    EXPECT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_ERROR);
    EXPECT_EQ(log.count("Failed to close  DC_PUMP_DOOR_MOVE Err = 1"), 1);
    EXPECT_EQ(board().movesStarted(SM_MOTOR_DISP_RAD_MOVE), 0);
    // The plate's interlock ignores the lid, so a plate that has not moved shows that the sequence
    // itself ended at the failed lid.
    EXPECT_EQ(board().movesStarted(SM_MOTOR_ROT_MOVE), 0);
    EXPECT_EQ(board().outputLevel(DC_PUMP_DOOR_MOVE), 32767); // drive stopped
}
