// The two calibrations over the whole hardware path, with the sample
// configuration, against board-sim as a separate process: the real rotation
// plate and OD reader, the OD module's calibration values on the board, the
// plate's new home read back at its next initialisation, the hazard log
// empty.
#include "CalibrateODImpl.h"
#include "CalibrateSystemImpl.h"
#include "ODCalibrationCmd.h"

#include "OpticalAnalyteImpl.h"

#include "board_session.h"
#include "fakecallbacks.h"
#include "fakeinternalreader.h"
#include "fakeodcaller.h"
#include "queueidle.h"
#include "reportlog.h"
#include "rotationplateimpl.h"
#include "sample_settings.h"
#include "strip.h"
#include "support/recordingcallbacks.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"
#include "plat/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr std::chrono::seconds kRunLimit{240};
constexpr const char* kRotatCalib = "/NAND Store/MCU/Calibration/RotatCalib.ini";

std::string readDeviceFile(const char* path) {
    std::string text;
    if (FILE* f = plat::openFile(path, "rb")) {
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(f);
    }
    return text;
}

class CalibrationOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board().startError(), "");
        ASSERT_EQ(board().initialiseResult(), LUM_OK) << board().logText();
        PLAContract::setMessageBoxMode(0);
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board().logText();
        board().control("clear-hazards");
        storedHome = readDeviceFile(kRotatCalib);
        ASSERT_NE(storedHome, "");

        // The settings as start-up takes them from FileNames.ini, the keys
        // with their trailing blank.
        sctest::settingsFromFileNames(config, settings);
        auto name = [this](const char* key) {
            return config.getString("Initializations", key, "FileNames.ini");
        };
        settings.setCalibrateFileName(name("CalibrateFileName "));
        settings.setRotatCalibDataFileName(name("RotatCalibDataFileName "));
        settings.setOpticalAnalyteIniFileName(name("OpticalAnalyteIniFileName"));
        settings.setCutOffQualityCheckIniFileName(name("CutOffQualityCheckIniFileName"));
        ASSERT_STREQ(settings.getCalibrateFileName(), "Calibrate.ini");
        ASSERT_STREQ(settings.getRotatCalibDataFileName(), "RotatCalib.ini");

        initialisePlate();
        reader = std::make_unique<OpticalAnalyteImpl>();
        reader->startBehavior();
        std::unique_ptr<ERHError> error(reader->inInitialise(&odCaller, &settings));
        ASSERT_EQ(error, nullptr) << board().logText();
        error.reset(reader->inReadCutOffQualityCheck());
        ASSERT_EQ(error, nullptr) << board().logText();
        reader->setServiceMode(1); // the service PC is connected
        logStart = board().logText().size();
    }
    void TearDown() override {
        odCalibration.reset();
        systemCalibration.reset();
        reader.reset();
        if (plate) {
            plate->deleteAllStrips();
            plate.reset();
        }
        for (int position : {4, 5, 9}) {
            board().control("od-table " + std::to_string(position) + " 500 1000");
        }
        if (!storedHome.empty()) {
            EXPECT_TRUE(plat::writeFileAtomic(kRotatCalib, storedHome));
        }
        EXPECT_EQ(board().hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
        PLAContract::setMessageBoxMode(1);
    }

    void initialisePlate() {
        if (plate) {
            plate->deleteAllStrips(); // the calibration's strips; the plate does not own them
        }
        plate.reset();
        plate = std::make_unique<RotationPlateImpl>();
        ASSERT_EQ(plate->startBehavior(), 1);
        std::unique_ptr<ERHError> error(plate->inInitialise(&plateCaller, &settings));
        ASSERT_EQ(error, nullptr) << board().logText();
    }
    std::string newLog() const { return board().logText().substr(logStart); }
    static lumtest::BoardSession& board() { return lumtest::BoardSession::get(); }

    CfgConfigHandlerImpl config;
    sctest::FakeInternalReader barcodeReader;
    AppSettings settings;
    sctest::FakeRotationPlateCbif plateCaller;
    meastest::FakeOdCaller odCaller;
    std::unique_ptr<RotationPlateImpl> plate;
    std::unique_ptr<OpticalAnalyteImpl> reader;
    std::unique_ptr<CalibrateODImpl> odCalibration;
    std::unique_ptr<CalibrateSystemImpl> systemCalibration;
    std::string storedHome;
    size_t logStart = 0;
};

