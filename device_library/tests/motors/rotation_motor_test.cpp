// The rotation plate's motor over the motor board: the counter stays within one
// turn, absolute moves go forward, lost steps are caught.
#include "motor_stack.h"

#include "LumRotationMotorImpl.h"
#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace lumtest;

namespace {

constexpr std::int64_t kTurn = LumRotationMotorImpl::kStepsPerTurn;

class PlateTest : public MotorTest {
protected:
    void SetUp() override {
        MotorTest::SetUp();
        placeAtHome(SM_MOTOR_ROT_MOVE);
    }
    LumStepperMotor* plate() { return LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_ROT_MOVE); }
    // Counter and encoder at a plate position (steps from the reference).
    void placeAt(std::int64_t offset) {
        // Axis, counter and encoder must describe the same place, or the next move starts with a
        // deviation. Offset 20480 gives x = 22480, counter 21480 and, at 16 steps a count, encoder
        // 1000 + 1280 = 2280; a fraction of a count is cut off.
        board().setAxisX(SM_MOTOR_ROT_MOVE, kPlateHomeOffset + offset);
        board().SetSMPosition(SM_MOTOR_ROT_MOVE, static_cast<std::uint32_t>(kPlateRef + offset));
        board().SetQECounter(1, static_cast<std::uint32_t>(kPlateRef + offset / kPlateStepsPerCount));
    }
    // Widened before the subtraction, so a counter below the reference gives a negative offset
    // instead of a wrapped unsigned value.
    std::int64_t counterOffset() { return std::int64_t(board().counter(SM_MOTOR_ROT_MOVE)) - kPlateRef; }
    // In encoder counts, not steps; multiply by kPlateStepsPerCount before comparing it with the
    // counter.
    std::int64_t encoderOffset() { return std::int64_t(board().encoderCounter(1)) - kPlateRef; }
    std::int64_t physical() { return board().axis(SM_MOTOR_ROT_MOVE).x - kPlateHomeOffset; }
};

struct RelCase {
    const char* name;
    std::int64_t start; // counter offset from the reference
    unsigned steps;
    unsigned char direction;
    std::int64_t counter; // expected counter offset afterwards
    std::int64_t moved;   // expected physical motion
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
[[maybe_unused]] void PrintTo(const RelCase& c, std::ostream* os) {
    *os << c.name;
}

class PlateRelative : public PlateTest, public ::testing::WithParamInterface<RelCase> {};

} // namespace

