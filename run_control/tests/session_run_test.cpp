// The session's runs: preparation with the liquid-level check, the scan and
// its warning, the lid and the plate's thirds, the analyse, and at its end
// the archive, the print, the needle wash and the GUI's reports.
#include "session_fixture.h"

#include "SessionEvents.h"

#include "AnalyteImpl.h"

#include "strip.h"

#include <algorithm>
#include <functional>

namespace sessiontest {
namespace {

// Starts each test in Ready and offers shortcuts to the later states. The shortcuts go through the
// same requests and reports as a real run, and they empty the logs at the end, so a test sees just
// what its own steps cause.
class SessionRun : public SessionFixture {
public:
    void SetUp() override { startUp(); }

    // Prepared and scanned without warning; the logs and reports emptied.
    void scanned() {
        // Both requests may be queued at once: the preparation needs no report from a module to
        // reach RunReady, so the scan request finds the session there. The scan, however, stays in
        // Scanning until the test reports it done.
        session->inPrepareRun();
        session->inScanStrips();
        ASSERT_TRUE(idle());
        session->icScanStripsDone();
        ASSERT_TRUE(idle());
        ASSERT_EQ(session->getState(), State::Scanned);
        forget();
    }
    void analysing() {
        scanned();
        session->inStartAnalyse();
        ASSERT_TRUE(idle());
        ASSERT_EQ(session->getState(), State::AnalyseRunning);
        forget();
    }
    // A strip at plate item, finished and valid unless told otherwise.
    Strip& strip(int item, const char* test, int status = 2, int state = 12) {
        // Items count from zero and the plate's places from one, so item 3 is placed at 4. The
        // patient id carries the item, here "P3", which lets a printed line be traced back to its
        // strip.
        Strip& s = plate.placeStrip(item + 1);
        s.setStatus(status);
        s.setState(state);
        s.setTestName(test);
        s.setInterpretedResult("1.25");
        s.setResult("Pos");
        s.setOperator("Anna");
        s.setPatientId(("P" + std::to_string(item)).c_str());
        s.setDate("2026-12-27 05:10");
        return s;
    }
    // The line a printer is expected to receive for a strip made by strip(): line(3, "HIV1") gives
    // "HIV1|1.25|Pos|Anna|P3|2026-12-27 05:10". The fixed values must stay the same in both
    // helpers.
    static std::string line(int item, const char* test) {
        return std::string(test) + "|1.25|Pos|Anna|P" + std::to_string(item) + "|2026-12-27 05:10";
    }
};

// Follows one run from Ready through preparation, scan, analyse and wash and back to Ready,
// checking at each stop the module calls, the GUI reports and the state.
TEST_F(SessionRun, ACompleteRunIsArchivedPrintedWashedAndReported) {
    // Wash-buffer path open, valve 4 closed: the level check closes valve 4 again.
    dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION1).setActive(true);
    dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION3).setActive(true);
    // Setting the valves up is logged too and has to be dropped before the exact comparison below.
    dev.log().clear();
    session->inPrepareRun();
    ASSERT_TRUE(idle());
    // The check reads valves 4, 1 and 3. Valves 1 and 3 are already open, so valve 4 is the one
    // opened before the levels are checked and the one closed afterwards; the other two stay as
    // they were.
    EXPECT_EQ(calls(), (Texts{"RotationPlate.deleteAllStrips()", "DO_VALVE_WB_MEDIA_SELECTION4.getActive()",
                              "DO_VALVE_WB_MEDIA_SELECTION1.getActive()", "DO_VALVE_WB_MEDIA_SELECTION3.getActive()",
                              "DO_VALVE_WB_MEDIA_SELECTION4.setActive(1)", "CleanSystem.setWashBufferValves(1)",
                              "CleanSystem.checkLiquidLevels()", "DO_VALVE_WB_MEDIA_SELECTION4.setActive(0)"}));
    EXPECT_EQ(session->getState(), State::RunReady);

