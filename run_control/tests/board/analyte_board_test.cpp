// The analyse process with the real stations, plate and internal barcode
// reader over the whole hardware path, with the sample configuration,
// against board-sim as a separate process: the needle flush, the first strip
// brought to the dispense station, two steps with all five stations and the
// plate moved on once between them; a liquid service run and an OD service
// run, whose fixed strip steps only meet the stations of a consistent plate
// layout; the hazard log empty.
#include "AnalyteImpl.h"
#include "ArchiveImpl.h"
#include "SswRunCmd.h"

#include "board_session.h"
#include "fakecallbacks.h"
#include "queueidle.h"
#include "reportlog.h"

#include "barinternalbarcodereaderimpl.h"
#include "dispenseimpl.h"
#include "drierimpl.h"
#include "rotationplateimpl.h"
#include "strip.h"
#include "washholder.h"
#include "washimpl.h"

#include "OpticalAnalyteImpl.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr std::chrono::seconds kRunLimit{240};
constexpr unsigned kRotationMotor = 6;
// The board's numbering (sim/board/board_layout.h).
constexpr unsigned kPipetteValve = 1; // digital output, set by every transfer
constexpr unsigned kWash1Suction = 4; // analog outputs of the suction pumps
constexpr unsigned kWash2Suction = 5;
constexpr unsigned kDrierSuction = 3;
constexpr int kReferenceItem = 4; // the reference strip of an OD service run
// Valid until December 2029.
constexpr const char* kServiceCode = "TST1912325400001";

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
        board.control("scanner-fault none");
        for (int i = 0; i < 30; ++i) {
            board.control("scanner-label " + std::to_string(i) + " none");
        }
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
        reader.startBehavior();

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

    // The number of writes to an output ("ao n", "do n") so far, and the
    // values written since such a count.
    std::vector<long long> writes(const std::string& output, std::size_t from = 0) {
        std::istringstream lines(board.control(output));
        std::string line;
        std::getline(lines, line); // value=...
        std::vector<long long> values;
        for (long long time = 0, value = 0; lines >> time >> value;) {
            values.push_back(value);
        }
        values.erase(values.begin(), values.begin() + static_cast<long>(std::min(from, values.size())));
        return values;
    }
    static bool runs(const std::vector<long long>& values) {
        return std::any_of(values.begin(), values.end(), [](long long v) { return v != 0; });
    }
    // A service run to its end; the session's reports.
    Texts serviceRun(SswRunCmd& cmd) {
        analyte->inStartServiceRun(&cmd);
        EXPECT_TRUE(session.waitForCount(1, kRunLimit)) << board.logText();
        EXPECT_TRUE(sctest::waitForIdle(
            {analyte.get(), dispense.get(), plate.get(), wash1.get(), wash2.get(), drier.get(), od.get()}));
        return session.texts();
    }
    void expectPlateAtHome() {
        EXPECT_EQ(plate->getStripOnePos(), plate->getStripOneHomePos());
        EXPECT_EQ(board.fields("motor " + std::to_string(kRotationMotor))["moving"], 0);
        EXPECT_EQ(analyte->getRootState(), AnalyteImpl::State::Idle);
    }

    lumtest::BoardSession& board = lumtest::BoardSession::get();
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    BarInternalBarcodeReaderImpl reader;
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
    // Not valid, so no station works on it: the plate is empty for them.
    const int first = station + 1 > 30 ? 1 : station + 1;
    Strip* strip = new Strip();
    strip->setStatus(StripStatus::Invalid);
    ASSERT_TRUE(plate->setPlateItemStrip(first - 1, strip));
    analyte->setRunParameters(60, 2, first);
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

