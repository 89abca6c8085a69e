// DC motors over the motor board: plain pumps, the door motor and the shared
// waste pump.
#include "motor_stack.h"

#include "LumDCMotorCtrl.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <thread>

using namespace lumtest;

namespace {

LumDCMotor* dc(DC_MOTOR id) {
    return LumDCMotorCtrl::instance()->getDCMotor(id);
}

// Drops the time stamps, so a test can compare the written levels and their order alone.
std::vector<unsigned short> levels(MotorBoard& b, unsigned output) {
    std::vector<unsigned short> out;
    for (const auto& [when, level] : b.outputHistory(output)) {
        out.push_back(level);
    }
    return out;
}

// Door drive levels lie on both sides of the standstill value: in the board's model a level above
// kStop opens the lid and one below it closes it.
constexpr unsigned kClose = 15000;
constexpr unsigned kOpen = 50000;
constexpr unsigned short kStop = 32767;

} // namespace

TEST_F(MotorTest, PumpsRunUntilStoppedOrForTheirTime) {
    EXPECT_EQ(dc(DC_PUMP_DISP)->run(40000), LUM_OK);
    EXPECT_EQ(board().outputLevel(DC_PUMP_DISP), 40000);
    EXPECT_EQ(dc(DC_PUMP_DISP)->stop(), LUM_OK);
    EXPECT_EQ(board().outputLevel(DC_PUMP_DISP), 0);

    const std::uint64_t start = plat::nowMs();
    EXPECT_EQ(dc(DC_PUMP_WS1_SUCTION)->run(20000, 500), LUM_OK);
    // A run with a time blocks its caller until the pump is off again, so the call itself must
    // last the 500 ms.
    EXPECT_GE(plat::nowMs() - start, 500u);
    const auto history = board().outputHistory(DC_PUMP_WS1_SUCTION);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].second, 20000);
    EXPECT_EQ(history[1].second, 0);
    EXPECT_GE(history[1].first - history[0].first, 500u);

    // A zero-time run switches on and off; a level is cut to 16 bits.
    EXPECT_EQ(dc(DC_PUMP_WATER_FEED)->run(0x10000 + 1234, 0), LUM_OK);
    // 0x10000 + 1234 is 66770, whose low 16 bits are 1234; the 0 after it is the switch-off.
    EXPECT_EQ(levels(board(), DC_PUMP_WATER_FEED), (std::vector<unsigned short>{1234, 0}));
}

TEST_F(MotorTest, PumpsAreNeverRefused) {
    // Both needle heads are taken off their home sensors, the state in which the door would be
    // refused. The loop stops before the door's own id, so it asks for the pumps alone.
    board().setAxisX(SM_MOTOR_DISP_Z_MOVE, 3000);
    board().setAxisX(SM_MOTOR_DISP_CON_Z_MOVE, 3000);
    auto* owner = dynamic_cast<CbifDCMotor*>(LumDCMotorCtrl::instance());
    for (unsigned id = 0; id < DC_PUMP_DOOR_MOVE; ++id) {
        EXPECT_EQ(owner->checkStartOptions(DC_MOTOR(id)), LUM_OK) << id;
    }
}

TEST_F(MotorTest, TimedRunWhoseSwitchOffFailsTriesOnceMoreAndReports) {
    struct {
        int failures; // of the switch-off
        bool endsOff;
    } cases[] = {{1, true}, {2, false}};
    for (DC_MOTOR pump : {DC_PUMP_DRIER_SUCTION, DC_PUMP_WASTE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << pump << " " << c.failures);
            board().resetModel();
            // The last argument lets one write through, the switch-on, and the failures then hit
            // the switch-off. With one failure the second try turns the pump off; with two both
            // tries fail and the output stays at 30000.
            board().failOperation("SetAOValue:" + std::to_string(pump), MCU_LB_CRC, c.failures, 1);
            LogWatch log;
            // The run reports an error even where the second try succeeded.
            EXPECT_EQ(dc(pump)->run(30000, 100), LUM_ERROR);
            EXPECT_EQ(board().outputLevel(pump) == 0, c.endsOff);
            EXPECT_EQ(log.count("Failed to setOutputLevel  for dcMotor id " + std::to_string(pump)),
                      c.failures);
        }
    }
}

