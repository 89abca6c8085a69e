// The test support the station tests rely on.
#include "fakedevices.h"
#include "logcapture.h"

#include "LumLogHolder.h"
#include "queueidle.h"

#include "oxf/OMThread.h"
#include "plareactive.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Texts = std::vector<std::string>;

// Carries the number of hops still to be made after this one.
class evHop : public OMModelEvent<9951> {
public:
    explicit evHop(int left) : left(left) {}
    int left;
};

// Passes each hop on to its peer until none is left.
class Hopper : public OMThread, public PLAReactive {
public:
    // The object is its own thread, so its events are handled on the loop it runs itself.
    Hopper() { setThread(this, 1); }
    // Stopped here, while the members still exist; in a base destructor a dispatch would no longer
    // reach this class.
    ~Hopper() override { stopThread(); }
    // The reactive part starts before the loop, and its result is the one returned.
    int startBehavior() override {
        const int started = PLAReactive::startBehavior();
        OMThread::start();
        return started;
    }
    int dispatchEvent(OMEventId) override {
        if (!isEvent(evHop::classId)) {
            return 0;
        }
        // Counted before the next hop is sent, so the peer cannot finish the chain while this hop
        // is still missing from the sum.
        ++handled;
        const int left = currentEventAs<evHop>()->left;
        if (left > 0) {
            peer->gen(new evHop(left - 1));
        }
        return 1;
    }
    Hopper* peer = nullptr;
    // Atomic because the hopper's own thread writes it and the test thread reads it.
    std::atomic<int> handled{0};
};

// The hops carry 40, 39 and so on down to 0, which makes 41 events: 21 with even numbers handled
// by a and 20 with odd ones by b. A wait that looked at each queue just once could return while a
// hop is on its way to the other thread.
TEST(QueueIdle, FollowsEventsFromThreadToThread) {
    Hopper a;
    Hopper b;
    a.peer = &b;
    b.peer = &a;
    a.startBehavior();
    b.startBehavior();
    a.gen(new evHop(40));
    ASSERT_TRUE(sctest::waitForIdle({&a, &b}));
    EXPECT_EQ(a.handled + b.handled, 41);
}

// The thread is not started, so no loop can reach the probe. The result is false whether the queue
// refuses the probe at once or takes it and the 100 ms run out.
TEST(QueueIdle, AThreadThatDoesNotRunNeverDrains) {
    OMThread idle;
    EXPECT_FALSE(sctest::drainQueue(idle, std::chrono::milliseconds(100)));
}

TEST(FakeDevices, TheControlsHandOutTheFakes) {
    {
        sctest::FakeDevices dev;
        EXPECT_EQ(LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_WASTE), &dev.dcMotor(DC_PUMP_WASTE));
        EXPECT_EQ(LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_ROT_MOVE), &dev.stepper(SM_MOTOR_ROT_MOVE));
        EXPECT_EQ(LumDigitalInputCtrl::instance()->getDigitalInput(DI_SENSOR_WASTE_FULL),
                  &dev.digitalInput(DI_SENSOR_WASTE_FULL));
        EXPECT_EQ(LumAnalogInputCtrl::instance()->getAnalogInput(AI_OD_LED1), &dev.analogInput(AI_OD_LED1));
        EXPECT_EQ(LumAnalogOutputCtrl::instance()->getAnalogOutput(AO_OD_SET_LED1), &dev.analogOutput(AO_OD_SET_LED1));
        LumDigitalOutput* valve = LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_VALVE_WS1_WASH);
        EXPECT_EQ(valve, &dev.digitalOutput(DO_VALVE_WS1_WASH));
        // A plain output gives null here, while the measuring trigger below gives its module.
        EXPECT_EQ(LumODModule::from(valve), nullptr);
        LumDigitalOutput* trigger = LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_OD_MEASURE_OD);
        EXPECT_EQ(LumODModule::from(trigger), &dev.odTrigger(DO_OD_MEASURE_OD));

        EXPECT_EQ(LumStepperMotorCtrl::instance()->getMotor(MAX_NO_STEPPER_MOTOR), nullptr);
        dev.withhold(DC_PUMP_WASTE);
        EXPECT_EQ(LumDCMotorCtrl::instance()->getDCMotor(DC_PUMP_WASTE), nullptr);
    }
    // The fakes left with the inner scope, and the controls they had put in place went with them.
    EXPECT_EQ(LumDCMotorCtrl::instance(), nullptr);
    EXPECT_EQ(LumStepperMotorCtrl::instance(), nullptr);
    EXPECT_EQ(LumDigitalOutputCtrl::instance(), nullptr);
}