// Wherever plate item 0 stands at home (StripOneHomePos, with the calibrated
// home turned to match), the first move brings the run's first strip to the
// dispense station: the board's OD reader, nine positions further on, sees
// the item that follows from it.
TEST_F(AnalyteBoardTest, FirstStripReachesTheDispenseStationWhateverItemOneStandsAtHome) {
    constexpr int kFirstItem = 9;   // plate index of the run's first strip
    constexpr int kOdPosition = 15; // the OD reader's outer position
    constexpr int kPitch = 20480;   // rotation motor counts per strip step
    const int station = dispense->getStationPosition();
    for (int home : {1, 5, 30}) {
        SCOPED_TRACE(home);
        session.clear();
        // Item 0 at outer position home: the plate turned home - 1 strip
        // steps back from the sample's calibrated home.
        plate->setStripOneHomePos(home);
        plate->setCalibHomePos(((31 - home) % 30) * kPitch);
        plate->deleteAllStrips();
        // Not valid: the stations leave it alone, only its place counts.
        Strip* first = new Strip();
        first->setStatus(StripStatus::Invalid);
        ASSERT_TRUE(plate->setPlateItemStrip(kFirstItem, first));

        analyte->setRunParameters(60, 1, kFirstItem + 1);
        analyte->inStartAnalyse();
        ASSERT_TRUE(session.waitFor("icAnalyseFinished", 1, kRunLimit)) << board.logText();
        ASSERT_TRUE(sctest::waitForIdle({analyte.get(), dispense.get(), plate.get()}));

        EXPECT_EQ(plate->getStripAtPosition(station), first);
        const int atReader = ((kFirstItem + kOdPosition - station) % 30 + 30) % 30;
        EXPECT_EQ(board.fields("od")["position"], atReader) << board.logText();
    }
}

} // namespace