    dev.log().clear();
    session->inScanStrips();
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), Texts{"RotationPlate.inScanStrips()"});
    EXPECT_EQ(session->getState(), State::Scanning);
    session->icScanStripsDone();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icScanStripsDone"});
    EXPECT_EQ(session->getState(), State::Scanned);

    // The strips are placed after the preparation because that deletes all strips on the plate.
    // Two of the four can be printed: the third has status 1 and the fourth has state 9.
    strip(3, "HIV1");
    strip(17, "HCV2");
    strip(20, "EXPI", 1);    // expired
    strip(25, "HALF", 2, 9); // not finished
    session->setOperator("Anna");
    session->inStartAnalyse();
    ASSERT_TRUE(idle());
    // The analyte keeps its own list of texts, so this request does not appear in calls().
    EXPECT_EQ(analyte.texts().back(), "inStartAnalyse");
    EXPECT_TRUE(logged("DevInfo: Analyze sequence is started", 1));
    EXPECT_EQ(session->getState(), State::AnalyseRunning);

    gui.clear();
    session->icStepFinished();
    session->icStepFinished();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icAnalyseStepDone", "icAnalyseStepDone"}));

    gui.clear();
    dev.log().clear();
    session->icAnalyseFinished();
    ASSERT_TRUE(idle());
    // The order matters: the results are saved before a printer is asked for, and the wash comes
    // last. No external printer is connected, so the internal one prints two strips and feeds the
    // paper once for both.
    EXPECT_EQ(calls(),
              (Texts{"Archive.saveResults()", "ExtPrinter.isPrinterConnected()", "IntPrinter.printResult()",
                     "IntPrinter.printResult()", "IntPrinter.feedPaper()", "CleanSystem.inWashNeedles(1)"}));
    EXPECT_EQ(internalPrinter.lines(), (Texts{line(3, "HIV1"), line(17, "HCV2")}));
    // The GUI hears that the analyse has finished while the needles are still being washed; the
    // run counts as completed only after the wash reports back.
    EXPECT_EQ(gui.texts(), Texts{"icAnalyseFinished"});
    EXPECT_EQ(session->getState(), State::WashingNeedlesAfterRun);

    session->icNeedlesWashed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icAnalyseFinished", "icRunCompleted"}));
    EXPECT_EQ(session->getState(), State::RunReady);

    dev.log().clear();
    session->inClearPlate();
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), Texts{"RotationPlate.deleteAllStrips()"});
    EXPECT_EQ(session->getState(), State::Ready);
    // An event that a state had not taken would have left a text here, so the empty list shows
    // that each step was accepted.
    EXPECT_EQ(checks.texts(), Texts{});
}

