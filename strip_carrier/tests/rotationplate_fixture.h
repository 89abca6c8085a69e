/*
 * Builds a running plate for each test and takes it down again in a fixed order. PlateTest writes
 * the two ini texts under the captured root, points settings and configuration at them, starts the
 * plate's thread, initialises the plate and empties the device log. A test then queues requests,
 * waits for reports on a callback fake and compares the logged motor calls as text. TearDown lets
 * the queue run dry before it frees the strips.
 */
#pragma once
// A rotation plate on the device fakes, initialised from a small ini and
// calibration file under a fresh data root; its own thread is running.
#include "rotationplateimpl.h"

#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakedevices.h"
#include "fakeinternalreader.h"
#include "logcapture.h"
#include "queueidle.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platetest {

using Texts = std::vector<std::string>;

// These repeat StepsBetweenStrips, calibHomePos and FlushStationPos of the texts below and must
// change with them. Thirty pitches of 20480 make a turn of 614400 steps; the flush station lies at
// 12 pitches.
constexpr int kPitch = 20480;
constexpr int kHome = 276720;
constexpr int kFlush = 245760;

// "code,p1,p2" of a result, "null" for success; the record is deleted.
inline std::string codeOf(ERHError* error) {
    std::unique_ptr<ERHError> owned(error);
    return owned ? std::to_string(owned->getErrorCode()) + "," + std::to_string(owned->getParam1()) + "," +
                       std::to_string(owned->getParam2())
                 : "null";
}

inline std::string boolText(bool b) {
    return b ? "true" : "false";
}

inline const char* kPlateIni =
    "[Initializations]\n"
    "StripOneHomePos=1\n"
    "StepsBetweenStrips=20480\n"
    "UseBarcode=1\n"
    "FlushStationPos=245760\n"
    "BarcodeOffset=-500\n"
    "BarcodeHalfAngle=3072\n"
    "ShakeSteps=10240\n"
    "ShakeSpeed=2000\n"
    "ShakeRamp=5000\n";

inline const char* kCalibration = "[parameterData]\ncalibHomePos=276720\n";

class PlateTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setTimeScaleForTest(100); // the shake's seconds take tens of milliseconds
        writePlateIni(kPlateIni);
        writeCalibration(kCalibration);
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setRotatingPlateIniFileName("RotatingPlate.ini");
        settings.setAnalyteIniFileName("Analyte.ini");
        settings.setCalibrationDataFilePath("/NAND Store/MCU/Calibration");
        settings.setRotatCalibDataFileName("RotatCalib.ini");
        config.setPath("/NAND Store/MCU/IniFiles");
        ASSERT_EQ(plate.startBehavior(), 1);
        ERHError* error = plate.inInitialise(&receiver, &settings);
        // The streamed text is evaluated only when the assertion fails, so the null pointer of a
        // success is not dereferenced.
        ASSERT_EQ(error, nullptr) << error->getErrorCode();
        // Drops the calls made by initialisation, so that motorCalls() starts empty in the test.
        dev.log().clear();
    }
    void TearDown() override {
        // A call still held would block the plate's thread, and the wait for idle below could not
        // succeed.
        dev.unholdAll();
        EXPECT_TRUE(idle());
        plate.deleteAllStrips(); // the plate owns its strips but leaves them to deleteAllStrips
        plat::setTimeScaleForTest(0);
    }

    void writePlateIni(const std::string& text) { log.root().write("NAND Store/MCU/IniFiles/RotatingPlate.ini", text); }
    void writeCalibration(const std::string& text) {
        log.root().write("NAND Store/MCU/Calibration/RotatCalib.ini", text);
    }
    bool idle() { return sctest::waitForIdle({&plate}); }
    sctest::FakeStepperMotor& motor() { return dev.stepper(SM_MOTOR_ROT_MOVE); }
    Texts motorCalls() { return dev.log().texts(); }
    // A numbered strip on every item.
    void fillPlate() {
        // The plate takes over these strips; TearDown frees them through deleteAllStrips.
        for (int k = 0; k < 30; ++k) {
            plate.setPlateItemStrip(k, new Strip());
        }
    }

    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    sctest::FakeDevices dev;
    CfgConfigHandlerImpl config;
    sctest::FakeInternalReader reader;
    AppSettings settings;
    sctest::FakeRotationPlateCbif receiver;
    // Last member, so it is destroyed before the fakes, the settings and the receiver it was
    // given.
    RotationPlateImpl plate;
};

} // namespace platetest
