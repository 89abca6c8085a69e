// The device library over the local-bus driver against the simulated
// controller board, with the sample configuration tree.
#include "board_fixture.h"

namespace {

using lumtest::Entries;
using lumtest::OnBoard;

TEST_F(OnBoard, InitialiseWithTheSampleTree) {
    ASSERT_EQ(LumAPI::instance()->initialise(), LUM_OK) << ::testing::PrintToString(entries());
    EXPECT_EQ(errorEntries(), Entries{});
    EXPECT_EQ(takeBoxes(), 0);
    Entries all = entries();
    EXPECT_EQ(all.back(), "DevInfo: LumenoAPI::initialise succeeded");

    char buffer[400];
    EXPECT_EQ(LumAPI::instance()->getVersion(buffer, sizeof buffer), LUM_OK);
    std::string version = buffer;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the version text begins with these two lines.
    EXPECT_EQ(version.rfind("Lumeno API Version: 1.5.1.0\r\nOstrand Version: 2.3.0.1\r\n", 0), 0u) << version;
    // The text closes with two CR LF pairs, that is, with an empty line.
    EXPECT_EQ(version.substr(version.size() - 4), "\r\n\r\n");
}

TEST_F(OnBoard, AnalogInputValueAndGain) {
    start();
    LumAnalogInput* led = LumAnalogInputCtrl::instance()->getAnalogInput(AI_OD_LED1);
    LumAnalogInput* temp = LumAnalogInputCtrl::instance()->getAnalogInput(AI_SENSOR_CLIMA_TEMP_LEVEL);
    board->setAnalogInput(AI_OD_LED1, 12345);
    unsigned short value = 0;
    EXPECT_EQ(led->getValue(value), LUM_OK);
    EXPECT_EQ(value, 12345);
    // A second, different level shows that getValue fetches the reading anew and does not hand
    // back the 12345 from before.
    board->setAnalogInput(AI_OD_LED1, 77);
    EXPECT_EQ(led->getValue(value), LUM_OK);
    EXPECT_EQ(value, 77);
    // This test sets no level for the temperature input, so just the return code is checked.
    EXPECT_EQ(temp->getValue(value), LUM_OK);

    double gain = 0;
    EXPECT_EQ(led->getGain(gain), LUM_OK);
    EXPECT_DOUBLE_EQ(gain, 1.0); // the sample configuration's default
    EXPECT_EQ(led->setGain(3.5), LUM_OK);
    EXPECT_EQ(led->getGain(gain), LUM_OK);
    EXPECT_DOUBLE_EQ(gain, 3.5);
    EXPECT_EQ(errorEntries(), Entries{});
}

TEST_F(OnBoard, OutputLevelSetAndReadBack) {
    start();
    struct {
        ANALOG_OUTPUT id;
        // The levels include both ends of the 16-bit range, 0 and 65535. 40000 lies above 32767,
        // so it would come back negative if it passed through a signed 16-bit value.
        unsigned short level;
    } cases[] = {{AO_FAN_CABINET, 40000}, {AO_PELTIER_CLIMA_TEMP_CONTROL, 65535}, {AO_OD_SET_LED2, 0}};
    for (const auto& c : cases) {
        LumAnalogOutput* out = LumAnalogOutputCtrl::instance()->getAnalogOutput(c.id);
        EXPECT_EQ(out->setOutputLevel(c.level), LUM_OK);
        // The board counts its analog outputs 8 higher than the ANALOG_OUTPUT ids, so the id n is
        // looked up at n + 8.
        EXPECT_EQ(board->analogOutput(c.id + 8), c.level) << c.id;
        // Starts at 1, which is none of the levels above, so a call that reports LUM_OK without
        // writing the level fails even in the case of 0.
        unsigned short level = 1;
        EXPECT_EQ(out->getOutputLevel(level), LUM_OK);
        EXPECT_EQ(level, c.level);
    }
    EXPECT_EQ(errorEntries(), Entries{});
}

TEST_F(OnBoard, DigitalInputThroughItsPolarity) {
    start();
    // Level sensors count the electrical 1 as active, home sensors the 0.
    for (DIGITAL_INPUT id : {DI_SENSOR_WB1_LEVEL, DI_SENSOR_DISP_Z_MOVE_HOME, DI_SPARE}) {
        LumDigitalInput* input = LumDigitalInputCtrl::instance()->getDigitalInput(id);
        // Passes through both changes, on to off and off to on. The state given to the board is
        // expected back whatever the sensor's polarity.
        for (bool state : {true, false, true}) {
            board->setDigitalInput(id, state);
            // Starts as the opposite of the expected answer, so an output left unwritten is
            // noticed.
            bool active = !state;
            EXPECT_EQ(input->getActive(active), LUM_OK);
            EXPECT_EQ(active, state) << id;
        }
        board->releaseDigitalInput(id);
    }
    // Turning the polarity round in the controller inverts the reading.
    CDigitalInput* raw = LumAPI::instance()->getOstrand()->getDigitalInput(DI_SENSOR_WB1_LEVEL);
    LumDigitalInput* input = LumDigitalInputCtrl::instance()->getDigitalInput(DI_SENSOR_WB1_LEVEL);
    board->setDigitalInput(DI_SENSOR_WB1_LEVEL, true);
    // An assertion, as the readings below mean nothing if the controller refuses the new polarity.
    ASSERT_EQ(raw->setDefineActive(0), MCU_OK);
    bool active = true;
    EXPECT_EQ(input->getActive(active), LUM_OK);
    EXPECT_FALSE(active);
    // The board's input has not been touched since it was set to true, so the return to active
    // comes from the polarity alone.
    ASSERT_EQ(raw->setDefineActive(1), MCU_OK);
    EXPECT_EQ(input->getActive(active), LUM_OK);
    EXPECT_TRUE(active);
    EXPECT_EQ(errorEntries(), Entries{});
}

TEST_F(OnBoard, DigitalOutputSetAndReadBack) {
    start();
    LumDigitalOutput* valve = LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_VALVE_WS1_WASH);
    for (bool state : {true, false}) {
        EXPECT_EQ(valve->setActive(state), LUM_OK);
        // Looks at the board itself first. The read-back through the library below could agree
        // with the library's own idea of the state while the output never moved.
        EXPECT_EQ(board->digitalOutputActive(DO_VALVE_WS1_WASH), state);
        bool active = !state;
        EXPECT_EQ(valve->getActive(active), LUM_OK);
        EXPECT_EQ(active, state);
    }
}

