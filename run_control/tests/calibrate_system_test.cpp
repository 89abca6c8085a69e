// The rotation plate's home calibration against a turning plate with a
// rotator, an OD reader that gives the test's samples step by step, and the
// device fakes (the rotation motor's reference position).
#include "CalibrateSystemImpl.h"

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
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using rctest::Kind;
using State = CalibrateSystemImpl::State;

// Both paths are relative to the log capture's root folder. The calibration builds its own from
// the names set in SysBench, so these two and those settings must change together.
constexpr const char* kIniFile = "NAND Store/MCU/IniFiles/Calibrate.ini";
constexpr const char* kCalibFile = "NAND Store/MCU/Calibration/RotatCalib.ini";

// The scan parameters written to the ini. The defaults put seven samples 10 apart around 1030: the
// scan starts at 1030 - 7 * 10 / 2 = 995 and its last sample lies at 1055.
struct Rot {
    int calibSteps = 7;
    int microSteps = 10;
    int centerCalibPoint = 1030;
    // Threshold for the sample OD; a sample equal to it does not count as below.
    double offset = 0.5;
    // Least length of the longest run. With 3, a run of two samples ends the calibration with
    // error 20001.
    int pointsForAccept = 1;
};

// Builds the ini text from r, leaving out the line whose key equals without. The empty default
// matches no key, so the text is then complete.
std::string iniOf(const Rot& r, const std::string& without = "") {
    std::string text = "[ODModule]\nmaxDiffOD = 20\n[RotParameter]\n";
    auto line = [&](const std::string& key, const std::string& value) {
        if (key != without) {
            text += key + " = " + value + "\n";
        }
    };
    line("calibSteps", std::to_string(r.calibSteps));
    line("microSteps", std::to_string(r.microSteps));
    line("centerCalibPoint", std::to_string(r.centerCalibPoint));
    line("offset", std::to_string(r.offset));
    line("pointsForAccept", std::to_string(r.pointsForAccept));
    return text;
}

// Against the threshold 0.5 this holds two runs: index 1 alone and indices 3 to 5. The longer one
// covers positions 1025, 1035 and 1045, whose mean is 1035.
const std::vector<double> kSamples = {0.9, 0.4, 0.9, 0.3, 0.2, 0.1, 0.9};

// One calibration with its partners. A test may still change the ini, the settings or the reader's
// script between construction and start(), as the calibration reads the ini only once it is
// started.
struct SysBench {
    explicit SysBench(const Rot& rot = Rot{}, std::vector<double> samples = kSamples) {
        log.root().write(kIniFile, iniOf(rot));
        settings.setCalibrateFileName("Calibrate.ini");
        settings.setCalibrationDataFilePath("/NAND Store/MCU/Calibration");
        settings.setRotatCalibDataFileName("RotatCalib.ini");
        // The new home is counted from this value, so a mean 5 past the centre gives 1000005.
        dev.stepper(SM_MOTOR_ROT_MOVE).setReferencePosition(1000000);
        setSamples(std::move(samples));
        calibration->startBehavior();
    }
    // Pending answers are delivered and the responder closed before the calibration is deleted, so
    // no answer reaches a deleted object. A test that has already deleted the calibration leaves
    // nothing for the reset to do.
    ~SysBench() {
        responder.drain();
        responder.close();
        calibration.reset();
    }

    // The sample OD of each step in turn (the cut-off OD twice it); 1.0 after the last.
    void setSamples(std::vector<double> samples) {
        // The list and the index live inside the closure, hence mutable, and a new call of
        // setSamples begins again at the first sample. The reference measurement uses up no
        // sample, because the reader asks the model only for a strip in state 11.
        od.setModel([samples = std::move(samples), next = size_t(0)]() mutable {
            const double sample = next < samples.size() ? samples[next] : 1.0;
            ++next;
            return caltest::OdReading{sample, 2 * sample};
        });
    }
    void start() { calibration->startCalibration(&caller, &settings); }
    // The order matters: first the caller's report, then the answers still queued, then the
    // calibration's own events. Only after the last wait can a test read the state and results
    // without racing the calibration's thread.
    bool finished() {
        return caller.waitForCount(1) && responder.drain() && sctest::waitForIdle({calibration.get()});
    }
    std::string file() const { return log.root().read(kCalibFile); }