// The calibration strip on plate item 9 reads the target at once: one
// correction with the module's own values, then they are made permanent.
TEST_F(CalibrationOnBoard, TheOdModuleIsCalibrated) {
    ASSERT_EQ(board().control("set-ai " + std::to_string(AI_OD_VALUEODCAL1) + " 5000"), "");
    ASSERT_EQ(board().control("set-ai " + std::to_string(AI_OD_VALUEODCAL2) + " 8999"), "");
    ASSERT_EQ(board().control("od-table 9 1000 1010"), "");

    rctest::RecordingODCbif caller;
    odCalibration = std::make_unique<CalibrateODImpl>();
    odCalibration->startBehavior();
    ODCalibrationCmd cmd;
    cmd.setODValue(1.0);
    cmd.setPosition(10);
    odCalibration->startCalibration(&caller, &settings, &cmd);
    ASSERT_TRUE(caller.waitForCount(1, kRunLimit)) << newLog();
    ASSERT_TRUE(sctest::waitForIdle({odCalibration.get(), reader.get(), plate.get()}));

    EXPECT_EQ(caller.texts(), Texts{"icODCalibrationFinished"}) << newLog();
    EXPECT_EQ(odCalibration->getODSample(), 1000);
    EXPECT_EQ(odCalibration->getODCutOff(), 1010);
    // The board's outputs 15, 16 and 18 are AO_OD_CALIBOD1_TMP, AO_OD_CALIBOD2_TMP and AO_OD_CALIB_PRM.
    EXPECT_EQ(board().fields("ao 15")["value"], 5000);
    EXPECT_EQ(board().fields("ao 16")["value"], 8999 * 1000 / 1010);
    EXPECT_EQ(board().fields("ao 18")["value"], 128);
    // The calibration strip stands at the reader.
    EXPECT_EQ(board().fields("od")["position"], 9);
    const std::string log = newLog();
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_NE(log.find("SAVERESULT"), std::string::npos) << log;
}

// The low samples span plate items 4 and 5 at the reader, the second to the
// end of the window: the run is centred 5120 steps past centerCalibPoint, and
// the plate's next initialisation goes home there.
TEST_F(CalibrationOnBoard, ThePlatesHomeIsFoundAndReadBack) {
    ASSERT_EQ(board().control("od-table 4 100 200"), "");
    ASSERT_EQ(board().control("od-table 5 100 200"), "");

    rctest::RecordingSystemCbif caller;
    systemCalibration = std::make_unique<CalibrateSystemImpl>();
    systemCalibration->startBehavior();
    systemCalibration->startCalibration(&caller, &settings);
    ASSERT_TRUE(caller.waitForCount(1, kRunLimit)) << newLog();
    ASSERT_TRUE(sctest::waitForIdle({systemCalibration.get(), reader.get(), plate.get()}));

    EXPECT_EQ(caller.texts(), Texts{"icSystemCalibrationFinished"}) << newLog();
    ASSERT_EQ(systemCalibration->getCalibSteps(), 41);
    EXPECT_EQ(systemCalibration->getScanStart(), 409600 - 41 * 1024 / 2);
    const std::vector<int>& positions = systemCalibration->getPositions();
    const std::vector<double>& samples = systemCalibration->getODSample();
    for (int i = 0; i < 41; ++i) {
        EXPECT_EQ(positions[static_cast<size_t>(i)], 388608 + 1024 * i) << i;
        EXPECT_EQ(samples[static_cast<size_t>(i)], i >= 11 ? 0.1 : 0.5) << i;
    }
    EXPECT_EQ(readDeviceFile(kRotatCalib), "[parameterData]\r\ncalibHomePos =5120\r\n");

    initialisePlate();
    EXPECT_EQ(plate->getCalibHomePos(), 5120);
    std::unique_ptr<ERHError> error(plate->goHome());
    EXPECT_EQ(error, nullptr) << board().logText();
    EXPECT_EQ(board().fields("motor 6")["counter"], 5120);
    const std::string log = newLog();
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

} // namespace
