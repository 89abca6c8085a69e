// The device families over a recording stand-in of the local-bus driver:
// the controller failures and odd boards the simulator does not produce.
#include "LumAnalogInputCtrlImpl.h"
#include "LumAnalogInputImpl.h"
#include "LumODModule.h"
#include "LumQuadratureEncoderImpl.h"

#include "device_stack.h"
#include "fake_board.h"

#include "plat/clock.h"

#include <functional>

namespace {

using lumtest::FakeBoard;
using Entries = std::vector<std::string>;

// The stack starts only when a test calls start(), so a test can first change the counts on the
// board or look at the state before initialisation.
class FakeStack : public lumtest::DeviceStackTest {
protected:
    void SetUp() override {
        DeviceStackTest::SetUp();
        // The scale is set after the base set-up and put back after the base tear-down, so the
        // base tear-down still runs with 100. The setting is not part of the fixture object and
        // would carry over into the next test.
        plat::setTimeScaleForTest(100);
    }
    void TearDown() override {
        DeviceStackTest::TearDown();
        plat::setTimeScaleForTest(0);
    }
    // Writes the configuration from board.counts as they are now, so shorten the counts before
    // this call. Boxes and entries of the start-up are set aside even when it fails, so that
    // takeBoxes() and newEntries() later speak of what the test itself did. errorEntries() still
    // sees the start-up.
    LUM_RETVAL start() {
        root.write("NAND Store/MCU/MCUConfiguration.ini", lumtest::mcuConfiguration(board.counts));
        LUM_RETVAL rc = LumAPI::instance()->initialise();
        takeBoxes();
        mark();
        return rc;
    }

    // Error entries other than contract reports.
    Entries errorEntries() {
        Entries errors;
        for (const std::string& e : entries()) {
            if (e.rfind("Error: ", 0) == 0 && e.find(" failed. file: ") == std::string::npos) {
                errors.push_back(e);
            }
        }
        return errors;
    }

    // Declared before the scope that takes it: members are destroyed in reverse, so the scope ends
    // while the board still exists.
    FakeBoard board;
    lumtest::FakeBoardScope scope{board};
};

// One family seen through its control: get by id, device count.
struct Family {
    const char* name;
    unsigned count;
    std::function<LumBase*(unsigned)> get;
    std::function<void(FakeBoard::Counts&)> shorten; // the controller serves no device "failing"
    // The lowest id without a device, normally equal to the shortened count. For analog outputs
    // eight driver outputs come first: a count of 8 + 3 = 11 serves the ids 0 to 2, and id 3
    // fails.
    unsigned failing;
    // Expected error entries from the innermost step outwards: lookup, device, control. The
    // digital input row expects the lookup entry alone.
    Entries failureEntries;
};

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

std::vector<Family> families() {
    return {
        {"AnalogInputs",
         MAX_NO_ANALOG_INPUT,
         [](unsigned id) {
             return LumAnalogInputCtrl::instance()->getAnalogInput(static_cast<ANALOG_INPUT>(id));
         },
         [](FakeBoard::Counts& c) { c.analogInputs = 5; },
         5,
         {"Error: Failed getting MCU analog input. ID = 5", "Error: Failed initialising analog input. ID = 5",
          "Error: Failed initialising  LumAnalogInputCtrlImpl!"}},
        {"AnalogOutputs",
         MAX_NO_ANALOG_OUTPUT,
         [](unsigned id) {
             return LumAnalogOutputCtrl::instance()->getAnalogOutput(static_cast<ANALOG_OUTPUT>(id));
         },
         [](FakeBoard::Counts& c) { c.analogOutputs = 8 + 3; },
         3,
         {"Error: Failed getting MCU analog output. ID = 3",
          "Error: Failed initialising analog output. ID = 3",
          "Error: Failed initialising  LumAnalogOutputCtrlImpl!"}},
        {"DigitalInputs",
         MAX_NO_DIGITAL_INPUT,
         [](unsigned id) {
             return LumDigitalInputCtrl::instance()->getDigitalInput(static_cast<DIGITAL_INPUT>(id));
         },
         [](FakeBoard::Counts& c) { c.digitalInputs = 7; },
         7,
         {"Error: Failed getting MCU digital input. ID = 7"}},
        {"DigitalOutputs",
         MAX_NO_DIGITAL_OUTPUT,
         [](unsigned id) {
             return LumDigitalOutputCtrl::instance()->getDigitalOutput(static_cast<DIGITAL_OUTPUT>(id));
         },
         [](FakeBoard::Counts& c) { c.digitalOutputs = 4; },
         4,
         {"Error: Failed getting MCU digital output. ID = 4",
          "Error: Failed initialising digital output. ID = 4",
          "Error: Failed initialising  LumDigitalOutputCtrlImpl!"}},
    };
}

class FamilyTable : public FakeStack, public ::testing::WithParamInterface<Family> {};

// An id equal to the count must give null together with exactly one box and one log entry from the
// failed precondition. The boxes are also read just before, so the one found afterwards belongs to
// the refused id and not to the valid lookups.
TEST_P(FamilyTable, GetByIdAndBeyondTheCount) {
    const Family& f = GetParam();
    ASSERT_EQ(start(), LUM_OK) << ::testing::PrintToString(entries());
    LumBase* first = f.get(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.get(0), first); // the same object every time
    EXPECT_NE(f.get(f.count - 1), nullptr);
    EXPECT_EQ(takeBoxes(), 0);
    EXPECT_EQ(f.get(f.count), nullptr);
    EXPECT_EQ(takeBoxes(), 1);
    Entries fresh = newEntries();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("Require failed."), std::string::npos) << fresh[0];
    // All bits set would be -1 if the id were compared as a signed number, and a check against the
    // upper end alone would let it through.
    EXPECT_EQ(f.get(0xFFFFFFFFu), nullptr);
}

