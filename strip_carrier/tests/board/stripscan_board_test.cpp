// The strip scan over the whole hardware path with the sample configuration
// tree, against board-sim as a separate process: the rotation plate on the
// local bus, the internal barcode reader on the scanner's line, labels on
// the simulated plate items. The analyse process and the dispense station
// are fakes that record what the scan hands them.
#include "rotationplateimpl.h"

#include "barinternalbarcodereaderimpl.h"
#include "dispenseimpl.h"
#include "board_session.h"
#include "fakeanalyte.h"
#include "fakecallbacks.h"
#include "fakedispense.h"
#include "queueidle.h"
#include "sample_settings.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr long long kTurn = 614400;
constexpr long long kPitch = 20480;
constexpr long long kHomeOffset = 10000; // the rotation motor's counter 0 stands at this plate angle
constexpr int kReaderPos = 12;
constexpr int kOdPosition = 15;

// Valid until December 2029 (on the fixed date of the checks).
constexpr const char* kTst1 = "TST1912325400001";
constexpr const char* kTst1b = "TST1912325400002";
constexpr const char* kTst2 = "TST2912325400003";
constexpr const char* kTst3 = "TST3912325400004";
// Expired in May 2023.
constexpr const char* kExpired = "TST1305325400005";

long long angleOf(long long x) {
    return ((x % kTurn) + kTurn) % kTurn;
}

class ScanOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board().startError(), "");
        ASSERT_EQ(board().initialiseResult(), LUM_OK) << board().logText();
        PLAContract::setMessageBoxMode(0);
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board().logText();
        for (const char* line : {"clear-hazards", "scanner-fault none"}) {
            ASSERT_EQ(board().control(line), "");
        }
        for (int i = 0; i < 30; ++i) {
            label(i, "none");
        }
        sctest::settingsFromFileNames(config, settings);
        reader.startBehavior();
    }
    void TearDown() override {
        if (plate) {
            EXPECT_TRUE(sctest::waitForIdle({plate.get()}));
            plate->deleteAllStrips();
            plate.reset();
        }
        EXPECT_EQ(board().hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
        PLAContract::setMessageBoxMode(1);
    }

    static lumtest::BoardSession& board() { return lumtest::BoardSession::get(); }
    void label(int item, const std::string& code) {
        ASSERT_EQ(board().control("scanner-label " + std::to_string(item) + " " + code), "");
    }
    void startPlate() {
        plate = std::make_unique<RotationPlateImpl>();
        plate->setDateSource([] { return plat::LocalTime{2024, 6, 15, 12, 0, 0, 0, 6}; });
        ASSERT_EQ(plate->startBehavior(), 1);
        std::unique_ptr<ERHError> error(plate->inInitialise(&caller, &settings));
        ASSERT_EQ(error, nullptr) << error->getErrorCode() << board().logText();
    }
    // One scan to its end; the reports.
    Texts scan() {
        caller.clear();
        plate->inScanStrips(&caller);
        EXPECT_TRUE(caller.waitForCount(1, std::chrono::minutes(3))) << board().logText();
        EXPECT_TRUE(sctest::waitForIdle({plate.get()}));
        return caller.texts();
    }
    // "item:barcode" of every strip on the plate.
    Texts contents() {
        Texts out;
        for (int k = 0; k < 30; ++k) {
            if (Strip* s = plate->getStrip(k)) {
                out.push_back(std::to_string(k) + ":" + s->getBarcode().getBuffer());
                EXPECT_EQ(s->getStripNumber(), k);
            }
        }
        return out;
    }
    // The plate stands at home again, on a strip centre.
    void expectHome(long long calibHome = 0) {
        EXPECT_EQ(angleOf(board().fields("motor 6")["x"]), angleOf(kHomeOffset + calibHome));
        EXPECT_EQ(plate->getStripOnePos(), plate->getStripOneHomePos());
    }
    std::string at(int item, const char* code) { return std::to_string(item) + ":" + code; }
    // The board scanner's count of readings so far; -1 when it gives none.
    long long scannerReadings() {
        const std::string status = board().control("scanner");
        const std::size_t at = status.find(" readings=");
        return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 10);
    }

    CfgConfigHandlerImpl config;
    AppSettings settings;
    BarInternalBarcodeReaderImpl reader;
    sctest::FakeAnalyte analyte;
    sctest::FakeDispense dispense;
    sctest::FakeRotationPlateCbif caller;
    std::unique_ptr<RotationPlateImpl> plate;
};

