// The session on the framework's main thread with the real self test,
// archive, rotation plate, dispense station, wash stations, drier, clean
// system and lid over the whole hardware path, with the sample
// configuration, against board-sim as a separate process: the start-up from
// the initialisation through the self test and the start-up flush to the
// plate at home, then the two-phase shut-down that ends with the radial arm
// at its door-open position; the hazard log empty. The analyse process, the
// regulation, the OD reader, the printers and the external reader (serial
// peripherals or not on this path) are fakes.
#include "SessionImpl.h"

#include "cleansystemimpl.h"
#include "dispenseimpl.h"
#include "drierimpl.h"
#include "rotationplateimpl.h"
#include "washholder.h"
#include "washimpl.h"

#include "LidImpl.h"

#include "session_fakes.h"

#include "board_session.h"
#include "calllog.h"
#include "fakeanalyte.h"
#include "fakecallbacks.h"
#include "fakeinternalreader.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using State = SessionImpl::State;

constexpr std::chrono::seconds kStartUpLimit{280};
constexpr std::chrono::seconds kRinseLimit{240};
constexpr unsigned kRadialMotor = 0;

class SessionOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board().startError(), "");
        ASSERT_EQ(board().initialiseResult(), LUM_OK) << board().logText();
        PLAContract::setMessageBoxMode(0);
        board().control("clear-hazards");
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);

        // The settings as start-up takes them from FileNames.ini.
        auto name = [this](const char* key) {
            return cfg.getString("Initializations", key, "FileNames.ini");
        };
        settings.setIniFilePath(name("IniFilePath"));
        settings.setRotatingPlateIniFileName(name("RotatingPlateIniFileName"));
        settings.setAnalyteIniFileName(name("AnalyteIniFileName"));
        settings.setCalibrationDataFilePath(name("CalibrationDataFilePath"));
        settings.setRotatCalibDataFileName(name("RotatCalibDataFileName "));
        settings.setDispenseIniFileName(name("DispenseIniFileName"));
        settings.setCompensationDataFileName(name("CompensationDataFileName"));
        settings.setWashIniFileName(name("WashIniFileName"));
        settings.setDrierIniFileName(name("DrierIniFileName"));
        settings.setWashBufferFileName(name("WashBufferFileName"));
        settings.setLidIniFileName(name("LidIniFileName"));
        settings.setFanSpeedIniFileName(name("FanSpeedIniFileName "));
        settings.setResultPath(name("ResultPath"));
        settings.setResultFileName(name("ResultFileName"));
        ASSERT_STREQ(settings.getFanSpeedIniFileName(), "FanSpeed.ini");

        // The start-up's order of creation, with the fakes in between.
        dispense->startBehavior();
        plate->startBehavior();
        session = std::make_unique<SessionImpl>();
        session->startBehavior();
        clean->startBehavior();
        wash1->startBehavior();
        wash2->startBehavior();
        holder->setItsWash2(wash2.get());
        holder->setItsWash1(wash1.get());
        drier->startBehavior();
        lid->startBehavior();
        session->setItsSessionCbif(&gui);

        // What the analyse process's initialisation does for its stations.
        auto noError = [](ERHError* error) {
            std::unique_ptr<ERHError> owned(error);
            return owned ? owned->getErrorCode() : 0;
        };
        ASSERT_EQ(noError(dispense->inInitialise(&dispenseCaller, &settings)), 0) << board().logText();
        ASSERT_EQ(noError(wash1->inInitialise(&washCaller, &settings)), 0) << board().logText();
        ASSERT_EQ(noError(wash2->inInitialise(&washCaller, &settings)), 0) << board().logText();
        ASSERT_EQ(noError(drier->inInitialise(&drierCaller, &settings)), 0) << board().logText();
    }
    void TearDown() override {
        EXPECT_TRUE(idle());
        session.reset();
        lid.reset();
        drier.reset();
        wash1.reset();
        wash2.reset();
        holder.reset();
        clean.reset();
        plate.reset();
        dispense.reset();
        EXPECT_EQ(board().hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
        PLAContract::setMessageBoxMode(1);
    }

    static lumtest::BoardSession& board() { return lumtest::BoardSession::get(); }
    // The operator empties the waste bottle.
    static void emptyWaste() {
        const std::string reply = board().control("bottle waste 0");
        EXPECT_EQ(reply.rfind("ml=", 0), 0u) << reply;
    }
    bool idle() {
        return sctest::waitForIdle(
            {main, dispense.get(), plate.get(), wash1.get(), wash2.get(), drier.get(), lid.get()});
    }

    OMThread* const main = static_cast<OMThread*>(OMMainThread::instance());
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::CallLog calls;
    sctest::FakeInternalReader reader;
    sctest::FakeAnalyte analyte;
    sessiontest::FakeTemperature temperature{calls};
    sessiontest::FakeOdReader odReader{calls};
    sessiontest::FakeInternalPrinter internalPrinter{calls};
    sessiontest::FakeExternalPrinter externalPrinter{calls};
    sessiontest::FakeExternalReader externalReader{calls};
    sessiontest::FakeSessionCbif gui;
    sctest::FakeDispenseCbif dispenseCaller;
    sctest::FakeWashCbif washCaller;
    sctest::FakeDrierCbif drierCaller;
    std::unique_ptr<DispenseImpl> dispense = std::make_unique<DispenseImpl>();
    std::unique_ptr<RotationPlateImpl> plate = std::make_unique<RotationPlateImpl>();
    std::unique_ptr<SessionImpl> session;
    std::unique_ptr<CleanSystemImpl> clean = std::make_unique<CleanSystemImpl>();
    std::unique_ptr<WashHolder> holder = std::make_unique<WashHolder>();
    std::unique_ptr<WashImpl> wash1 = std::make_unique<WashImpl>(1);
    std::unique_ptr<WashImpl> wash2 = std::make_unique<WashImpl>(2);
    std::unique_ptr<DrierImpl> drier = std::make_unique<DrierImpl>();
    std::unique_ptr<LidImpl> lid = std::make_unique<LidImpl>();
};

TEST_F(SessionOnBoard, StartsUpAndShutsDownInTwoRinses) {
    emptyWaste();
    session->inInitialise(&settings);
    ASSERT_TRUE(gui.waitForCount(1, kStartUpLimit)) << board().logText();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icStartUpFinished"}) << board().logText();
    EXPECT_EQ(session->getState(), State::Ready);
    EXPECT_EQ(analyte.texts(), Texts{"init"});
    EXPECT_EQ(calls.texts("Temperature"),
              (Texts{"Temperature.inInitialise()", "Temperature.inStartRegulation()"}));
    // The plate stands at its calibrated home.
    EXPECT_EQ(board().fields("motor 6")["moving"], 0);

    gui.clear();
    emptyWaste();
    session->inShutDown();
    ASSERT_TRUE(gui.waitForCount(1, kRinseLimit)) << board().logText();
    EXPECT_EQ(gui.texts(), Texts{"icSystemRinsed"});
    EXPECT_EQ(session->getState(), State::ShutDownFirstRinse);

    emptyWaste();
    session->inContinueShutDown();
    ASSERT_TRUE(gui.waitForCount(2, kRinseLimit)) << board().logText();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icSystemRinsed", "icSystemRinsed"}));
    EXPECT_EQ(session->getState(), State::Down);
    EXPECT_EQ(board().fields("motor " + std::to_string(kRadialMotor))["counter"],
              dispense->getRadialDoorOpenPos());
}

} // namespace
