// The rotation plate's queued requests on the device fakes: each runs on the
// plate's thread, one at a time, and ends with exactly one report to its
// caller; the shake of shake-and-step runs with the shake flag set, which is
// down again before any report.
#include "rotationplate_fixture.h"

#include "dcmotorevents.h"

#include <functional>

namespace platetest {
namespace {

// Also notes whether the shake flag was still up when a report came.
class FlagWatchingCbif : public sctest::FakeRotationPlateCbif {
public:
    // Keeps a reference only, so the control must outlive this receiver.
    explicit FlagWatchingCbif(sctest::FakeStepperMotorCtrl& control) : m_control(control) {}
    void icShakeDone() override {
        // Once true it stays true, so one report with the flag up is not hidden by later ones. The
        // flag is sampled before the base class records the report, because that record can wake
        // the waiting test.
        flagUpAtReport.store(flagUpAtReport.load() || m_control.getShakeFlag());
        FakeRotationPlateCbif::icShakeDone();
    }
    void icRotationPlateError(ERHError* error) override {
        flagUpAtReport.store(flagUpAtReport.load() || m_control.getShakeFlag());
        FakeRotationPlateCbif::icRotationPlateError(error);
    }
    // Written on the plate's thread and read by the test's, hence atomic.
    std::atomic<bool> flagUpAtReport{false};

private:
    sctest::FakeStepperMotorCtrl& m_control;
};

class Requests : public PlateTest {
protected:
    // Every motor and control call on the plate's own thread.
    void expectOnPlateThread() {
        // Thread ids are compared call by call, so a request that did its work directly in the
        // caller's thread would fail here even with the right calls in the right order.
        for (const sctest::Call& call : dev.log().calls()) {
            EXPECT_EQ(call.thread, plate.getThreadId()) << call.text();
        }
        for (const sctest::Report& report : caller.reports()) {
            EXPECT_EQ(report.thread, plate.getThreadId()) << report.text();
        }
    }
    // Belongs to the derived class and so dies before the plate. That works because TearDown has
    // already waited for the queue to run dry. The control it refers to sits in the base and
    // exists by now.
    FlagWatchingCbif caller{dev.stepperControl()};
};

TEST_F(Requests, OneStripStepMovesOnePitchForwardAndLowersTheCounter) {
    plate.setStripOnePos(1);
    plate.inMoveOneStripStep(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(caller.texts(), Texts{"icMoveOneStripStepDone"});
    EXPECT_EQ(motorCalls(), Texts{"SM_MOTOR_ROT_MOVE.moveRel(20480,500,2000,1)"});
    // The counter runs from 30 down to 1 and wraps: one step down from 1 gives 30.
    EXPECT_EQ(plate.getStripOnePos(), 30);
    EXPECT_EQ(plate.getItsRotationPlateCbif(), &caller);
    expectOnPlateThread();

    // Fails the next moveRel only. The motor's own code shows up in the log as Error=3, while the
    // caller gets the general 11000.
    motor().script("moveRel", {LUM_ERR_ENCODER_DIFF});
    plate.inMoveOneStripStep(&caller);
    // Counts are totals since the receiver was created, so the second report is number 2. Waiting
    // for idle as well lets the handler finish before counter and log are compared.
    ASSERT_TRUE(caller.waitForCount(2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), (Texts{"icMoveOneStripStepDone", "icRotationPlateError(11000,1,0)"}));
    EXPECT_EQ(plate.getStripOnePos(), 30);
    EXPECT_EQ(log.errors(), Texts{"MoveOneStripStep itsRotatorMotor->move(20480) Error=3"});
}

TEST_F(Requests, RequestsRunOneAfterTheOtherInTheirOrder) {
    // Blocks the first request inside its move, so the other two are certainly queued behind it.
    // Without the hold the first could be over before the second is sent, and the order would
    // prove nothing.
    motor().hold("moveRel");
    plate.inMoveOneStripStep(&caller);
    plate.inShakeAndStep(&caller, 2);
    plate.inGoHome(&caller);
    // Makes sure that the first request has reached the motor; otherwise the zero count below
    // could just mean that nothing had started yet.
    ASSERT_TRUE(dev.log().waitForCount("SM_MOTOR_ROT_MOVE.moveRel", 1));
    EXPECT_EQ(dev.log().count("StepperMotorCtrl.setShakeFlag"), 0u) << "the second request waits for the first";
    motor().unhold("moveRel");
    ASSERT_TRUE(caller.waitForCount(3));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), (Texts{"icMoveOneStripStepDone", "icShakeDone", "icRotateToHomeDone"}));
    // Going home sets the counter to 1, whatever the two steps before it left there.
    EXPECT_EQ(plate.getStripOnePos(), 1);
    expectOnPlateThread();
}

// The targets lie 204800 steps apart, ten pitches of 20480. A fourth one further on would be
// 1675840, exactly one turn of 614400 past the first, so the plate takes the first target again.
TEST_F(Requests, ThreeThirdsOfATurnAndBackToTheFirst) {
    plate.setStripOnePos(30);
    for (int i = 0; i < 4; ++i) {
        plate.inRotateOneCake(&caller);
    }
    ASSERT_TRUE(caller.waitForCount(4));
    EXPECT_EQ(caller.texts(), Texts(4, "icRotateOneDone"));
    EXPECT_EQ(motorCalls(), (Texts{"SM_MOTOR_ROT_MOVE.syncPosition()", "SM_MOTOR_ROT_MOVE.moveAbs(1061440,500,2000)",
                                   "SM_MOTOR_ROT_MOVE.syncPosition()", "SM_MOTOR_ROT_MOVE.moveAbs(1266240,500,2000)",
                                   "SM_MOTOR_ROT_MOVE.syncPosition()", "SM_MOTOR_ROT_MOVE.moveAbs(1471040,500,2000)",
                                   "SM_MOTOR_ROT_MOVE.syncPosition()",
                                   "SM_MOTOR_ROT_MOVE.moveAbs(1061440,500,2000)"}));
    EXPECT_EQ(plate.getStripOnePos(), 20); // four times ten down from 30
    EXPECT_EQ(plate.getCakeIndex(), 1);
    expectOnPlateThread();
}

TEST_F(Requests, FailedThirdOfATurnReportsOnceAndKeepsTheCounter) {
    plate.setStripOnePos(15);
    // The first request stops at the failed sync and never reaches moveAbs, so the failure
    // scripted for moveAbs afterwards is left for the second request.
    motor().script("syncPosition", {LUM_ERROR});
    plate.inRotateOneCake(&caller);
    motor().script("moveAbs", {LUM_TIME_OUT});
    plate.inRotateOneCake(&caller);
    ASSERT_TRUE(caller.waitForCount(2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts(2, "icRotationPlateError(11000,1,0)"));
    EXPECT_EQ(motorCalls(), (Texts{"SM_MOTOR_ROT_MOVE.syncPosition()", "SM_MOTOR_ROT_MOVE.syncPosition()",
                                   "SM_MOTOR_ROT_MOVE.moveAbs(1061440,500,2000)"}));
    EXPECT_EQ(plate.getStripOnePos(), 15);
    // Only the second request moved the index. It still drove to 1061440, the first target, so the
    // failed sync had not advanced anything. A failed move keeps the strip counter but not the
    // index.
    EXPECT_EQ(plate.getCakeIndex(), 1) << "the index moved on before the move";
    EXPECT_EQ(log.errors(), (Texts{" Failed to sync encoder and Position counter on the rotate motor",
                                   " RotateOne Cake itsRotatorMotor->move(20480) Error=2"}));
}

TEST_F(Requests, GoHomeReportsDoneOrTheError) {
    plate.setStripOnePos(9);
    motor().script("moveAbs", {LUM_ERR_WS1_Z_NOT_HOME});
    plate.inGoHome(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    // A failed homing keeps the counter, since the plate's place is then not known to be home;
    // only the second, successful one sets it to 1.
    EXPECT_EQ(plate.getStripOnePos(), 9);
    plate.inGoHome(&caller);
    ASSERT_TRUE(caller.waitForCount(2));
    EXPECT_EQ(caller.texts(), (Texts{"icRotationPlateError(11000,1,0)", "icRotateToHomeDone"}));
    EXPECT_EQ(motorCalls(), Texts(2, "SM_MOTOR_ROT_MOVE.moveAbs(276720,500,2000)"));
    EXPECT_EQ(plate.getStripOnePos(), 1);
}

TEST_F(Requests, ShakeOscillatesStopsAndReturnsToItsStartFromRest) {
    // The stop decelerates: the return move starts from the position that
    // holds still for kRestReads reads in a row, 300 steps on or 200 steps
    // short of the start. A count read twice while the plate still swings
    // back and forth is not yet its rest.
    struct Case {
        // The values before the last are positions passed while the plate slows down or swings.
        std::vector<double> reads; // after the stop, the last one then holds
        const char* returnMove;
    };
    // The start is 1000 in all cases. A rest at 1300 needs 300 steps back, direction 0; a rest at
    // 800 needs 200 forward, direction 1. In the third case 1250 comes twice and once more after
    // 700, but never often enough in a row, so the return is still measured from 1300.
    const Case cases[] = {{{1250, 1300}, "SM_MOTOR_ROT_MOVE.moveRel(300,500,2000,0)"},
                          {{850, 800}, "SM_MOTOR_ROT_MOVE.moveRel(200,500,2000,1)"},
                          {{1250, 1250, 700, 1250, 1300}, "SM_MOTOR_ROT_MOVE.moveRel(300,500,2000,0)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returnMove);
        dev.log().clear();
        caller.clear();
        // The first reply answers the read before the shake and fixes the start that the plate
        // must return to.
        std::vector<sctest::Reply> replies{{LUM_OK, 1000.0}};
        for (double r : c.reads) {
            replies.push_back(sctest::Reply{LUM_OK, r});
        }
        // The last value is already queued once, so kRestReads - 1 copies complete the row of
        // equal reads that counts as rest.
        replies.insert(replies.end(), RotationPlateImpl::kRestReads - 1,
                       sctest::Reply{LUM_OK, c.reads.back()});
        motor().script("getPosition", replies);
        plate.setStripOnePos(6);
        plate.inShake(&caller);
        ASSERT_TRUE(caller.waitForCount(1));
        EXPECT_EQ(caller.texts(), Texts{"icShakeDone"});
        Texts expected{"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)",
                       "SM_MOTOR_ROT_MOVE.stop()"};
        // All replies but the first are read after the stop. With {1250, 1300} the first 1250
        // starts a row that 1300 breaks, and the row has to begin anew.
        expected.insert(expected.end(), replies.size() - 1, "SM_MOTOR_ROT_MOVE.getPosition()");
        expected.push_back(c.returnMove);
        EXPECT_EQ(motorCalls(), expected);
        const std::vector<sctest::Call> calls = dev.log().calls();
        // Must hold before the indexed accesses below: 1 is the shake, 2 the stop and 3 the first
        // read after it.
        ASSERT_EQ(calls.size(), expected.size());
        EXPECT_GE(calls[2].startMs - calls[1].endMs, 3000u) << "the shake runs its time before the stop";
        // The plate pauses between the stop and its first look at the position; shake-and-step
        // pauses longer, at least 200.
        EXPECT_GE(calls[3].startMs - calls[2].endMs, 50u);
        EXPECT_EQ(plate.getStripOnePos(), 6);
        expectOnPlateThread();
    }
}

TEST_F(Requests, ShakeThatNeverComesToRestIsAFailure) {
    std::vector<sctest::Reply> moving;
    for (int i = 0; i < 200; ++i) {
        // Every read is 7 steps further than the one before, so no row of equal reads can form.
        // The list must be longer than the number of reads the plate makes before it gives up.
        moving.push_back({LUM_OK, 1000.0 + 7 * i});
    }
    motor().script("getPosition", moving);
    plate.inShake(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icRotationPlateError(11000,1,0)"});
    EXPECT_EQ(dev.log().count("SM_MOTOR_ROT_MOVE.moveRel"), 0u);
    // Giving up is logged with 2, the number that a scripted LUM_TIME_OUT gives in the other
    // tests. No return move follows, because its distance could not be worked out.
    EXPECT_EQ(log.errors(), Texts{"Shake itsRotatorMotor->STOP(20480) Error=2"});
}

TEST_F(Requests, ShakeWhileTheProcessSaysNoIsDoneAtOnce) {
    // With the switch at 0 the caller still gets its report, but the motor is not even asked for
    // its position.
    plate.setShake(0);
    plate.inShake(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(caller.texts(), Texts{"icShakeDone"});
    EXPECT_EQ(motorCalls(), Texts{});
}

// One step of the shake that fails, with the calls expected up to and including the failing one.
struct ShakeFailure {
    const char* name;
    const char* op;
    int failingCall; // 1-based call of op that fails
    Texts motor;
    const char* logged;
};

// The start is read with getPosition too, so call 3 in PositionAfterStop is the second read after
// the stop. In ReturnMove the fake stands still, so five equal reads are enough; that row has to
// follow kRestReads. The distance is then 0, and the plate still sends the move.
const ShakeFailure kShakeFailures[] = {
    {"StartUnknown", "getPosition", 1, {"SM_MOTOR_ROT_MOVE.getPosition()"},
     "Shake itsRotatorMotor->getPosition() Error=1"},
    {"Shake", "shake", 1, {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)"},
     "Shake itsRotatorMotor->move(10240) Error=1"},
    {"Stop", "stop", 1,
     {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)", "SM_MOTOR_ROT_MOVE.stop()"},
     "Shake itsRotatorMotor->STOP(20480) Error=1"},
    {"PositionAfterStop", "getPosition", 3,
     {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)", "SM_MOTOR_ROT_MOVE.stop()",
      "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()"},
     "Shake itsRotatorMotor->STOP(20480) Error=1"},
    {"ReturnMove", "moveRel", 1,
     {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)", "SM_MOTOR_ROT_MOVE.stop()",
      "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()",
      "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.moveRel(0,500,2000,0)"},
     "Shake itsRotatorMotor->moveAbs() Error=1"},
};

// Found by the test framework through the argument's namespace; without it a failing case would be
// shown as raw bytes.
void PrintTo(const ShakeFailure& c, std::ostream* out) {
    *out << c.name;
}

class ShakeFailures : public Requests, public ::testing::WithParamInterface<ShakeFailure> {};

TEST_P(ShakeFailures, EndWith11000AndNothingAfter) {
    const ShakeFailure& c = GetParam();
    // Default replies stand for success and only the last one fails: failingCall 3 gives good,
    // good, LUM_ERROR.
    std::vector<sctest::Reply> replies(static_cast<size_t>(c.failingCall));
    replies.back().result = LUM_ERROR;
    motor().script(c.op, replies);
    plate.inShake(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icRotationPlateError(11000,1,0)"});
    // The whole list is compared, so a motor call made after the failure would break the test.
    EXPECT_EQ(motorCalls(), c.motor);
    EXPECT_EQ(log.errors(), Texts{c.logged});
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, ShakeFailures, ::testing::ValuesIn(kShakeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShakeAndStepCase {
    const char* name;
    int shakeSwitch;
    int step;
    // Whether a shake is expected before the step; the report is icShakeDone either way.
    bool shakes;
};

// Both sides of the limit: 30 does not shake yet, 31 does. The last row is far above the limit and
// shows that the switch at 0 wins over the step number.
const ShakeAndStepCase kShakeAndStep[] = {
    {"StepThirtyOnlySteps", 1, 30, false},
    {"FromStepThirtyOneItShakesFirst", 1, 31, true},
    {"ProcessWithoutShakeOnlySteps", 0, 60, false},
};

void PrintTo(const ShakeAndStepCase& c, std::ostream* out) {
    *out << c.name;
}

class ShakeAndStep : public Requests, public ::testing::WithParamInterface<ShakeAndStepCase> {};

TEST_P(ShakeAndStep, EndsOnePitchOnFromWhereItStoodWithTheFlagDown) {
    const ShakeAndStepCase& c = GetParam();
    plate.setShake(c.shakeSwitch);
    plate.setStripOnePos(2);
    // 600000 + 20480 = 620480 lies beyond the turn of 614400, and the target is sent as it is, not
    // brought back into the turn.
    motor().setPosition(600000); // the step crosses the end of the turn
    plate.inShakeAndStep(&caller, c.step);
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icShakeDone"});
    EXPECT_FALSE(caller.flagUpAtReport.load());
    // The flag goes up before anything else, even when only the step follows. The start is read
    // before the shake, so the target does not depend on where the shake ends.
    Texts expected{"StepperMotorCtrl.setShakeFlag(1)", "SM_MOTOR_ROT_MOVE.getPosition()"};
    if (c.shakes) {
        expected.insert(expected.end(), {"SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)", "SM_MOTOR_ROT_MOVE.stop()"});
        // The plate waits for rest here too, but makes no return move: the absolute step takes it
        // straight from the resting place to one pitch past the start.
        expected.insert(expected.end(), RotationPlateImpl::kRestReads, "SM_MOTOR_ROT_MOVE.getPosition()");
    }
    expected.insert(expected.end(),
                    {"SM_MOTOR_ROT_MOVE.moveAbs(620480,1000,3000)", "StepperMotorCtrl.setShakeFlag(0)"});
    EXPECT_EQ(motorCalls(), expected);
    if (c.shakes) {
        const std::vector<sctest::Call> calls = dev.log().calls();
        // The flag call comes first in this log, so every index is one higher than in the plain
        // shake: 2 is the shake, 3 the stop, 4 the first read after it.
        EXPECT_GE(calls[3].startMs - calls[2].endMs, 3000u);
        EXPECT_GE(calls[4].startMs - calls[3].endMs, 200u);
    }
    EXPECT_EQ(plate.getStripOnePos(), 1);
    expectOnPlateThread();
}

INSTANTIATE_TEST_SUITE_P(Steps, ShakeAndStep, ::testing::ValuesIn(kShakeAndStep),
                         [](const auto& info) { return std::string(info.param.name); });

// One motor call of shake-and-step that fails, with the state the plate is left in.
struct StepFailure {
    const char* name;
    const char* op;
    Texts motor; // between the two flag calls
    int counter; // after the failure, from 2
    const char* logged;
};

// The first three rows fail before the step and keep the counter at 2. In the last one the start
// is 100, the target 100 + 20480 = 20580, and the counter has gone down to 1 although the move
// failed. The five reads after the stop have to follow kRestReads.
const StepFailure kStepFailures[] = {
    {"StartUnknown", "getPosition", {"SM_MOTOR_ROT_MOVE.getPosition()"}, 2,
     "MoveAbs itsRotatorMotor->getPosition() Error=2"},
    {"Shake", "shake", {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)"}, 2,
     "Shake itsRotatorMotor->move(10240) Error=2"},
    {"Stop",
     "stop",
     {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)", "SM_MOTOR_ROT_MOVE.stop()"},
     2,
     "Shake itsRotatorMotor->STOP(20480) Error=2"},
    {"StepCountsAllTheSame",
     "moveAbs",
     {"SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.shake(10240,2000,5000,1)", "SM_MOTOR_ROT_MOVE.stop()",
      "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()",
      "SM_MOTOR_ROT_MOVE.getPosition()", "SM_MOTOR_ROT_MOVE.getPosition()",
      "SM_MOTOR_ROT_MOVE.moveAbs(20580,1000,3000)"},
     1,
     "MoveAbs itsRotatorMotor->moveAbs() Error=2"},
};

void PrintTo(const StepFailure& c, std::ostream* out) {
    *out << c.name;
}

class ShakeAndStepFailures : public Requests, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(ShakeAndStepFailures, Report11000WithTheFlagAlreadyDown) {
    const StepFailure& c = GetParam();
    plate.setStripOnePos(2);
    motor().setPosition(100);
    // A single reply, so the first call of the operation fails. For getPosition that is the read
    // of the start, before any shaking.
    motor().script(c.op, {LUM_TIME_OUT});
    // Step 45 is above 30, so the request takes the path with the shake.
    plate.inShakeAndStep(&caller, 45);
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icRotationPlateError(11000,1,0)"});
    // The caller may send its next request from within the report, so the flag has to be down by
    // then on the failing paths as well.
    EXPECT_FALSE(caller.flagUpAtReport.load());
    // The two flag calls enclose the motor calls of each row: whichever step fails, the flag is
    // lowered again.
    Texts expected{"StepperMotorCtrl.setShakeFlag(1)"};
    expected.insert(expected.end(), c.motor.begin(), c.motor.end());
    expected.push_back("StepperMotorCtrl.setShakeFlag(0)");
    EXPECT_EQ(motorCalls(), expected);
    EXPECT_EQ(plate.getStripOnePos(), c.counter);
    EXPECT_EQ(log.errors(), Texts{c.logged});
}

INSTANTIATE_TEST_SUITE_P(Steps, ShakeAndStepFailures, ::testing::ValuesIn(kStepFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The plate keeps one receiver, not one for each request. A new request replaces it while an older
// one is still running, and reports go to whoever is registered when they are made.
TEST_F(Requests, ALaterCallerReceivesTheErrorOfAnEarlierRequest) {
    sctest::FakeRotationPlateCbif first;
    // Keeps the first request inside its move until the second caller has taken over; otherwise
    // the first could get its error before the change.
    motor().hold("moveAbs");
    motor().script("moveAbs", {LUM_TIME_OUT});
    plate.inGoHome(&first);
    ASSERT_TRUE(dev.log().waitForCount("SM_MOTOR_ROT_MOVE.moveAbs", 1));
    plate.inGoHome(&caller); // replaces the receiver at once
    motor().unhold("moveAbs");
    ASSERT_TRUE(caller.waitForCount(2));
    ASSERT_TRUE(idle());
    // The first caller hears nothing at all, neither of its own failure nor of the later success.
    EXPECT_EQ(first.texts(), Texts{});
    EXPECT_EQ(caller.texts(), (Texts{"icRotationPlateError(11000,1,0)", "icRotateToHomeDone"}));
}

// The check comes before anything is stored or queued, so the receiver from SetUp stays
// registered.
TEST_F(Requests, ARequestWithoutCallerQueuesNothing) {
    const std::function<void(RotationPlate&)> requests[] = {
        [](RotationPlate& p) { p.inMoveOneStripStep(nullptr); },
        [](RotationPlate& p) { p.inRotateOneCake(nullptr); },
        [](RotationPlate& p) { p.inScanStrips(nullptr); },
        [](RotationPlate& p) { p.inGoHome(nullptr); },
        [](RotationPlate& p) { p.inShake(nullptr); },
        [](RotationPlate& p) { p.inShakeAndStep(nullptr, 31); },
    };
    for (const auto& request : requests) {
        request(plate);
    }
    ASSERT_TRUE(idle());
    // Initialisation answers directly with an error record, which codeOf frees, while the queued
    // requests return nothing. It is the seventh failed check after the six requests.
    EXPECT_EQ(codeOf(plate.inInitialise(nullptr, &settings)), "11001,1,0");
    EXPECT_EQ(checks.texts(), Texts(7, "Require: pCaller!=NULL"));
    EXPECT_EQ(motorCalls(), Texts{});
    EXPECT_EQ(plate.getItsRotationPlateCbif(), &receiver);
}

TEST_F(Requests, TheErrorEventHandsItsRecordToTheReceiver) {
    plate.setItsRotationPlateCbif(&caller);
    // Sends the event without a failing request before it, so only the hand-over is tested. The
    // record passes from the event to the receiver with its code and both parameters unchanged.
    plate.gen(new evRotationPlateFailed(new ERHError(11004, 1, 1)));
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(caller.texts(), Texts{"icRotationPlateError(11004,1,1)"});
}

TEST_F(Requests, AnEventOfAnotherPackageIsReported) {
    plate.gen(new evRunDCMotor());
    ASSERT_TRUE(idle());
    // An event that the plate does not handle ends as a recorded check and not in silence. The
    // text is compared word for word, with its closing newline.
    EXPECT_EQ(checks.texts(), Texts{"Check expr: Unhandeled event, Id = 20001, Active State = 1\n"});
}

} // namespace
} // namespace platetest