// Adds the measuring cycle of the OD module to the board fixture. The module is reached through
// the digital output that triggers it.
class OdOnBoard : public OnBoard {
protected:
    // measure() uses the result without a null check, so the id must belong to an output that
    // LumODModule::from accepts.
    LumODModule* trigger(DIGITAL_OUTPUT id) {
        return LumODModule::from(LumDigitalOutputCtrl::instance()->getDigitalOutput(id));
    }
    // One measurement: trigger on, wait, trigger off.
    LUM_RETVAL measure(DIGITAL_OUTPUT id, unsigned timeout, char& status) {
        LumODModule* od = trigger(id);
        EXPECT_EQ(od->setActive(true), LUM_OK);
        // The result is kept and not checked here, since some tests expect a failure. The trigger
        // goes off in either case, so the next measurement can switch it on again.
        LUM_RETVAL rc = od->wait(timeout, status);
        EXPECT_EQ(od->setActive(false), LUM_OK);
        return rc;
    }
};

TEST_F(OdOnBoard, ReferenceAndODMeasurementEnd) {
    start();
    ASSERT_NE(trigger(DO_OD_MEASURE_REF), nullptr);
    for (DIGITAL_OUTPUT id : {DO_OD_MEASURE_REF, DO_OD_MEASURE_OD}) {
        // Starts at 9 so that the 0 expected below must have been written by wait.
        char status = 9;
        EXPECT_EQ(measure(id, 5000, status), LUM_OK) << id;
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(newEntries(), Entries{});
}

TEST_F(OdOnBoard, DeviationIsReportedWithItsStatus) {
    start();
    // Applies to one measurement: the first one below returns the 3 as its status, the second one
    // ends with 0.
    board->setOdDeviationOnce(3);
    char status = 0;
    EXPECT_EQ(measure(DO_OD_MEASURE_OD, 5000, status), LUM_ERR_OD_CALIB_DEVIATION);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(newEntries(), Entries{"Info: Calibration deviation in OD module"});
    // The next measurement is clean again.
    EXPECT_EQ(measure(DO_OD_MEASURE_OD, 5000, status), LUM_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(OdOnBoard, MissingCompletionTimesOut) {
    start();
    board->setOdNoCompletionOnce();
    char status = 5;
    // The time is taken around the whole cycle, both trigger calls included, so just a lower limit
    // can be tested: at least the 1500 ms given to wait.
    std::uint64_t before = plat::nowMs();
    EXPECT_EQ(measure(DO_OD_MEASURE_REF, 1500, status), LUM_TIME_OUT);
    EXPECT_GE(plat::nowMs() - before, 1500u);
    // A timeout leaves the caller's status as it was, here the 5 from above.
    EXPECT_EQ(status, 5);
    EXPECT_EQ(newEntries(),
              (Entries{"Error:  MCU ERROR = LocalBus Wait Timeout", "Error: Failed to wait on OD module"}));
}

} // namespace
