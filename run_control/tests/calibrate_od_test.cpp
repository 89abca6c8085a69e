// The OD calibration against a turning plate, an OD reader whose readings
// follow the calibration values the module was given, and the device fakes
// of the OD module's inputs and outputs.
#include "CalibrateODImpl.h"

#include "ODCalibrationCmd.h"
#include "calibration_fakes.h"

#include "contractrecorder.h"
#include "fakedevices.h"
#include "logcapture.h"
#include "queueidle.h"

#include "plat/thread.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using rctest::Behaviour;
using rctest::Kind;
using State = CalibrateODImpl::State;

constexpr const char* kIniFile = "NAND Store/MCU/IniFiles/Calibrate.ini";
// The blanks around the equals signs matter: a key written as "maxNoIterations= 5" is not found,
// as the ini error cases show.
const std::string kIni = "[ODModule]\nmaxDiffOD = 20\nmaxNoIterations = 5\n";

// Builds the same section with other limits. The file is read at each start, so a test may replace
// it after the bench is built, as long as it does so before calling start.
std::string iniWith(int maxDiff, int maxIterations) {
    return "[ODModule]\nmaxDiffOD = " + std::to_string(maxDiff) +
           "\nmaxNoIterations = " + std::to_string(maxIterations) + "\n";
}

// The target is an optical density such as 1.0, which the calibration turns into thousandths; the
// position counts plate places from 1 to 30.
ODCalibrationCmd command(double target, int position) {
    ODCalibrationCmd cmd;
    cmd.setODValue(target);
    cmd.setPosition(position);
    return cmd;
}

// Everything one calibration run needs; the module's readings come from
// the model the test sets.
struct OdBench {
    // The ini file and both held values must be in place before a start. 5000 and 6000 lie inside
    // the range the calibration accepts from the module, so they are used as read.
    OdBench() {
        log.root().write(kIniFile, kIni);
        settings.setCalibrateFileName("Calibrate.ini");
        dev.analogInput(AI_OD_VALUEODCAL1).setValue(5000);
        dev.analogInput(AI_OD_VALUEODCAL2).setValue(6000);
        calibration->startBehavior();
    }
    // Outstanding answers are delivered and the responder closed while the calibration still
    // exists; the other way round, a late answer could reach a deleted object. After a test that
    // has deleted the calibration itself, the reset does nothing.
    ~OdBench() {
        responder.drain();
        responder.close();
        calibration.reset();
    }

    // The value the module works with: the one written last, or its own
    // before the first write.
    double level(ANALOG_OUTPUT out, ANALOG_INPUT own) {
        // Whether a write happened is taken from the device log and not from the level, because an
        // output never written has a level of its own that says nothing about the module.
        if (writes(out).empty()) {
            unsigned short value = 0;
            dev.analogInput(own).getValue(value);
            return value;
        }
        return dev.analogOutput(out).level();
    }
    // The module reads the target at the values ideal1 (sample) and ideal2
    // (cut-off), in proportion to its values, or to their square root.
    void module(double target, int ideal1, int ideal2, bool squareRoot = false) {
        // The model is evaluated anew for a measurement, so each correction the calibration writes
        // changes what it reads next. With 5000 held and an ideal of 4000, a proportional module
        // at target 1.0 reads 1.25; with the square root it reads about 1.118 and needs several
        // rounds.
        od.setModel([this, target, ideal1, ideal2, squareRoot] {
            auto f = [squareRoot](double ratio) { return squareRoot ? std::sqrt(ratio) : ratio; };
            return caltest::OdReading{target * f(level(AO_OD_CALIBOD1_TMP, AI_OD_VALUEODCAL1) / ideal1),
                                      target * f(level(AO_OD_CALIBOD2_TMP, AI_OD_VALUEODCAL2) / ideal2)};
        });
    }

