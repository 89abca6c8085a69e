// Stepper motors over the motor board: homing of each kind of axis, limits,
// the encoder check, re-synchronisation, failed waits.
#include "motor_stack.h"

#include "LumStepperMotorCtrl.h"
#include "LumStepperMotorImpl.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace lumtest;

namespace {

LumStepperMotor* motor(STEPPER_MOTOR id) {
    return LumStepperMotorCtrl::instance()->getMotor(id);
}

// The counter value a finished homing run leaves on this motor; the encoder of an axis that has
// one is set to the same value.
unsigned referenceOf(unsigned id) {
    return id == SM_MOTOR_ROT_MOVE ? kPlateRef : id == SM_PUMP_DISP_LARGE_DISP ? kPumpRef : kLinearRef;
}

// startX is where the model's axis stands, not a counter value. A -1 in homeInput or encoder turns
// off the checks that belong to it.
struct HomingCase {
    const char* name;
    STEPPER_MOTOR motor;
    std::int64_t startX; // physical start
    int homeInput;       // -1: none (pump)
    int encoder;         // -1: none
};

[[maybe_unused]] void PrintTo(const HomingCase& c, std::ostream* os) {
    *os << c.name;
}

class Homing : public MotorTest, public ::testing::WithParamInterface<HomingCase> {};

} // namespace

TEST_P(Homing, EndsAtTheReferencePositionWithTheSensorActive) {
    const HomingCase& c = GetParam();
    board().setAxisX(c.motor, c.startX);
    if (c.encoder >= 0) {
        // A start value that homing has to overwrite with the reference; without it the encoder
        // check below could pass on a value left from before.
        board().SetQECounter(static_cast<unsigned char>(c.encoder), 12345);
    }
    ASSERT_EQ(motor(c.motor)->gotoHome(200, c.motor == SM_MOTOR_ROT_MOVE ? 1000 : 2000), LUM_OK);

    unsigned int position = 0;
    ASSERT_EQ(motor(c.motor)->getPosition(position), LUM_OK);
    EXPECT_EQ(position, referenceOf(c.motor));
    EXPECT_EQ(motor(c.motor)->getReferencePosition(), referenceOf(c.motor));
    if (c.homeInput >= 0) {
        EXPECT_TRUE(board().inputActive(unsigned(c.homeInput)));
    }
    if (c.encoder >= 0) {
        EXPECT_EQ(board().encoderCounter(unsigned(c.encoder)), referenceOf(c.motor));
    }
    const MotorBoard::Axis axis = board().axis(c.motor);
    switch (axis.kind) {
    case MotorBoard::Kind::Linear:
        // Behind the switching edge by the home offset, before the mechanical stop.
        EXPECT_EQ(axis.x, -std::int64_t(kLinearHomeOffset));
        EXPECT_EQ(board().refSetups(c.motor).back(), 19);
        break;
    case MotorBoard::Kind::Rotary:
        // The plate may end after several turns, so only its place within one turn counts. C++
        // keeps the sign of the dividend in %, hence the added turn: with 614400 steps per turn, x
        // = -100 gives -100, then 614300, and still 614300 after the second %.
        EXPECT_EQ(((axis.x % axis.turn) + axis.turn) % axis.turn, std::int64_t(kPlateHomeOffset));
        EXPECT_EQ(board().refSetups(c.motor).back(), 17);
        break;
    case MotorBoard::Kind::Pump:
        EXPECT_EQ(axis.x, 0); // piston against its end stop
        EXPECT_TRUE(board().refSetups(c.motor).empty());
        break;
    }
}

