// The clean system on the framework's main thread with the real plate,
// dispense station, wash stations and drier over the whole hardware path,
// with the sample configuration, against board-sim as a separate process: a
// flush of the system, a change of wash buffer and back, a needle wash, each
// seen in the board's bottles, valves and heads with the hazard log empty;
// and bottles set empty or full on the board found by the level check.
#include "cleansystemimpl.h"
#include "dispenseimpl.h"
#include "drierimpl.h"
#include "rotationplateimpl.h"
#include "washholder.h"
#include "washimpl.h"

#include "board_session.h"
#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakeinternalreader.h"
#include "mainloop.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr std::chrono::seconds kSequenceLimit{240};
constexpr long long kTurn = 614400;
constexpr long long kHomeOffset = 10000; // the rotation motor's counter 0

// The board's numbering (sim/board/board_layout.h).
constexpr unsigned kPlateMotor = 6;
constexpr unsigned kZMotors[] = {1, 2, 3, 4, 5}; // dispense, conjugate, wash 1 and 2, drier
constexpr unsigned kPumpOutputs[] = {0, 1, 2, 3, 4, 5, 6};
constexpr unsigned kMedia1 = 2, kMedia2 = 3, kMedia3 = 4;

class CleanSystemOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board().startError(), "");
        ASSERT_EQ(board().initialiseResult(), LUM_OK) << board().logText();
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board().logText();
        ASSERT_EQ(board().control("clear-hazards"), "");

        // The settings as start-up takes them from FileNames.ini.
        auto name = [this](const char* key) { return cfg.getString("Initializations", key, "FileNames.ini"); };
        settings.setIniFilePath(name("IniFilePath"));
        settings.setRotatingPlateIniFileName(name("RotatingPlateIniFileName"));
        settings.setAnalyteIniFileName(name("AnalyteIniFileName"));
        settings.setCalibrationDataFilePath(name("CalibrationDataFilePath"));
        settings.setRotatCalibDataFileName(name("RotatCalibDataFileName"));
        settings.setDispenseIniFileName(name("DispenseIniFileName"));
        settings.setCompensationDataFileName(name("CompensationDataFileName"));
        settings.setWashIniFileName(name("WashIniFileName"));
        settings.setDrierIniFileName(name("DrierIniFileName"));
        settings.setWashBufferFileName(name("WashBufferFileName"));
        ASSERT_STREQ(settings.getWashBufferFileName(), "WashBuffer.txt");

        // The start-up's order: dispense, plate, clean system, wash holder
        // with both stations, drier; each initialised by its client.
        dispense = std::make_unique<DispenseImpl>();
        dispense->startBehavior();
        plate = std::make_unique<RotationPlateImpl>();
        plate->startBehavior();
        cs = std::make_unique<CleanSystemImpl>();
        cs->startBehavior();
        holder = std::make_unique<WashHolder>();
        wash1 = std::make_unique<WashImpl>(1);
        wash1->startBehavior();
        wash2 = std::make_unique<WashImpl>(2);
        wash2->startBehavior();
        holder->setItsWash2(wash2.get());
        holder->setItsWash1(wash1.get());
        drier = std::make_unique<DrierImpl>();
        drier->startBehavior();

        expectNoError(plate->inInitialise(&plateCaller, &settings));
        expectNoError(dispense->inInitialise(&dispenseCaller, &settings));
        expectNoError(wash1->inInitialise(&washCaller, &settings));
        expectNoError(wash2->inInitialise(&washCaller, &settings));
        expectNoError(drier->inInitialise(&drierCaller, &settings));
        expectNoError(cs->inInitialise(&settings));
        ASSERT_EQ(cs->readWashBufferFile(), 1) << "the sample uses wash buffer 1";
    }
    void TearDown() override {
        EXPECT_TRUE(sctest::waitForIdle({&main, dispense.get(), plate.get(), wash1.get(), wash2.get(), drier.get()}));
        // The stations let their pump runs end first.
        cs.reset();
        drier.reset();
        wash1.reset();
        wash2.reset();
        holder.reset();
        plate.reset();
        dispense.reset();
        EXPECT_EQ(board().hazards(), "");
        EXPECT_EQ(checks.texts(), Texts{});
        // Whatever a test switched, the next one finds the sample's bottle.
        EXPECT_EQ(board().fields("do " + std::to_string(kMedia2))["value"], 1);
    }

    static lumtest::BoardSession& board() { return lumtest::BoardSession::get(); }
    static void expectNoError(ERHError* error) {
        std::unique_ptr<ERHError> owned(error);
        EXPECT_EQ(owned ? owned->getErrorCode() : 0, 0) << board().logText();
    }
    double bottle(const std::string& name) {
        std::istringstream reply(board().control("bottle " + name));
        std::string field;
        reply >> field; // ml=...
        return std::stod(field.substr(3));
    }
    void setBottle(const std::string& name, double ml) {
        const std::string reply = board().control("bottle " + name + " " + std::to_string(std::lround(ml)));
        EXPECT_EQ(reply.rfind("ml=", 0), 0u) << reply;
    }
    struct Bottles {
        double wb1, wb2, water, waste;
    };
    Bottles bottles() { return {bottle("wb1"), bottle("wb2"), bottle("water"), bottle("waste")}; }
    // Runs one request to its one report.
    std::string run(const std::function<void()>& request) {
        receiver.clear();
        request();
        EXPECT_TRUE(receiver.waitForCount(1, kSequenceLimit)) << board().logText();
        EXPECT_TRUE(sctest::waitForIdle({&main, dispense.get(), plate.get(), wash1.get(), wash2.get(), drier.get()}));
        const Texts texts = receiver.texts();
        return texts.empty() ? std::string() : texts.front();
    }
    // Every head up, every pump off, the plate at the second flush position.
    void expectAtRestAtFlushPosition2() {
        for (unsigned z : kZMotors) {
            EXPECT_EQ(board().fields("motor " + std::to_string(z))["home"], 1) << "head " << z << " is up";
        }
        for (unsigned output : kPumpOutputs) {
            EXPECT_EQ(board().fields("ao " + std::to_string(output))["value"], 0) << "pump output " << output;
        }
        const long long x = board().fields("motor " + std::to_string(kPlateMotor))["x"];
        EXPECT_EQ(((x - kHomeOffset) % kTurn + kTurn) % kTurn, plate->getFlushStationPos() + 61440);
        // The buffer path stays open for the next run.
        EXPECT_EQ(board().fields("do " + std::to_string(kMedia1))["value"], 1);
        EXPECT_EQ(board().fields("do " + std::to_string(kMedia3))["value"], 1);
    }

    sctest::ContractRecorder checks;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::FakeInternalReader reader;
    sctest::FakeRotationPlateCbif plateCaller;
    sctest::FakeDispenseCbif dispenseCaller;
    sctest::FakeWashCbif washCaller;
    sctest::FakeDrierCbif drierCaller;
    sctest::FakeCleanSystemCbIf receiver;
    OMThread& main = sctest::runningMainThread();
    std::unique_ptr<DispenseImpl> dispense;
    std::unique_ptr<RotationPlateImpl> plate;
    std::unique_ptr<CleanSystemImpl> cs;
    std::unique_ptr<WashHolder> holder;
    std::unique_ptr<WashImpl> wash1;
    std::unique_ptr<WashImpl> wash2;
    std::unique_ptr<DrierImpl> drier;
};