    // The caller and the settings are members that outlive the run, but the command is often a
    // temporary that ends with the calling statement, so the calibration must take its values
    // before this call returns.
    void start(const ODCalibrationCmd& cmd) { calibration->startCalibration(&caller, &settings, &cmd); }
    // The report is in and everything it left behind has run.
    bool finished() {
        // The order counts: first the report, then the answers still under way, then the events
        // those answers queued in the calibration. False means that one of the waits did not
        // succeed.
        return caller.waitForCount(1) && responder.drain() && sctest::waitForIdle({calibration.get()});
    }
    // Gives the full log texts of one output in the order written, such as
    // "AO_OD_CALIBOD1_TMP.setOutputLevel(4000)", which is the form levels() builds.
    Texts writes(ANALOG_OUTPUT out) { return dev.log().texts(sctest::deviceName(out)); }
    // Counts measurements of the calibration strip only; the reference measurement is logged with
    // 10 and so stays out.
    size_t odMeasurements() { return journal.count("OD.inStartMeasurement(11)"); }

    // Members are destroyed in reverse order, so the calibration, declared last, goes before the
    // fakes it works with. Plate and reader take the journal and the responder by construction and
    // must stay below them.
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    rctest::Journal journal;
    rctest::Responder responder;
    caltest::CalibPlate plate{journal, responder};
    caltest::CalibOd od{journal, responder, plate};
    rctest::RecordingODCbif caller;
    std::unique_ptr<CalibrateODImpl> calibration = std::make_unique<CalibrateODImpl>();
};

// Tests with a single run use this fixture; the tables that need untouched devices for every case
// build an OdBench of their own instead.
class CalibrateODTest : public ::testing::Test, public OdBench {};

// Waits (real time, on the journal's condition) until pred holds.
bool waitUntilTrue(rctest::Journal& journal, const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // No entry is called "~never", so this wait runs into its one millisecond limit and serves
        // as a short pause between two looks at the condition.
        journal.waitForCount("~never", 1, std::chrono::milliseconds(1));
    }
    return true;
}

// Turns bare numbers into log texts: "4000" for AO_OD_CALIBOD1_TMP becomes
// "AO_OD_CALIBOD1_TMP.setOutputLevel(4000)".
Texts levels(const char* output, const Texts& values) {
    Texts out;
    for (const std::string& v : values) {
        out.push_back(std::string(output) + ".setOutputLevel(" + v + ")");
    }
    return out;
}

TEST_F(CalibrateODTest, TheStripsArePlacedMeasuredAndTheValuesMadePermanent) {
    // With 5000 and 6000 held, the first readings are 5000 / 4000 = 1.25 for the sample and 6000 /
    // 7500 = 0.8 for the cut-off, one too high and one too low.
    module(1.0, 4000, 7500);
    start(command(1.0, 10));
    ASSERT_TRUE(finished());

    EXPECT_EQ(caller.texts(), Texts{"icODCalibrationFinished"});
    // The report arrives on another thread than the test's, so a caller must be ready for that.
    EXPECT_NE(caller.reports()[0].thread, plat::currentThreadId());
    // Positions fall as the plate steps, modulo 30. Twenty steps bring the reference strip from 5
    // to the OD station at 15 and the calibration strip from 10 to 20; five more bring that one to
    // 15. It is measured once before the correction and once after it.
    EXPECT_EQ(journal.texts(),
              (Texts{"Plate.deleteAllStrips", "Plate.placeCalibrationStrips(10,1)",
                     "Plate.moveStripSteps(20)", "OD.inStartMeasurement(10)", "Plate.moveStripSteps(5)",
                     "OD.inStartMeasurement(11)", "OD.inStartMeasurement(11)"}));
    // 1.25 and 0.8 read at first: 5000 * 1000 / 1250 = 4000 and
    // 6000 * 1000 / 800 = 7500 read the target; the first correction is
    // always made, and then both lie within the tolerance.
    EXPECT_EQ(writes(AO_OD_CALIBOD1_TMP), levels("AO_OD_CALIBOD1_TMP", {"4000"}));
    EXPECT_EQ(writes(AO_OD_CALIBOD2_TMP), levels("AO_OD_CALIBOD2_TMP", {"7500"}));
    // A single write makes both values permanent, and it must not be repeated for the second one.
    EXPECT_EQ(writes(AO_OD_CALIB_PRM), levels("AO_OD_CALIB_PRM", {"128"}));
    EXPECT_EQ(calibration->getState(), State::OdIdle);
    // One correction was made. The target and both readings below are kept in thousandths, so 1.0
    // appears as 1000.
    EXPECT_EQ(calibration->getIteration(), 1);
    EXPECT_EQ(calibration->getODValue(), 1000);
    EXPECT_EQ(calibration->getODSample(), 1000);
    EXPECT_EQ(calibration->getODCutOff(), 1000);

    // The calibration strip (plate item 9) was measured with the reference's levels.
    Strip* strip = plate.getStrip(9);
    // Fatal on null, because the strip is dereferenced below. Item 9 is plate position 10, as
    // items count from 0.
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(plate.getStripAtPosition(15), strip);
    EXPECT_EQ(strip->getLed1(), 31000);
    EXPECT_EQ(strip->getLed2(), 32000);
    EXPECT_EQ(strip->getRef1(), 21000);
    EXPECT_EQ(strip->getRef2(), 22000);
    EXPECT_EQ(strip->getStatus(), StripStatus::Valid);
    EXPECT_EQ(log.errors(), Texts{});
    EXPECT_EQ(checks.texts(), Texts{});
    // Only the presence of these entries is required, not their order or the absence of others.
    const Texts entries = log.entries();
    for (const char* entry :
         {"Info: Reading AO_OD_VALUEODCAL1 = 5000", "Info: Reading AO_OD_VALUEODCAL2 = 6000",
          "Info: Setting new AO_OD_CALIBOD1_TMP = 4000", "Info: SAVERESULT"}) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;
    }
}