    // Declaration order is construction order and, reversed, destruction order. The journal and
    // responder must precede the plate and reader that refer to them, and the plate must precede
    // the reader. The calibration comes last, so it is made after its partners and goes before
    // them.
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    rctest::Journal journal;
    rctest::Responder responder;
    caltest::CalibPlate plate{journal, responder};
    caltest::CalibOd od{journal, responder, plate};
    rctest::RecordingSystemCbif caller;
    std::unique_ptr<CalibrateSystemImpl> calibration = std::make_unique<CalibrateSystemImpl>();
};

// Follows a whole successful run: the order of the device calls, the recorded samples, the home
// position in the file and the log.
TEST(CalibrateSystemTest, TheWindowIsScannedAndTheNewHomeWritten) {
    SysBench t;
    t.start();
    ASSERT_TRUE(t.finished());

    EXPECT_EQ(t.caller.texts(), Texts{"icSystemCalibrationFinished"});
    // The report comes from a thread other than the test's, which is why the tests have to wait
    // for it.
    EXPECT_NE(t.caller.reports()[0].thread, plat::currentThreadId());
    Texts expected = {"Plate.deleteAllStrips", "Plate.placeCalibrationStrips(1,1)",
                      "Plate.moveStripSteps(20)", "OD.inStartMeasurement(10)",
                      "Plate.moveToMotorPosition(995)"};
    // A measurement comes before each move, so the first sample is taken at 995 itself and the
    // seventh move leaves the rotator at 1065, past the last sample. The 11 is the strip's state:
    // the fake reader sets the strip to Finished after a reading, so the calibration must put the
    // state back before the next step.
    for (int i = 0; i < 7; ++i) {
        expected.push_back("OD.inStartMeasurement(11)");
        expected.push_back("Plate.moveRelative(10,1)");
    }
    EXPECT_EQ(t.journal.texts(), expected);
    EXPECT_EQ(t.calibration->getScanStart(), 995);
    EXPECT_EQ(t.calibration->getPositions(), (std::vector<int>{995, 1005, 1015, 1025, 1035, 1045, 1055}));
    EXPECT_EQ(t.calibration->getODSample(), kSamples);
    // Twice the sample 0.3. Doubling is exact in binary floating point, so comparing with == holds
    // here.
    EXPECT_EQ(t.calibration->getODCutOff()[3], 0.6);
    EXPECT_EQ(t.calibration->getState(), State::SysIdle);

    // Run 3..5: mean 1035, 5 past the centre, so home 1000005.
    EXPECT_EQ(t.file(), "[parameterData]\r\ncalibHomePos =1000005\r\n");
    // Reads the value back through the config handler, which proves that the written layout, with
    // a space only before the equals sign, can be parsed.
    EXPECT_EQ(
        t.cfg.getIntIn("/NAND Store/MCU/Calibration", "parameterData", "calibHomePos", "RotatCalib.ini"),
        1000005);
    EXPECT_EQ(t.log.errors(), Texts{});
    EXPECT_EQ(t.checks.texts(), Texts{});
    const Texts entries = t.log.entries();
    for (const char* entry : {"DevInfo: CALIbrate startIndex =3", "DevInfo: CALIbrate stopIndex =5",
                              "DevInfo: CALIbrateMeanValue =1035", "DevInfo: New homepos =1000005",
                              "Info: Rotation Position  = 1055"}) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;
    }
    // The reference strip stayed at the OD station for every step.
    ASSERT_NE(t.plate.getStrip(4), nullptr);
    EXPECT_EQ(t.plate.getStripAtPosition(15), t.plate.getStrip(4));
    // The LED value the fake reader sets in the reference measurement, so this is the strip
    // measured at the start and not a fresh one.
    EXPECT_EQ(t.plate.getStrip(4)->getLed1(), 31000);
}