// A shortened count makes initialise() fail part of the way. For analog inputs a count of 5 serves
// the ids 0 to 4; id 5 fails and id 6 is not reached.
TEST_P(FamilyTable, InitialiseStopsAtTheFirstFailingDevice) {
    const Family& f = GetParam();
    f.shorten(board.counts);
    ASSERT_EQ(start(), LUM_ERROR);
    // The failure's entries, in order, among the start-up's entries.
    EXPECT_EQ(errorEntries(), f.failureEntries);
    // Devices up to the failing one exist, the later entries stay empty.
    EXPECT_NE(f.get(0), nullptr);
    // The object of the failing device stays in the control, so a non-null pointer after a failed
    // start does not mean a working device.
    EXPECT_NE(f.get(f.failing), nullptr);
    takeBoxes();
    EXPECT_EQ(f.get(f.failing + 1), nullptr);
    EXPECT_GT(takeBoxes(), 0); // the control's invariant and "Ensure" report the gaps
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, FamilyTable, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return std::string(info.param.name);
                         });

// Initialising this control succeeds although its entries stay empty, so LUM_OK does not promise
// an encoder: a valid id gives null and raises a box.
TEST_F(FakeStack, EncoderControlCreatesNoEncoder) {
    ASSERT_EQ(start(), LUM_OK);
    LumQuadratureEncoderCtrl* ctrl = LumQuadratureEncoderCtrl::instance();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->initialise(), LUM_OK);
    EXPECT_EQ(ctrl->getQuadratureEncoder(QE_ROT_MOVE), nullptr);
    EXPECT_GT(takeBoxes(), 0); // invariant and "Ensure" report the empty entries
    EXPECT_EQ(ctrl->getQuadratureEncoder(MAX_NO_QUADRATURE_ENCODER), nullptr);
}

struct TestEncoder : LumQuadratureEncoderImpl {
    explicit TestEncoder(CbifQuadratureEncoder* owner) : LumQuadratureEncoderImpl(owner) {}
};

// Both calls report success, yet getCounter() does not write its argument. With 4711 as the start
// value, a call that cleared the counter would show.
TEST_F(FakeStack, EncoderCounterIsLeftAsItWas) {
    CbifQuadratureEncoder owner;
    TestEncoder encoder(&owner);
    unsigned counter = 4711;
    EXPECT_EQ(encoder.getCounter(counter), LUM_OK);
    EXPECT_EQ(counter, 4711u);
    EXPECT_EQ(encoder.setCounter(5), LUM_OK);
    EXPECT_EQ(takeBoxes(), 0);
}

// instance() does not create the control: it gives null until the stack has been initialised, then
// the same pointer on repeated calls.
TEST_F(FakeStack, ControlsExistOnlyAfterInitialise) {
    EXPECT_EQ(LumAnalogInputCtrl::instance(), nullptr);
    EXPECT_EQ(LumDigitalOutputCtrl::instance(), nullptr);
    ASSERT_EQ(start(), LUM_OK);
    LumAnalogInputCtrl* ctrl = LumAnalogInputCtrl::instance();
    EXPECT_NE(ctrl, nullptr);
    EXPECT_EQ(LumAnalogInputCtrl::instance(), ctrl);
}