// What the run end archives and prints, and what it reports.
TEST_F(SessionRun, TheRunEndArchivesAndPrintsByCase) {
    // external and internal are the lines each printer receives in this row, feeds is the sum of
    // the feed calls of both, and reports is what the GUI has got before the wash ends.
    const struct Case {
        const char* name;
        // Runs once the analyse is under way, so the scripted failures and the strips meet the run
        // end and not the preparation, which would delete the strips.
        std::function<void(SessionRun&)> arrange;
        Texts external;
        Texts internal;
        size_t feeds;
        Texts reports;
    } cases[] = {
        {"external printer connected",
         [](SessionRun& t) {
             t.externalPrinter.script("isPrinterConnected", {{LUM_OK, 1.0}});
             t.strip(3, "HIV1");
             t.strip(17, "HCV2");
         },
         {line(3, "HIV1"), line(17, "HCV2")},
         {},
         1,
         {"icAnalyseFinished"}},
        {"only expired and failed strips",
         [](SessionRun& t) {
             // With nothing to print there is no feed either, yet the results are still saved and
             // the printer is still asked whether it is connected, as the counts below require.
             t.strip(2, "EXPI", 1);
             t.strip(4, "FAIL", 4);
             t.strip(6, "INVA", 0);
         },
         {},
         {},
         0,
         {"icAnalyseFinished"}},
        {"the external printer fails on the second strip",
         [](SessionRun& t) {
             t.externalPrinter.script("isPrinterConnected", {{LUM_OK, 1.0}});
             // The failing second strip is still among the lines received, because the fake was
             // called for it. Printing stops there: CCCC is not sent, the paper is not fed, and
             // the internal printer does not take over.
             t.externalPrinter.script("printResult", {{LUM_OK}, {LUM_ERROR}});
             t.strip(1, "AAAA");
             t.strip(2, "BBBB");
             t.strip(3, "CCCC");
         },
         {line(1, "AAAA"), line(2, "BBBB")},
         {},
         0,
         {"icError(15001,1,0)", "icAnalyseFinished"}},
        {"the internal printer's feed fails",
         [](SessionRun& t) {
             // The failed feed counts as one call, so feeds is 1 here although the paper did not
             // move on.
             t.internalPrinter.script("feedPaper", {LUM_ERROR});
             t.strip(0, "AAAA");
         },
         {},
         {line(0, "AAAA")},
         1,
         {"icError(15002,1,0)", "icAnalyseFinished"}},
        {"the archive fails: the paper keeps the results",
         [](SessionRun& t) {
             // A failed save does not stop the print: the error is reported first, then the strip
             // is printed and the paper fed as usual.
             t.archive->script("saveResults", {LUM_ERROR});
             t.strip(3, "HIV1");
         },
         {},
         {line(3, "HIV1")},
         1,
         {"icError(2005,1,0)", "icAnalyseFinished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plate.deleteAllStrips();
        analysing();
        // The printers' lines pile up over the rows, so each row compares just what was added. The
        // first row leaves two external lines; the third therefore starts at index 2 and expects
        // AAAA and BBBB from there.
        const size_t externalBefore = externalPrinter.lines().size();
        const size_t internalBefore = internalPrinter.lines().size();
        c.arrange(*this);
        session->icAnalyseFinished();
        ASSERT_TRUE(idle());
        const Texts external = externalPrinter.lines();
        const Texts internal = internalPrinter.lines();
        EXPECT_EQ(Texts(external.begin() + long(externalBefore), external.end()), c.external);
        EXPECT_EQ(Texts(internal.begin() + long(internalBefore), internal.end()), c.internal);
        EXPECT_EQ(count("ExtPrinter.feedPaper") + count("IntPrinter.feedPaper"), c.feeds);
        EXPECT_EQ(count("Archive.saveResults"), 1u);
        EXPECT_EQ(count("ExtPrinter.isPrinterConnected"), 1u);
        // One save, one question to the external printer and one wash hold for each row, whatever
        // failed in between.
        EXPECT_EQ(count("CleanSystem.inWashNeedles(1)"), 1u);
        EXPECT_EQ(gui.texts(), c.reports);
        session->icNeedlesWashed();
        ASSERT_TRUE(idle());
        EXPECT_EQ(gui.texts().back(), "icRunCompleted");
        EXPECT_EQ(session->getState(), State::RunReady);
        // Back to Ready, since a new preparation is not taken in RunReady and the next row begins
        // with one.
        session->inClearPlate();
        ASSERT_TRUE(idle());
        EXPECT_EQ(checks.texts(), Texts{});
    }
}

// A late abort keeps the results of the strips that had finished: they are
// archived and printed; the unfinished ones are not.
TEST_F(SessionRun, AnAbortArchivesAndPrintsTheFinishedStripsAndWashesTheNeedles) {
    // An abort takes the same way as a normal end, with its error reported first. Of the two
    // strips the one with state 9 is left out, so there is one print and one feed.
    analysing();
    strip(3, "HIV1");
    strip(7, "HALF", 2, 9);
    session->icAnalyseAborted(new ERHError(21000, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), (Texts{"Archive.saveResults()", "ExtPrinter.isPrinterConnected()",
                              "IntPrinter.printResult()", "IntPrinter.feedPaper()", "CleanSystem.inWashNeedles(1)"}));
    EXPECT_EQ(internalPrinter.lines(), Texts{line(3, "HIV1")});
    EXPECT_EQ(gui.texts(), (Texts{"icError(21000,1,0)", "icAnalyseFinished"}));
    EXPECT_EQ(session->getState(), State::WashingNeedlesAfterRun);
    session->icCleanSystemError(new ERHError(5002, 1, 0)); // the wash fails: it has ended
    ASSERT_TRUE(idle());
    // The failed wash adds its error and then the same completion report as a good one, so the GUI
    // is not left waiting.
    EXPECT_EQ(gui.texts(),
              (Texts{"icError(21000,1,0)", "icAnalyseFinished", "icError(5002,1,0)", "icRunCompleted"}));
    EXPECT_EQ(session->getState(), State::RunReady);
    EXPECT_EQ(checks.texts(), Texts{});
}

// The run ends only with the analyse process's own end: any other error is
// reported, and the run goes on as the analyse process decides.
TEST_F(SessionRun, AnErrorOfAnotherModuleDuringTheRunDoesNotEndIt) {
    // Shows the difference from a scanned run, which such an error would end: while analysing, the
    // session passes the error on and stays where it is.
    analysing();
    session->icTemperatureError(new ERHError(13002, 1, 0));
    session->icLidError(new ERHError(17004, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icError(13002,1,0)", "icError(17004,1,0)"}));
    EXPECT_EQ(session->getState(), State::AnalyseRunning);
    EXPECT_EQ(calls(), Texts{}); // no archive, no print, no wash
    // The plate, the scan and another start are not the operator's meanwhile.
    session->inScanStrips();
    session->inStartAnalyse();
    ASSERT_TRUE(idle());
    // Each refused request leaves one text with its event id and the state that did not take it,
    // in the order in which they were sent.
    EXPECT_EQ(checks.texts(), (Texts{unhandled(evSessionScanStrips::classId, State::AnalyseRunning),
                                     unhandled(evSessionStartAnalyse::classId, State::AnalyseRunning)}));
    checks.clear();
    const Texts analyseCalls = analyte.texts();
    // The analyte's texts are not emptied by the helpers, so the one start found is that of
    // analysing(); a second would mean that the refused request got through.
    EXPECT_EQ(std::count(analyseCalls.begin(), analyseCalls.end(), std::string("inStartAnalyse")), 1);
    session->icStepFinished();
    strip(3, "HIV1");
    session->icAnalyseFinished();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("Archive.saveResults"), 1u);
    EXPECT_EQ(internalPrinter.lines(), Texts{line(3, "HIV1")});
    // The GUI's list has not been cleared since the run began, so it shows the errors, the step
    // and the end in one sequence.
    EXPECT_EQ(gui.texts(), (Texts{"icError(13002,1,0)", "icError(17004,1,0)", "icAnalyseStepDone",
                                  "icAnalyseFinished"}));
    EXPECT_EQ(session->getState(), State::WashingNeedlesAfterRun);
    session->icNeedlesWashed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts().back(), "icRunCompleted");
    EXPECT_EQ(checks.texts(), Texts{});
}

// Errors during the wash after the run (a second abort of two stations that
// failed in one step, the temperature) are reported; the run waits for the
// wash and ends with its completion report.
TEST_F(SessionRun, ErrorsDuringTheWashAfterTheRunAreReportedAndTheRunCompletes) {
    analysing();
    // All three are queued before the wait. The first abort ends the run and starts the wash; the
    // second and the temperature error meet the session in WashingNeedlesAfterRun, where they are
    // reported without a second end report or a second wash.
    session->icAnalyseAborted(new ERHError(7000, 1, 0));
    session->icAnalyseAborted(new ERHError(8000, 1, 0));
    session->icTemperatureError(new ERHError(13002, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icError(7000,1,0)", "icAnalyseFinished", "icError(8000,1,0)",
                                  "icError(13002,1,0)"}));
    EXPECT_EQ(session->getState(), State::WashingNeedlesAfterRun);
    EXPECT_EQ(count("CleanSystem.inWashNeedles"), 1u);
    session->icNeedlesWashed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts().back(), "icRunCompleted");
    EXPECT_EQ(session->getState(), State::RunReady);
    EXPECT_EQ(checks.texts(), Texts{});
}