// A CalibRun holds the first and last index, both inclusive. A later run must be strictly longer
// to replace the one kept, and nullopt means that no sample was below the threshold.
TEST(CalibrateSystemTest, LongestRunBelowTheThreshold) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::optional<CalibRun> run;
    };
    const Case cases[] = {
        {"the longer of two runs", {0.9, 0.4, 0.9, 0.3, 0.2, 0.1, 0.9}, CalibRun{3, 5}},
        {"a later single sample does not displace a pair", {0.1, 0.2, 0.9, 0.3, 0.9}, CalibRun{0, 1}},
        {"of equal runs the first", {0.1, 0.1, 0.9, 0.2, 0.2}, CalibRun{0, 1}},
        {"a later longer run wins", {0.1, 0.1, 0.9, 0.1, 0.1, 0.1}, CalibRun{3, 5}},
        {"a run that lasts to the window's end", {0.9, 0.9, 0.1, 0.2, 0.3}, CalibRun{2, 4}},
        {"the whole window", {0.1, 0.1, 0.1}, CalibRun{0, 2}},
        {"single samples only: the first", {0.9, 0.1, 0.9, 0.2}, CalibRun{1, 1}},
        {"the threshold itself is not below it", {0.5, 0.6, 0.9}, std::nullopt},
        {"no samples", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(longestRunBelow(c.samples, 0.5), c.run);
    }
    std::vector<int> longer;
    // The runs are 1, 2, 3 and 2 samples long. The callback comes twice, matching the two times a
    // longer run replaces the one kept; the first run and the shorter last one cause no call.
    longestRunBelow({0.1, 0.9, 0.1, 0.1, 0.9, 0.1, 0.1, 0.1, 0.9, 0.1, 0.1}, 0.5,
                    [&longer](int n) { longer.push_back(n); });
    EXPECT_EQ(longer, (std::vector<int>{1, 2}));
}

// The home is the reference plus the mean minus the centre. When that difference is zero or
// negative, 614400 is added: 1010 - 1030 = -20 gives 1000000 - 20 + 614400 = 1614380, while 1010 -
// 1005 = 5 gives just 1000005.
TEST(CalibrateSystemTest, NewHomePosition) {
    struct Case {
        int mean, centre, reference, home;
    };
    const Case cases[] = {
        {1010, 1005, 1000000, 1000005}, {1010, 1010, 1000000, 1614400}, {1010, 1030, 1000000, 1614380},
        {414720, 409600, 0, 5120},      {409600, 409600, 0, 614400},    {409000, 409600, 0, 613800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mean) + " " + std::to_string(c.centre));
        EXPECT_EQ(newHomePosition(c.mean, c.centre, c.reference), c.home);
    }
}

