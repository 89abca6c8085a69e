// The board model against what the device library expects of the board:
// reference runs, the plate's home window, the pump's blind stop, encoders,
// stops, the lid, the OD module and the hazard log.
#include "board_model.h"
#include "sample_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace boardsim {
namespace {

// Drives the model as the device library does, on simulated time.
class Rig {
public:
    explicit Rig(BoardConfig config = BoardConfig::standard()) : model(config, 0) {}

    // A refused write is recorded as a failure but only leaves this helper; the calling test goes
    // on.
    void set(unsigned m, uint8_t index, uint32_t value) {
        ASSERT_TRUE(model.writeMotorParam(m, index, value));
    }
    void setup(unsigned m, uint8_t refSetup) { set(m, smp::RefSetup, refSetup); }
    void setCounter(unsigned m, uint32_t v) { set(m, smp::Position, v); }

    // Starts a move and waits up to timeoutMs for its completion word;
    // the simulated time it took, nullopt on time-out.
    std::optional<uint64_t> stepRel(unsigned m, uint32_t steps, uint8_t dir, uint16_t speed,
                                    uint64_t timeoutMs) {
        set(m, smp::Speed, speed);
        set(m, smp::Direction, dir);
        set(m, smp::Ramp, 500);
        set(m, smp::Steps, steps);
        set(m, smp::Command, 4);
        // The command is written last because writing it starts the move with the values set
        // before it.
        return waitDone(m, timeoutMs);
    }
    // Steps holds a target counter value here, not a distance, so no direction is written; the
    // model takes it from the counter.
    std::optional<uint64_t> stepAbs(unsigned m, uint32_t target, uint16_t speed, uint64_t timeoutMs) {
        set(m, smp::Speed, speed);
        set(m, smp::Ramp, 500);
        set(m, smp::Steps, target);
        set(m, smp::Command, 5);
        return waitDone(m, timeoutMs);
    }
    // Polls the motor's slave every 5 ms of simulated time for the completion word of its first or
    // second motor. An over-current word ends the wait as well, so a returned time alone doesn't
    // mean success; check lastWord. Other words of the slave are taken off the queue and dropped.
    // With a limit of 250 the last poll is at 255 ms, as the limit is tested after the poll.
    std::optional<uint64_t> waitDone(unsigned m, uint64_t timeoutMs) {
        uint64_t start = model.now();
        uint16_t want = kMotors[m].index == group::Motor1 ? status::Motor1Done : status::Motor2Done;
        for (;;) {
            if (uint16_t w = model.popStatus(kMotors[m].slave); w != 0) {
                lastWord = w;
                if (w == want || w == status::Motor1OverCurrent || w == status::Motor2OverCurrent) {
                    return model.now() - start;
                }
            }
            if (model.now() - start > timeoutMs) {
                return std::nullopt;
            }
            model.advance(model.now() + 5);
        }
    }
    // The controller's own count, which a test may overwrite and which runs on when the axis is
    // held at a stop. The physical position is x, and the two agree only as far as a test makes
    // them.
    uint32_t counter(unsigned m) const { return model.axis(m).counter; }
    int64_t x(unsigned m) const { return model.axis(m).x; }
    // Asks the axis's home input rather than its position, so a sensor forced by setDigitalInput
    // shows up here.
    bool home(unsigned m) const {
        return model.digitalInputActive(static_cast<unsigned>(model.config().axes[m].homeInput));
    }
    void run(uint64_t ms) { model.advance(model.now() + ms); }