// The iterations and their end, for a table of modules.
TEST(CalibrateODIterations, IterationsAndConvergence) {
    enum class Module { Proportional, SquareRoot, AtTarget, Constant };
    struct Case {
        const char* name;
        int maxDiff, maxIterations;
        int value1, value2; // what the module holds
        Module module;
        int ideal1, ideal2; // the values that read the target exactly
        double target;
        // One more than the corrections, since a reading precedes the first correction and another
        // follows each one.
        size_t measurements; // OD measurements of the calibration strip
        Texts level1;        // value 1 written by each correction
        std::string outcome;
    };
    // The slow case, with each reading cut to thousandths: 5000 reads 1118, and 5000 * 1000 / 1118
    // gives 4472; that reads 1057 and gives 4230; then 4114, 4057 and 4028 follow. 4028 reads
    // 1003, within 5 of 1000, and the run ends. In the two range cases reading and target agree,
    // so a correction changes nothing and the value written shows the starting value: 3000 and
    // 9000 are already outside, 3001 and 8999 still inside.
    const Case cases[] = {
        {"within tolerance at once: one correction and one measurement follow",
         20,
         5,
         5000,
         6000,
         Module::Proportional,
         5010,
         6005,
         1.0,
         2,
         {"5010"},
         "icODCalibrationFinished"},
        {"converging slowly",
         5,
         5,
         5000,
         5000,
         Module::SquareRoot,
         4000,
         4000,
         1.0,
         6,
         {"4472", "4230", "4114", "4057", "4028"},
         "icODCalibrationFinished"},
        {"maxNoIterations 0: one correction, then the check",
         5,
         0,
         5000,
         5000,
         Module::SquareRoot,
         4000,
         4000,
         1.0,
         2,
         {"4472"},
         "icCalibrationFailed(25003,1,0)"},
        {"3000 and 9000 read from the module are replaced by 6371",
         5,
         5,
         3000,
         9000,
         Module::AtTarget,
         0,
         0,
         0.8,
         2,
         {"6371"},
         "icODCalibrationFinished"},
        {"3001 is used as read",
         5,
         5,
         3001,
         8999,
         Module::AtTarget,
         0,
         0,
         0.8,
         2,
         {"3001"},
         "icODCalibrationFinished"},
        {"never within: maxNoIterations + 1 corrections",
         20,
         2,
         5000,
         5000,
         Module::Constant,
         0,
         0,
         1.0,
         4,
         {"10000", "20000", "40000"},
         "icCalibrationFailed(25003,1,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OdBench t;
        // Replaces the limits the bench's constructor wrote; this works because nothing has been
        // started yet.
        t.log.root().write(kIniFile, iniWith(c.maxDiff, c.maxIterations));
        t.dev.analogInput(AI_OD_VALUEODCAL1).setValue(c.value1);
        t.dev.analogInput(AI_OD_VALUEODCAL2).setValue(c.value2);
        switch (c.module) {
        case Module::Proportional:
        case Module::SquareRoot:
            t.module(c.target, c.ideal1, c.ideal2, c.module == Module::SquareRoot);
            break;
        case Module::AtTarget:
            t.od.setModel([&c] { return caltest::OdReading{c.target, c.target}; });
            break;
        case Module::Constant: // half the target, whatever it is given
            // The reading never reacts, so every correction doubles the value: 5000 * 1000 / 500 =
            // 10000, then 20000 and 40000. A limit of 2 allows three corrections before the run
            // gives up.
            t.od.setModel([&c] { return caltest::OdReading{c.target / 2, c.target / 2}; });
            break;
        }
        t.start(command(c.target, 7));
        ASSERT_TRUE(t.finished());

        EXPECT_EQ(t.caller.texts(), Texts{c.outcome});
        EXPECT_EQ(t.odMeasurements(), c.measurements);
        EXPECT_EQ(t.writes(AO_OD_CALIBOD1_TMP), levels("AO_OD_CALIBOD1_TMP", c.level1));
        // A run that does not converge has written temporary values but must leave the permanent
        // store alone.
        EXPECT_EQ(t.writes(AO_OD_CALIB_PRM).size(), c.outcome == "icODCalibrationFinished" ? 1u : 0u);
        EXPECT_EQ(t.calibration->getState(), State::OdIdle);
        EXPECT_EQ(t.checks.texts(), Texts{});
    }
}

// The steps to the OD station for every calibration strip position, and the
// target cut to thousandths.
TEST_F(CalibrateODTest, StepsToTheStationAndTargetInThousandths) {
    // The second move is (position - 5) modulo 30, as the reference strip from position 5 is
    // already at the station. Position 1 gives -4, so 26 steps; position 30 gives 25. The plate
    // only turns forward, so no negative count may appear.
    const std::pair<int, int> positions[] = {{1, 26}, {4, 29}, {6, 1}, {30, 25}, {5, 0}};
    for (const auto& [position, steps] : positions) {
        SCOPED_TRACE(position);
        // All positions run on one calibration, so the old report and journal must go; otherwise
        // the wait would succeed on the previous run's report and the moves would add up.
        caller.clear();
        journal.clear();
        // The reading equals the target, so each run converges after its one obligatory
        // correction. 1.2345 becomes 1234, cut and not rounded.
        od.setModel([] { return caltest::OdReading{1.2345, 1.2345}; });
        start(command(1.2345, position));
        ASSERT_TRUE(finished());
        EXPECT_EQ(calibration->getODValue(), 1234);
        const Texts moves = journal.texts("Plate.moveStripSteps");
        // Fatal, because the second entry is indexed next. The first is the fixed move of 20 steps
        // for the reference.
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[1], "Plate.moveStripSteps(" + std::to_string(steps) + ")");
        EXPECT_EQ(caller.texts(), Texts{"icODCalibrationFinished"});
    }
    // Position 5 (last): the reference strip itself is the calibration strip.
    EXPECT_EQ(plate.getStripAtPosition(15), plate.getStrip(4));
}