// A run whose number cannot be stored is refused before anything moves: the
// error is reported, nothing is archived, printed or washed, and the scanned
// run may be started again.
TEST_F(SessionRun, ARunRefusedForItsRunNumberLeavesTheScannedRun) {
    analysing();
    // A strip that could be printed lies on the plate, so the empty call list below shows that the
    // refusal itself prevents the print.
    strip(3, "HIV1");
    session->icAnalyseAborted(new ERHError(AnalyteImpl::kErrorRunNumber, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(22001,1,0)"});
    EXPECT_EQ(calls(), Texts{});
    EXPECT_EQ(session->getState(), State::Scanned);
    // The start is taken again without a new scan because the refusal leads back to Scanned and
    // not to RunReady.
    session->inStartAnalyse();
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::AnalyseRunning);
    EXPECT_EQ(checks.texts(), Texts{});
}

// Only the plate's own failure ends a scan: until then another error is
// reported and a second scan is refused while the plate turns.
TEST_F(SessionRun, AScanEndsOnlyWithThePlatesReport) {
    session->inPrepareRun();
    session->inScanStrips();
    ASSERT_TRUE(idle());
    // Drops the first scan from the log, so that the later counts of 0 and 1 speak of the second
    // and third requests alone.
    forget();
    session->icTemperatureError(new ERHError(13002, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(13002,1,0)"});
    EXPECT_EQ(session->getState(), State::Scanning);
    session->inScanStrips();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("RotationPlate.inScanStrips"), 0u);
    EXPECT_EQ(checks.texts(), Texts{unhandled(evSessionScanStrips::classId, State::Scanning)});
    checks.clear();
    // The plate's own error ends the scan in RunReady, from which a new scan can start without
    // another preparation.
    session->icRotationPlateError(new ERHError(11007, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icError(13002,1,0)", "icError(11007,1,0)"}));
    EXPECT_EQ(session->getState(), State::RunReady);
    session->inScanStrips();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("RotationPlate.inScanStrips"), 1u);
    EXPECT_EQ(checks.texts(), Texts{});
}

// A stop is a request to the analyse process and changes no state. The session stays in
// AnalyseRunning until the end is reported, and then saves, prints and washes as after a full run,
// so strips finished by then still reach the paper.
TEST_F(SessionRun, AStopAsksTheAnalyseProcessAndWaitsForItsEnd) {
    analysing();
    session->inStopAnalyse();
    ASSERT_TRUE(idle());
    EXPECT_EQ(analyte.texts().back(), "inStopAnalyse");
    EXPECT_TRUE(logged("DevInfo: Analyze sequence is stopped", 1));
    EXPECT_EQ(session->getState(), State::AnalyseRunning);
    strip(5, "HIV1");
    session->icAnalyseFinished();
    ASSERT_TRUE(idle());
    EXPECT_EQ(internalPrinter.lines(), Texts{line(5, "HIV1")});
    EXPECT_EQ(session->getState(), State::WashingNeedlesAfterRun);
}

// Each row: the state the run is brought to, the requests and reports given
// to it, the reports the GUI gets and the state it ends in.
TEST_F(SessionRun, TheRunStatesTakeTheirEvents) {
    using Step = std::function<void(SessionImpl&)>;
    // Each row begins in Scanning. An error of another module has a different effect by state: it
    // leaves a waiting warning or a scanned run for Ready. Closing the lid leads to RunReady and
    // not back to Scanned, so the strips must be scanned again before a start.
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        Texts reports;
        State end;
        Texts moduleCalls; // the calls of the steps, the lid's and plate's only
    } cases[] = {
        {"scan error",
         {[](SessionImpl& s) { s.icRotationPlateError(new ERHError(11000, 1, 0)); }},
         {"icError(11000,1,0)"},
         State::RunReady,
         {}},
        {"scan warning accepted",
         {[](SessionImpl& s) { s.icScanStripsWarning(new ERHError(11005, 1, 0)); },
          [](SessionImpl& s) { s.inAcceptScanWarning(); }},
         {"icScanStripsWarning(11005,1,0)"},
         State::Scanned,
         {}},
        {"scan warning rejected",
         {[](SessionImpl& s) { s.icScanStripsWarning(new ERHError(11005, 1, 0)); },
          [](SessionImpl& s) { s.inRejectScanWarning(); }},
         {"icScanStripsWarning(11005,1,0)"},
         State::RunReady,
         {}},
        {"an error while the warning waits leaves the run",
         {[](SessionImpl& s) { s.icScanStripsWarning(new ERHError(11005, 1, 0)); },
          [](SessionImpl& s) { s.icTemperatureError(new ERHError(13002, 1, 0)); }},
         {"icScanStripsWarning(11005,1,0)", "icError(13002,1,0)"},
         State::Ready,
         {}},
        {"lid opened, plate turned, lid closed",
         {[](SessionImpl& s) { s.icScanStripsDone(); }, [](SessionImpl& s) { s.inOpenLid(); },
          [](SessionImpl& s) { s.icLidOpened(); }, [](SessionImpl& s) { s.inRotate(); },
          [](SessionImpl& s) { s.icRotateOneDone(); }, [](SessionImpl& s) { s.inCloseLid(); },
          [](SessionImpl& s) { s.icLidClosed(); }},
         {"icScanStripsDone", "icLidOpened", "icRotateOneDone", "icLidClosed"},
         State::RunReady,
         {"Lid.inOpenLid()", "RotationPlate.inRotateOneCake()", "Lid.inCloseLid()"}},
        {"a lid that fails to open is taken as open",
         {[](SessionImpl& s) { s.icScanStripsDone(); }, [](SessionImpl& s) { s.inOpenLid(); },
          [](SessionImpl& s) { s.icLidError(new ERHError(17003, 1, 0)); }},
         {"icScanStripsDone", "icError(17003,1,0)"},
         State::LidOpen,
         {"Lid.inOpenLid()"}},
        {"a lid that fails to close is taken as open",
         {[](SessionImpl& s) { s.icScanStripsDone(); }, [](SessionImpl& s) { s.inOpenLid(); },
          [](SessionImpl& s) { s.icLidOpened(); }, [](SessionImpl& s) { s.inCloseLid(); },
          [](SessionImpl& s) { s.icLidError(new ERHError(17004, 1, 0)); }},
         {"icScanStripsDone", "icLidOpened", "icError(17004,1,0)"},
         State::LidOpen,
         {"Lid.inOpenLid()", "Lid.inCloseLid()"}},
        {"a failed turn leaves the lid open",
         {[](SessionImpl& s) { s.icScanStripsDone(); }, [](SessionImpl& s) { s.inOpenLid(); },
          [](SessionImpl& s) { s.icLidOpened(); }, [](SessionImpl& s) { s.inRotate(); },
          [](SessionImpl& s) { s.icRotationPlateError(new ERHError(11000, 1, 0)); }},
         {"icScanStripsDone", "icLidOpened", "icError(11000,1,0)"},
         State::LidOpen,
         {"Lid.inOpenLid()", "RotationPlate.inRotateOneCake()"}},
        {"an error while scanned leaves the run",
         {[](SessionImpl& s) { s.icScanStripsDone(); },
          [](SessionImpl& s) { s.icTemperatureError(new ERHError(13002, 1, 0)); }},
         {"icScanStripsDone", "icError(13002,1,0)"},
         State::Ready,
         {}},
        {"clear plate while analysing",
         {[](SessionImpl& s) { s.icScanStripsDone(); }, [](SessionImpl& s) { s.inStartAnalyse(); },
          [](SessionImpl& s) { s.inClearPlate(); }},
         {"icScanStripsDone"},
         State::Ready,
         {"RotationPlate.deleteAllStrips()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->inPrepareRun();
        session->inScanStrips();
        ASSERT_TRUE(idle());
        forget();
        for (const Step& step : c.steps) {
            step(*session);
            // Waiting after each step lets the session settle before the next one, so a report
            // arrives in the state that the request before it has led to.
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(gui.texts(), c.reports);
        EXPECT_EQ(session->getState(), c.end);
        // Calls of the clean system and of valve 4 are left out of the comparison; a call of
        // another device, such as a printer or the archive, would still fail the row. A start does
        // not show, as the analyte has its own list.
        EXPECT_EQ(calls({"CleanSystem", "DO_VALVE_WB_MEDIA_SELECTION4"}), c.moduleCalls);
        EXPECT_EQ(checks.texts(), Texts{});
        // Brings the session to Ready for the next row's preparation. The checks were compared
        // before this request and are emptied after it, so what it may leave there does not count
        // for a row.
        session->inClearPlate();
        ASSERT_TRUE(idle());
        checks.clear();
    }
}

// Requests that the state does not take are dropped.
TEST_F(SessionRun, RequestsOutOfPlaceAreDropped) {
    // bring leads to the state in question and request is then sent. state is both the one that
    // refuses the event and the one the session must still be in afterwards; id is the event
    // expected in the text.
    const struct Case {
        const char* name;
        std::function<void(SessionRun&)> bring;
        std::function<void(SessionImpl&)> request;
        int id;
        State state;
    } cases[] = {
        {"start before the scan", [](SessionRun& t) { t.session->inPrepareRun(); },
         [](SessionImpl& s) { s.inStartAnalyse(); }, evSessionStartAnalyse::classId, State::RunReady},
        {"rotate with the lid closed", [](SessionRun& t) { t.scanned(); },
         [](SessionImpl& s) { s.inRotate(); }, evSessionRotate::classId, State::Scanned},
        {"a second preparation", [](SessionRun& t) { t.session->inPrepareRun(); },
         [](SessionImpl& s) { s.inPrepareRun(); }, evSessionPrepareRun::classId, State::RunReady},
        {"start after closing the lid",
         [](SessionRun& t) {
             t.scanned();
             // Requests and lid reports are queued in the order they would come in real use.
             // Closing the lid ends in RunReady, so the earlier scan no longer allows a start.
             t.session->inOpenLid();
             t.session->icLidOpened();
             t.session->inCloseLid();
             t.session->icLidClosed();
         },
         [](SessionImpl& s) { s.inStartAnalyse(); }, evSessionStartAnalyse::classId, State::RunReady},
        {"start after an error in the scanned run",
         [](SessionRun& t) {
             t.scanned();
             // The error takes the scanned run back to Ready, so the start is refused there and a
             // new preparation is needed.
             t.session->icTemperatureError(new ERHError(13002, 1, 0));
         },
         [](SessionImpl& s) { s.inStartAnalyse(); }, evSessionStartAnalyse::classId, State::Ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.bring(*this);
        ASSERT_TRUE(idle());
        // Two things are compared after the request: the analyte has received nothing new, and the
        // one text in the checks, emptied here, comes from this request.
        const size_t starts = analyte.texts().size();
        checks.clear();
        c.request(*session);
        ASSERT_TRUE(idle());
        EXPECT_EQ(session->getState(), c.state);
        EXPECT_EQ(analyte.texts().size(), starts);
        EXPECT_EQ(checks.texts(), Texts{unhandled(c.id, c.state)});
        session->inClearPlate();
        ASSERT_TRUE(idle());
        forget();
    }
}

// Every valve the check found closed is closed again, after a low level as
// well; a valve that will not close again is reported.
TEST_F(SessionRun, TheLevelCheckLeavesTheValvesAsItFoundThem) {
    // The number given with the failure comes back as the error reported to the GUI, 18000 here.
    // Unlike in the complete run, valves 1 and 3 start closed, so all three valves are closed at
    // the end, in the order 4, 1, 3.
    clean.script("checkLiquidLevels", {{LUM_ERROR, 18000.0}});
    session->inPrepareRun();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(18000,1,2)"});
    const Texts closedAgain{"DO_VALVE_WB_MEDIA_SELECTION4.setActive(0)", "DO_VALVE_WB_MEDIA_SELECTION1.setActive(0)",
                            "DO_VALVE_WB_MEDIA_SELECTION3.setActive(0)"};
    Texts all = calls();
    // Guards the step back by three from the end, which would leave the list if fewer calls had
    // been logged.
    ASSERT_GE(all.size(), closedAgain.size());
    EXPECT_EQ(Texts(all.end() - 3, all.end()), closedAgain);
    session->inClearPlate();
    ASSERT_TRUE(idle());

    forget();
    // Just valve 3 is made to fail. The GUI gets the general valve error 5002, the log names the
    // valve, and the preparation still ends in RunReady.
    dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION3).script("setActive", {LUM_ERROR});
    session->inPrepareRun();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(5002,1,0)"});
    EXPECT_TRUE(logged("Error: Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION3)"));
    EXPECT_EQ(session->getState(), State::RunReady);
}

// None of these failures holds the session back: each is reported to the GUI and logged, and the
// state is RunReady as after a good preparation.
TEST_F(SessionRun, ALiquidLevelOrValveFailureOfThePreparationIsReportedInRunReady) {
    const struct Case {
        const char* name;
        std::function<void(SessionRun&)> arrange;
        std::string report;
        std::string logText;
    } cases[] = {
        {"distilled water low",
         [](SessionRun& t) {
             t.clean.script("checkLiquidLevels", {{LUM_ERROR, 18002.0}});
         },
         "icError(18002,1,2)", "Error: Liquid Levels to low"},
        {"valve missing", [](SessionRun& t) { t.dev.withhold(DO_VALVE_WB_MEDIA_SELECTION4); },
         "icError(5002,1,0)", "Error: Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)"},
        {"valve refuses",
         [](SessionRun& t) {
             t.dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION4).script("setActive", {LUM_ERROR});
         },
         "icError(5002,1,0)", "Error: Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives back the valve an earlier row has withheld, which the next row needs for its own
        // script. The captured log is not emptied between rows; each row's text differs from the
        // others, so an old entry cannot satisfy a later row.
        dev.unwithholdAll();
        forget();
        c.arrange(*this);
        session->inPrepareRun();
        ASSERT_TRUE(idle());
        EXPECT_EQ(gui.texts(), Texts{c.report});
        EXPECT_EQ(session->getState(), State::RunReady);
        EXPECT_TRUE(logged(c.logText));
        session->inClearPlate();
        ASSERT_TRUE(idle());
    }
}

} // namespace
} // namespace sessiontest