TEST_F(MotorTest, FailedSwitchOnReportsAndLeavesNothingRunning) {
    board().failOperation("SetAOValue:4", MCU_LB_CRC, 1);
    LogWatch log;
    EXPECT_EQ(dc(DC_PUMP_WS1_SUCTION)->run(30000, 100), LUM_ERROR);
    EXPECT_EQ(log.count("Failed to setOutputLevel  for dcMotor id 4"), 1);
    // The board records only writes it accepts. A switch-off sent after the failed switch-on would
    // have been accepted and recorded, so an empty history also shows that none was sent.
    EXPECT_TRUE(board().outputHistory(DC_PUMP_WS1_SUCTION).empty());
}

// One row of the interlock table: the heads moved away from home, the result the door must give
// and the number of log entries, one for each needle that is not home.
struct DoorInterlockCase {
    const char* name;
    std::vector<unsigned> headsDown;
    LUM_RETVAL expected;
    int entries;
};

// googletest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the struct.
[[maybe_unused]] void PrintTo(const DoorInterlockCase& c, std::ostream* os) {
    *os << c.name;
}

class DoorInterlock : public MotorTest, public ::testing::WithParamInterface<DoorInterlockCase> {};

TEST_P(DoorInterlock, TheLidMovesOnlyWithBothNeedlesHome) {
    const DoorInterlockCase& c = GetParam();
    for (unsigned m : c.headsDown) {
        // A linear axis is home at x <= 0, so 3000 turns its home sensor off.
        board().setAxisX(m, 3000);
    }
    LogWatch log;
    EXPECT_EQ(dc(DC_PUMP_DOOR_MOVE)->run(kOpen, 10), c.expected);
    EXPECT_EQ(log.count("Failed to start Lid motor because  "), c.entries);
    int named = 0;
    for (unsigned m : c.headsDown) {
        // A head that does not guard the door gets "?", which matches no log entry, so the wash
        // head row adds 0 to the sum.
        const char* sensor = m == SM_MOTOR_DISP_Z_MOVE       ? "DI_SENSOR_DISP_Z_MOVE_HOME"
                             : m == SM_MOTOR_DISP_CON_Z_MOVE ? "DI_SENSOR_DISP_CON_Z_MOVE_HOME"
                                                             : "?";
        named +=
            log.count(std::string("Failed to start Lid motor because  ") + sensor + " sensor not active ");
    }
    EXPECT_EQ(named, c.entries) << log.text();
    // A refused start must leave both the drive and its reference set-up untouched, and a run
    // without a time is refused in the same way.
    if (c.expected != LUM_OK) {
        EXPECT_EQ(log.count("Failed in checkStartOptions. ID = 7"), 1);
        EXPECT_TRUE(board().outputHistory(DC_PUMP_DOOR_MOVE).empty());
        EXPECT_TRUE(board().refSetUps(DC_PUMP_DOOR_MOVE).empty());
        EXPECT_EQ(dc(DC_PUMP_DOOR_MOVE)->run(kOpen), c.expected);
    }
}

