/*
 * Queues pump runs on a motor thread and checks, through fake pumps and a fake caller, the order
 * of the runs, the thread they execute on and the reports that come back. Since the work happens
 * on another thread, the tests wait for a report count or for an idle queue before they compare
 * results. Holding a pump's run freezes the motor thread at a known point, so a test can queue
 * more work or look at the state in between.
 */
#include "dcmotorthread.h"

#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakedevices.h"
#include "queueidle.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using sctest::FakeDCMotorCbIf;
using Texts = std::vector<std::string>;

class DCMotorThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setTimeScaleForTest(100); // pump runs of seconds take tens of milliseconds
        ASSERT_EQ(motorThread.startBehavior(), 1);
    }
    // A failed assertion can leave a pump held, and the motor thread would then still be blocked
    // in that run when the members are destroyed. The time scale is not part of the fixture, so it
    // is put back for whatever runs next.
    void TearDown() override {
        dev.unholdAll();
        plat::setTimeScaleForTest(0);
    }

    bool idle() { return sctest::waitForIdle({&motorThread}); }
    sctest::FakeDCMotor& pump() { return dev.dcMotor(DC_PUMP_WASTE); }

    // Members are destroyed in reverse order, so the motor thread goes first, while the pumps it
    // may still use and the recorder still exist.
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    DCMotorThread motorThread;
};

TEST_F(DCMotorThreadTest, TwoRunsInARowRunOneAfterTheOtherOnTheThread) {
    FakeDCMotorCbIf station;
    pump().hold("run");
    motorThread.startDCMotor(&station, &pump(), 65000, 3000);
    motorThread.startDCMotor(&station, &pump(), 45000, 1000);

    // The requests returned at once; the first run blocks the motor thread.
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_WASTE.run", 1));
    // Lets just one run through: the second stops at the hold again, which gives a fixed moment to
    // see that one report has arrived and no more.
    pump().releaseOne("run");
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_WASTE.run", 2));
    EXPECT_EQ(station.texts(), Texts{"dcMotorDone"}) << "the first run reports before the second starts";
    pump().releaseOne("run");
    ASSERT_TRUE(station.waitForCount(2));
    ASSERT_TRUE(idle());

    EXPECT_EQ(station.texts(), (Texts{"dcMotorDone", "dcMotorDone"}));
    const std::vector<sctest::Call> calls = dev.log().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text(), "DC_PUMP_WASTE.run(65000,3000)");
    EXPECT_EQ(calls[1].text(), "DC_PUMP_WASTE.run(45000,1000)");
    EXPECT_GE(calls[1].startMs, calls[0].endMs);
    for (const sctest::Call& call : calls) {
        EXPECT_EQ(call.thread, motorThread.getThreadId());
    }
    for (const sctest::Report& report : station.reports()) {
        EXPECT_EQ(report.thread, motorThread.getThreadId());
    }
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(DCMotorThreadTest, TheTimedRunLastsItsTimeOnTheMotorThread) {
    FakeDCMotorCbIf station;
    motorThread.startDCMotor(&station, &pump(), 100, 200);
    ASSERT_TRUE(station.waitForCount(1));
    const sctest::Call run = dev.log().calls().at(0);
    // Only a lower bound is checked, because scheduling can lengthen a run but must not shorten
    // it.
    EXPECT_GE(run.endMs - run.startMs, 200u);
    EXPECT_GE(station.reports().at(0).atMs, run.endMs);
}

TEST_F(DCMotorThreadTest, ALaterCallerReceivesTheReportsOfRunsStillGoing) {
    FakeDCMotorCbIf first;
    FakeDCMotorCbIf second;
    pump().hold("run");
    motorThread.startDCMotor(&first, &pump(), 1, 10);
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_WASTE.run", 1));
    // The caller is replaced when the request is made, not when its run begins. The first run is
    // still blocked here, so its report goes to the second caller as well.
    motorThread.startDCMotor(&second, &pump(), 2, 10);
    EXPECT_EQ(motorThread.getItsDCMotorCbIf(), &second);
    pump().unhold("run");
    ASSERT_TRUE(second.waitForCount(2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(first.count(), 0u);
    EXPECT_EQ(second.texts(), (Texts{"dcMotorDone", "dcMotorDone"}));
}

TEST_F(DCMotorThreadTest, AFailingRunReportsFailedOnly) {
    for (LUM_RETVAL refusal : {LUM_ERROR, LUM_ERR_WS1_Z_NOT_HOME, LUM_ERR_MCU}) {
        FakeDCMotorCbIf station;
        pump().script("run", {refusal});
        motorThread.startDCMotor(&station, &pump(), 65000, 5000);
        ASSERT_TRUE(station.waitForCount(1));
        ASSERT_TRUE(idle());
        EXPECT_EQ(station.texts(), Texts{"dcMotorFailed"}) << refusal;
    }
    // The thread goes on: the next run succeeds.
    FakeDCMotorCbIf station;
    motorThread.startDCMotor(&station, &pump(), 65000, 5);
    ASSERT_TRUE(station.waitForCount(1));
    EXPECT_EQ(station.texts(), Texts{"dcMotorDone"});
}

TEST_F(DCMotorThreadTest, ANullCallerQueuesNothing) {
    motorThread.startDCMotor(nullptr, &pump(), 1, 1);
    EXPECT_EQ(checks.texts(), Texts{"Require: pCaller!=NULL"});
    ASSERT_TRUE(idle());
    EXPECT_TRUE(dev.log().texts().empty());
    EXPECT_EQ(motorThread.getItsDCMotorCbIf(), nullptr);
}

TEST_F(DCMotorThreadTest, ANullMotorFailsItsRun) {
    FakeDCMotorCbIf station;
    // A null motor is accepted into the queue and fails when its turn comes, so the caller still
    // gets a report; a null caller is turned away at the request itself.
    motorThread.startDCMotor(&station, nullptr, 1, 1);
    ASSERT_TRUE(station.waitForCount(1));
    EXPECT_EQ(station.texts(), Texts{"dcMotorFailed"});
    EXPECT_EQ(checks.texts(), Texts{"Require: pDCMotor != NULL"});
}

TEST_F(DCMotorThreadTest, StartingAgainChangesNothing) {
    FakeDCMotorCbIf station;
    pump().hold("run");
    motorThread.startDCMotor(&station, &pump(), 1, 10);
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_WASTE.run", 1));
    // Again, from two other threads, while the thread runs a pump.
    int results[2] = {0, 0};
    std::thread a([&] { results[0] = motorThread.startBehavior(); });
    std::thread b([&] { results[1] = motorThread.startBehavior(); });
    // Both threads write into the local array, so they must be joined before it is read.
    a.join();
    b.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    motorThread.startDCMotor(&station, &pump(), 2, 10);
    pump().unhold("run");
    ASSERT_TRUE(station.waitForCount(2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(station.texts(), (Texts{"dcMotorDone", "dcMotorDone"}));
    for (const sctest::Call& call : dev.log().calls()) {
        EXPECT_EQ(call.thread, motorThread.getThreadId());
    }
    EXPECT_EQ(motorThread.getActiveState(), static_cast<int>(DCMotorThread::State::Ready));
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(DCMotorThreadTest, OtherEventsAreReportedAsUnhandled) {
    class evOther : public OMModelEvent<20002> {};
    motorThread.gen(new evOther());
    ASSERT_TRUE(idle());
    EXPECT_EQ(checks.texts(), Texts{"Check expr: Unhandeled event, Id = 20002, Active State = 1\n"});
}

} // namespace