TEST_F(FakeStack, ControllerReadFailuresAreLoggedWithTheControllerText) {
    ASSERT_EQ(start(), LUM_OK);
    LumAnalogInput* ai = LumAnalogInputCtrl::instance()->getAnalogInput(AI_OD_LED1);
    LumAnalogOutput* ao = LumAnalogOutputCtrl::instance()->getAnalogOutput(AO_FAN_CABINET);
    LumDigitalInput* di = LumDigitalInputCtrl::instance()->getDigitalInput(DI_SENSOR_WASTE_FULL);
    LumDigitalOutput* dout = LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_VALVE_WS1_WASH);
    // Set only after start(), so that the start-up does not run into them. The key is the name of
    // the driver call, and one failing call can serve several device methods: SetAOValue fails
    // both setOutputLevel() and reset().
    board.failures = {{"GetAIValue", MCU_LB_CRC},     {"GetAOValue", MCU_LB_SYNC},
                      {"SetAOValue", MCU_LB_RECEIVE}, {"GetDIActive", MCU_LB_CRC},
                      {"SetDOActive", MCU_LB_SEND},   {"GetDOActive", MCU_LB_CRC}};
    // Each case must log two entries: the device's own with its id, then the controller's text.
    // The results are not uniform: the analog reads give LUM_ERR_MCU, the analog writes and the
    // digital calls LUM_ERROR.
    struct {
        std::function<LUM_RETVAL()> call;
        LUM_RETVAL result;
        Entries entries;
    } cases[] = {
        {[&] {
             unsigned short v = 7;
             LUM_RETVAL rc = ai->getValue(v);
             EXPECT_EQ(v, 7);
             return rc;
         },
         LUM_ERR_MCU,
         {"Error: Failed to get value. Analog Input = 3", "Error:  MCU ERROR = LocalBus CRC error|"}},
        {[&] {
             unsigned short v = 7;
             return ao->getOutputLevel(v);
         },
         LUM_ERR_MCU,
         {"Error: Failed to get output level. Analog output = 6",
          "Error:  MCU ERROR = LoclalBus Sync error"}},
        {[&] { return ao->setOutputLevel(100); },
         LUM_ERROR,
         {"Error: Failed to set output level. Analog output = 6",
          "Error:  MCU ERROR = LocalBus error during receive from UART|"}},
        {[&] { return ao->reset(); },
         LUM_ERROR,
         {"Error: Failed to reset. Analog output = 6",
          "Error:  MCU ERROR = LocalBus error during receive from UART|"}},
        {[&] {
             // Starts as true because a failed read that stored false would otherwise go
             // unnoticed.
             bool active = true;
             LUM_RETVAL rc = di->getActive(active);
             EXPECT_TRUE(active);
             return rc;
         },
         LUM_ERROR,
         {"Error: Failed to get state. digital input=4", "Error:  MCU ERROR = LocalBus CRC error|"}},
        {[&] { return dout->setActive(true); },
         LUM_ERROR,
         {"Error: Failed to setActive(1). digital output=5",
          "Error:  MCU ERROR = LocalBus error during send to UART|"}},
        {[&] {
             bool active = false;
             return dout->getActive(active);
         },
         LUM_ERROR,
         {"Error: Failed to get state. digital output=5", "Error:  MCU ERROR = LocalBus CRC error|"}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.call(), c.result);
        // Read after each call, so an entry that one case does not expect cannot slip into the
        // next one's list.
        EXPECT_EQ(newEntries(), c.entries);
    }
    EXPECT_EQ(takeBoxes(), 0);
}