// With both needles down each is logged, but the one code returned is that of the dispense needle.
INSTANTIATE_TEST_SUITE_P(
    Table, DoorInterlock,
    ::testing::Values(
        DoorInterlockCase{"BothHome", {}, LUM_OK, 0},
        DoorInterlockCase{"DispenseZDown", {SM_MOTOR_DISP_Z_MOVE}, LUM_ERR_DISP_Z_NOT_HOME, 1},
        DoorInterlockCase{"ConZDown", {SM_MOTOR_DISP_CON_Z_MOVE}, LUM_ERR_DISP_CON_Z_NOT_HOME, 1},
        DoorInterlockCase{
            "BothDown", {SM_MOTOR_DISP_Z_MOVE, SM_MOTOR_DISP_CON_Z_MOVE}, LUM_ERR_DISP_Z_NOT_HOME, 2},
        DoorInterlockCase{"WashHeadDoesNotMatter", {SM_MOTOR_WS1_Z_MOVE}, LUM_OK, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorTest, DoorOpensAndClosesWithinItsTime) {
    LumDCMotor* door = dc(DC_PUMP_DOOR_MOVE);
    ASSERT_EQ(door->run(kOpen, 10), LUM_OK);
    EXPECT_TRUE(board().inputActive(DI_SENSOR_DOOR_OPEN));
    ASSERT_EQ(door->run(kClose, 10), LUM_OK);
    EXPECT_TRUE(board().inputActive(DI_SENSOR_DOOR_CLOSED));
    ASSERT_EQ(door->run(kOpen), LUM_OK); // continuous run: the shorter wait
    EXPECT_TRUE(board().inputActive(DI_SENSOR_DOOR_OPEN));
    // No stop level appears between the runs: a door run that succeeds leaves its drive level on.
    EXPECT_EQ(levels(board(), DC_PUMP_DOOR_MOVE), (std::vector<unsigned short>{kOpen, kClose, kOpen}));

    // Reference set-up: the set-up value's low byte high, 70 low on the very first run only.
    const auto setUps = board().refSetUps(DC_PUMP_DOOR_MOVE);
    ASSERT_EQ(setUps.size(), 3u);
    // 10 * 256 + 70 is 2630. Either value passes, so the check holds whether or not the door has
    // run before this test.
    EXPECT_TRUE(setUps[0] == 10 * 256 + 70 || setUps[0] == 10 * 256);
    EXPECT_EQ(setUps[1], 10 * 256);
    EXPECT_EQ(setUps[2], 0);
    // The low byte of 0x1FF is 0xFF, so the set-up value becomes 255 * 256 = 65280 and the upper
    // bit is lost.
    ASSERT_EQ(door->run(kClose, 0x1FF), LUM_OK);
    EXPECT_EQ(board().refSetUps(DC_PUMP_DOOR_MOVE).back(), 0xFF * 256);
}

TEST_F(MotorTest, DoorAlreadyAtTheRequestedEndDoesNotMove) {
    const std::uint64_t start = plat::nowMs();
    EXPECT_EQ(dc(DC_PUMP_DOOR_MOVE)->run(kClose, 10), LUM_OK);
    EXPECT_GE(plat::nowMs() - start, 10u); // the settle wait happens all the same
    EXPECT_TRUE(board().outputHistory(DC_PUMP_DOOR_MOVE).empty());
    // The reference set-up is still written once, although no drive level follows it.
    EXPECT_EQ(board().refSetUps(DC_PUMP_DOOR_MOVE).size(), 1u);
}

TEST_F(MotorTest, DoorStuckAtTheWrongEndOrHalfwayFails) {
    // In each row the lid is away from the end asked for, and since it is stuck that end's sensor
    // cannot become active.
    struct {
        double lid;
        unsigned level;
    } cases[] = {{0.0, kOpen}, {1.0, kClose}, {0.5, kOpen}, {0.5, kClose}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lid << " " << c.level);
        board().resetModel();
        // resetModel puts these axes at x = 5000, off their home sensors, so they are brought home
        // again before the door is run.
        for (unsigned m : {1u, 2u}) {
            placeAtHome(m);
        }
        board().setLid(c.lid);
        board().setLidStuck(true);
        LogWatch log;
        EXPECT_EQ(dc(DC_PUMP_DOOR_MOVE)->run(c.level, 10), LUM_ERROR);
        EXPECT_EQ(log.count("Failed to  run dcdoorMotor"), 1);
        // The door is halted with the standstill level and not with 0, which the lid model would
        // take as a drive to close.
        EXPECT_EQ(board().outputLevel(DC_PUMP_DOOR_MOVE), kStop);
    }
}

TEST_F(MotorTest, DoorWhoseDriveCannotBeSetIsStopped) {
    // Halfway neither end sensor is active, so the run has to set the drive. That first write
    // fails and the stop written after it gets through, which leaves kStop as the only entry.
    board().setLid(0.5);
    board().failOperation("SetAOValue:7", MCU_LB_CRC, 1);
    LogWatch log;
    EXPECT_EQ(dc(DC_PUMP_DOOR_MOVE)->run(kOpen, 10), LUM_ERROR);
    EXPECT_EQ(log.count("Failed to setOutputLevel  for dcMotor id 7"), 1);
    EXPECT_EQ(levels(board(), DC_PUMP_DOOR_MOVE), (std::vector<unsigned short>{kStop}));
}

namespace {

// Polls until the output has been written n times or the deadline passes.
bool waitForWrites(MotorBoard& b, unsigned output, std::size_t n) {
    // The limit turns a pump that never starts into a failed test instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b.outputHistory(output).size() < n) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST_F(MotorTest, WastePumpStaysOnUntilTheLastTimedRunEnds) {
    LumDCMotor* waste = dc(DC_PUMP_WASTE);
    // The long run is switched on first and lasts long enough for the short
    // one to begin inside it, whichever of the two then ends last.
    LUM_RETVAL longRun = LUM_ERROR, shortRun = LUM_ERROR;
    std::thread b([&] { longRun = waste->run(20000, 30000); });
    if (!waitForWrites(board(), DC_PUMP_WASTE, 1)) {
        // FAIL returns from the test, and destroying a std::thread that is still joinable ends the
        // program, so the join comes first.
        b.join();
        FAIL() << "the long run never switched the pump on";
    }
    std::thread a([&] { shortRun = waste->run(30000, 500); });
    a.join();
    b.join();
    EXPECT_EQ(shortRun, LUM_OK);
    EXPECT_EQ(longRun, LUM_OK);
    const auto history = board().outputHistory(DC_PUMP_WASTE);
    // Three writes and not four: the short run ends while the long one is still counted, so its
    // end writes nothing.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].second, 20000);
    EXPECT_EQ(history[1].second, 30000); // the level set last
    EXPECT_EQ(history[2].second, 0);     // one switch-off, when the long run ended
    EXPECT_GE(history[2].first - history[0].first, 30000u);
}

TEST_F(MotorTest, WastePumpRunAndStopIgnoreTheTimedRuns) {
    LumDCMotor* waste = dc(DC_PUMP_WASTE);
    LUM_RETVAL timed = LUM_ERROR;
    std::thread user([&] { timed = waste->run(30000, 30000); }); // outlasts the steps below
    if (!waitForWrites(board(), DC_PUMP_WASTE, 1)) {
        user.join();
        FAIL() << "the timed run never switched the pump on";
    }
    // The stop does not wait for the timed run, which is still going on in the other thread.
    EXPECT_EQ(waste->stop(), LUM_OK); // off at once
    EXPECT_EQ(board().outputLevel(DC_PUMP_WASTE), 0);
    EXPECT_EQ(waste->run(25000), LUM_OK); // on again, not counted
    user.join();
    EXPECT_EQ(timed, LUM_OK);
    // The timed run still ends by switching off, and nothing is left counted.
    EXPECT_EQ(levels(board(), DC_PUMP_WASTE), (std::vector<unsigned short>{30000, 0, 25000, 0}));
    // Had a run been left counted, this one would not be the last to end and the pump would stay
    // at 10000.
    EXPECT_EQ(waste->run(10000, 0), LUM_OK);
    EXPECT_EQ(board().outputLevel(DC_PUMP_WASTE), 0);
}