// Every failure ends the run with its error and leaves the stored home as it was.
TEST(CalibrateSystemTest, Failures) {
    struct Case {
        const char* name;
        Rot rot;
        std::string without; // the key left out of the ini
        std::vector<double> samples;
        std::function<void(SysBench&)> arrange;
        std::string report;
        Texts errors; // besides "Calibrate Error errorId =  <code>"
    };
    const auto none = [](SysBench&) {};
    // Every sample is below the threshold, so with the default parameters the scan would succeed
    // and a failure can come only from the fault the case arranges.
    const std::vector<double> low = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    // Braces for rot fill its fields in order and leave the rest at their defaults, so {-3}
    // changes calibSteps alone. A negative calibSteps already fails at init with 20000, whereas 0
    // passes init, yields no samples and ends with 20001. Errors from the plate, rotator and
    // reader reach the caller with their own code.
    const Case cases[] = {
        {"no calibSteps",
         {},
         "calibSteps",
         low,
         none,
         "icCalibrationFailed(20000,1,0)",
         {"Could not find calibSteps value in section in file Calibrate.ini",
          "Failed During Calibration Init"}},
        {"no microSteps",
         {},
         "microSteps",
         low,
         none,
         "icCalibrationFailed(20000,1,0)",
         {"Could not find microSteps value in section in file Calibrate.ini",
          "Failed During Calibration Init"}},
        {"no centerCalibPoint",
         {},
         "centerCalibPoint",
         low,
         none,
         "icCalibrationFailed(20000,1,0)",
         {"Could not find centerCalibPoint value in section in file Calibrate.ini",
          "Failed During Calibration Init"}},
        {"no offset",
         {},
         "offset",
         low,
         none,
         "icCalibrationFailed(20000,1,0)",
         {"Could not find offset value in section in file Calibrate.ini", "Failed During Calibration Init"}},
        {"no pointsForAccept",
         {},
         "pointsForAccept",
         low,
         none,
         "icCalibrationFailed(20000,1,0)",
         {"Could not find pointsForAccept value in section in file Calibrate.ini",
          "Failed During Calibration Init"}},
        {"negative calibSteps",
         {-3},
         "",
         low,
         none,
         "icCalibrationFailed(20000,1,0)",
         {"calibSteps = -3 is negative in file Calibrate.ini", "Failed During Calibration Init"}},
        {"plate cannot go home",
         {},
         "",
         low,
         [](SysBench& t) { t.plate.failOp("placeCalibrationStrips"); },
         "icCalibrationFailed(11000,1,0)",
         {}},
        {"the 20 strip steps fail",
         {},
         "",
         low,
         [](SysBench& t) { t.plate.failOp("moveStripSteps"); },
         "icCalibrationFailed(11000,1,0)",
         {}},
        {"reference measurement fails",
         {},
         "",
         low,
         [](SysBench& t) {
             // Request 1 is the reference measurement; the scan's measurements follow from request
             // 2.
             t.od.script(1, {Kind::Fail, 10000});
         },
         "icCalibrationFailed(10000,1,0)",
         {}},
        {"reference strip not valid",
         {},
         "",
         low,
         [](SysBench& t) { t.od.setReferenceStatus(StripStatus::AnalysisFailed); },
         "icCalibrationFailed(20002,1,0)",
         {"Calibrate: OD reference measurement failed"}},
        {"scan start not reached",
         {},
         "",
         low,
         [](SysBench& t) { t.plate.failRotatorCall("moveToMotorPosition", 1, 11007); },
         "icCalibrationFailed(11007,1,0)",
         {}},
        {"a step's measurement fails",
         {},
         "",
         low,
         [](SysBench& t) {
             // Request 4 is the scan's third measurement, as the reference was request 1.
             t.od.script(4, {Kind::Fail, 10000});
         },
         "icCalibrationFailed(10000,1,0)",
         {}},
        {"a rotator step fails",
         {},
         "",
         low,
         [](SysBench& t) { t.plate.failRotatorCall("moveRelative", 2, 11000); },
         "icCalibrationFailed(11000,1,0)",
         {}},
        {"no sample below the threshold",
         {},
         "",
         {0.9, 0.5, 0.9, 0.9, 0.9, 0.9, 0.9},
         none,
         "icCalibrationFailed(20001,1,0)",
         {"Calibrate: No values threshold. No new homeposition "}},
        {"calibSteps 0",
         {0},
         "",
         low,
         none,
         "icCalibrationFailed(20001,1,0)",
         {"Calibrate: No values threshold. No new homeposition "}},
        {"longest run shorter than pointsForAccept",
         {7, 10, 1030, 0.5, 3},
         "",
         {0.9, 0.1, 0.1, 0.9, 0.2, 0.9, 0.9},
         none,
         "icCalibrationFailed(20001,1,0)",
         {"Calibrate: The values under the threashold value are less then number of points for accept "
          "(pointsForAccept)"}},
    };
    // The home 7 is far from anything a run with reference 1000000 would write, so an overwritten
    // file would show.
    const std::string stored = "[parameterData]\r\ncalibHomePos =7\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysBench t(c.rot, c.samples);
        // Replaces the complete ini the constructor wrote; it must happen before start() so that
        // the run meets the missing key.
        t.log.root().write(kIniFile, iniOf(c.rot, c.without));
        t.log.root().write(kCalibFile, stored);
        c.arrange(t);
        t.start();
        ASSERT_TRUE(t.finished());
        EXPECT_EQ(t.caller.texts(), Texts{c.report});
        EXPECT_EQ(t.calibration->getState(), State::SysIdle);
        Texts expected = c.errors;
        // The general line with the reported code comes last, after the lines that name the cause.
        expected.push_back("Calibrate Error errorId =  " + std::to_string(t.caller.reports()[0].errorCode));
        EXPECT_EQ(t.log.errors(), expected);
        EXPECT_EQ(t.file(), stored);
    }
}

TEST(CalibrateSystemTest, TheCalibrationFolderIsMadeWhenMissing) {
    SysBench t;
    // The bench has written only the ini, so the parent folder MCU exists and just the last level
    // has to be made.
    ASSERT_FALSE(std::filesystem::exists(t.log.root().path() / "NAND Store/MCU/Calibration"));
    t.start();
    ASSERT_TRUE(t.finished());
    EXPECT_EQ(t.caller.texts(), Texts{"icSystemCalibrationFinished"});
    EXPECT_EQ(t.file(), "[parameterData]\r\ncalibHomePos =1000005\r\n");
}