namespace {

// The strip is dispensed at the dispense station, read at the internal
// reader, washed at both wash stations and dried, each station finding it in
// front of it after the run's fixed strip steps.
TEST_F(AnalyteBoardTest, LiquidServiceRunReachesEveryStationOfTheSampleLayout) {
    constexpr int kPosition = 3;
    board.control("scanner-label " + std::to_string(kPosition - 1) + " " + kServiceCode);
    SswRunCmd cmd;
    cmd.setPosition(kPosition);
    cmd.setDispense(1);
    cmd.setFromWell(2);
    cmd.setToWell(3);
    cmd.setVolume(10);
    cmd.setReadBarcode(1);
    cmd.setWash1(1);
    cmd.setWash2(1);
    cmd.setDry(1);
    const std::size_t pipette = writes("do " + std::to_string(kPipetteValve)).size();
    const std::size_t suction1 = writes("ao " + std::to_string(kWash1Suction)).size();
    const std::size_t suction2 = writes("ao " + std::to_string(kWash2Suction)).size();
    const std::size_t drierSuction = writes("ao " + std::to_string(kDrierSuction)).size();

    EXPECT_EQ(serviceRun(cmd), Texts{"icServiceRunFinished"}) << board.logText();

    Strip* strip = plate->getStrip(kPosition - 1);
    ASSERT_NE(strip, nullptr);
    EXPECT_STREQ(strip->getBarcode().getBuffer(), kServiceCode);
    EXPECT_EQ(strip->getState(), StripState::SecondDispense) << "dried";
    EXPECT_EQ(strip->getStatus(), StripStatus::Valid);
    EXPECT_FALSE(writes("do " + std::to_string(kPipetteValve), pipette).empty()) << "dispensed";
    EXPECT_TRUE(runs(writes("ao " + std::to_string(kWash1Suction), suction1))) << "washed at station 1";
    EXPECT_TRUE(runs(writes("ao " + std::to_string(kWash2Suction), suction2))) << "washed at station 2";
    EXPECT_TRUE(runs(writes("ao " + std::to_string(kDrierSuction), drierSuction))) << "dried";
    expectPlateAtHome();
}

// The reference strip and then the service strip stand at the OD reader: the
// board's OD table of the service strip's plate item ends up in the strip.
TEST_F(AnalyteBoardTest, OdServiceRunMeasuresTheReferenceAndThenTheServiceStrip) {
    constexpr int kPosition = 20;
    od->setServiceMode(1);
    ASSERT_EQ(board.control("od-table " + std::to_string(kReferenceItem) + " 100 2000"), "");
    ASSERT_EQ(board.control("od-table " + std::to_string(kPosition - 1) + " 678 565"), "");
    // The levels the reference measurement leaves: AI 3 to 8.
    const unsigned short levels[] = {31000, 32000, 21000, 25000, 22000, 26000};
    for (unsigned i = 0; i < std::size(levels); ++i) {
        ASSERT_EQ(board.control("set-ai " + std::to_string(3 + i) + " " + std::to_string(levels[i])), "");
    }
    SswRunCmd cmd;
    cmd.setPosition(kPosition);
    cmd.setMeasureOd(1);

    EXPECT_EQ(serviceRun(cmd), Texts{"icServiceRunFinished"}) << board.logText();

    Strip* reference = plate->getStrip(kReferenceItem);
    Strip* strip = plate->getStrip(kPosition - 1);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(reference->getState(), StripState::SecondOd);
    EXPECT_EQ(reference->getLed1(), levels[0]);
    EXPECT_EQ(strip->getState(), StripState::Finished);
    EXPECT_EQ(strip->getStatus(), StripStatus::Valid);
    EXPECT_EQ(strip->getLed1(), levels[0]);
    EXPECT_EQ(strip->getLed2(), levels[1]);
    EXPECT_EQ(strip->getRef1(), levels[2]);
    EXPECT_EQ(strip->getRef2(), levels[4]);
    EXPECT_EQ(strip->getOdSample(), 0.678);
    EXPECT_EQ(strip->getCutOff(), 0.565);
    EXPECT_STREQ(strip->getTestName().getBuffer(), "Unknown");
    expectPlateAtHome();
}


// A run aborted by a fault on the board in its second step: the dispense's
// Z motor stalls. The abort waits for the stations and moves nothing, and the
// strip that had finished before keeps its result: it carries the run's
// number, date and operator, and the run end's save puts it, alone, into the
// result file of the sample tree.
TEST_F(AnalyteBoardTest, ARunAbortedByABoardFaultKeepsTheFinishedStripInTheResultFile) {
    constexpr int kFinishedItem = 12;
    for (int item : {0, 1, 2, 3, 4, kFinishedItem, 25, 26, 27, 28, 29}) {
        char code[32]; // one strip number each
        std::snprintf(code, sizeof code, "TST19123254000%02d", item + 10);
        board.control("scanner-label " + std::to_string(item) + " " + code);
    }
    plate->inScanStrips(&plateCaller);
    ASSERT_TRUE(plateCaller.waitForCount(1, kRunLimit)) << board.logText();
    ASSERT_EQ(plateCaller.texts(), Texts{"icScanStripsDone"}) << board.logText();
    ASSERT_TRUE(sctest::waitForIdle({plate.get()}));
    Strip* finished = plate->getStrip(kFinishedItem);
    ASSERT_NE(finished, nullptr);
    finished->setState(StripState::Finished);
    finished->setPatientId("FINISHED");
    finished->setResult("Neg");
    finished->setInterpretedResult("0.12");

    analyte->setOperator(OMString("Anna"));
    analyte->setRunParameters(60, 5, 1);
    analyte->inStartAnalyse();
    ASSERT_TRUE(session.waitFor("icStepFinished", 1, kRunLimit)) << board.logText();
    ASSERT_EQ(board.control("motor-fault 1 stall"), ""); // the dispense's Z motor, at its next move
    ASSERT_TRUE(session.waitForCount(2, kRunLimit)) << board.logText();
    ASSERT_TRUE(sctest::waitForIdle(
        {analyte.get(), dispense.get(), plate.get(), wash1.get(), wash2.get(), drier.get(), od.get()}));
    const Texts reports = session.texts();
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    EXPECT_EQ(reports[0], "icStepFinished");
    EXPECT_EQ(reports[1], "icAnalyseAborted(5002,1,0)") << board.logText(); // the dispense's failure
    EXPECT_EQ(analyte->getRootState(), AnalyteImpl::State::Idle);
    EXPECT_EQ(board.fields("motor " + std::to_string(kRotationMotor))["moving"], 0);

    const std::string runNr = std::to_string(analyte->getRunNr());
    EXPECT_GT(analyte->getRunNr(), 0);
    EXPECT_EQ(finished->getRunNr().getBuffer(), runNr);
    EXPECT_STREQ(finished->getOperator().getBuffer(), "Anna");
    EXPECT_EQ(std::string(finished->getDate().getBuffer()).size(), 16u);

    AppSettings names;
    names.setResultPath(cfg.getString("Initializations", "ResultPath", "FileNames.ini"));
    names.setResultFileName(cfg.getString("Initializations", "ResultFileName", "FileNames.ini"));
    ArchiveImpl archive;
    archive.init(&names);
    std::unique_ptr<ERHError> error(archive.saveResults());
    ASSERT_EQ(error, nullptr) << board.logText();
    Strip* stored = archive.getRun(0);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->getPatientId().getBuffer(), "FINISHED");
    EXPECT_EQ(stored->getRunNr().getBuffer(), runNr);
    EXPECT_STREQ(stored->getOperator().getBuffer(), "Anna");
    EXPECT_EQ(archive.getRun(1), nullptr) << "only the finished strip";
}

} // namespace