    BoardModel model;
    // The latest word waitDone took, kept after a time-out too; words popped directly from the
    // model don't appear here.
    uint16_t lastWord = 0;
};

// startX is a physical position: 0 is the sensor's switching edge, values below 0 lie in the home
// zone.
struct LinearCase {
    const char* name;
    unsigned motor;
    int64_t startX;
};

class LinearHoming : public ::testing::TestWithParam<LinearCase> {};

// The reference run of a linear axis, step by step as the device library
// makes it, with the sample configuration's numbers.
TEST_P(LinearHoming, SearchStopsAtTheEdgeLatchesAndTheApproachEndsInTheZone) {
    const auto& p = GetParam();
    test::SampleConfig cfg;
    Rig rig;
    // Places the axis without a move, so the run starts from a position its counter knows nothing
    // about.
    rig.model.setAxisX(p.motor, p.startX);
    const unsigned m = p.motor;
    const auto ref = static_cast<uint32_t>(cfg.sm("DefaultReferencePosition", m));
    const auto max = static_cast<uint32_t>(cfg.sm("DefaultMaxPosition", m));
    const auto offset = static_cast<uint32_t>(cfg.lumSm("HOME_POS_OFFSET", m));
    const auto speed = static_cast<uint16_t>(cfg.lumSm("MIN_MOTOR_SPEED", m));
    const auto homeTimeout = static_cast<uint64_t>(cfg.lumSm("STEP_HOME_TIMEOUT", m));

    // Changes the counter alone; the axis stays where it is.
    rig.setCounter(m, max - 1);
    rig.setup(m, 17);
    // Leaves the home zone first, so that the search meets the edge from outside: a start at -3000
    // goes to 37000 on the radial arm. A start at the far stop still completes the move.
    ASSERT_TRUE(rig.stepRel(m, m == dev::RadialArm ? 40000 : 20000, 1, speed, homeTimeout));
    ASSERT_FALSE(rig.home(m));
    rig.setup(m, 29);
    // Long enough to cover the whole range, so a correct search is cut short by the sensor and not
    // by its step count.
    ASSERT_TRUE(rig.stepRel(m, max - ref, 0, speed, homeTimeout));
    EXPECT_EQ(rig.x(m), 0) << "the search ends at the switching edge";
    EXPECT_TRUE(rig.home(m));
    const uint32_t latched = rig.model.axis(m).refPosition;
    // The value latched at the edge and the counter agree, so the axis stopped without overrunning
    // it.
    EXPECT_EQ(latched, rig.counter(m));

    // The reference lies offset steps beyond the edge, inside the zone, and r is what the counter
    // would read there now. With latched 5000, offset 100 and ref 1000, r is 4900 and the counter
    // is moved from 5000 to 1100, which leaves 100 steps to go. The unsigned arithmetic wraps, so
    // ref may be smaller than r.
    uint32_t r = latched - offset;
    if (r != ref) {
        rig.setCounter(m, rig.counter(m) + ref - r);
    }
    // The approach goes further into the zone, where the sensor must not stop it.
    rig.setup(m, 81);
    auto approach = rig.stepAbs(m, ref, 50, 5000);
    ASSERT_TRUE(approach) << "final approach within 5 s";
    EXPECT_EQ(rig.x(m), -static_cast<int64_t>(offset));
    rig.setup(m, 29);
    EXPECT_TRUE(rig.home(m));
    rig.setup(m, 19);
    // Changing the set-up must leave the counter as it was.
    EXPECT_EQ(rig.counter(m), ref);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Axes, LinearHoming,
                         ::testing::Values(LinearCase{"radialFromMiddle", dev::RadialArm, 20000},
                                           LinearCase{"radialFromFarStop", dev::RadialArm, 54000},
                                           LinearCase{"radialFromInsideZone", dev::RadialArm, -3000},
                                           LinearCase{"dispenseZFromHome", dev::DispenseZ, -1500},
                                           LinearCase{"dispenseConZFromFarStop", dev::DispenseConZ, 29000},
                                           LinearCase{"wash1ZFromEndStop", dev::Wash1Z, -6000},
                                           LinearCase{"wash2ZDown", dev::Wash2Z, 12000},
                                           LinearCase{"drierZDown", dev::DrierZ, 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

// From 2000 the first move goes 5000 down to -3000, the second 10000 more but is held at -6000.
// The counter takes both in full: 50000, 45000, 35000.
TEST(LinearAxis, OtherSetupsIgnoreTheSensorAndTheStopClampsTheAxis) {
    Rig rig;
    const unsigned m = dev::Wash1Z;
    rig.model.setAxisX(m, 2000);
    rig.setup(m, 81);
    rig.setCounter(m, 50000);
    ASSERT_TRUE(rig.stepRel(m, 5000, 0, 200, 10000));
    EXPECT_EQ(rig.x(m), -3000) << "set-up 81 moves through the zone";
    EXPECT_EQ(rig.model.axis(m).refPosition, 0u) << "nothing latched";
    ASSERT_TRUE(rig.stepRel(m, 10000, 0, 200, 10000));
    EXPECT_EQ(rig.x(m), -6000) << "held at the mechanical stop";
    EXPECT_EQ(rig.counter(m), 35000u) << "the counter counts on";
}

// A search from 5000 would normally end at 0. With the input forced inactive it runs its 14000
// steps, is held at the stop at -6000 and still reports completion. Releasing the input brings
// back the real sensor state, which is active there.
TEST(LinearAxis, StuckSensorNeverEndsTheSearch) {
    Rig rig;
    const unsigned m = dev::DrierZ;
    rig.model.setAxisX(m, 5000);
    rig.model.setDigitalInput(dev::DiDrierZHome, false); // stuck inactive
    rig.setup(m, 29);
    ASSERT_TRUE(rig.stepRel(m, 14000, 0, 500, 20000));
    EXPECT_EQ(rig.x(m), -6000);
    EXPECT_FALSE(rig.home(m));
    rig.model.releaseDigitalInput(dev::DiDrierZHome);
    EXPECT_TRUE(rig.home(m));
}

// The angle is in motor steps, not reduced to one turn: 0 and each multiple of 614400 are the
// window's rising edge, and negative values are allowed.
struct PlateCase {
    const char* name;
    int64_t startAngle;
};

class PlateHoming : public ::testing::TestWithParam<PlateCase> {};

// The plate is homed by turning forward alone. It leaves the window if it starts there, searches
// for the next rising edge, and then goes on to the reference position, which lies offset steps
// after that edge.
TEST_P(PlateHoming, SearchStopsAtTheRisingEdgeWithinOneTurn) {
    test::SampleConfig cfg;
    Rig rig;
    const unsigned m = dev::Plate;
    const int64_t turn = 614400;
    rig.model.setAxisX(m, GetParam().startAngle);
    const auto ref = static_cast<uint32_t>(cfg.sm("DefaultReferencePosition", m));
    const auto offset = static_cast<uint32_t>(cfg.lumSm("HOME_POS_OFFSET", m));
    const auto speed = static_cast<uint16_t>(cfg.lumSm("MIN_MOTOR_SPEED", m));
    const auto homeTimeout = static_cast<uint64_t>(cfg.lumSm("STEP_HOME_TIMEOUT", m));

    rig.setCounter(m, static_cast<uint32_t>(cfg.sm("DefaultMinPosition", m)));
    // Starting inside the window, the plate has already passed the edge; 90000 steps take it from
    // 5000 to 95000, outside the window.
    if (rig.home(m)) {
        ASSERT_TRUE(rig.stepRel(m, 90000, 1, speed, homeTimeout));
        ASSERT_FALSE(rig.home(m));
    }
    rig.setup(m, 29);
    int64_t before = rig.x(m);
    // 9000000 steps are more than 14 turns, so the bound of one turn below holds only if the
    // sensor ended the move.
    ASSERT_TRUE(rig.stepRel(m, 9000000, 1, speed, homeTimeout));
    // The remainder in C++ keeps the sign of the dividend, so a turn is added and the remainder
    // taken again: -1543200 gives -314400 first, then 300000.
    EXPECT_EQ(((rig.x(m) % turn) + turn) % turn, 0) << "stopped at the window's rising edge";
    EXPECT_LE(rig.x(m) - before, turn);
    EXPECT_TRUE(rig.home(m));
    // The offset is added here, while the linear axes subtract it, because the plate passes the
    // edge counting up.
    uint32_t r = rig.model.axis(m).refPosition + offset;
    uint32_t p = rig.counter(m);
    rig.setup(m, 17);
    // Read as signed, the difference tells on which side of the reference the plate is, even if
    // the counter has wrapped.
    auto d = static_cast<int32_t>(p - r);
    // Forward steps to the reference. Standing 100 before it, d is -100 and 100 steps remain;
    // standing 100 past it, the plate would need 614300, the rest of the turn.
    uint32_t forward = d <= 0 ? static_cast<uint32_t>(-d) : static_cast<uint32_t>(turn - d);
    ASSERT_TRUE(rig.stepRel(m, forward, 1, speed, homeTimeout));
    EXPECT_EQ(((rig.x(m) % turn) + turn) % turn, offset);
    // Only now does the counter get its reference value; the plate doesn't move and is still in
    // the window.
    rig.setCounter(m, ref);
    EXPECT_TRUE(rig.home(m));
}

// 614399 is one step before the edge, and -3 * 614400 + 300000 is -1543200, which needs 314400
// steps to the edge at -1228800.
INSTANTIATE_TEST_SUITE_P(Angles, PlateHoming,
                         ::testing::Values(PlateCase{"insideWindow", 5000},
                                           PlateCase{"justAfterWindow", 40000},
                                           PlateCase{"justBeforeEdge", 614399},
                                           PlateCase{"afterManyTurns", -3 * 614400 + 300000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pump finds its zero by being driven further than its travel. The axis stays at 0 while the
// counter takes all 140800 steps, so the counter has to be set afterwards by whoever relies on it.
TEST(Pump, BlindRunEndsAtTheStopWhileTheCounterCounts) {
    test::SampleConfig cfg;
    Rig rig;
    const unsigned m = dev::Pump;
    const auto max = static_cast<uint32_t>(cfg.sm("DefaultMaxPosition", m));
    rig.setCounter(m, max - 1);
    ASSERT_TRUE(rig.stepRel(m, 140800, 0, 200, static_cast<uint64_t>(cfg.lumSm("STEP_HOME_TIMEOUT", m))));
    EXPECT_EQ(rig.x(m), 0);
    EXPECT_EQ(rig.counter(m), max - 1 - 140800);
}

// No time is advanced here: the completion word must be waiting as soon as the command has been
// written, for a distance of 0 as well as for a target equal to the counter.
TEST(Motion, ZeroLengthMovesCompleteAtOnce) {
    Rig rig;
    rig.set(dev::Wash2Z, smp::Steps, 0);
    rig.set(dev::Wash2Z, smp::Command, 4);
    EXPECT_EQ(rig.model.popStatus(0x1D), status::Motor2Done);
    rig.setCounter(dev::RadialArm, 1234);
    rig.set(dev::RadialArm, smp::Steps, 1234);
    rig.set(dev::RadialArm, smp::Command, 5);
    EXPECT_EQ(rig.model.popStatus(0x18), status::Motor1Done);
    // State 3 is a move that ended by itself; the over-current below leaves 1 instead.
    EXPECT_EQ(rig.model.axis(dev::RadialArm).state, 3);
    // An over-current armed for a zero-length move trips at once.
    rig.model.nextMotorFaults(dev::DrierZ).overCurrent = true;
    rig.set(dev::DrierZ, smp::Steps, 0);
    rig.set(dev::DrierZ, smp::Command, 4);
    EXPECT_EQ(rig.model.popStatus(0x14), status::Motor1OverCurrent);
    EXPECT_EQ(rig.model.axis(dev::DrierZ).state, 1);
}

// Command 7 shakes the plate with Steps as the amplitude, and command 3 is the smooth stop. As a
// shake ends without a word, the test watches the state and cannot use waitDone.
TEST(Motion, SmoothStopDuringShakeLeavesStateTwoWithin250ms) {
    Rig rig;
    const unsigned m = dev::Plate;
    rig.set(m, smp::Speed, 3000);
    rig.set(m, smp::Direction, 1);
    rig.set(m, smp::Steps, 5000);
    rig.set(m, smp::Command, 7);
    rig.run(2000);
    EXPECT_EQ(rig.model.axis(m).state, 2);
    // The plate of a new model stands at 123456; 5001 lets the full amplitude of 5000 pass.
    EXPECT_LT(std::abs(rig.x(m) - 123456), 5001) << "shaking around its start";
    rig.set(m, smp::Command, 3);
    uint64_t start = rig.model.now();
    // The loop ends on either condition, so both are checked after it.
    while (rig.model.axis(m).state == 2 && rig.model.now() - start <= 250) {
        rig.run(1);
    }
    EXPECT_NE(rig.model.axis(m).state, 2);
    EXPECT_LE(rig.model.now() - start, 250u);
    EXPECT_EQ(rig.model.popStatus(0x14), 0) << "a shake ends without a completion word";
}

// A stop must not swallow the completion word, or whoever waits for the move would run into a
// time-out. The position shows that the move was cut short well before its 20000 steps.
TEST(Motion, StopOfARelativeMoveStillCompletesIt) {
    Rig rig;
    rig.set(dev::Wash1Z, smp::Speed, 100);
    rig.set(dev::Wash1Z, smp::Steps, 20000);
    rig.set(dev::Wash1Z, smp::Direction, 1);
    rig.set(dev::Wash1Z, smp::Command, 4);
    rig.run(100);
    rig.set(dev::Wash1Z, smp::Command, 3);
    ASSERT_TRUE(rig.waitDone(dev::Wash1Z, 250));
    EXPECT_EQ(rig.lastWord, status::Motor1Done);
    EXPECT_LT(rig.x(dev::Wash1Z), 5000);
}

// Each fault is armed on one axis just before its move and used up by it. The last step repeats a
// move on the first axis to show that nothing is left over.
TEST(Motion, FaultsOfTheNextMove) {
    Rig rig;
    // Over-current: first motor 0xC111, second 0xC121, half-way.
    rig.model.nextMotorFaults(dev::DispenseZ).overCurrent = true;
    // An over-current also makes stepRel return a time, so the word is checked separately.
    ASSERT_TRUE(rig.stepRel(dev::DispenseZ, 4000, 1, 500, 10000));
    EXPECT_EQ(rig.lastWord, status::Motor1OverCurrent);
    // The axis starts at -1500 and trips after 2000 of its 4000 steps, so it stands at 500.
    EXPECT_EQ(rig.x(dev::DispenseZ), -1500 + 2000);
    rig.model.nextMotorFaults(dev::DispenseConZ).overCurrent = true;
    ASSERT_TRUE(rig.stepRel(dev::DispenseConZ, 4000, 1, 500, 10000));
    EXPECT_EQ(rig.lastWord, status::Motor2OverCurrent);
    // No completion: the move ends, no word.
    rig.model.nextMotorFaults(dev::Wash1Z).noCompletion = true;
    // The move itself runs to its end, as state 3 shows; only its word is missing, so the wait
    // times out.
    EXPECT_FALSE(rig.stepRel(dev::Wash1Z, 1000, 1, 500, 2000));
    EXPECT_EQ(rig.model.axis(dev::Wash1Z).state, 3);
    // Stall: stays moving without moving until stopped.
    rig.model.nextMotorFaults(dev::DrierZ).stall = true;
    EXPECT_FALSE(rig.stepRel(dev::DrierZ, 1000, 1, 500, 1000));
    EXPECT_EQ(rig.model.axis(dev::DrierZ).state, 2);
    EXPECT_EQ(rig.x(dev::DrierZ), -1500);
    // Command 1 takes effect at once, without advancing time, and still yields the completion
    // word.
    rig.set(dev::DrierZ, smp::Command, 1);
    EXPECT_EQ(rig.model.axis(dev::DrierZ).state, 1);
    EXPECT_EQ(rig.model.popStatus(0x14), status::Motor1Done);
    // Faults are for one move only.
    ASSERT_TRUE(rig.stepRel(dev::DispenseZ, 100, 1, 500, 1000));
    EXPECT_EQ(rig.lastWord, status::Motor1Done);
}

// 0xFFFFFF00 stands for -256, so the way to 256 is 512 steps up. Comparing the counters as plain
// unsigned numbers would send the axis down instead.
TEST(Motion, AbsoluteMoveFromACounterWrappedBelowZero) {
    Rig rig;
    rig.setCounter(dev::Wash1Z, 0xFFFFFF00u); // 256 below 0
    const int64_t before = rig.x(dev::Wash1Z);
    ASSERT_TRUE(rig.stepAbs(dev::Wash1Z, 256, 500, 1000));
    EXPECT_EQ(rig.counter(dev::Wash1Z), 256u);
    EXPECT_EQ(rig.x(dev::Wash1Z), before + 512);
}

// The device library stops a motor only with the smooth stop.
TEST(Motion, SmoothStopEndsAStalledMoveWithin250ms) {
    Rig rig;
    rig.model.nextMotorFaults(dev::Wash2Z).stall = true;
    // The time-out is expected here: a stalled move stays in state 2 and reports nothing.
    ASSERT_FALSE(rig.stepRel(dev::Wash2Z, 1000, 1, 500, 1000));
    ASSERT_EQ(rig.model.axis(dev::Wash2Z).state, 2);
    rig.set(dev::Wash2Z, smp::Command, 3);
    auto stopped = rig.waitDone(dev::Wash2Z, 250);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(rig.lastWord, status::Motor2Done);
    EXPECT_NE(rig.model.axis(dev::Wash2Z).state, 2);
    EXPECT_EQ(rig.x(dev::Wash2Z), -1500) << "a stalled axis never moved";
}

// The lost amount is in motor steps, not in encoder counts.
struct LostCase {
    const char* name;
    unsigned motor;
    unsigned encoder;
    uint32_t lost;
};

class LostSteps : public ::testing::TestWithParam<LostCase> {};

// Sets the motor counter and the encoder to the same start value, moves 6000 steps and compares
// the two. With 400 lost steps the counter gains 6000 and the encoder the equivalent of 5600.
TEST_P(LostSteps, EncoderDisagreesWithTheCounterByTheInjectedAmount) {
    const auto& p = GetParam();
    Rig rig;
    const double factor = rig.model.config().encoderStepsPerCount[p.encoder];
    const uint32_t ref = 10000;
    rig.setCounter(p.motor, ref);
    rig.model.setEncoderCounter(p.encoder, ref);
    rig.model.nextMotorFaults(p.motor).lostSteps = p.lost;
    ASSERT_TRUE(rig.stepRel(p.motor, 6000, 1, 2000, 10000));
    // Only the change since the start is scaled, because the start value was given in encoder
    // counts.
    double encoderSteps = (static_cast<double>(rig.model.encoderCounter(p.encoder)) - ref) * factor;
    double counterSteps = static_cast<double>(rig.counter(p.motor)) - ref;
    // The encoder holds whole counts, so it may be off by half a count, which is factor / 2 steps.
    EXPECT_NEAR(counterSteps - encoderSteps, p.lost, factor / 2 + 0.01);
}

INSTANTIATE_TEST_SUITE_P(Encoders, LostSteps,
                         ::testing::Values(LostCase{"radialNone", dev::RadialArm, dev::RadialEncoder, 0},
                                           LostCase{"radial400", dev::RadialArm, dev::RadialEncoder, 400},
                                           LostCase{"plate1000", dev::Plate, dev::PlateEncoder, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The motor's direction is set by the analog level: 32767 is the middle and stops it, 60000 opens
// and 1000 closes. Half the travel time leaves the lid between its sensors, and a stop must hold
// it there however long it lasts.
TEST(Lid, ReachesEachEndSensorWithinItsTravelTime) {
    Rig rig;
    const uint64_t travel = rig.model.config().lidTravelMs;
    // The door motor checks its end sensor 2300 ms after a continuous run
    // starts (3000 ms after a run with set-up): the lid must be there well before.
    EXPECT_LE(travel, 2000u);
    EXPECT_TRUE(rig.model.digitalInputActive(dev::DiDoorClosed));
    rig.model.writeAnalogOutput(dev::AoDoorMotor, 60000); // towards open
    rig.run(travel / 2);
    EXPECT_FALSE(rig.model.digitalInputActive(dev::DiDoorClosed));
    EXPECT_FALSE(rig.model.digitalInputActive(dev::DiDoorOpen));
    rig.model.writeAnalogOutput(dev::AoDoorMotor, 32767); // stop
    rig.run(travel);
    EXPECT_FALSE(rig.model.digitalInputActive(dev::DiDoorOpen));
    rig.model.writeAnalogOutput(dev::AoDoorMotor, 60000);
    // The lid goes on from where it stopped, so the second half is enough.
    rig.run(travel / 2);
    EXPECT_TRUE(rig.model.digitalInputActive(dev::DiDoorOpen));
    rig.model.writeAnalogOutput(dev::AoDoorMotor, 1000); // towards closed
    rig.run(travel);
    EXPECT_TRUE(rig.model.digitalInputActive(dev::DiDoorClosed));
    // Electrical levels follow the configured polarity.
    EXPECT_EQ(rig.model.digitalInputLevel(dev::DiDoorClosed), 0); // active low
    // The lid is closed now, so the open sensor is inactive, which reads 1 on an active-low input.
    EXPECT_EQ(rig.model.digitalInputLevel(dev::DiDoorOpen), 1);
    BoardConfig highActive = BoardConfig::standard();
    highActive.diActiveLevel[dev::DiDoorClosed] = 1;
    // A second model with only this polarity reversed; its lid starts closed, so the active input
    // now reads 1.
    BoardModel inverted(highActive, 0);
    EXPECT_EQ(inverted.digitalInputLevel(dev::DiDoorClosed), 1);
}

// A measurement is started by writing the active level and takes odMeasureMs. The word must not
// come a millisecond early, and the results are those stored for the position under the reader.
TEST(OdModule, MeasurementResultsComeFromThePositionAtTheReader) {
    Rig rig;
    const int pos = rig.model.odPositionAtReader();
    rig.model.setOdTable(static_cast<unsigned>(pos), {1234, 900});
    rig.model.writeDigitalOutput(dev::DoOdMeasureOd, 1); // active level 1
    rig.run(rig.model.config().odMeasureMs - 1);
    EXPECT_EQ(rig.model.popStatus(kOdSlave), 0);
    rig.run(1);
    EXPECT_EQ(rig.model.analogInput(dev::AiOdResult1), 1234);
    EXPECT_EQ(rig.model.analogInput(dev::AiOdResult2), 900);
    EXPECT_EQ(rig.model.popStatus(kOdSlave), status::OdDone);
    // Armed for one measurement, it makes that one end with another word than the normal one.
    rig.model.setOdDeviationOnce(5);
    rig.model.writeDigitalOutput(dev::DoOdMeasureRef, 1);
    rig.run(rig.model.config().odMeasureMs);
    EXPECT_EQ(rig.model.popStatus(kOdSlave), 0x6351);
    rig.model.writeDigitalOutput(dev::DoOdMeasureRef, 0); // inactive starts nothing
    // The first output is still at its active level, yet no further word comes: the write starts a
    // measurement, not the level.
    rig.run(rig.model.config().odMeasureMs * 2);
    EXPECT_EQ(rig.model.popStatus(kOdSlave), 0);
}

// Level 0 heats and the middle, 32767, switches the element off, after which the temperature
// drifts back. Values are in thousandths of a degree, so 10000 is 10 degrees and the tolerance of
// 500 half a degree.
TEST(Climate, FollowsThePeltierLevel) {
    Rig rig;
    const double ambient = rig.model.climateMilliC();
    rig.model.writeAnalogOutput(dev::AoPeltier, 0); // full heating
    rig.run(30000);
    double warm = rig.model.climateMilliC();
    EXPECT_GT(warm, ambient + 10000);
    rig.model.writeAnalogOutput(dev::AoPeltier, 32767);
    rig.run(120000);
    EXPECT_NEAR(rig.model.climateMilliC(), ambient, 500);
    // The input carries the same value rounded to a whole number, 23456.7 as 23457.
    EXPECT_EQ(rig.model.analogInput(dev::AiClimateTemp),
              static_cast<uint16_t>(std::lround(rig.model.climateMilliC())));
}

TEST(Liquids, FeedPumpsDrawFromTheSelectedBottleAndTheWastePumpFillsWaste) {
    Rig rig;
    // Media 1 and 3 together lead the wash feed to the buffers and media 2 picks buffer 1 when on,
    // buffer 2 when off.
    rig.model.writeDigitalOutput(dev::DoMedia1, 1);
    rig.model.writeDigitalOutput(dev::DoMedia3, 1);
    rig.model.writeDigitalOutput(dev::DoMedia2, 0); // buffer 2
    rig.model.writeDigitalOutput(dev::DoWash1Valve, 1);
    rig.model.setBottle(Bottle::WashBuffer2, 120);
    rig.model.writeAnalogOutput(dev::AoWash1Feed, 65535);
    rig.model.writeAnalogOutput(dev::AoWastePump, 65535);
    rig.run(10000);
    EXPECT_DOUBLE_EQ(rig.model.bottle(Bottle::WashBuffer1), rig.model.config().washBufferCapacity);
    // Ten seconds at full level move about 50 ml, that is 5 ml per second, and the same 50 arrive
    // in the waste.
    EXPECT_NEAR(rig.model.bottle(Bottle::WashBuffer2), 70, 1);
    // The level input is active when the bottle is low: at about 70 it reports, while the full
    // buffer 1 does not.
    EXPECT_TRUE(rig.model.digitalInputActive(dev::DiWashBuffer2Level));
    EXPECT_FALSE(rig.model.digitalInputActive(dev::DiWashBuffer1Level));
    EXPECT_NEAR(rig.model.bottle(Bottle::Waste), 50, 1);
    EXPECT_TRUE(rig.model.hazards().empty());
}

// What the pumps moved, and only that, reaches the waste.
TEST(Liquids, TheWasteReceivesWhatTheFeedPumpsMoved) {
    Rig rig;
    // These run against empty lines and must not create any liquid.
    rig.model.writeAnalogOutput(dev::AoWastePump, 65535);
    rig.model.writeAnalogOutput(dev::AoWash1Suction, 65535);
    rig.run(5000);
    EXPECT_DOUBLE_EQ(rig.model.bottle(Bottle::Waste), 0) << "nothing to pump";

    // Wash buffer 1 through wash station 1, water to wash station 2 and
    // through the dispense line, at different levels.
    rig.model.writeDigitalOutput(dev::DoMedia1, 1);
    rig.model.writeDigitalOutput(dev::DoMedia3, 1);
    rig.model.writeDigitalOutput(dev::DoMedia2, 1);
    rig.model.writeDigitalOutput(dev::DoWash1Valve, 1);
    rig.model.writeDigitalOutput(dev::DoWash2Valve, 1);
    rig.model.writeDigitalOutput(dev::DoDispenseWaterValve, 1);
    rig.model.writeAnalogOutput(dev::AoWash1Feed, 65535);
    rig.model.writeAnalogOutput(dev::AoWaterFeed, 30000);
    rig.model.writeAnalogOutput(dev::AoDispensePump, 20000);
    rig.model.writeAnalogOutput(dev::AoWastePump, 10000);
    // With the suction off and the waste pump slow, part of the liquid stays on the board, which
    // the balance below depends on.
    rig.model.writeAnalogOutput(dev::AoWash1Suction, 0);
    rig.run(8000);
    // The feeds are stopped so that the amount drawn is final before it is taken.
    for (unsigned pump : {dev::AoWash1Feed, dev::AoWaterFeed, dev::AoDispensePump}) {
        rig.model.writeAnalogOutput(pump, 0);
    }
    const BoardConfig& c = rig.model.config();
    const double drawn = (c.washBufferCapacity - rig.model.bottle(Bottle::WashBuffer1)) +
                         (c.waterCapacity - rig.model.bottle(Bottle::Water));
    // Flow is proportional to the level, so 8 s at the three levels equal 8 * 115535 / 65535,
    // about 14.1 s of one pump at full level.
    EXPECT_NEAR(drawn, c.pumpFlowMlPerS * 8 * (65535 + 30000 + 20000) / 65535.0, 0.5);
    EXPECT_DOUBLE_EQ(rig.model.bottle(Bottle::WashBuffer2), c.washBufferCapacity);
    EXPECT_LT(rig.model.bottle(Bottle::Waste), drawn) << "the slow waste pump lags behind";
    // Nothing may be lost or made up: what isn't in the waste yet must still be on the board.
    EXPECT_NEAR(rig.model.bottle(Bottle::Waste) + rig.model.liquidOnBoard(), drawn, 1e-6);

    // The suctions take the rest; then the waste holds exactly what was drawn.
    rig.model.writeAnalogOutput(dev::AoWash1Suction, 65535);
    rig.model.writeAnalogOutput(dev::AoDrierSuction, 65535);
    rig.run(60000);
    EXPECT_NEAR(rig.model.bottle(Bottle::Waste), drawn, 1e-6);
    EXPECT_DOUBLE_EQ(rig.model.liquidOnBoard(), 0);
    // The message after << is evaluated only when the check fails, so front() isn't called on an
    // empty log.
    EXPECT_TRUE(rig.model.hazards().empty()) << rig.model.hazards().front().text;
}

// A dry bottle delivers nothing, and the log takes one entry for the whole time the pump keeps
// running, not one per time step.
TEST(Liquids, APumpFromAnEmptyBottleMovesNothingAndTheBoardLogsIt) {
    Rig rig;
    rig.model.setBottle(Bottle::Water, 0);
    rig.model.writeDigitalOutput(dev::DoWash2Valve, 1);
    rig.model.writeAnalogOutput(dev::AoWaterFeed, 65535);
    rig.model.writeAnalogOutput(dev::AoWastePump, 65535);
    rig.run(10000);
    EXPECT_DOUBLE_EQ(rig.model.bottle(Bottle::Water), 0);
    EXPECT_DOUBLE_EQ(rig.model.liquidOnBoard(), 0);
    EXPECT_DOUBLE_EQ(rig.model.bottle(Bottle::Waste), 0);
    ASSERT_EQ(rig.model.hazards().size(), 1u) << "one entry for the episode";
    EXPECT_EQ(rig.model.hazards()[0].kind, HazardKind::BottleDry);
    EXPECT_EQ(std::string(hazardName(rig.model.hazards()[0].kind)), "bottle-dry");
    EXPECT_EQ(rig.model.hazards()[0].text, "distilled water bottle run dry");

    // Nearly empty: the pump gets the rest, then runs dry.
    rig.model.clearHazards();
    // Switching the pump off for a moment ends the first episode, so that the next dry run is
    // logged as a new one.
    rig.model.writeAnalogOutput(dev::AoWaterFeed, 0);
    rig.run(100);
    rig.model.setBottle(Bottle::Water, 3);
    rig.model.writeAnalogOutput(dev::AoWaterFeed, 65535);
    rig.run(10000);
    EXPECT_DOUBLE_EQ(rig.model.bottle(Bottle::Water), 0);
    // The last 3 ml must reach the waste in full before the pump runs dry.
    EXPECT_NEAR(rig.model.bottle(Bottle::Waste), 3, 1e-9);
    ASSERT_EQ(rig.model.hazards().size(), 1u);
    EXPECT_EQ(rig.model.hazards()[0].kind, HazardKind::BottleDry);
}

// A lowered dispense needle meets a strip when the plate turns only where the
// radial arm holds it over the strips; in the needle wash it stands off the
// plate. The board's positions are those of the sample's dispense station.
struct NeedleCase {
    const char* name;
    unsigned head;
    int64_t arm; // radial arm position
    bool hazard;
};

class PlateTurnWithANeedleDown : public ::testing::TestWithParam<NeedleCase> {};

TEST_P(PlateTurnWithANeedleDown, IsAHazardOnlyOverTheStrips) {
    Rig rig;
    // The arm is placed directly and before the needle goes down, so that no arm movement gets
    // into the log.
    rig.model.setAxisX(dev::RadialArm, GetParam().arm);
    ASSERT_TRUE(rig.stepRel(GetParam().head, 9500, 1, 500, 10000));
    // Without this check the cases that expect no hazard would also pass with a needle that isn't
    // low enough.
    ASSERT_TRUE(rig.model.headDown(GetParam().head));
    // 20480 steps are a thirtieth of the turn of 614400, one strip on.
    ASSERT_TRUE(rig.stepRel(dev::Plate, 20480, 1, 1000, 10000));
    const auto& h = rig.model.hazards();
    if (GetParam().hazard) {
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].kind, HazardKind::PlateWithHeadDown);
        EXPECT_EQ(h[0].text, "plate turned with Z head(s) " + std::to_string(GetParam().head) +
                                 " below clearance");
    } else {
        EXPECT_TRUE(h.empty()) << h.front().text;
    }
}

// For the common needle the strips reach from 12000 at well 1 to 23200 at well 8. The conjugate
// needle needs the arm 2400 further for the same well, so at 25600 it is over well 8 while the
// common needle is past the strips, and at 12000 it hasn't reached them.
INSTANTIATE_TEST_SUITE_P(
    SampleDispenseStation, PlateTurnWithANeedleDown,
    ::testing::Values(NeedleCase{"commonNeedleInTheNeedleWash", dev::DispenseZ, 4000, false},
                      NeedleCase{"conjugateNeedleInTheNeedleWash", dev::DispenseConZ, 4000 + 2400, false},
                      NeedleCase{"commonNeedleAtTheDoorOpenPosition", dev::DispenseZ, 20000 + 2400, true},
                      NeedleCase{"commonNeedleOverWell1", dev::DispenseZ, 12000, true},
                      NeedleCase{"commonNeedleOverWell8", dev::DispenseZ, 23200, true},
                      NeedleCase{"conjugateNeedleOverWell1", dev::DispenseConZ, 12000 + 2400, true},
                      NeedleCase{"conjugateNeedleOverWell8", dev::DispenseConZ, 23200 + 2400, true},
                      NeedleCase{"commonNeedleBeyondTheStrips", dev::DispenseZ, 23200 + 2400, false},
                      NeedleCase{"conjugateNeedleShortOfTheStrips", dev::DispenseConZ, 12000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulated time each device worked, for the stations' share of a run.
TEST(Evidence, BusyTimesCountMovesPumpsAndOdMeasurements) {
    Rig rig;
    const std::optional<uint64_t> move = rig.stepRel(dev::Wash1Z, 10000, 1, 100, 20000);
    ASSERT_TRUE(move);
    // The move's time is known only to the 5 ms of the polling, so some tolerance is needed.
    EXPECT_NEAR(static_cast<double>(rig.model.motorBusyMs(dev::Wash1Z)), static_cast<double>(*move), 25);
    EXPECT_EQ(rig.model.motorBusyMs(dev::Wash2Z), 0u);
    rig.model.writeAnalogOutput(dev::AoWash1Suction, 20000);
    rig.run(3000);
    rig.model.writeAnalogOutput(dev::AoWash1Suction, 0);
    // This second with the output off must not be added to the 3000 ms.
    rig.run(1000);
    EXPECT_EQ(rig.model.outputOnMs(dev::AoWash1Suction), 3000u);
    rig.model.writeDigitalOutput(dev::DoOdMeasureOd, 1);
    rig.run(2000);
    // The output stays active for 2000 ms, but only the measurement itself counts.
    EXPECT_EQ(rig.model.odBusyMs(), rig.model.config().odMeasureMs);
}

// ---------------------------------------------------------------- hazards

struct HazardCase {
    const char* name;
    std::function<void(Rig&)> act;
    std::optional<HazardKind> expected;
};

class HazardLog : public ::testing::TestWithParam<HazardCase> {};

// Exactly one entry is required, so a sequence that also triggers a second kind, or logs the same
// one repeatedly, fails. A failed ASSERT inside act returns only from act, and the log is still
// checked.
TEST_P(HazardLog, RecordsExactlyTheUnsafeSequence) {
    Rig rig;
    GetParam().act(rig);
    const auto& h = rig.model.hazards();
    if (GetParam().expected) {
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].kind, *GetParam().expected) << h[0].text;
    } else {
        EXPECT_TRUE(h.empty()) << h.front().text;
    }
}

// The sequence that must log nothing. Its order matters: a head is raised before the plate or the
// arm moves.
void normalStep(Rig& r) {
    // Wash Z down and up, the plate one strip on, the arm over, the dispense Z
    // down and up; wash feed with its valve open; the lid stays closed.
    ASSERT_TRUE(r.stepRel(dev::Wash1Z, 10000, 1, 500, 10000));
    // The valve is opened before the pump starts and closed after it has stopped, so the pump
    // doesn't work against a closed line.
    r.model.writeDigitalOutput(dev::DoWash1Valve, 1);
    r.model.writeAnalogOutput(dev::AoWash1Feed, 30000);
    r.run(3000);
    r.model.writeAnalogOutput(dev::AoWash1Feed, 0);
    r.model.writeDigitalOutput(dev::DoWash1Valve, 0);
    ASSERT_TRUE(r.stepRel(dev::Wash1Z, 10000, 0, 500, 10000));
    ASSERT_TRUE(r.stepRel(dev::Plate, 20480, 1, 1000, 10000));
    ASSERT_TRUE(r.stepRel(dev::RadialArm, 5000, 1, 500, 10000));
    ASSERT_TRUE(r.stepRel(dev::DispenseZ, 10000, 1, 500, 10000));
    ASSERT_TRUE(r.stepRel(dev::DispenseZ, 10000, 0, 500, 10000));
    ASSERT_TRUE(r.stepRel(dev::RadialArm, 5000, 0, 500, 10000));
}

// One case per kind of hazard, each with a single rule broken. What other rules need is kept in
// order, since a second entry would fail the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, HazardLog,
    ::testing::Values(HazardCase{"normalSequence", normalStep, std::nullopt},
                      HazardCase{"plateWithWashHeadDown",
                                 [](Rig& r) {
                                     ASSERT_TRUE(r.stepRel(dev::Wash2Z, 10000, 1, 500, 10000));
                                     ASSERT_TRUE(r.stepRel(dev::Plate, 20480, 1, 1000, 10000));
                                 },
                                 HazardKind::PlateWithHeadDown},
                      HazardCase{"armWithDispenseDown",
                                 [](Rig& r) {
                                     ASSERT_TRUE(r.stepRel(dev::DispenseConZ, 8000, 1, 500, 10000));
                                     ASSERT_TRUE(r.stepRel(dev::RadialArm, 5000, 1, 500, 10000));
                                 },
                                 HazardKind::ArmWithHeadDown},
                      HazardCase{"armWithLidOpen",
                                 [](Rig& r) {
                                     r.model.writeAnalogOutput(dev::AoDoorMotor, 65535);
                                     // Half a second is enough for the lid to leave its closed
                                     // position.
                                     r.run(500);
                                     ASSERT_TRUE(r.stepRel(dev::RadialArm, 5000, 1, 500, 10000));
                                 },
                                 HazardKind::ArmWithLidOpen},
                      HazardCase{"feedPumpAgainstClosedValve",
                                 [](Rig& r) {
                                     r.model.writeAnalogOutput(dev::AoWash1Feed, 30000);
                                     r.run(5000);
                                 },
                                 HazardKind::PumpAgainstClosedValve},
                      HazardCase{"waterBottleRunDry",
                                 [](Rig& r) {
                                     // At about 5 ml per second, 1 ml is gone after 0.2 s, so the
                                     // bottle is dry for most of the 2 s.
                                     r.model.setBottle(Bottle::Water, 1);
                                     r.model.writeAnalogOutput(dev::AoWaterFeed, 65535);
                                     r.run(2000);
                                 },
                                 HazardKind::BottleDry},
                      HazardCase{"wasteOverfilled",
                                 [](Rig& r) {
                                     r.model.setBottle(Bottle::Waste, r.model.config().wasteCapacity - 10);
                                     // With this valve open the water has a way out, and the
                                     // overfilled waste is the only entry to expect. Five seconds
                                     // bring about 25 ml into a space of 10.
                                     r.model.writeDigitalOutput(dev::DoWash2Valve, 1);
                                     r.model.writeAnalogOutput(dev::AoWaterFeed, 65535);
                                     r.model.writeAnalogOutput(dev::AoWastePump, 65535);
                                     r.run(5000);
                                 },
                                 HazardKind::WasteOverfilled}),
    [](const auto& info) { return std::string(info.param.name); });

// Every head, every dispense Z and every supply bottle the log watches.
std::vector<HazardCase> everyWatchedDevice() {
    std::vector<HazardCase> cases;
    // The head of wash station 2 is left out because the cases above already cover it.
    static const std::pair<const char*, unsigned> heads[] = {{"plateWithDispenseZDown", dev::DispenseZ},
                                                             {"plateWithDispenseConZDown", dev::DispenseConZ},
                                                             {"plateWithWash1ZDown", dev::Wash1Z},
                                                             {"plateWithDrierZDown", dev::DrierZ}};
    for (const auto& [name, head] : heads) {
        cases.push_back({name,
                         [head](Rig& r) {
                             ASSERT_TRUE(r.stepRel(head, 10000, 1, 500, 10000));
                             ASSERT_TRUE(r.stepRel(dev::Plate, 20480, 1, 1000, 10000));
                         },
                         HazardKind::PlateWithHeadDown});
    }
    // The counterpart for the conjugate needle is among the cases above.
    cases.push_back({"armWithDispenseZDown",
                     [](Rig& r) {
                         ASSERT_TRUE(r.stepRel(dev::DispenseZ, 8000, 1, 500, 10000));
                         ASSERT_TRUE(r.stepRel(dev::RadialArm, 5000, 1, 500, 10000));
                     },
                     HazardKind::ArmWithHeadDown});
    // The opposite order to the other plate cases: the plate is already turning when the head
    // comes down.
    cases.push_back({"headDownWhileThePlateTurns",
                     [](Rig& r) {
                         // Written one by one because stepRel would wait for the end of the
                         // plate's move.
                         r.set(dev::Plate, smp::Speed, 100);
                         r.set(dev::Plate, smp::Direction, 1);
                         r.set(dev::Plate, smp::Steps, 200000);
                         r.set(dev::Plate, smp::Command, 4);
                         ASSERT_TRUE(r.stepRel(dev::DrierZ, 10000, 1, 500, 10000));
                         // Makes sure that the plate was still moving when the head had arrived;
                         // otherwise the case would prove nothing.
                         ASSERT_EQ(r.model.axis(dev::Plate).state, 2);
                     },
                     HazardKind::PlateWithHeadDown});
    // Each feed pump with its line's valves closed, and open.
    struct Feed {
        const char* name;
        unsigned pump;
        int openValve; // -1: all closed
    };
    static const Feed feeds[] = {
        {"dispensePumpAgainstClosedValve", dev::AoDispensePump, -1},
        {"dispensePumpWithWaterValveOpen", dev::AoDispensePump, dev::DoDispenseWaterValve},
        {"waterFeedAgainstClosedValves", dev::AoWaterFeed, -1},
        {"waterFeedToWash2", dev::AoWaterFeed, dev::DoWash2Valve},
        {"waterFeedToDrier", dev::AoWaterFeed, dev::DoNeedleValve}};
    for (const auto& f : feeds) {
        cases.push_back(
            {f.name,
             [f](Rig& r) {
                 // -1 must not reach the cast, as it would become a huge output number.
                 if (f.openValve >= 0) {
                     r.model.writeDigitalOutput(static_cast<unsigned>(f.openValve), 1);
                 }
                 r.model.writeAnalogOutput(f.pump, 45000);
                 r.run(5000);
             },
             f.openValve >= 0 ? std::nullopt : std::optional(HazardKind::PumpAgainstClosedValve)});
    }
    // Wash buffer 1 or 2 through the selection valves, water without them.
    struct Supply {
        const char* name;
        Bottle bottle;
        bool bufferPath;
        bool buffer1;
    };
    static const Supply supplies[] = {{"washBuffer1RunDry", Bottle::WashBuffer1, true, true},
                                      {"washBuffer2RunDry", Bottle::WashBuffer2, true, false},
                                      {"waterRunDryThroughWash1Feed", Bottle::Water, false, false}};
    for (const auto& s : supplies) {
        cases.push_back({s.name,
                         [s](Rig& r) {
                             r.model.writeDigitalOutput(dev::DoMedia1, s.bufferPath ? 1 : 0);
                             r.model.writeDigitalOutput(dev::DoMedia3, s.bufferPath ? 1 : 0);
                             r.model.writeDigitalOutput(dev::DoMedia2, s.buffer1 ? 1 : 0);
                             // The station's valve is open so that the empty bottle is the only
                             // hazard.
                             r.model.writeDigitalOutput(dev::DoWash1Valve, 1);
                             r.model.setBottle(s.bottle, 1);
                             r.model.writeAnalogOutput(dev::AoWash1Feed, 65535);
                             r.run(2000);
                         },
                         HazardKind::BottleDry});
    }
    return cases;
}

// The list is built while the tests are registered, before any of them runs; the names only have
// to be unique within this group.
INSTANTIATE_TEST_SUITE_P(EveryDevice, HazardLog, ::testing::ValuesIn(everyWatchedDevice()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boardsim