// Counter and axis are checked apart because wrapping renumbers the counter without turning the
// plate: from kTurn - 1000, 5000 steps forward lead to kTurn + 4000, kept as 4000, while the axis
// moves the full 5000. The upper bound includes kTurn, as a move ending exactly there is not
// wrapped.
TEST_P(PlateRelative, KeepsTheCounterWithinOneTurn) {
    const RelCase& c = GetParam();
    placeAt(c.start);
    ASSERT_EQ(plate()->moveRel(c.steps, 300, 1000, c.direction), LUM_OK);
    EXPECT_EQ(counterOffset(), c.counter);
    EXPECT_EQ(physical() - c.start, c.moved);
    EXPECT_GE(counterOffset(), 0);
    EXPECT_LE(counterOffset(), kTurn);
    // The encoder follows the counter (to one count).
    EXPECT_NEAR(double(encoderOffset()) * kPlateStepsPerCount, double(c.counter), kPlateStepsPerCount);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlateRelative,
    ::testing::Values(RelCase{"ForwardWithinTurn", 20480, 20480, 1, 40960, 20480},
                      RelCase{"ForwardAcrossTheEnd", kTurn - 1000, 5000, 1, 4000, 5000},
                      RelCase{"ForwardExactlyToTheEndIsNotWrapped", kTurn - 1000, 1000, 1, kTurn, 1000},
                      // The reference is below one turn: the target falls below zero.
                      RelCase{"BackwardAcrossTheStart", 1000, 5000, 0, kTurn - 4000, -5000},
                      RelCase{"BackwardToTheStart", 1000, 1000, 0, 0, -1000},
                      RelCase{"MoreThanATurnIsTheRest", 20480, unsigned(kTurn) + 100, 1, 20580, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlateTest, AbsoluteMoveBehindTheCurrentPositionGoesForward) {
    placeAt(4 * 20480);
    // The target is 40960 steps behind, so the plate is expected to travel kTurn - 40960 steps
    // forward.
    ASSERT_EQ(plate()->moveAbs(kPlateRef + 2 * 20480, 300, 1000), LUM_OK);
    EXPECT_EQ(physical(), 4 * 20480 + kTurn - 2 * 20480); // forward through the end of the turn
    EXPECT_EQ(counterOffset(), 2 * 20480);                // and back within the turn
    EXPECT_NEAR(double(encoderOffset()) * kPlateStepsPerCount, 2.0 * 20480, kPlateStepsPerCount);

    // Starts from the wrapped counter with the target 20480 steps ahead, which shows that later
    // moves can build on the wrapped value.
    ASSERT_EQ(plate()->moveAbs(kPlateRef + 3 * 20480, 300, 1000), LUM_OK);
    EXPECT_EQ(counterOffset(), 3 * 20480);
}

TEST_F(PlateTest, LostStepsAreReported) {
    struct {
        std::int64_t stall;
        LUM_RETVAL expected;
    } cases[] = {{12, LUM_OK}, {13, LUM_ERR_STEPS_LOST}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stall);
        placeAt(0);
        // A stall stops counter and axis together, so the encoder still agrees with the counter
        // and the loss shows only against the commanded target: 12 missing steps pass, 13 do not.
        board().faults(SM_MOTOR_ROT_MOVE).moves = {{.stall = c.stall}};
        LogWatch log;
        EXPECT_EQ(plate()->moveRel(20480, 300, 1000, 1), c.expected);
        EXPECT_EQ(log.count("The motor did not take all steps"), c.expected == LUM_OK ? 0 : 1);
        // The first move used up its fault and turned the plate, so both are set again for the
        // absolute move.
        placeAt(0);
        board().faults(SM_MOTOR_ROT_MOVE).moves = {{.stall = c.stall}};
        EXPECT_EQ(plate()->moveAbs(kPlateRef + 20480, 300, 1000), c.expected);
    }
}

TEST_F(PlateTest, EncoderDeviationIsNotCorrectedAndLeavesTheCounterUnwrapped) {
    placeAt(kTurn - 1000);
    // The counter runs the full 5000 steps while the axis stays 250 behind, about 15 encoder
    // counts.
    board().faults(SM_MOTOR_ROT_MOVE).moves = {{.slip = 5 * kEncoderPosDiff}};
    EXPECT_EQ(plate()->moveRel(5000, 300, 1000, 1), LUM_ERR_ENCODER_DIFF);
    EXPECT_EQ(board().movesStarted(SM_MOTOR_ROT_MOVE), 1);
    // kTurn - 1000 + 5000, still above one turn because the move ended in an error.
    EXPECT_EQ(counterOffset(), kTurn + 4000);
}

TEST_F(PlateTest, HomingFromInsideTheHomeWindowLeavesItFirst) {
    placeAt(100);
    const std::int64_t before = board().axis(SM_MOTOR_ROT_MOVE).x;
    ASSERT_EQ(plate()->gotoHome(200, 1000), LUM_OK);
    // 90000 out, then forward to the next window, then the home offset.
    EXPECT_EQ(board().movesStarted(SM_MOTOR_ROT_MOVE), 3);
    // Starting at x = 2100, the plate ends one whole turn past its home position, at x = kTurn +
    // 2000.
    EXPECT_EQ(board().axis(SM_MOTOR_ROT_MOVE).x, before - 100 - kPlateHomeOffset + kTurn + kPlateHomeOffset);
    EXPECT_EQ(counterOffset(), 0);
    EXPECT_EQ(encoderOffset(), 0);
}
