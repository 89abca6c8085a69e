/*
 * Checks a stepper motor object against a fake driver that records its calls, comparing results
 * and the exact order of the calls. Step requests first read the motor state, then write their
 * parameters and last the command. Setters check their range before they reach the driver, while
 * position limits and defaults stay in the object until a reset applies them. The driver binding
 * is shared by the motor objects, so the fixture takes it away again after each test. Time is
 * scaled, which keeps the waits for a moving motor short.
 */
#include "CStepperMotor.h"
#include "FakeDriver.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The root's view of a motor: create, number and bind it.
struct TestMotor : CStepperMotor {
    TestMotor(unsigned char id, CStepperMotorDriver* driver) {
        // The number comes back as the first argument of the logged calls, such as the 3 in
        // "SetSMSpeed(3,1200)".
        SetDeviceID(id);
        // Binding one motor binds the others too, since they share the interface pointer.
        SetStepperMotorDriver(driver);
    }
};

class StepperMotor : public ::testing::Test {
protected:
    void SetUp() override { plat::setTimeScaleForTest(50); } // gate sleeps are 1 ms of real time
    void TearDown() override {
        plat::setTimeScaleForTest(0);
        // A temporary motor is enough for this. Otherwise the pointer would outlive the bus, which
        // is destroyed with the fixture.
        TestMotor(0, nullptr); // unbind the shared interface
    }

    // Declared before the motor, which takes its address on construction.
    FakeDriver bus;
    TestMotor motor{3, &bus};
};

