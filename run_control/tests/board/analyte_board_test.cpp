// The analyse process with the real stations and plate over the whole
// hardware path, with the sample configuration, against board-sim as a
// separate process: the needle flush, the first strip brought to the
// dispense station, two steps with all five stations and the plate moved on
// once between them; the hazard log empty.
#include "AnalyteImpl.h"

#include "board_session.h"
#include "fakecallbacks.h"
#include "fakeinternalreader.h"
#include "queueidle.h"
#include "reportlog.h"

#include "dispenseimpl.h"
#include "drierimpl.h"
#include "rotationplateimpl.h"
#include "washholder.h"
#include "washimpl.h"

#include "OpticalAnalyteImpl.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr std::chrono::seconds kRunLimit{240};
constexpr unsigned kRotationMotor = 6;

class FakeSessionPart : public AnalyteCbif, public sctest::ReportLog {
public:
    void icAnalyseAborted(ERHError* error) override { addError("icAnalyseAborted", error); }
    void icAnalyseFinished() override { add("icAnalyseFinished"); }
    void icStepFinished() override { add("icStepFinished"); }
    void icServiceRunFinished() override { add("icServiceRunFinished"); }
    void icAnalyteReserved() override { add("icAnalyteReserved"); }
};

class AnalyteBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board.startError(), "");
        ASSERT_EQ(board.initialiseResult(), LUM_OK) << board.logText();
        PLAContract::setMessageBoxMode(0);
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board.logText();
        board.control("clear-hazards");
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);

        // The settings as start-up takes them from FileNames.ini.
        auto name = [this](const char* key) {
            return cfg.getString("Initializations", key, "FileNames.ini");
        };
        settings.setIniFilePath(name("IniFilePath"));
        settings.setRunNoFileName(name("RunNoFileName"));
        settings.setAnalyteIniFileName(name("AnalyteIniFileName"));
        settings.setDispenseIniFileName(name("DispenseIniFileName"));
        settings.setCompensationDataFileName(name("CompensationDataFileName"));
        settings.setWashIniFileName(name("WashIniFileName"));
        settings.setDrierIniFileName(name("DrierIniFileName"));
        settings.setOpticalAnalyteIniFileName(name("OpticalAnalyteIniFileName"));
        settings.setCutOffQualityCheckIniFileName(name("CutOffQualityCheckIniFileName"));
        settings.setRotatingPlateIniFileName(name("RotatingPlateIniFileName"));
        settings.setIntBarcodeIniFileName(name("IntBarcodeIniFileName"));
        settings.setCalibrationDataFilePath(name("CalibrationDataFilePath"));
        settings.setRotatCalibDataFileName(name("RotatCalibDataFileName "));
        ASSERT_STREQ(settings.getAnalyteIniFileName(), "Analyte.ini");

        // In the order of the start-up: the analyse process first.
        analyte = std::make_unique<AnalyteImpl>();
        ASSERT_EQ(analyte->startBehavior(), 1);
        dispense = std::make_unique<DispenseImpl>();
        dispense->startBehavior();
        plate = std::make_unique<RotationPlateImpl>();
        ASSERT_EQ(plate->startBehavior(), 1);
        holder = std::make_unique<WashHolder>();
        wash1 = std::make_unique<WashImpl>(1);
        wash2 = std::make_unique<WashImpl>(2);
        holder->setItsWash1(wash1.get());
        holder->setItsWash2(wash2.get());
        wash1->startBehavior();
        wash2->startBehavior();
        drier = std::make_unique<DrierImpl>();
        drier->startBehavior();
        od = std::make_unique<OpticalAnalyteImpl>();
        od->startBehavior();

        std::unique_ptr<ERHError> error(plate->inInitialise(&plateCaller, &settings));
        ASSERT_EQ(error, nullptr) << board.logText();
        error.reset(analyte->init(&session, &settings));
        ASSERT_EQ(error, nullptr) << board.logText();
    }
    void TearDown() override {
        if (analyte) {
            EXPECT_TRUE(sctest::waitForIdle({analyte.get(), dispense.get(), plate.get(), wash1.get(),
                                             wash2.get(), drier.get(), od.get()}));
        }
        analyte.reset();
        od.reset();
        drier.reset();
        wash2.reset();
        wash1.reset();
        holder.reset();
        if (plate) {
            plate->deleteAllStrips();
        }
        plate.reset();
        dispense.reset();
        EXPECT_EQ(board.hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
    }

    lumtest::BoardSession& board = lumtest::BoardSession::get();
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::FakeInternalReader reader;
    sctest::FakeRotationPlateCbif plateCaller;
    FakeSessionPart session;
    std::unique_ptr<AnalyteImpl> analyte;
    std::unique_ptr<DispenseImpl> dispense;
    std::unique_ptr<RotationPlateImpl> plate;
    std::unique_ptr<WashHolder> holder;
    std::unique_ptr<WashImpl> wash1;
    std::unique_ptr<WashImpl> wash2;
    std::unique_ptr<DrierImpl> drier;
    std::unique_ptr<OpticalAnalyteImpl> od;
};

TEST_F(AnalyteBoardTest, TwoStepsOfAnEmptyPlateRunThroughAllStationsAndMoveThePlateOnce) {
    EXPECT_EQ(analyte->getMaxTempWait(), 880000);
    const int station = dispense->getStationPosition();
    ASSERT_GT(station, 1);
    // The first strip one position past the station: one strip step to it.
    analyte->setRunParameters(60, 2, station + 1 > 30 ? 1 : station + 1);
    analyte->inStartAnalyse();
    ASSERT_TRUE(session.waitFor("icAnalyseFinished", 1, kRunLimit)) << board.logText();
    EXPECT_EQ(session.texts(), (Texts{"icStepFinished", "icAnalyseFinished"}));
    // Home (item 0 at position 1), one step to the station, one after step 1.
    EXPECT_EQ(plate->getStripOnePos(), 29);
    EXPECT_EQ(board.fields("motor " + std::to_string(kRotationMotor))["moving"], 0);
    // The report goes out on the way to idle: the state once the transition is done.
    ASSERT_TRUE(sctest::waitForIdle({analyte.get()}));
    EXPECT_EQ(analyte->getRootState(), AnalyteImpl::State::Idle);
}

} // namespace