TEST(FakeDevices, ScriptsStateAndLog) {
    sctest::FakeDevices dev;
    LumStepperMotor* z = LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_WS1_Z_MOVE);
    dev.stepper(SM_MOTOR_WS1_Z_MOVE).setReferencePosition(100);
    // The replies are used up in order, one for each moveAbs(); gotoHome() and moveRel() do not
    // consume them.
    dev.stepper(SM_MOTOR_WS1_Z_MOVE).script("moveAbs", {LUM_OK, LUM_TIME_OUT});
    unsigned int position = 7;
    EXPECT_EQ(z->gotoHome(500, 2000), LUM_OK);
    EXPECT_EQ(z->moveAbs(1200, 500, 2000), LUM_OK);
    EXPECT_EQ(z->moveAbs(1500, 500, 2000), LUM_TIME_OUT);
    EXPECT_EQ(z->moveRel(200, 500, 2000, 0), LUM_OK);
    EXPECT_EQ(z->getPosition(position), LUM_OK);
    // The home run ends at 100 and the first move at 1200. The timed-out move to 1500 changes
    // nothing, and the relative move of 200 with a last argument of 0 counts down, to 1000.
    EXPECT_EQ(position, 1000u) << "a failed move leaves the position";

    dev.digitalInput(DI_SENSOR_WASTE_FULL).script("getActive", {{LUM_OK, 1.0}, {LUM_ERROR, std::nullopt}});
    LumDigitalInput* waste = LumDigitalInputCtrl::instance()->getDigitalInput(DI_SENSOR_WASTE_FULL);
    bool active = false;
    EXPECT_EQ(waste->getActive(active), LUM_OK);
    EXPECT_TRUE(active);
    EXPECT_EQ(waste->getActive(active), LUM_ERROR);
    EXPECT_EQ(waste->getActive(active), LUM_OK);
    EXPECT_FALSE(active) << "after the script: the input's own state";

    EXPECT_EQ(dev.log().texts(), (Texts{"SM_MOTOR_WS1_Z_MOVE.gotoHome(500,2000)",
                                        "SM_MOTOR_WS1_Z_MOVE.moveAbs(1200,500,2000)",
                                        "SM_MOTOR_WS1_Z_MOVE.moveAbs(1500,500,2000)",
                                        "SM_MOTOR_WS1_Z_MOVE.moveRel(200,500,2000,0)",
                                        "SM_MOTOR_WS1_Z_MOVE.getPosition()", "DI_SENSOR_WASTE_FULL.getActive()",
                                        "DI_SENSOR_WASTE_FULL.getActive()", "DI_SENSOR_WASTE_FULL.getActive()"}));
}

// The third entry's text itself begins with "Error=", which shows that errors() takes off the tag
// and leaves the text whole.
TEST(LogCapture, ReadsChannelZeroBack) {
    sctest::LogCapture log;
    LUM_LOG_ERROR(0, L"Drier station Failed pumping with DC motor");
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", "Drier.ini");
    LUM_LOG_ERROR(0, L"Error=%d", 7);
    EXPECT_EQ(log.entries(), (Texts{"Error: Drier station Failed pumping with DC motor",
                                    "DevInfo: Using config file 'Drier.ini'", "Error: Error=7"}));
    EXPECT_EQ(log.errors(), (Texts{"Drier station Failed pumping with DC motor", "Error=7"}));
}

} // namespace