struct GateCase {
    const char* name;
    // The answers to successive state reads. The last one repeats: AbsStaysMoving lists a single 2
    // and is read six times.
    std::vector<unsigned char> states;
    std::function<MCU_RETVAL(CStepperMotor&)> request;
    MCU_RETVAL expected;
    int stateReads; // each read after the first follows a sleep of 50 ms
    // Calls that change something, in order; the state reads are counted apart from them. Empty
    // means the motor was not touched.
    Strings writes;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class StepperGate : public StepperMotor, public ::testing::WithParamInterface<GateCase> {};

TEST_P(StepperGate, ReadsTheStateBeforeAStep) {
    const GateCase& c = GetParam();
    bus.motors[3].states.assign(c.states.begin(), c.states.end());
    std::uint64_t before = plat::nowMs();
    EXPECT_EQ(c.request(motor), c.expected);
    // A lower bound only, since the clock also runs between the sleeps. Six reads mean five
    // sleeps, so at least 250 ms of scaled time.
    EXPECT_GE(plat::nowMs() - before, 50u * static_cast<unsigned>(c.stateReads - 1)) << "sleeps of the gate";
    EXPECT_EQ(bus.count("GetSMState"), c.stateReads);
    EXPECT_EQ(bus.writes(), c.writes);
}

auto rel = [](CStepperMotor& m) { return m.stepRel(100, 1, 1200, 30); };
auto abs_ = [](CStepperMotor& m) { return m.stepAbs(5000, 800, 20); };
// The third argument, 10, does not appear among the expected writes: ContIdle lists direction,
// speed and command only.
auto cont = [](CStepperMotor& m) { return m.stepCont(0, 700, 10); };
auto shake = [](CStepperMotor& m) { return m.shake(40, 1, 900, 15); };
// The command comes last, after the parameters it is to run with.
const Strings relWrites = {"SetSMNumberOfSteps(3,100)", "SetSMDirection(3,1)", "SetSMSpeed(3,1200)",
                           "SetSMRamp(3,30)", "SetSMCommand(3,4)"};

// States 0, 1 and 3 let a request through, 2 means moving, and 4 and 5 are refused at once.
// stepRel and stepAbs read a moving motor again up to five times, so a constant 2 gives six reads
// and then MCU_SM_MOTOR_ACTIVE; a 1 on the sixth read still succeeds. stepCont and shake do not
// wait and give up after one read.
INSTANTIATE_TEST_SUITE_P(
    States, StepperGate,
    ::testing::Values(
        GateCase{"RelIdle", {0}, rel, MCU_OK, 1, relWrites},
        GateCase{"RelStateOne", {1}, rel, MCU_OK, 1, relWrites},
        GateCase{"RelStateThree", {3}, rel, MCU_OK, 1, relWrites},
        GateCase{"RelWaitsUntilStopped", {2, 2, 0}, rel, MCU_OK, 3, relWrites},
        GateCase{"RelStopsBeforeTheThirdReread", {2, 2, 2, 0}, rel, MCU_OK, 4, relWrites},
        GateCase{"RelStopsAfterFiveRetries", {2, 2, 2, 2, 2, 2}, rel, MCU_SM_MOTOR_ACTIVE, 6, {}},
        GateCase{"RelLastRetrySucceeds", {2, 2, 2, 2, 2, 1}, rel, MCU_OK, 6, relWrites},
        GateCase{"RelStateFiveRefused", {5}, rel, MCU_SM_STATE_ERROR, 1, {}},
        GateCase{"RelMovingThenBadState", {2, 4}, rel, MCU_SM_STATE_ERROR, 2, {}},
        GateCase{"AbsWaitsUntilStopped",
                 {2, 0},
                 abs_,
                 MCU_OK,
                 2,
                 {"SetSMNumberOfSteps(3,5000)", "SetSMSpeed(3,800)", "SetSMRamp(3,20)", "SetSMCommand(3,5)"}},
        GateCase{"AbsStaysMoving", {2}, abs_, MCU_SM_MOTOR_ACTIVE, 6, {}},
        GateCase{"ContMovingAtOnce", {2, 0}, cont, MCU_SM_MOTOR_ACTIVE, 1, {}},
        GateCase{"ContIdle",
                 {0},
                 cont,
                 MCU_OK,
                 1,
                 {"SetSMDirection(3,0)", "SetSMSpeed(3,700)", "SetSMCommand(3,6)"}},
        GateCase{"ShakeMovingAtOnce", {2, 0}, shake, MCU_SM_MOTOR_ACTIVE, 1, {}},
        GateCase{"ShakeIdle",
                 {3},
                 shake,
                 MCU_OK,
                 1,
                 {"SetSMNumberOfSteps(3,40)", "SetSMDirection(3,1)", "SetSMSpeed(3,900)", "SetSMRamp(3,15)",
                  "SetSMCommand(3,7)"}},
        GateCase{"ShakeStateFiveRefused", {5}, shake, MCU_SM_STATE_ERROR, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepperMotor, FailedStateReadEndsTheRequest) {
    // The driver's code is passed on unchanged, and nothing is written to a motor whose state is
    // unknown. smoothStop reads the state too and ends the same way.
    bus.failures["GetSMState"] = MCU_LB_CRC;
    EXPECT_EQ(motor.stepRel(1, 0, 10, 1), MCU_LB_CRC);
    EXPECT_EQ(motor.shake(1, 0, 10, 1), MCU_LB_CRC);
    EXPECT_EQ(motor.smoothStop(), MCU_LB_CRC);
    EXPECT_TRUE(bus.writes().empty());
}

TEST_F(StepperMotor, StepWritesStopAtTheFirstRefusedParameter) {
    EXPECT_EQ(motor.stepRel(100, 1, 0, 30), MCU_SM_SPEED_RANGE);
    // The parameters are checked one by one as they are written, so steps and direction have
    // already reached the driver when speed 0 is refused. They are not taken back.
    EXPECT_EQ(bus.writes(), (Strings{"SetSMNumberOfSteps(3,100)", "SetSMDirection(3,1)"}));
    bus.log.clear();
    // The number of steps is the first write of stepAbs, so refusing it leaves the bus untouched.
    // 16777216 is one above the limit.
    EXPECT_EQ(motor.stepAbs(16777216, 800, 20), MCU_SM_NUMBER_OF_STEPS_RANGE);
    EXPECT_TRUE(bus.writes().empty());
    bus.log.clear();
    EXPECT_EQ(motor.stepRel(100, 1, 10, 0), MCU_SM_ACCELERATION_RANGE);
    // A refused ramp comes after other writes but before the command, so the motor does not start.
    EXPECT_EQ(bus.count("SetSMCommand"), 0);
}

TEST_F(StepperMotor, BusyDriverRefusalIsTheResult) {
    // Only the last write fails here, so the parameters have gone through and the code of the
    // command becomes the result.
    bus.failures["SetSMCommand"] = MCU_LB_MOTOR_BUSY;
    EXPECT_EQ(motor.stepRel(100, 1, 1200, 30), MCU_LB_MOTOR_BUSY);
}

// One row per range-checked setter: the largest (or smallest) accepted value
// and the first refused one.
struct RangeCase {
    const char* name;
    // Takes 32 bits for all setters; the macros below narrow the value to the type of the setter.
    std::function<MCU_RETVAL(CStepperMotor&, std::uint32_t)> set;
    std::uint32_t accepted;
    std::uint32_t refused;
    MCU_RETVAL code;
    const char* driverCall; // nullptr: kept in the object
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class StepperRange : public StepperMotor, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(StepperRange, BoundaryAcceptedAndBeyondRefusedWithoutWrite) {
    const RangeCase& c = GetParam();
    // The drive current has no fixed limit but one kept per motor. It is set here for the row with
    // 1500 and 1501, and the empty log below shows that it is not sent.
    motor.setMaxDriveCurrent(1500);
    // The refused value goes first, while the log is still empty, so that any driver call it made
    // would be seen.
    EXPECT_EQ(c.set(motor, c.refused), c.code);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(c.set(motor, c.accepted), MCU_OK);
    if (c.driverCall != nullptr) {
        // Comparing the whole log shows that there was exactly one call and that it carried the
        // value unchanged.
        EXPECT_EQ(bus.log, (Strings{std::string(c.driverCall) + "(3," + std::to_string(c.accepted) + ")"}));
    } else {
        EXPECT_TRUE(bus.log.empty());
    }
}

// The casts lose nothing, because the values in the table fit the narrower types: 50001, for
// example, is below 65536.
#define U8(f) [](CStepperMotor& m, std::uint32_t v) { return m.f(static_cast<unsigned char>(v)); }
#define U16(f) [](CStepperMotor& m, std::uint32_t v) { return m.f(static_cast<unsigned short>(v)); }
#define U32(f) [](CStepperMotor& m, std::uint32_t v) { return m.f(v); }

// Speed has two rows because both ends are checked, 1 and 65535. The ramp has only its lower end
// here, since 65535 is the most its type can hold. The rows with nullptr are limits the object
// keeps without telling the driver.
INSTANTIATE_TEST_SUITE_P(
    Setters, StepperRange,
    ::testing::Values(
        RangeCase{"Command", U8(setCommand), 7, 8, MCU_SM_COMMAND_RANGE, "SetSMCommand"},
        RangeCase{"Direction", U8(setDirection), 1, 2, MCU_SM_DIRECTION_RANGE, "SetSMDirection"},
        RangeCase{"Steps", U32(setNumberOfSteps), 16777215, 16777216, MCU_SM_NUMBER_OF_STEPS_RANGE,
                  "SetSMNumberOfSteps"},
        RangeCase{"SpeedHigh", U32(setSpeed), 65535, 65536, MCU_SM_SPEED_RANGE, "SetSMSpeed"},
        RangeCase{"SpeedLow", U32(setSpeed), 1, 0, MCU_SM_SPEED_RANGE, "SetSMSpeed"},
        RangeCase{"Ramp", U16(setAcceleration), 1, 0, MCU_SM_ACCELERATION_RANGE, "SetSMRamp"},
        RangeCase{"HoldCurrent", U16(setHoldCurrent), 50000, 50001, MCU_SM_HOLD_CURRENT_RANGE,
                  "SetSMHoldCurrent"},
        RangeCase{"DriveCurrent", U16(setDriveCurrent), 1500, 1501, MCU_SM_DRIVE_CURRENT_RANGE,
                  "SetSMDriveCurrent"},
        RangeCase{"AccCurrent", U16(setAccelerationCurrent), 50000, 50001, MCU_SM_ACC_CURRENT_RANGE,
                  "SetSMAccelerationCurrent"},
        RangeCase{"DecCurrent", U16(setDecelerationCurrent), 50000, 50001, MCU_SM_DEC_CURRENT_RANGE,
                  "SetSMDecelerationCurrent"},
        RangeCase{"RefPosition", U32(setReferencePosition), 16777215, 16777216, MCU_SM_REF_POSITION_RANGE,
                  "SetSMReferencePosition"},
        RangeCase{"State", U8(setState), 3, 4, MCU_SM_STATE_RANGE, "SetSMState"},
        RangeCase{"Position", U32(setPosition), 16777215, 16777216, MCU_SM_POSITION_RANGE, "SetSMPosition"},
        RangeCase{"MaxPosition", U32(setMaxPosition), 16777215, 16777216, MCU_SM_MAX_POSITION_RANGE, nullptr},
        RangeCase{"MinPosition", U32(setMinPosition), 16777215, 16777216, MCU_SM_MIN_POSITION_RANGE,
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepperMotor, LimitsStayInTheObject) {
    ASSERT_EQ(motor.setMaxPosition(12000), MCU_OK);
    ASSERT_EQ(motor.setMinPosition(10), MCU_OK);
    std::uint32_t max = 0, min = 0;
    EXPECT_EQ(motor.getMaxPosition(max), MCU_OK);
    EXPECT_EQ(motor.getMinPosition(min), MCU_OK);
    EXPECT_EQ(max, 12000u);
    EXPECT_EQ(min, 10u);
    // Neither setting nor reading the limits causes bus traffic.
    EXPECT_TRUE(bus.log.empty());
}

TEST_F(StepperMotor, ResetWritesTheDefaultsInOrder) {
    motor.setDefaultDirection(1);
    motor.setDefaultRefSetup(29);
    motor.setDefaultSpeed(1000);
    motor.setDefaultAcceleration(40);
    motor.setDefaultHoldCurrent(200);
    motor.setDefaultDriveCurrent(800);
    // Equal to the default drive current, which is still accepted. The acceleration current of 900
    // below passes as well, because this limit applies to the drive current alone.
    motor.setMaxDriveCurrent(800);
    motor.setDefaultAccelerationCurrent(900);
    motor.setDefaultDecelerationCurrent(700);
    motor.setDefaultReferencePosition(300);
    motor.setDefaultMaxPosition(14000);
    motor.setDefaultMinPosition(5);
    ASSERT_EQ(motor.reset(), MCU_OK);
    // The log begins with the reset itself, so storing defaults makes no driver call. The number
    // of steps is set to 0 without a default of its own.
    EXPECT_EQ(bus.log, (Strings{"SetSMCommand(3,0)", "SetSMDirection(3,1)", "SetSMRefSetup(3,29)",
                                "SetSMNumberOfSteps(3,0)", "SetSMSpeed(3,1000)", "SetSMHoldCurrent(3,200)",
                                "SetSMDriveCurrent(3,800)", "SetSMAccelerationCurrent(3,900)",
                                "SetSMDecelerationCurrent(3,700)", "SetSMReferencePosition(3,300)"}));
    // The two position limits are missing from the log, but the reset has copied their defaults
    // into the limits in use.
    std::uint32_t max = 0, min = 0;
    motor.getMaxPosition(max);
    motor.getMinPosition(min);
    EXPECT_EQ(max, 14000u);
    EXPECT_EQ(min, 5u);
}

TEST_F(StepperMotor, ResetStopsAtTheFirstFailure) {
    motor.setDefaultSpeed(0); // never configured
    EXPECT_EQ(motor.reset(), MCU_SM_SPEED_RANGE);
    // The four writes before the speed have been made and stay in effect; nothing after the
    // refused value is sent.
    EXPECT_EQ(bus.log, (Strings{"SetSMCommand(3,0)", "SetSMDirection(3,0)", "SetSMRefSetup(3,0)",
                                "SetSMNumberOfSteps(3,0)"}));
    bus.log.clear();
    motor.setDefaultSpeed(10);
    motor.setDefaultDriveCurrent(801);
    // The default of 801 is stored without complaint and refused only when the reset applies it,
    // right after the hold current.
    motor.setMaxDriveCurrent(800);
    EXPECT_EQ(motor.reset(), MCU_SM_DRIVE_CURRENT_RANGE);
    EXPECT_EQ(bus.log.back(), "SetSMHoldCurrent(3,0)");
    bus.log.clear();
    bus.failures["SetSMCommand"] = MCU_LB_RECEIVE;
    EXPECT_EQ(motor.reset(), MCU_LB_RECEIVE);
    // The fake logs a call even when it fails, so the refused command is listed, and nothing
    // follows it.
    EXPECT_EQ(bus.log, (Strings{"SetSMCommand(3,0)"}));
}

TEST_F(StepperMotor, SmoothStopDependsOnTheState) {
    struct {
        unsigned char state;
        // A motor in state 0 gets command 1 and a moving one gets command 3. In the other states
        // nothing is sent and the result is still MCU_OK, even for 7, whereas step requests refuse
        // states such as 4 and 5.
        Strings writes;
    } cases[] = {{0, {"SetSMCommand(3,1)"}}, {1, {}}, {2, {"SetSMCommand(3,3)"}}, {3, {}}, {7, {}}};
    for (const auto& c : cases) {
        bus.log.clear();
        // A single entry is enough, since the fake repeats it.
        bus.motors[3].states.assign(1, c.state);
        EXPECT_EQ(motor.smoothStop(), MCU_OK) << int(c.state);
        EXPECT_EQ(bus.writes(), c.writes) << int(c.state);
    }
}

TEST_F(StepperMotor, PlainCommandsAndWait) {
    EXPECT_EQ(motor.Idle(), MCU_OK);
    EXPECT_EQ(motor.Hold(), MCU_OK);
    EXPECT_EQ(motor.stop(), MCU_OK);
    // The timeout is the driver's; wait hands over the time and returns the result unchanged.
    bus.failures["SMWait"] = MCU_LB_WAIT_TIMEOUT;
    EXPECT_EQ(motor.wait(1500), MCU_LB_WAIT_TIMEOUT);
    // Idle and stop send the same command, 1.
    EXPECT_EQ(bus.log,
              (Strings{"SetSMCommand(3,1)", "SetSMCommand(3,2)", "SetSMCommand(3,1)", "SMWait(3,1500)"}));
}

TEST_F(StepperMotor, GettersPassTheDriversValueAndResult) {
    bus.motors[3].position = 4321;
    std::uint32_t position = 0;
    EXPECT_EQ(motor.getPosition(position), MCU_OK);
    EXPECT_EQ(position, 4321u);
    bus.failures["GetSMPosition"] = MCU_LB_CRC;
    // Set to a known value, to show that a failed read does not change the caller's variable.
    position = 7;
    EXPECT_EQ(motor.getPosition(position), MCU_LB_CRC);
    EXPECT_EQ(position, 7u);
    // Number 8 is one past the motors of the bus. The motor object accepts it, and the refusal
    // comes from the driver.
    TestMotor far(8, &bus);
    unsigned char command = 0;
    EXPECT_EQ(far.getCommand(command), MCU_LB_DEVICE_RANGE);
}

TEST_F(StepperMotor, EveryOperationWithoutDriverSaysSo) {
    // Since the binding is shared, this also unbinds the motor of the fixture.
    TestMotor unbound(0, nullptr);
    unsigned char c = 0;
    std::uint32_t l = 0;
    unsigned short s = 0;
    // The driver is checked before the range: setCommand(9) and setSpeed(0) would otherwise give
    // range codes. The position limits need a driver as well, although they are kept in the
    // object.
    std::vector<std::function<MCU_RETVAL()>> ops = {
        [&] { return unbound.getCommand(c); },
        [&] { return unbound.setCommand(9); },
        [&] { return unbound.getDirection(c); },
        [&] { return unbound.setDirection(0); },
        [&] { return unbound.getNumberOfSteps(l); },
        [&] { return unbound.setNumberOfSteps(0); },
        [&] { return unbound.getSpeed(l); },
        [&] { return unbound.setSpeed(0); },
        [&] { return unbound.getAcceleration(s); },
        [&] { return unbound.setAcceleration(1); },
        [&] { return unbound.getHoldCurrent(s); },
        [&] { return unbound.setHoldCurrent(1); },
        [&] { return unbound.getDriveCurrent(s); },
        [&] { return unbound.setDriveCurrent(1); },
        [&] { return unbound.getAccelerationCurrent(s); },
        [&] { return unbound.setAccelerationCurrent(1); },
        [&] { return unbound.getDecelerationCurrent(s); },
        [&] { return unbound.setDecelerationCurrent(1); },
        [&] { return unbound.getReferencePosition(l); },
        [&] { return unbound.setReferencePosition(1); },
        [&] { return unbound.setRefSetup(1); },
        [&] { return unbound.setMaxSetup(1); },
        [&] { return unbound.setMinSetup(1); },
        [&] { return unbound.getState(c); },
        [&] { return unbound.setState(1); },
        [&] { return unbound.getPosition(l); },
        [&] { return unbound.setPosition(1); },
        [&] { return unbound.getMaxPosition(l); },
        [&] { return unbound.setMaxPosition(1); },
        [&] { return unbound.getMinPosition(l); },
        [&] { return unbound.setMinPosition(1); },
        [&] { return unbound.Idle(); },
        [&] { return unbound.Hold(); },
        [&] { return unbound.stop(); },
        [&] { return unbound.smoothStop(); },
        [&] { return unbound.reset(); },
        [&] { return unbound.stepRel(1, 0, 1, 1); },
        [&] { return unbound.stepAbs(1, 1, 1); },
        [&] { return unbound.stepCont(0, 1, 1); },
        [&] { return unbound.shake(1, 0, 1, 1); },
        [&] { return unbound.wait(10); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // The operations have no names, so the index in the message is what identifies a failing
        // one.
        EXPECT_EQ(ops[i](), MCU_SM_NO_DRIVER) << "operation " << i;
    }
    EXPECT_TRUE(bus.log.empty());
}

} // namespace