TEST_F(CleanSystemOnBoard, AFlushAChangeOfBufferAndBackAndANeedleWash) {
    Bottles before = bottles();
    ASSERT_EQ(run([&] { cs->inFlushSystem(&receiver); }), "icSystemFlushed") << board().logText();
    expectAtRestAtFlushPosition2();
    Bottles after = bottles();
    EXPECT_LT(after.wb1, before.wb1) << "the buffer path draws from bottle 1";
    EXPECT_EQ(after.wb2, before.wb2);
    EXPECT_LT(after.water, before.water) << "wash station 2 is fed with water";
    EXPECT_GT(after.waste, before.waste);

    // To bottle 2: its flush draws from bottle 2 alone.
    before = after;
    ASSERT_EQ(run([&] { cs->inChangeWashBuffer(&receiver); }), "icWashBufferChanged") << board().logText();
    expectAtRestAtFlushPosition2();
    after = bottles();
    EXPECT_EQ(after.wb1, before.wb1);
    EXPECT_LT(after.wb2, before.wb2);
    EXPECT_EQ(cs->readWashBufferFile(), 2);
    EXPECT_EQ(board().fields("do " + std::to_string(kMedia2))["value"], 0);
    ASSERT_EQ(run([&] { cs->inChangeWashBuffer(&receiver); }), "icWashBufferChanged") << board().logText();
    EXPECT_EQ(cs->readWashBufferFile(), 1);

    before = bottles();
    ASSERT_EQ(run([&] { cs->inWashNeedles(&receiver, false); }), "icNeedlesWashed") << board().logText();
    expectAtRestAtFlushPosition2();
    after = bottles();
    EXPECT_LT(after.wb1, before.wb1) << "the second dispense flush and wash station 1";
    EXPECT_LT(after.water, before.water);
    EXPECT_GT(after.waste, before.waste);
}