// A folder that cannot be made: 2005, and the done event behind the error
// finds the calibration idle.
TEST(CalibrateSystemTest, AFileThatCannotBeCreatedReports2005) {
    SysBench t;
    // Two levels are missing here, Missing and Calibration. The run fails, and the check below
    // shows that not even the upper one is left behind.
    t.settings.setCalibrationDataFilePath("/NAND Store/MCU/Missing/Calibration");
    t.start();
    ASSERT_TRUE(t.finished());
    EXPECT_EQ(t.caller.texts(), Texts{"icCalibrationFailed(2005,1,0)"});
    EXPECT_EQ(t.log.errors(), Texts{"Calibrate Error errorId =  2005"});
    const Texts entries = t.log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Info: Failed to create calibration file"),
              entries.end());
    EXPECT_FALSE(std::filesystem::exists(t.log.root().path() / "NAND Store/MCU/Missing"));
    EXPECT_EQ(t.checks.texts(), Texts{"Check expr: Unhandeled event, Id = 2804, Active State = 1\n"});
}

TEST(CalibrateSystemTest, AStartIsOnlyTakenWhenIdleAndContracts) {
    SysBench t;
    // Keeps back the answer to the reference measurement, so the run stays in SysWaitReference
    // while the other calls are tried.
    t.od.script(1, {Kind::Hold});
    t.start();
    ASSERT_TRUE(t.journal.waitForCount("OD.inStartMeasurement(10)", 1));
    ASSERT_TRUE(sctest::waitForIdle({t.calibration.get()}));
    EXPECT_EQ(t.calibration->getState(), State::SysWaitReference);
    t.start();
    // The refused start is handled on the calibration's thread. Waiting here puts its message
    // ahead of those from the next three calls, an order the final comparison relies on.
    ASSERT_TRUE(sctest::waitForIdle({t.calibration.get()}));
    t.calibration->startCalibration(nullptr, &t.settings);
    t.calibration->startCalibration(&t.caller, nullptr);
    t.calibration->icOpticalAnalyteStopped();
    ASSERT_TRUE(sctest::waitForIdle({t.calibration.get()}));
    t.od.release();
    ASSERT_TRUE(t.finished());
    EXPECT_EQ(t.caller.texts(), Texts{"icSystemCalibrationFinished"});
    // One placing of strips shows that the second start was dropped, not queued for later.
    EXPECT_EQ(t.journal.count("Plate.placeCalibrationStrips"), 1u);
    EXPECT_EQ(t.checks.texts(),
              (Texts{"Check expr: Unhandeled event, Id = 2801, Active State = 3\n",
                     "Require: pCaller != NULL", "Require: configuration != NULL", "Assert: false"}));
}


// Waits (real time, on the journal's condition) until pred holds.
bool waitUntilTrue(rctest::Journal& journal, const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // No call is journalled under this text, so the wait simply runs out after a millisecond
        // and paces the loop.
        journal.waitForCount("~never", 1, std::chrono::milliseconds(1));
    }
    return true;
}

// As the OD calibration: deleted by its owner during a measurement, it
// waits for the reader's report and reports nothing more.
TEST(CalibrateSystemTest, ADeletionDuringAMeasurementWaitsForTheReadersReport) {
    SysBench t;
    t.od.script(1, {Kind::Hold});
    t.start();
    ASSERT_TRUE(waitUntilTrue(t.journal, [&] { return t.od.holding(); }));
    // The raw pointer is needed because unique_ptr::reset clears the pointer before it deletes the
    // object.
    CalibrateSystemImpl* going = t.calibration.get();
    // The destructor blocks until the reader has reported. On the test's own thread it would never
    // get to the release below.
    std::thread deleter([&] { t.calibration.reset(); });
    // The cleared caller shows that the deletion has begun. The object can still be read because
    // its destructor waits for the held answer; after the release, going must not be used.
    ASSERT_TRUE(waitUntilTrue(t.journal, [&] { return going->getItsCalibrateSystemCbif() == nullptr; }));
    t.od.release();
    deleter.join();
    // finished() is no use here: it waits for a report that must not come and needs the
    // calibration, which is gone.
    EXPECT_TRUE(t.responder.drain());
    EXPECT_EQ(t.caller.texts(), Texts{});
    // Only the reference measurement was requested; the late answer did not set off the scan.
    EXPECT_EQ(t.journal.count("OD.inStartMeasurement"), 1u);
}

} // namespace