TEST_F(ScanOnBoard, LabelsBecomeStripsOnTheirItemsWithTheRunsSteps) {
    startPlate();
    label(3, kTst2);
    label(11, kTst1);
    label(29, kTst1b);
    label(20, "unreadable");
    EXPECT_EQ(scan(), Texts{"icScanStripsDone"}) << board().logText();
    EXPECT_EQ(contents(), (Texts{at(3, kTst2), at(11, kTst1), at(29, kTst1b)}));
    EXPECT_STREQ(plate->getStrip(3)->getTestName().getBuffer(), "Test strip TST2");
    EXPECT_EQ(plate->getStrip(3)->getCalcMethod(), 3);
    EXPECT_STREQ(plate->getStrip(11)->getUnits().getBuffer(), "Index");
    expectHome();
    // TST2 was read last (item 3); from item 3 to item 29, one round.
    EXPECT_EQ(plate->getTimeslot(), 30);
    EXPECT_EQ(analyte.texts(), Texts{"setRunParameters(30," + std::to_string(29 - 3 + 122 + 30) + ",4)"});
    ASSERT_EQ(dispense.descriptions().size(), 1u);
    DispOperationDesc* conjugate = dispense.descriptions()[0]->getItsDispOperationDesc3(0);
    ASSERT_NE(conjugate, nullptr);
    EXPECT_EQ(conjugate->getConjugateNeedle(), 1);
    // Three strips, four operations of pass 1: two transfers, two washes.
    EXPECT_EQ(plate->inGetTotalProcessTime(), 3 * (2 * 20 + 2 * 12) + 120 * 30 + 30 * 1 * 30);

    // The counter and the simulated plate agree: the strip the plate names
    // at the OD reader is the item in front of it.
    ASSERT_EQ(std::unique_ptr<ERHError>(plate->moveStripSteps(15)), nullptr);
    EXPECT_EQ(board().fields("od")["position"], 29);
    EXPECT_EQ(plate->getStripAtPosition(kOdPosition), plate->getStrip(29));
}

TEST_F(ScanOnBoard, EmptyPlateGives11007) {
    startPlate();
    // The board counts the readings of the whole session: earlier tests' too.
    const long long before = scannerReadings();
    EXPECT_EQ(scan(), Texts{"icRotationPlateError(11007,0,2)"});
    EXPECT_EQ(contents(), Texts{});
    EXPECT_NE(board().logText().find("No Strips found"), std::string::npos);
    expectHome();
    EXPECT_EQ(scannerReadings() - before, 30) << board().control("scanner");
}

TEST_F(ScanOnBoard, DuplicateGives11005EvenWithAnExpiredStripFurtherOn) {
    startPlate();
    label(12, kTst1);
    label(16, kTst1);
    label(25, kExpired);
    EXPECT_EQ(scan(), Texts{"icRotationPlateError(11005,0,1)"});
    EXPECT_EQ(plate->getStrip(12)->getStatus(), StripStatus::Duplicate);
    EXPECT_EQ(plate->getStrip(16)->getStatus(), StripStatus::Duplicate);
    EXPECT_EQ(plate->getStrip(25)->getStatus(), StripStatus::Expired);
    EXPECT_EQ(analyte.texts(), Texts{});
    expectHome();
}

TEST_F(ScanOnBoard, ExpiredStripAloneIsAWarning) {
    startPlate();
    label(7, kExpired);
    EXPECT_EQ(scan(), Texts{"icScanStripsWarning(11002,0,2)"});
    EXPECT_EQ(contents(), Texts{at(7, kExpired)});
    EXPECT_EQ(plate->getStrip(7)->getStatus(), StripStatus::Expired);
}

TEST_F(ScanOnBoard, StripsOfAnotherPerformanceOrWithoutTestDefinitionEndTheScan) {
    startPlate();
    label(11, kTst1);
    label(13, kTst3); // performance P2
    EXPECT_EQ(scan(), Texts{"icRotationPlateError(11005,0,1)"});
    EXPECT_EQ(plate->getStrip(11)->getStatus(), StripStatus::Invalid);
    EXPECT_EQ(plate->getStrip(13)->getStatus(), StripStatus::Invalid);

    plate->deleteAllStrips();
    label(13, "NOPE912325400006");
    label(15, kTst2);
    EXPECT_EQ(scan(), Texts{"icRotationPlateError(11003,0,1)"});
    // Placed up to the strip without its file; the rest is not read.
    EXPECT_EQ(contents(), Texts{at(11, kTst1)});
    EXPECT_NE(board().logText().find("Failed to open or find NOPE.ini"), std::string::npos);
}

TEST_F(ScanOnBoard, SecondScanWithASwappedStripGives11006) {
    startPlate();
    label(11, kTst1);
    label(14, kTst2);
    ASSERT_EQ(scan(), Texts{"icScanStripsDone"}) << board().logText();
    label(11, kTst2);
    label(14, kTst1);
    EXPECT_EQ(scan(), Texts{"icRotationPlateError(11006,0,1)"});
    EXPECT_EQ(contents(), (Texts{at(11, kTst1), at(14, kTst2)}));
    EXPECT_NE(board().logText().find("The strip has changed place according to first scan"), std::string::npos);
}