TEST_F(CleanSystemOnBoard, ARinseOfTheSystemRunsTheDrierBesideWashStation1) {
    const Bottles before = bottles();
    ASSERT_EQ(run([&] { cs->inRinseSystem(&receiver); }), "icSystemRinsed") << board().logText();
    expectAtRestAtFlushPosition2();
    const Bottles after = bottles();
    EXPECT_EQ(after.wb1, before.wb1) << "the rinse runs on water";
    EXPECT_EQ(after.wb2, before.wb2);
    EXPECT_LT(after.water, before.water);
}

TEST_F(CleanSystemOnBoard, BottlesSetOnTheBoardAreFoundByTheLevelCheck) {
    struct Case {
        const char* bottle;
        double ml;
        int code;
    };
    const Case cases[] = {
        {"wb1", 0, CleanSystemImpl::kErrorWashBuffer1Low},
        {"water", 20, CleanSystemImpl::kErrorWaterLow},
        {"waste", 4800, CleanSystemImpl::kErrorWasteFull}, // over the 4500 ml of the full sensor
        {"wb2", 0, 0}, // not in use
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bottle);
        const double was = bottle(c.bottle);
        setBottle(c.bottle, c.ml);
        std::unique_ptr<ERHError> finding(cs->checkLiquidLevels());
        EXPECT_EQ(finding ? finding->getErrorCode() : 0, c.code);
        if (c.code != 0) {
            // A flush asked for meanwhile does not start.
            const std::string report = run([&] { cs->inFlushSystem(&receiver); });
            EXPECT_EQ(report, "icCleanSystemError(" + std::to_string(c.code) + ",1,2)");
        }
        setBottle(c.bottle, was);
    }
    std::unique_ptr<ERHError> finding(cs->checkLiquidLevels());
    EXPECT_EQ(finding, nullptr);
    EXPECT_EQ(plate->getRotatorPosition(), 0u) << "the plate never moved";
}


// A rinse whose plate move fails (the motor loses steps) after it switched
// selections 1 and 3 off: when the error comes they are on again, so the
// buffer path is open for the next run, and every pump is off.
TEST_F(CleanSystemOnBoard, AFailedRinseSwitchesTheBufferPathBackOn) {
    constexpr unsigned kMedia4 = 11;
    ASSERT_EQ(board().control("motor-fault " + std::to_string(kPlateMotor) + " lost 2000"), "");
    EXPECT_EQ(run([&] { cs->inRinseSystem(&receiver); }), "icCleanSystemError(11000,1,0)") << board().logText();
    for (unsigned valve : {kMedia1, kMedia3, kMedia4}) {
        EXPECT_EQ(board().fields("do " + std::to_string(valve))["value"], 1) << "selection output " << valve;
    }
    for (unsigned output : kPumpOutputs) {
        EXPECT_EQ(board().fields("ao " + std::to_string(output))["value"], 0) << "pump output " << output;
    }
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
    checks.clear();
}

} // namespace