// The driver index is the output id plus 8. The first output lands at 0 + 8 = 8 and
// AO_OD_CALIB_PRM at 10 + 8 = 18; without the offset a level would go to a motor output.
TEST_F(FakeStack, AnalogOutputsSitBehindTheDcMotorOutputs) {
    ASSERT_EQ(start(), LUM_OK);
    LumAnalogOutputCtrl* ctrl = LumAnalogOutputCtrl::instance();
    EXPECT_EQ(ctrl->getAnalogOutput(AO_OD_CALIB_PRM)->setOutputLevel(1234), LUM_OK);
    EXPECT_EQ(board.ao[18], 1234);
    EXPECT_EQ(ctrl->getAnalogOutput(AO_PELTIER_CLIMA_TEMP_CONTROL)->setOutputLevel(65535), LUM_OK);
    EXPECT_EQ(board.ao[8], 65535);
    EXPECT_EQ(ctrl->getAnalogOutput(AO_FAN_CABINET)->getMaxOutputLevel(), 65535u);

    // Calibration values keep their configured default; the others take a new one.
    struct {
        ANALOG_OUTPUT id;
        unsigned expected;
    } defaults[] = {
        {AO_FAN_CABINET, 900}, {AO_OD_CALIBOD1_TMP, 0}, {AO_TEMP_CALIB_TMP, 0}, {AO_OD_CALIB_PRM, 0}};
    // Each output is offered 900, and the calibration outputs must still answer 0. The loop also
    // prepares the reset below, as it leaves the fan with a default of 900.
    for (const auto& d : defaults) {
        LumAnalogOutput* out = ctrl->getAnalogOutput(d.id);
        out->setDefaultOutputLevel(900);
        EXPECT_EQ(out->getDefaultOutputLevel(), d.expected) << d.id;
    }
    LumAnalogOutput* fan = ctrl->getAnalogOutput(AO_FAN_CABINET);
    fan->setOutputLevel(100);
    EXPECT_EQ(fan->reset(), LUM_OK);
    unsigned short level = 0;
    EXPECT_EQ(fan->getOutputLevel(level), LUM_OK);
    EXPECT_EQ(level, 900);
}

// wait() maps the controller's result to a LUM_RETVAL and passes the status on, except after a
// timeout, when the caller's status stays as it was. A calibration deviation has its own result
// and is logged as Info, not as an error. from() tells the two triggers from an ordinary output,
// for which it gives null.
TEST_F(FakeStack, ODModuleWaitResults) {
    ASSERT_EQ(start(), LUM_OK);
    LumODModule* od = LumODModule::from(LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_OD_MEASURE_OD));
    LumODModule* ref =
        LumODModule::from(LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_OD_MEASURE_REF));
    ASSERT_NE(od, nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(LumODModule::from(LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_VALVE_WS1_WASH)),
              nullptr);
    struct {
        MCU_RETVAL controller;
        char reported;
        LUM_RETVAL result;
        char status; // from a status of 7 before the call
        Entries entries;
    } cases[] = {
        {MCU_OK, 0, LUM_OK, 0, {}},
        {MCU_LB_WAIT_TIMEOUT,
         0,
         LUM_TIME_OUT,
         7,
         {"Error:  MCU ERROR = LocalBus Wait Timeout", "Error: Failed to wait on OD module"}},
        {MCU_LB_OD_CALIB_DEVIATION,
         3,
         LUM_ERR_OD_CALIB_DEVIATION,
         3,
         {"Info: Calibration deviation in OD module"}},
        {MCU_LB_CRC,
         0,
         LUM_ERROR,
         0,
         {"Error:  MCU ERROR = LocalBus CRC error|", "Error: Error in OD module"}},
    };
    for (const auto& c : cases) {
        board.odResult = c.controller;
        board.odStatus = c.reported;
        for (LumODModule* trigger : {od, ref}) {
            // No case reports 7, so a 7 afterwards means that the status was not written, and a 0
            // that it was.
            char status = 7;
            EXPECT_EQ(trigger->wait(500, status), c.result);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(newEntries(), c.entries);
        }
    }
    EXPECT_EQ(takeBoxes(), 0);
}