TEST_F(CalibrateODTest, NothingMeasuredRaisesTheValueBy5000) {
    // With a limit of 0 the run stops after the first correction, so exactly one raised value per
    // output can be checked.
    log.root().write(kIniFile, iniWith(20, 0));
    // 0.0009 is 0.9 thousandths and is cut to 0, just like a plain 0.0. A zero reading cannot be
    // divided by, so the value is raised by a fixed step instead: 5000 to 10000 and 6000 to 11000.
    od.setModel([] { return caltest::OdReading{0.0009, 0.0}; });
    start(command(1.0, 8));
    ASSERT_TRUE(finished());
    EXPECT_EQ(writes(AO_OD_CALIBOD1_TMP), Texts{"AO_OD_CALIBOD1_TMP.setOutputLevel(10000)"});
    EXPECT_EQ(writes(AO_OD_CALIBOD2_TMP), Texts{"AO_OD_CALIBOD2_TMP.setOutputLevel(11000)"});
    EXPECT_EQ(caller.texts(), Texts{"icCalibrationFailed(25003,1,0)"});
    EXPECT_EQ(log.errors(), (Texts{"Failed to calibrate OD module", "Calibrate Error errorId =  25003"}));
}

TEST_F(CalibrateODTest, IniErrorsAndBadCommandsReport25000) {
    struct Case {
        const char* name;
        std::string ini;
        ODCalibrationCmd cmd;
        Texts errors;
    };
    // The positions 0 and 31 are the nearest ones outside the plate. The target 1e10 would be 1e13
    // in thousandths, far more than a 32-bit int holds, so it has to be refused before the
    // conversion.
    const Case cases[] = {
        {"no section",
         "[Other]\nmaxDiffOD = 20\nmaxNoIterations = 5\n",
         command(1.0, 10),
         {"Could not find maxDiffOD value in section in file Calibrate.ini"}},
        {"no maxDiffOD",
         "[ODModule]\nmaxNoIterations = 5\n",
         command(1.0, 10),
         {"Could not find maxDiffOD value in section in file Calibrate.ini"}},
        {"key joined to the equals sign",
         "[ODModule]\nmaxDiffOD = 20\nmaxNoIterations= 5\n",
         command(1.0, 10),
         {"Could not find maxNoIterations value in section in file Calibrate.ini"}},
        {"position 0",
         kIni,
         command(1.0, 0),
         {"Calibration strip position 0 is not a plate position 1 to 30"}},
        {"position 31",
         kIni,
         command(1.0, 31),
         {"Calibration strip position 31 is not a plate position 1 to 30"}},
        {"target too large", kIni, command(1e10, 3), {"Target OD of the calibration out of range"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.root().write(kIniFile, c.ini);
        caller.clear();
        // The error log grows over all cases; remembering its length lets the comparison below
        // look at this case's entries alone.
        const size_t before = log.errors().size();
        start(c.cmd);
        ASSERT_TRUE(finished());
        EXPECT_EQ(caller.texts(), Texts{"icCalibrationFailed(25000,1,0)"});
        Texts expected = c.errors;
        expected.push_back("Failed During ODCalibration Init");
        expected.push_back("Calibrate Error errorId =  25000");
        const Texts errors = log.errors();
        EXPECT_EQ(Texts(errors.begin() + static_cast<long>(before), errors.end()), expected);
    }
    // Checked once for all cases together: settings and command are verified before the plate, the
    // reader or any device is touched.
    EXPECT_EQ(journal.texts(), Texts{});
    EXPECT_EQ(dev.log().texts(), Texts{});
}

// Each failure during the run ends it with its error; only a successful run
// makes the values permanent.
TEST(CalibrateODFailures, FailuresDuringTheRun) {
    struct Case {
        const char* name;
        // Runs after the working module model is set and before the start, so each case spoils one
        // thing in a run that would otherwise succeed.
        std::function<void(OdBench&)> arrange;
        std::string report;
        Texts errors; // besides "Calibrate Error errorId =  <code>"
    };
    const Case cases[] = {
        {"plate cannot go home",
         [](OdBench& t) { t.plate.failOp("placeCalibrationStrips"); },
         "icCalibrationFailed(11000,1,0)",
         {}},
        {"the 20 strip steps fail",
         [](OdBench& t) { t.plate.failOp("moveStripSteps"); },
         "icCalibrationFailed(11000,1,0)",
         {}},
        {"reference measurement fails",
         [](OdBench& t) {
             // Measurement 1 of a run is the reference, so the failure comes before the
             // calibration strip is measured at all.
             t.od.script(1, {Kind::Fail, 10000});
         },
         "icCalibrationFailed(10000,1,0)",
         {}},
        {"reference strip not valid",
         [](OdBench& t) { t.od.setReferenceStatus(StripStatus::AnalysisFailed); },
         "icCalibrationFailed(20002,1,0)",
         {"Calibrate: OD reference measurement failed"}},
        {"value 1 unreadable",
         [](OdBench& t) { t.dev.analogInput(AI_OD_VALUEODCAL1).script("getValue", {LUM_ERROR}); },
         "icCalibrationFailed(25001,1,0)",
         {"Error reading  AI_OD_VALUEODCAL1 value"}},
        {"value 2 unreadable",
         [](OdBench& t) { t.dev.analogInput(AI_OD_VALUEODCAL2).script("getValue", {LUM_ERROR}); },
         "icCalibrationFailed(25001,1,0)",
         {"Error reading  AI_OD_VALUEODCAL2 value"}},
        {"an OD measurement fails",
         [](OdBench& t) {
             // Measurement 3 is the second one of the calibration strip, so this failure comes
             // after the first correction has been written.
             t.od.script(3, {Kind::Fail, 10000});
         },
         "icCalibrationFailed(10000,1,0)",
         {}},
        {"value 1 not written",
         [](OdBench& t) { t.dev.analogOutput(AO_OD_CALIBOD1_TMP).script("setOutputLevel", {LUM_ERROR}); },
         "icCalibrationFailed(25001,1,0)",
         {"Error setting AO_OD_CALIBOD1TMP value"}},
        {"value 2 not written",
         [](OdBench& t) { t.dev.analogOutput(AO_OD_CALIBOD2_TMP).script("setOutputLevel", {LUM_ERROR}); },
         "icCalibrationFailed(25001,1,0)",
         {"Error setting AO_OD_CALIBOD2TMP value"}},
        {"permanent store fails",
         [](OdBench& t) { t.dev.analogOutput(AO_OD_CALIB_PRM).script("setOutputLevel", {LUM_ERROR}); },
         "icCalibrationFailed(25002,1,0)",
         {"Error setting AO_OD_CALIB_PRM value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_unique<OdBench>();
        // Set before the case's own arrangement, which may then override parts of the bench.
        t->module(1.0, 4000, 7500);
        c.arrange(*t);
        t->start(command(1.0, 10));
        ASSERT_TRUE(t->finished());
        // A measurement the failure left running reports into the idle calibration.
        ASSERT_TRUE(t->responder.drain());
        ASSERT_TRUE(sctest::waitForIdle({t->calibration.get()}));
        EXPECT_EQ(t->caller.texts(), Texts{c.report});
        EXPECT_EQ(t->calibration->getState(), State::OdIdle);
        Texts expected = c.errors;
        // The code is taken from the report, whose text was compared above, so the log and the
        // caller are shown to name the same error.
        expected.push_back("Calibrate Error errorId =  " + std::to_string(t->caller.reports()[0].errorCode));
        EXPECT_EQ(t->log.errors(), expected);
        // Nothing made permanent.
        EXPECT_EQ(t->dev.analogOutput(AO_OD_CALIB_PRM).level(), 0);
    }
}

TEST_F(CalibrateODTest, AStartIsOnlyTakenWhenIdle) {
    module(1.0, 4000, 7500);
    // Holding the reference measurement keeps the run in one known state for as long as the test
    // needs it.
    od.script(1, {Kind::Hold});
    start(command(1.0, 10));
    ASSERT_TRUE(journal.waitForCount("OD.inStartMeasurement(10)", 1));
    // The journal entry appears while the calibration may still be inside the step that asked for
    // the measurement; the state is certain only once its queue is idle.
    ASSERT_TRUE(sctest::waitForIdle({calibration.get()}));
    EXPECT_EQ(calibration->getState(), State::OdWaitReference);
    // This start must be dropped, not queued for later: one placement and one report remain, and
    // the refused event leaves a failed check behind.
    start(command(1.0, 10));
    ASSERT_TRUE(sctest::waitForIdle({calibration.get()}));
    od.release();
    ASSERT_TRUE(finished());
    EXPECT_EQ(caller.texts(), Texts{"icODCalibrationFinished"});
    EXPECT_EQ(journal.count("Plate.placeCalibrationStrips"), 1u);
    EXPECT_EQ(checks.texts(), Texts{"Check expr: Unhandeled event, Id = 23801, Active State = 3\n"});
}

TEST_F(CalibrateODTest, ContractsOfTheStartAndAnUnexpectedStop) {
    const ODCalibrationCmd cmd = command(1.0, 10);
    calibration->startCalibration(nullptr, &settings, &cmd);
    calibration->startCalibration(&caller, nullptr, &cmd);
    calibration->icOpticalAnalyteStopped();
    // Waiting for the queue lets an event that one of the calls left behind run before the checks
    // are read. Neither refused start may lead to a report, not even to the caller that was given.
    ASSERT_TRUE(sctest::waitForIdle({calibration.get()}));
    EXPECT_EQ(checks.texts(),
              (Texts{"Require: pCaller != NULL", "Require: configuration != NULL", "Assert: false"}));
    EXPECT_EQ(caller.count(), 0u);
    EXPECT_EQ(journal.texts(), Texts{});
}

TEST(ODCalibrationCmdTest, WireLayout) {
    ODCalibrationCmd cmd = command(1.25, 17);
    const auto bytes = cmd.toBytes();
    // The double comes first, little-endian: 1.25 is 0x3FF4000000000000, so F4 3F stand last. The
    // position 17 follows as four bytes from 0x11. That makes 12 bytes, with no padding after the
    // int.
    const unsigned char expected[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x3F, 0x11, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), bytes.get()));
    // Reading the same bytes back must give the same values, and a default command has the full
    // size too, since the size does not depend on the content.
    const ODCalibrationCmd parsed(bytes.get());
    EXPECT_EQ(parsed.getODValue(), 1.25);
    EXPECT_EQ(parsed.getPosition(), 17);
    EXPECT_EQ(parsed.getSize(), 12);
    const ODCalibrationCmd empty;
    EXPECT_EQ(empty.getODValue(), 0.0);
    EXPECT_EQ(empty.getPosition(), 0);
    EXPECT_EQ(empty.getSize(), 12);
}

// The OD reader holds the calibration as its caller until it reports (the
// command handler deletes it at a disconnection): the deletion waits for
// that report, and nothing more reaches the owner that deletes it.
TEST_F(CalibrateODTest, ADeletionDuringAMeasurementWaitsForTheReadersReport) {
    module(1.0, 4000, 7500);
    od.script(1, {Kind::Hold});
    start(command(1.0, 10));
    // The reader must really hold the calibration as its caller before the deletion starts, or
    // there would be nothing to wait for.
    ASSERT_TRUE(waitUntilTrue(journal, [&] { return od.holding(); }));
    // A plain pointer is kept because reset empties the unique_ptr before it runs the destructor.
    // It may be used only until the reader is released, while the destructor is still waiting.
    CalibrateODImpl* going = calibration.get();
    // The destructor blocks until the reader reports, so it needs a thread of its own; on the
    // test's thread the release below would never be reached.
    std::thread deleter([&] { calibration.reset(); });
    // The cleared caller shows that the deletion has begun and cut off the owner, so the report
    // released next meets a calibration that is going away.
    ASSERT_TRUE(waitUntilTrue(journal, [&] { return going->getItsCalibrateODCbif() == nullptr; }));
    od.release();
    deleter.join();
    EXPECT_TRUE(responder.drain());
    EXPECT_EQ(caller.texts(), Texts{});
    // The reference measurement stays the only one: its late report ends the wait and does not
    // carry the run on to the calibration strip.
    EXPECT_EQ(journal.count("OD.inStartMeasurement"), 1u);
}

} // namespace