// Positive starts of the linear axes lie off the sensor. The negative ones lie behind the
// switching edge, so the sensor is active before the run and homing has to leave it first; the
// plate does the same from 100 steps into its fourth turn. The pump starts at 90000, well within
// the 140800 steps its run goes back.
INSTANTIATE_TEST_SUITE_P(
    Axes, Homing,
    ::testing::Values(HomingCase{"DispenseZ", SM_MOTOR_DISP_Z_MOVE, 12000, 3, -1},
                      HomingCase{"DispenseZStartedAtHome", SM_MOTOR_DISP_Z_MOVE, -300, 3, -1},
                      HomingCase{"DrierZOnTheEndStop", SM_MOTOR_DRIER_Z_MOVE, -6000, 9, -1},
                      HomingCase{"RadialArm", SM_MOTOR_DISP_RAD_MOVE, 30000, 0, 0},
                      HomingCase{"RadialArmStartedAtHome", SM_MOTOR_DISP_RAD_MOVE, -2000, 0, 0},
                      HomingCase{"Plate", SM_MOTOR_ROT_MOVE, 300000, 10, 1},
                      HomingCase{"PlateStartedAtHome", SM_MOTOR_ROT_MOVE, 614400 * 3 + 100, 10, 1},
                      HomingCase{"Pump", SM_PUMP_DISP_LARGE_DISP, 90000, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A move as "rel +20000 200/2000" (towards higher counts), "rel -140800 ..."
// or "abs 100000 50/500".
std::vector<std::string> describe(const std::vector<MotorBoard::MoveRecord>& moves) {
    std::vector<std::string> out;
    for (const auto& m : moves) {
        // A command other than 4 or 5 comes out as "cmd" with its number, so an unexpected one
        // shows up in the comparison instead of passing for a known move. Command 4 with direction
        // 0 and 20000 steps reads "rel -20000".
        std::string text =
            m.command == 5   ? "abs " + std::to_string(m.steps)
            : m.command == 4 ? std::string("rel ") + (m.direction != 0 ? "+" : "-") + std::to_string(m.steps)
                             : "cmd" + std::to_string(m.command);
        out.push_back(text + " " + std::to_string(m.speed) + "/" + std::to_string(m.ramp));
    }
    return out;
}

// Must agree with the configured value, as the tables compare the time-outs of the waits exactly;
// the slow final approach of the linear axes waits 5000 instead.
constexpr unsigned kHomeTimeout = 20000; // STEP_HOME_TIMEOUT of the test configuration

// What one gotoHome call should leave in the board's records. The three vectors are compared as a
// whole, so an extra, missing or swapped entry fails as much as a wrong value.
struct SequenceCase {
    const char* name;
    STEPPER_MOTOR motor;
    std::int64_t startX;
    bool sensorStuckOn;
    LUM_RETVAL result;
    std::vector<std::string> moves;
    std::vector<std::uint32_t> timeouts;
    std::vector<unsigned char> setups;
};

[[maybe_unused]] void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class HomingSequence : public MotorTest, public ::testing::WithParamInterface<SequenceCase> {};

// As long as the way from the reference to the upper limit, so the search can reach the sensor
// from a start far out. The text has the form that describe() produces.
const std::string kLinearSearch = "rel -" + std::to_string(kLinearMax - kLinearRef) + " 200/2000";
const std::string kFinalApproach = "abs " + std::to_string(kLinearRef) + " 50/500";

} // namespace

TEST_P(HomingSequence, MovesSetUpsAndTimeOutsInTheirOrder) {
    const SequenceCase& c = GetParam();
    board().setAxisX(c.motor, c.startX);
    board().faults(c.motor).sensorStuckOn = c.sensorStuckOn;
    const unsigned short ramp = c.motor == SM_MOTOR_ROT_MOVE ? 1000 : 2000;
    EXPECT_EQ(motor(c.motor)->gotoHome(200, ramp), c.result);
    EXPECT_EQ(describe(board().moves(c.motor)), c.moves);
    EXPECT_EQ(board().waitTimeouts(c.motor), c.timeouts);
    EXPECT_EQ(board().refSetups(c.motor), c.setups);
}

// A linear axis first moves out, even with the sensor inactive, then searches back and approaches
// the reference slowly. If the sensor is still active after 20000 steps, a further 15000 follow,
// and then the run gives up. The plate searches for up to 9000000 steps, more than 14 turns, and
// goes on by the home offset; from inside the sensor it first leaves by 90000. The pump has a
// single move of 140800: from 90000, the last 50800 steps are spent at the end stop.
INSTANTIATE_TEST_SUITE_P(
    Axes, HomingSequence,
    ::testing::Values(SequenceCase{"LinearZ",
                                   SM_MOTOR_WS1_Z_MOVE,
                                   12000,
                                   false,
                                   LUM_OK,
                                   {"rel +20000 200/2000", kLinearSearch, kFinalApproach},
                                   {kHomeTimeout, kHomeTimeout, 5000},
                                   {17, 29, 81, 29, 19}},
                      SequenceCase{"RadialArmFreesFurther",
                                   SM_MOTOR_DISP_RAD_MOVE,
                                   30000,
                                   false,
                                   LUM_OK,
                                   {"rel +40000 200/2000", kLinearSearch, kFinalApproach},
                                   {kHomeTimeout, kHomeTimeout, 5000},
                                   {17, 29, 81, 29, 19}},
                      SequenceCase{"SensorStillActiveAfterTheStepOut",
                                   SM_MOTOR_WS2_Z_MOVE,
                                   12000,
                                   true,
                                   LUM_ERR_HOME_SENSOR_ACTIVE,
                                   {"rel +20000 200/2000", "rel +15000 200/2000"},
                                   {kHomeTimeout, kHomeTimeout},
                                   {17, 93}},
                      SequenceCase{
                          "Plate",
                          SM_MOTOR_ROT_MOVE,
                          300000,
                          false,
                          LUM_OK,
                          {"rel +9000000 200/1000", "rel +" + std::to_string(kPlateHomeOffset) + " 200/1000"},
                          {kHomeTimeout, kHomeTimeout},
                          {29, 17}},
                      SequenceCase{"PlateStartedAtHome",
                                   SM_MOTOR_ROT_MOVE,
                                   614400 + 100,
                                   false,
                                   LUM_OK,
                                   {"rel +90000 200/1000", "rel +9000000 200/1000",
                                    "rel +" + std::to_string(kPlateHomeOffset) + " 200/1000"},
                                   {kHomeTimeout, kHomeTimeout, kHomeTimeout},
                                   {29, 17}},
                      SequenceCase{"Pump",
                                   SM_PUMP_DISP_LARGE_DISP,
                                   90000,
                                   false,
                                   LUM_OK,
                                   {"rel -140800 200/2000"},
                                   {kHomeTimeout},
                                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorTest, HomingWithASensorThatNeverSwitchesReportsTheHomeSensor) {
    for (STEPPER_MOTOR id : {SM_MOTOR_WS1_Z_MOVE, SM_MOTOR_DISP_RAD_MOVE, SM_MOTOR_ROT_MOVE}) {
        SCOPED_TRACE(int(id));
        // gtest runs the set-up once per test, so it is called again here for each motor.
        SetUp();
        board().faults(id).sensorStuckOff = true;
        EXPECT_EQ(motor(id)->gotoHome(200, 1000), LUM_ERR_HOME_SENSOR);
    }
}

// With the sensor already active there is no switching edge left to find, so homing must give up
// after its two moves out rather than start the search.
TEST_F(MotorTest, HomingWithASensorStuckActiveEndsBeforeTheSearch) {
    board().faults(SM_MOTOR_WS2_Z_MOVE).sensorStuckOn = true;
    LogWatch log;
    EXPECT_EQ(motor(SM_MOTOR_WS2_Z_MOVE)->gotoHome(200, 2000), LUM_ERR_HOME_SENSOR_ACTIVE);
    EXPECT_EQ(log.count("The Home sensor is still Active after StepOutFromHome in StepHome. ID=8"), 1);
    // Free move and step-out only; set-up 29 (search) never written.
    EXPECT_EQ(board().movesStarted(SM_MOTOR_WS2_Z_MOVE), 2);
    const auto setups = board().refSetups(SM_MOTOR_WS2_Z_MOVE);
    EXPECT_EQ(std::count(setups.begin(), setups.end(), 29), 0);
}

TEST_F(MotorTest, ReferenceRunOfAMotorWithoutHomeSensorIsRefused) {
    auto* owner = dynamic_cast<CbifStepperMotor*>(LumStepperMotorCtrl::instance());
    ASSERT_NE(owner, nullptr);
    // Built directly for the same board motor, because the controller's own dispense Z object does
    // have a home sensor.
    LumStepperMotorImpl blind(owner, SM_MOTOR_DISP_Z_MOVE, QE_UNDEFINED, false, DI_UNDEFINED, false);
    ASSERT_EQ(blind.initialise(), LUM_OK);
    EXPECT_EQ(blind.gotoHome(200, 2000), LUM_ERR_NO_HOME_SENSOR);
    // The refusal comes before the first move; without a sensor the search would have no end point
    // to detect.
    EXPECT_EQ(board().movesStarted(SM_MOTOR_DISP_Z_MOVE), 0);
}

struct LimitCase {
    unsigned speed, ramp;
    LUM_RETVAL expected;
};

// Each refused case leaves the range by one step in a single value, with the other one valid, so a
// mix-up of speed and ramp or an exclusive comparison would show.
TEST_F(MotorTest, SpeedAndRampLimitsAreInclusiveAndCheckedBeforeTheInterlock) {
    const LimitCase cases[] = {
        {kMinSpeed, kMinRamp, LUM_OK},          {kMaxSpeed, kMaxRamp, LUM_OK},
        {kMinSpeed - 1, kMinRamp, LUM_ERR_MCU}, {kMaxSpeed + 1, kMaxRamp, LUM_ERR_MCU},
        {kMinSpeed, kMinRamp - 1, LUM_ERR_MCU}, {kMaxSpeed, kMaxRamp + 1, LUM_ERR_MCU},
    };
    // The radial arm's interlock would refuse (lid open): a limit refusal comes first.
    board().setLid(1.0);
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << "/" << c.ramp);
        LogWatch log;
        const int moves = board().movesStarted(SM_MOTOR_DISP_Z_MOVE);
        EXPECT_EQ(motor(SM_MOTOR_DISP_Z_MOVE)->moveRel(100, c.speed, c.ramp, 1), c.expected);
        EXPECT_EQ(board().movesStarted(SM_MOTOR_DISP_Z_MOVE), moves + (c.expected == LUM_OK ? 1 : 0));
        if (c.expected != LUM_OK) {
            // With the lid open the arm would answer LUM_ERR_DOOR_NOT_CLOSED if the interlock were
            // asked first. Only the refused cases are tried on it, since valid limits would run
            // into the interlock.
            EXPECT_EQ(motor(SM_MOTOR_DISP_RAD_MOVE)->moveRel(100, c.speed, c.ramp, 1), c.expected);
            EXPECT_EQ(
                motor(SM_MOTOR_DISP_RAD_MOVE)
                    ->gotoHome(static_cast<unsigned short>(c.speed), static_cast<unsigned short>(c.ramp)),
                c.expected);
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST_F(MotorTest, TargetsOutsideThePositionLimitsAreRefusedWithoutMoving) {
    LumStepperMotor* z = motor(SM_MOTOR_DISP_Z_MOVE); // at kLinearRef
    // Lambdas without captures convert to plain function pointers, so each row can hold a
    // different call. The rows sit on both sides of the borders: from the reference 9999 steps
    // back are accepted and 10000 refused; upwards kLinearMax is accepted and kLinearMax + 1
    // refused.
    struct {
        const char* what;
        LUM_RETVAL (*call)(LumStepperMotor*);
        LUM_RETVAL expected;
    } cases[] = {
        {"back to ref - 9999", [](LumStepperMotor* m) { return m->moveRel(9999, 200, 2000, 0); }, LUM_OK},
        {"back below ref - 9999", [](LumStepperMotor* m) { return m->moveRel(10000, 200, 2000, 0); },
         LUM_ERR_MCU},
        {"forward above max",
         [](LumStepperMotor* m) { return m->moveRel(kLinearMax - kLinearRef + 1, 200, 2000, 1); },
         LUM_ERR_MCU},
        {"absolute above max", [](LumStepperMotor* m) { return m->moveAbs(kLinearMax + 1, 200, 2000); },
         LUM_ERR_MCU},
        {"absolute below min", [](LumStepperMotor* m) { return m->moveAbs(kLinearMin - 1, 200, 2000); },
         LUM_ERR_MCU},
        {"absolute at max", [](LumStepperMotor* m) { return m->moveAbs(kLinearMax, 200, 2000); }, LUM_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the axis back before each row, because the relative targets are worked out from
        // the reference; after the accepted first row it would otherwise stand 9999 steps lower.
        placeAtHome(SM_MOTOR_DISP_Z_MOVE);
        const int moves = board().movesStarted(SM_MOTOR_DISP_Z_MOVE);
        EXPECT_EQ(c.call(z), c.expected);
        EXPECT_EQ(board().movesStarted(SM_MOTOR_DISP_Z_MOVE), moves + (c.expected == LUM_OK ? 1 : 0));
    }
}

// Both calls break two rules at once, and the interlock's code has to win. Together with the limit
// test this fixes the order: speed and ramp, then interlock, then position range.
TEST_F(MotorTest, InterlockIsAskedBeforeThePositionRange) {
    placeAtHome(SM_MOTOR_DISP_RAD_MOVE);
    board().setLid(1.0); // the arm's interlock refuses
    LogWatch log;
    LumStepperMotor* arm = motor(SM_MOTOR_DISP_RAD_MOVE);
    EXPECT_EQ(arm->moveRel(kLinearMax, 200, 2000, 1), LUM_ERR_DOOR_NOT_CLOSED);
    EXPECT_EQ(arm->moveAbs(kLinearMax + 1, 200, 2000), LUM_ERR_DOOR_NOT_CLOSED);
    EXPECT_EQ(log.count("Failed in checkStartOptions. ID = 0"), 2);
    EXPECT_EQ(board().movesStarted(SM_MOTOR_DISP_RAD_MOVE), 0);
}

TEST_F(MotorTest, MovesReachTheirTargets) {
    LumStepperMotor* z = motor(SM_MOTOR_WS1_Z_MOVE);
    ASSERT_EQ(z->moveAbs(kLinearRef + 8000, 200, 2000), LUM_OK);
    unsigned int position = 0;
    ASSERT_EQ(z->getPosition(position), LUM_OK);
    EXPECT_EQ(position, kLinearRef + 8000);
    ASSERT_EQ(z->moveRel(3000, 200, 2000, 0), LUM_OK);
    ASSERT_EQ(z->getPosition(position), LUM_OK);
    EXPECT_EQ(position, kLinearRef + 5000);
    // Counter and model differ by a constant: kLinearRef on the counter is x = -kLinearHomeOffset,
    // so 5000 steps above the reference is 5000 less the offset.
    EXPECT_EQ(board().axis(SM_MOTOR_WS1_Z_MOVE).x, 5000 - std::int64_t(kLinearHomeOffset));
}

struct EncoderCase {
    const char* name;
    STEPPER_MOTOR motor;
    std::int64_t slip; // steps the axis lags behind the counter
    LUM_RETVAL expected;
    int correctionMoves;
};

[[maybe_unused]] void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderCheck : public MotorTest, public ::testing::WithParamInterface<EncoderCase> {};

TEST_P(EncoderCheck, ComparesTheEncoderWithTheTarget) {
    const EncoderCase& c = GetParam();
    placeAtHome(c.motor);
    const unsigned target = referenceOf(c.motor) + 20000;
    board().faults(c.motor).moves = {{.slip = c.slip}};
    LogWatch log;
    EXPECT_EQ(motor(c.motor)->moveAbs(target, 200, 1000), c.expected);
    EXPECT_EQ(board().movesStarted(c.motor), 1 + c.correctionMoves);
    // The move waits 10000 ms, the correction 1000 ms at speed and ramp 500.
    std::vector<std::uint32_t> timeouts{10000};
    if (c.correctionMoves > 0) {
        timeouts.push_back(1000);
        const auto moves = board().moves(c.motor);
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[1].speed, 500u);
        EXPECT_EQ(moves[1].ramp, 500);
        EXPECT_EQ(moves[1].direction, 1) << "the arm lags behind (diff < 0): the correction goes on";
    }
    EXPECT_EQ(board().waitTimeouts(c.motor), timeouts);
    if (c.correctionMoves > 0 && c.expected == LUM_OK) {
        // Corrected and re-synchronised: the arm stands at the target and the counter says so.
        EXPECT_NEAR(double(board().axis(c.motor).x), 20000.0 - kLinearHomeOffset, kRadialStepsPerCount);
        // The encoder resolves no finer than one count, which is kRadialStepsPerCount steps, so
        // the position can only be checked to that tolerance.
        EXPECT_NEAR(double(board().counter(c.motor)), double(target), kRadialStepsPerCount);
        EXPECT_EQ(log.count("Correction of position passed"), 1);
    }
}

// The arm has three ranges: up to kEncoderPosDiff a difference is accepted, from there to below
// five times the limit it is corrected with one move, and beyond that it is an error without a
// correction. The margins of 8 to 32 steps keep the cases off the borders, so rounding to whole
// encoder counts does not decide them. The plate gets no correction: above the limit it fails at
// once. The Z axis has no encoder, and its slip of 5000 steps goes unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderCheck,
    ::testing::Values(
        EncoderCase{"RadialWithinLimit", SM_MOTOR_DISP_RAD_MOVE, kEncoderPosDiff - 8, LUM_OK, 0},
        EncoderCase{"RadialCorrected", SM_MOTOR_DISP_RAD_MOVE, 3 * kEncoderPosDiff, LUM_OK, 1},
        EncoderCase{"RadialJustBelowFiveTimes", SM_MOTOR_DISP_RAD_MOVE, 5 * kEncoderPosDiff - 8, LUM_OK, 1},
        EncoderCase{"RadialFiveTimesTooBig", SM_MOTOR_DISP_RAD_MOVE, 5 * kEncoderPosDiff + 8,
                    LUM_ERR_ENCODER_DIFF, 0},
        EncoderCase{"PlateWithinLimit", SM_MOTOR_ROT_MOVE, kEncoderPosDiff - 16, LUM_OK, 0},
        EncoderCase{"PlateAboveLimitNoCorrection", SM_MOTOR_ROT_MOVE, kEncoderPosDiff + 32,
                    LUM_ERR_ENCODER_DIFF, 0},
        EncoderCase{"NoEncoderAnything", SM_MOTOR_DISP_Z_MOVE, 5000, LUM_OK, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The difference is checked again after the correction. If the arm is still off, the move returns
// the encoder error, and moveRel is held to the same check as moveAbs.
TEST_F(MotorTest, RadialCorrectionThatDoesNotMoveTheArmFails) {
    placeAtHome(SM_MOTOR_DISP_RAD_MOVE);
    // The move and then its correction slip completely.
    board().faults(SM_MOTOR_DISP_RAD_MOVE).moves = {{.slip = 3 * kEncoderPosDiff}, {.slip = 1000}};
    LogWatch log;
    ASSERT_EQ(motor(SM_MOTOR_DISP_RAD_MOVE)->moveRel(20000, 200, 1000, 1), LUM_ERR_ENCODER_DIFF);
    EXPECT_EQ(log.count("Correction of position failed 1"), 1);
    EXPECT_EQ(log.count("Failed in checkEncoderPosDifference. ID = 0 retval = 3"), 1);
}

TEST_F(MotorTest, SyncPositionRebasesTheCounterOnTheEncoder) {
    placeAtHome(SM_MOTOR_DISP_RAD_MOVE);
    LumStepperMotor* arm = motor(SM_MOTOR_DISP_RAD_MOVE);
    // Encoder 250 counts (1000 steps) ahead of the counter.
    board().SetQECounter(0, kLinearRef + 250);
    // The encoder leads: its 250 counts from the reference times 4 steps per count are 1000, and
    // the counter is set to the reference plus that.
    ASSERT_EQ(arm->syncPosition(), LUM_OK);
    EXPECT_EQ(board().counter(SM_MOTOR_DISP_RAD_MOVE), kLinearRef + 1000);
    // Within the limit: left alone.
    board().SetQECounter(0, kLinearRef + 260);
    // 260 counts are 1040 steps, only 40 away from the counter, so the counter keeps its 1000.
    ASSERT_EQ(arm->syncPosition(), LUM_OK);
    EXPECT_EQ(board().counter(SM_MOTOR_DISP_RAD_MOVE), kLinearRef + 1000);
}

TEST_F(MotorTest, SyncPositionWithoutAnEncoderTouchesNothing) {
    LogWatch log;
    board().SetSMPosition(SM_MOTOR_DISP_Z_MOVE, 123456);
    EXPECT_EQ(motor(SM_MOTOR_DISP_Z_MOVE)->syncPosition(), LUM_ERROR);
    EXPECT_EQ(board().counter(SM_MOTOR_DISP_Z_MOVE), 123456u);
    EXPECT_EQ(log.count("syncPosition() invalid for stepper motors without quadrature encoder"), 1);
}

struct FailedWaitCase {
    const char* name;
    bool noCompletion;
    bool overCurrent;
};

[[maybe_unused]] void PrintTo(const FailedWaitCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWait : public MotorTest, public ::testing::WithParamInterface<FailedWaitCase> {};

// A missing completion and an over-current must look alike to the caller: LUM_ERROR and the same
// log entry about the wait. The fault list has one entry, so the second move runs without a fault
// and shows that the stop left the motor usable.
TEST_P(FailedWait, ReportsOneAndStopsTheMotor) {
    const FailedWaitCase& c = GetParam();
    board().faults(SM_MOTOR_DISP_Z_MOVE).moves = {{.hang = c.noCompletion, .overCurrent = c.overCurrent}};
    LogWatch log;
    EXPECT_EQ(motor(SM_MOTOR_DISP_Z_MOVE)->moveRel(5000, 200, 2000, 1), LUM_ERROR);
    EXPECT_EQ(log.count("Wait on stepper motor ID=1 timed out"), 1);
    EXPECT_NE(board().state(SM_MOTOR_DISP_Z_MOVE), 2); // not moving any more
    // The next move starts normally.
    EXPECT_EQ(motor(SM_MOTOR_DISP_Z_MOVE)->moveRel(1000, 200, 2000, 1), LUM_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailedWait,
                         ::testing::Values(FailedWaitCase{"NeverCompletes", true, false},
                                           FailedWaitCase{"OverCurrent", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorTest, FailedWaitReturnsOnceTheStoppedAxisIsAtRest) {
    // The wait for rest is bounded in device time: on the real clock, so that
    // a loaded machine cannot use up its second with three state reads.
    RealClock clock;
    // Three state reads after its stop the axis stands.
    board().faults(SM_MOTOR_DISP_Z_MOVE).moves = {{.hang = true, .coastReads = 3, .waitFails = true}};
    EXPECT_EQ(motor(SM_MOTOR_DISP_Z_MOVE)->moveRel(5000, 200, 2000, 1), LUM_ERROR);
    // Read right after the return: state 1 shows that the failed move itself waited out the three
    // reads. Returning straight after the stop would still show the axis coasting.
    EXPECT_EQ(board().state(SM_MOTOR_DISP_Z_MOVE), 1);
    // One that never comes to rest: the wait for it is bounded and logged.
    board().faults(SM_MOTOR_DISP_Z_MOVE).moves = {{.hang = true, .coastReads = -1, .waitFails = true}};
    LogWatch log;
    EXPECT_EQ(motor(SM_MOTOR_DISP_Z_MOVE)->moveRel(5000, 200, 2000, 1), LUM_ERROR);
    EXPECT_EQ(log.count("Stepper motor ID=1 still moves 1000 ms after its stop"), 1);
}

TEST_F(MotorTest, HomingSearchThatNeverCompletesStopsTheAxis) {
    board().setAxisX(SM_MOTOR_DRIER_Z_MOVE, 8000);
    // The free move ends, the search never does.
    board().faults(SM_MOTOR_DRIER_Z_MOVE).moves = {{}, {.hang = true}};
    LogWatch log;
    EXPECT_EQ(motor(SM_MOTOR_DRIER_Z_MOVE)->gotoHome(200, 2000), LUM_ERROR);
    // The final approach must not follow a failed search, as the position is not known then.
    EXPECT_EQ(board().movesStarted(SM_MOTOR_DRIER_Z_MOVE), 2);
    EXPECT_NE(board().state(SM_MOTOR_DRIER_Z_MOVE), 2);
    EXPECT_EQ(log.count("Wait on stepper motor ID=5 timed out"), 1);
}

// Unlike a move, shake does not wait for completion, so the plate is still in motion when it
// returns. Both ways of stopping are tried, and the second shake also shows that the motor starts
// again after stop().
TEST_F(MotorTest, ShakeReturnsWhileShakingAndStopEndsIt) {
    LumStepperMotor* plate = motor(SM_MOTOR_ROT_MOVE);
    ASSERT_EQ(plate->shake(2000, 300, 1000, 1), LUM_OK);
    EXPECT_EQ(board().state(SM_MOTOR_ROT_MOVE), 2);
    EXPECT_EQ(plate->stop(), LUM_OK);
    EXPECT_NE(board().state(SM_MOTOR_ROT_MOVE), 2);
    ASSERT_EQ(plate->shake(2000, 300, 1000, 1), LUM_OK);
    EXPECT_EQ(plate->smoothStop(), LUM_OK);
    EXPECT_NE(board().state(SM_MOTOR_ROT_MOVE), 2);
}

TEST_F(MotorTest, ControllerFailuresAreLoggedWithTheirText) {
    board().failOperation("GetSMPosition:3", MCU_LB_CRC, 1);
    LogWatch log;
    unsigned int position = 77;
    EXPECT_EQ(motor(SM_MOTOR_WS1_Z_MOVE)->getPosition(position), LUM_ERROR);
    EXPECT_EQ(position, 77u);
    EXPECT_EQ(log.count("Failed to get position of motor. ID = 3"), 1);
    EXPECT_EQ(log.count(" MCU ERROR = "), 1);
}

TEST_F(MotorTest, InterlockRefusalOfAMoveIsLoggedButNotOfAHomingRun) {
    board().setAxisX(SM_MOTOR_DISP_Z_MOVE, 4000); // dispense needle down
    LogWatch log;
    EXPECT_EQ(motor(SM_MOTOR_DISP_RAD_MOVE)->moveRel(100, 200, 2000, 1), LUM_ERR_DISP_Z_NOT_HOME);
    EXPECT_EQ(log.count("Failed in checkStartOptions. ID = 0"), 1);
    // Homing asks the same interlock and returns the same code, but without the log entry, so the
    // count stays at 1 from the move before.
    EXPECT_EQ(motor(SM_MOTOR_DISP_RAD_MOVE)->gotoHome(200, 2000), LUM_ERR_DISP_Z_NOT_HOME);
    EXPECT_EQ(log.count("Failed in checkStartOptions. ID = 0"), 1);
    EXPECT_EQ(board().movesStarted(SM_MOTOR_DISP_RAD_MOVE), 0);
}