TEST_F(ScanOnBoard, StripsLandOnTheirItemsWhateverItemStandsFirstAtHome) {
    // A plate whose item 0 stands at outer position 5 at home: its home lies
    // four pitches back, where the reader faces item 7.
    const std::string folder = std::string(std::getenv("LUMENO_ROOT")) + "/NAND Store/MCU/";
    std::string text;
    {
        std::ifstream in(folder + "IniFiles/RotatingPlate.ini");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.replace(text.find("StripOneHomePos=1"), 17, "StripOneHomePos=5");
    std::ofstream(folder + "IniFiles/RotatingPlateFive.ini") << text;
    const long long home = kTurn - 4 * kPitch;
    std::ofstream(folder + "Calibration/RotatCalibFive.ini")
        << "[parameterData]\ncalibHomePos=" << home << "\n";
    settings.setRotatingPlateIniFileName("RotatingPlateFive.ini");
    settings.setRotatCalibDataFileName("RotatCalibFive.ini");
    startPlate();
    ASSERT_EQ(plate->getStripOneHomePos(), 5);

    label(7, kTst1);
    label(0, kTst1b);
    label(6, kTst2);
    EXPECT_EQ(scan(), Texts{"icScanStripsDone"}) << board().logText();
    EXPECT_EQ(contents(), (Texts{at(0, kTst1b), at(6, kTst2), at(7, kTst1)}));
    expectHome(home);
    EXPECT_EQ(plate->getStripAtPosition(kReaderPos), plate->getStrip(7));
    // At home the OD reader (outer position 15) faces item 10.
    EXPECT_EQ(board().fields("od")["position"], 10);
}

TEST_F(ScanOnBoard, SampleTestDefinitionsAreCompleteAndDispenseIntoTheStrip) {
    startPlate();
    const std::string root = std::getenv("LUMENO_ROOT");
    const OMString dispenseIni = config.getString("Initializations", "DispenseIniFileName", "FileNames.ini");
    auto dispenseKey = [&](const char* key) {
        const int value = config.getIntIn(settings.getIniFilePath(), "Initializations", key, dispenseIni);
        EXPECT_NE(value, CfgConfigHandler::kMissingInt) << key;
        return static_cast<unsigned long>(value);
    };
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/NAND Store/MCU/Process Files")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        for (const char* key : {"PerformanceNr", "TestName", "Units"}) {
            const char* section = std::string(key) == "TestName" ? "TestType"
                                  : std::string(key) == "Units"  ? "Calculations"
                                                                 : "Parameters";
            EXPECT_NE(config.getStringIn(plate->getProcessFilePath(), section, key, name.c_str()).getLength(), 0)
                << key;
        }
        for (const char* key : {"CalcMethod", "Min", "Max", "CalibratorA", "CalibratorB", "CalibratorC",
                                "CalibratorD"}) {
            EXPECT_NE(config.getIntIn(plate->getProcessFilePath(), "Calculations", key, name.c_str()),
                      CfgConfigHandler::kMissingInt)
                << key;
        }
        EXPECT_NE(config.getIntIn(plate->getProcessFilePath(), "Incubation", "Rounds", name.c_str()),
                  CfgConfigHandler::kMissingInt);
        caller.clear();
        ASSERT_TRUE(plate->readProcessFile(name.c_str()));
        EXPECT_EQ(caller.texts(), Texts{}); // Timeslot and Shake are there
        DispProcessDesc* desc = plate->getItsDispProcessDesc();
        for (int pass = 1; pass <= 4; ++pass) {
            int operations = 0;
            for (int i = 0;; ++i) {
                DispOperationDesc* op = pass == 1   ? desc->getItsDispOperationDesc1(i)
                                        : pass == 2 ? desc->getItsDispOperationDesc2(i)
                                        : pass == 3 ? desc->getItsDispOperationDesc3(i)
                                                    : desc->getItsDispOperationDesc4(i);
                if (op == nullptr) {
                    break;
                }
                ++operations;
                // A wash of the needle (from well 9), or a transfer between
                // two of the strip's eight wells.
                if (op->getFromWell() != 9) {
                    EXPECT_TRUE(op->getFromWell() >= 1 && op->getFromWell() <= 8) << pass << "/" << i;
                    EXPECT_TRUE(op->getToWell() >= 1 && op->getToWell() <= 8) << pass << "/" << i;
                    EXPECT_GT(op->getVolume(), 0) << pass << "/" << i;
                    // The stepper pump holds what it draws, with its offset and
                    // what the last needle wash left in it.
                    EXPECT_LT(static_cast<unsigned long>(op->getVolume()) * DispenseImpl::kStepsPerVolume +
                                  dispenseKey("pumpOffset") + dispenseKey("flushtime"),
                              board().sampleValue("DefaultMaxPosition", SM_PUMP_DISP_LARGE_DISP))
                        << pass << "/" << i;
                }
            }
            EXPECT_GT(operations, 0) << "pass " << pass;
        }
    }
    EXPECT_GE(files, 4);
    // The emulated reader's codes name a sample test.
    for (int i = 1; i <= 3; ++i) {
        const OMString code =
            config.getString("Initializations", ("Barcode" + std::to_string(i)).c_str(), "InternalBarcodes.ini");
        ASSERT_GE(code.getLength(), 4);
        EXPECT_TRUE(std::filesystem::exists(root + "/NAND Store/MCU/Process Files/" +
                                            std::string(code.getBuffer(), 4) + ".ini"));
    }
}

} // namespace