// The number of samples is the averaging time divided by the sample rate: 1000 / 125 gives 8 reads
// and 250 / 125 gives 2. A rate below 125 or above the averaging time is refused, and mean keeps
// its value.
TEST_F(FakeStack, AverageMeanChecksAndTiming) {
    ASSERT_EQ(start(), LUM_OK);
    LumAnalogInput* ai = LumAnalogInputCtrl::instance()->getAnalogInput(AI_SENSOR_CLIMA_TEMP_LEVEL);
    board.ai[0] = 2500;
    LumConfig* config = LumConfig::instance();
    double mean = -1;
    unsigned stamp = 0;

    // The averaging time is the controller's (1000 ms configured here).
    config->setSampleRate(100);
    EXPECT_EQ(ai->getAverageMean(mean, stamp), LUM_ERR_MCU);
    EXPECT_EQ(newEntries(), Entries{"Error: The SAMPLE_RATE LumAPIConfiguration value is < 125"});

    config->setSampleRate(2000);
    // Taken before the refused call and used again for the successful one below, which works
    // because the refused call reads nothing.
    unsigned reads = board.aiReads;
    EXPECT_EQ(ai->getAverageMean(mean, stamp), LUM_ERR_SAMPLE_RATE);
    EXPECT_EQ(board.aiReads, reads); // nothing read
    EXPECT_EQ(
        newEntries(),
        Entries{"Error: The SAMPLE_RATE LumAPIConfiguration value is is bigger then the Measurement Time"});
    EXPECT_EQ(mean, -1);

    config->setSampleRate(125);
    const std::uint32_t before = plat::tickCount();
    EXPECT_EQ(ai->getAverageMean(mean, stamp), LUM_OK);
    const std::uint32_t after = plat::tickCount();
    EXPECT_EQ(board.aiReads - reads, 8u);
    EXPECT_DOUBLE_EQ(mean, 2500.0);
    EXPECT_GE(after - before, 1000u); // the call lasts the averaging time
    // Unsigned differences stay right when the tick counter wraps, and a stamp from before the
    // call would turn into a huge difference and fail.
    EXPECT_LE(stamp - before, after - before) << "the stamp lies within the call";

    EXPECT_EQ(ai->setTimeForMeanValue(250), LUM_OK);
    reads = board.aiReads;
    EXPECT_EQ(ai->getAverageMean(mean, stamp), LUM_OK);
    EXPECT_EQ(board.aiReads - reads, 2u);

    board.failures = {{"GetAIValue", MCU_LB_CRC}};
    mean = -1;
    EXPECT_EQ(ai->getAverageMean(mean, stamp), LUM_ERROR);
    EXPECT_EQ(mean, -1);
    EXPECT_EQ(newEntries(), (Entries{"Error: Failed to get Analog Input value in getAverageMean. ID = 0",
                                     "Error:  MCU ERROR = LocalBus CRC error|"}));
}

// A gain or averaging time that the controller refuses comes back as LUM_ERR_MCU, with the
// controller's own text behind the device's entry.
TEST_F(FakeStack, AnalogInputGainAndAveragingLimits) {
    ASSERT_EQ(start(), LUM_OK);
    LumAnalogInput* ai = LumAnalogInputCtrl::instance()->getAnalogInput(AI_OD_SENSOR1);
    double gain = 0;
    EXPECT_EQ(ai->setGain(2.5), LUM_OK);
    EXPECT_EQ(ai->getGain(gain), LUM_OK);
    EXPECT_DOUBLE_EQ(gain, 2.5);
    EXPECT_EQ(ai->setGain(5.5), LUM_ERR_MCU);
    EXPECT_EQ(newEntries(), (Entries{"Error: Failed to set the gain for AnalogInput in SetGain. ID=9",
                                     "Error:  MCU ERROR = AI Gain Out Of Range|"}));
    EXPECT_EQ(ai->setTimeForMeanValue(0), LUM_ERR_MCU);
    EXPECT_EQ(newEntries(), (Entries{"Error: Failed to set the time for mean value. Analog Input = 9",
                                     "Error:  MCU ERROR = AI TimeForMeanValue Out Of Range|"}));
    // getDetecSig() reports success without filling the arrays, so the start values must still be
    // there.
    double values[2] = {1, 2};
    unsigned times[2] = {3, 4};
    EXPECT_EQ(ai->getDetecSig(values, 2, times), LUM_OK);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(times[1], 4u);
}

struct MeanProbe : LumAnalogInputImpl {
    MeanProbe() : LumAnalogInputImpl(nullptr, AI_SPARE) {}
    using LumAnalogInputImpl::getMeanValue;
};

// The sum is 65535 + 65535 + 1 + 1 = 131072, more than 16 bits hold, and a quarter of it is 32768;
// a sum kept in the sample type would wrap to 0. A count of 0 gives 0 instead of a division by
// zero.
TEST(AnalogInputMean, MeanOfTheSamples) {
    MeanProbe probe;
    const unsigned short samples[] = {65535, 65535, 1, 1};
    EXPECT_DOUBLE_EQ(probe.getMeanValue(samples, 4), 32768.0);
    EXPECT_DOUBLE_EQ(probe.getMeanValue(samples, 0), 0.0);
}

// A count of 9 serves the ids 0 to 8, so id 9 is the first one missing.
TEST_F(FakeStack, ControllerWithoutODModuleFailsOutputNine) {
    // Without a digital output 9 the trigger cannot bind: the OD trigger's
    // own initialisation reports first.
    board.counts.digitalOutputs = 9;
    ASSERT_EQ(start(), LUM_ERROR);
    EXPECT_EQ(errorEntries(), (Entries{"Error: Failed getting MCU digital output. ID = 9",
                                       "Error: Failed initialising digital output. ID = 9",
                                       "Error: Failed initialising  LumDigitalOutputCtrlImpl!"}));
}

} // namespace
