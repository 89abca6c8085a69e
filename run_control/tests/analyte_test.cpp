// The analyse process against station fakes on the scaled clock: set-up, the
// step loop with its time slots and temperature rule, stops and aborts in
// every phase, the run end with the run number, and the service runs.
#include "AnalyteImpl.h"
#include "SswRunCmd.h"

#include "fakestations.h"

#include "contractrecorder.h"
#include "logcapture.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "dispoperationdesc.h"
#include "dispprocessdesc.h"

#include "LumLog.h"
#include "LumLogHolder.h"

#include "oxf/OXF.h"
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using rctest::Behaviour;
using rctest::Kind;
using State = AnalyteImpl::State;
using Texts = std::vector<std::string>;

// The same relative name goes to the settings and to the log capture's root, so the number the
// process stores is the one runNoFile() reads back.
constexpr const char* kRunNoFile = "NAND Store/MCU/RunNr/Runnr.txt";
constexpr const char* kChannel1File = "NAND Store/MCU/Log/SelfTestLog.txt";
// Positions count from 1, as plate item + 1, so this is item 15. A run whose first strip is here
// needs no plate move before step 1.
constexpr int kDispensePos = 16;
// Runs take the slot in seconds, while the journal stamps its entries in milliseconds; the time
// checks therefore multiply by 1000, and 600 becomes 600000.
constexpr int kSlot = 600; // s

// The requests of one step, in the order the step starts them.
Texts stepCalls() {
    // The "(-)" is the entry expected while no placed strip stands at the OD reader. A test that
    // brings a strip there has to replace the entry of that step.
    return {"Dispense.inProcessStrip", "Wash1.inWashStrip", "Wash2.inWashStrip", "Drier.inDryStrip",
            "OD.inStartMeasurement(-)"};
}

// "YYYY-MM-DD HH:MM".
bool isDateText(const std::string& text) {
    // The form is a mask: a 'd' accepts any digit and other characters must match themselves.
    // "2026-03-07 09:05" passes and "2026-3-7 9:05" fails on its length. Ranges are not looked at,
    // so month 99 would pass too.
    const std::string form = "dddd-dd-dd dd:dd";
    if (text.size() != form.size()) {
        return false;
    }
    for (size_t i = 0; i < form.size(); ++i) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // above 127 can have.
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) {
            return false;
        }
    }
    return true;
}

// Gives a test its own process, station fakes, log and files. A typical test calls initialise(),
// scripts the replies of the fakes, calls start() and waitForEnd(), and then compares the journal,
// which holds the requests to the stations and the reports to the session in one order. Scripts
// count the requests of a station from the creation of the bench, so script(2, ...) means step 2
// of the first run.
class AnalyteTest : public ::testing::Test {
public:
    void SetUp() override {
        // The scale is set before the framework and the process come up, so that neither begins on
        // unscaled time. TearDown puts it back last, when the process is gone.
        plat::setTimeScaleForTest(1000);
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        // Some run messages go to log channel 1, and channel1() reads them back from this file.
        // The level is lowered to DevInfo so that the less important entries are not held back.
        LumLog* channel1 = LumLogHolder::instance()->getLog(1);
        channel1->setFileName(L"NAND Store/MCU/Log/SelfTestLog.txt");
        channel1->setLogLevel(LUM_LOG_DEVINFO);
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setAnalyteIniFileName("Analyse.ini");
        settings.setRunNoFileName(kRunNoFile);
        // Writing this file creates the folder for the run number. Without the folder a run is
        // refused with 22001, as one of the tests below shows.
        log.root().write("NAND Store/MCU/RunNr/readme.txt", "");
        // The value is read by init and not by the constructor: the first test still finds 880000
        // in the process before it calls init.
        writeIni("600000");
        analyte = std::make_unique<AnalyteImpl>();
        ASSERT_EQ(analyte->startBehavior(), 1);
    }
    void TearDown() override {
        // Replies still held are let go first, because a process that waits for a station would
        // not come to its end. The needle flush has a hold of its own beside the one for the
        // strip, so the dispense needs both calls.
        bench->dispense.release();
        bench->dispense.releaseFlush();
        for (rctest::StationBase* s : std::initializer_list<rctest::StationBase*>{
                 &bench->wash1, &bench->wash2, &bench->drier, &bench->od, &bench->plate}) {
            s->release();
        }
        quiesce();
        // The responder is closed before the process is deleted, so that no late reply is
        // delivered to an object that is gone.
        bench->responder.close();
        analyte.reset();
        plat::setClockOffsetForTest(0);
        plat::setTimeScaleForTest(0);
    }

    // maxTempWait's value; null drops the key.
    void writeIni(const char* maxTempWait) {
        // The section header is written in either case, so a null value tests a missing key and
        // not a missing section or file.
        std::string text = "[Initializations]\n";
        if (maxTempWait != nullptr) {
            text += std::string("maxTempWait=") + maxTempWait + "\n";
        }
        log.root().write("NAND Store/MCU/IniFiles/Analyse.ini", text);
    }
    // The default wait for the temperature runs out in no test that does not mean it to.
    void initialise(const char* maxTempWait = "3600000") {
        writeIni(maxTempWait);
        // init hands over an error object that the caller owns, or null on success; the unique_ptr
        // deletes it in either case.
        std::unique_ptr<ERHError> error(analyte->init(&bench->session, &settings));
        ASSERT_EQ(error, nullptr);
        // The five inInitialise requests are dropped here, so the journal of a run begins with the
        // first request of the run itself.
        bench->journal.clear();
    }
    // New fakes and a new analyse process: the scripts count the requests from the start.
    void freshBench() {
        // The order follows the pointers: the responder stops delivering, then the process goes,
        // and only then the bench whose session and stations it uses. The log and the files are
        // not renewed, so error entries and the stored run number carry over from one table row to
        // the next.
        bench->responder.close();
        analyte.reset();
        bench.reset();
        bench = std::make_unique<rctest::Bench>();
        analyte = std::make_unique<AnalyteImpl>();
        ASSERT_EQ(analyte->startBehavior(), 1);
    }
    void quiesce() {
        // A delivered reply can make the process send a new request, which brings a new reply. One
        // pass could end between the two, so draining and waiting are repeated.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(bench->responder.drain());
            ASSERT_TRUE(sctest::waitForIdle({analyte.get()}));
        }
    }
    // Starts a run of nofSteps with the first strip at first. The default slot
    // holds a timed step of the fakes also on a loaded machine (it takes what
    // the test's thread takes to release a held reply).
    void start(int nofSteps, int first = kDispensePos, int timeslot = kSlot) {
        // The parameters are set before the start, since inStartAnalyse takes no arguments and
        // relies on what was stored last.
        analyte->setRunParameters(timeslot, nofSteps, first);
        analyte->inStartAnalyse();
    }
    // Waits for the run's end report (finished or aborted) and the quiet after it.
    void waitForEnd(size_t reports = 1) {
        // The text works as a prefix and covers both icAnalyseFinished and icAnalyseAborted.
        // Entries are counted from the last clearing of the journal, so a second run without a
        // clear in between has to wait for 2 reports. Service runs end with another text and wait
        // for "Session." instead.
        ASSERT_TRUE(bench->journal.waitForCount("Session.icAnalyse", reports));
        quiesce();
    }
    bool waitUntil(const std::function<bool()>& pred) {
        // The limit is 60 s of real time from the steady clock, so the scaled test clock neither
        // shortens nor stretches it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // No entry has this text, so the call serves as a pause of about 1 ms between two
            // looks at the condition.
            bench->journal.waitForCount("~never", 1, std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits until the run waits for the temperature before step 31.
    bool waitForTemperatureWait() {
        // The three conditions belong together: the step counter already says 31 while only 30
        // strips have gone to the dispense, which shows that step 31 is due but has not started.
        return waitUntil([&] {
            return analyte->getSubState() == State::CheckingTemperature && analyte->getStep() == 31 &&
                   bench->journal.count("Dispense.inProcessStrip") == 30;
        });
    }
    // The whole journal of a run of n steps without failures.
    Texts runJournal(int nofSteps, const Texts& firstMove) {
        // With 2 steps and no first move this gives 16 entries: 3 for the start, 5 for step 1, the
        // plate move and the step report, 5 for step 2, and the end report.
        Texts out{"OD.inReadCutOffQualityCheck", "Dispense.inFlushNeedles(0)", "Plate.goHome"};
        out.insert(out.end(), firstMove.begin(), firstMove.end());
        for (int step = 1; step <= nofSteps; ++step) {
            const Texts calls = stepCalls();
            out.insert(out.end(), calls.begin(), calls.end());
            // The last step is followed neither by a plate move nor by icStepFinished; the run's
            // end report takes their place.
            if (step < nofSteps) {
                out.push_back("Plate.inShakeAndStep(" + std::to_string(step) + ")");
                out.push_back("Session.icStepFinished");
            }
        }
        out.push_back("Session.icAnalyseFinished");
        return out;
    }
    std::string channel1() const { return log.root().read(kChannel1File); }
    std::string runNoFile() const { return log.root().read(kRunNoFile); }

    // Members are destroyed in reverse order, so the contract recorder and the log outlive the
    // bench and the process declared below them.
    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    // The tests do not call this object by name. Constructing it registers the configuration
    // handler, as the start-up does with its own.
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    std::unique_ptr<rctest::Bench> bench = std::make_unique<rctest::Bench>();
    std::unique_ptr<AnalyteImpl> analyte;
};

// ------------------------------------------------------------ set-up

TEST_F(AnalyteTest, InitReadsTheAnalyseIniAndInitialisesTheFiveStationsInOrder) {
    EXPECT_EQ(analyte->getRootState(), State::Idle);
    EXPECT_EQ(analyte->getMaxTempWait(), 880000);
    // 120000 differs from the built-in 880000 and from the 600000 written by SetUp, so finding it
    // afterwards shows that init read the file as it is now.
    writeIni("120000");
    std::unique_ptr<ERHError> error(analyte->init(&bench->session, &settings));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(analyte->getMaxTempWait(), 120000);
    EXPECT_EQ(analyte->getItsAnalyteCbif(), &bench->session);
    // The journal compares the order as well as the set of stations, so a change in the order of
    // initialisation shows here.
    EXPECT_EQ(bench->journal.texts(), (Texts{"Dispense.inInitialise", "Wash1.inInitialise",
                                             "Wash2.inInitialise", "Drier.inInitialise", "OD.inInitialise"}));
    EXPECT_EQ(log.entries(), (Texts{"DevInfo: Using config file 'Analyse.ini'",
                                    "DevInfo: Using run no file 'NAND Store/MCU/RunNr/Runnr.txt'"}));
    EXPECT_TRUE(checks.texts().empty());
}

// Each row lets init fail one stage later than the row before. The expected list ends with the
// failing station, which proves that it was asked and that those behind it were not. The missing
// key fails first, with an empty list.
TEST_F(AnalyteTest, AFailingInitStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        bool dropKey;
        rctest::StationBase* failing;
        int code;
        Texts initialised;
    };
    const Case cases[] = {
        {"key missing", true, nullptr, AnalyteImpl::kErrorInit, {}},
        {"dispense", false, &bench->dispense, 5000, {"Dispense.inInitialise"}},
        {"wash 1", false, &bench->wash1, 7000, {"Dispense.inInitialise", "Wash1.inInitialise"}},
        {"wash 2",
         false,
         &bench->wash2,
         7001,
         {"Dispense.inInitialise", "Wash1.inInitialise", "Wash2.inInitialise"}},
        {"drier",
         false,
         &bench->drier,
         8001,
         {"Dispense.inInitialise", "Wash1.inInitialise", "Wash2.inInitialise", "Drier.inInitialise"}},
        {"OD reader",
         false,
         &bench->od,
         10001,
         {"Dispense.inInitialise", "Wash1.inInitialise", "Wash2.inInitialise", "Drier.inInitialise",
          "OD.inInitialise"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench->journal.clear();
        writeIni(c.dropKey ? nullptr : "600000");
        if (c.failing != nullptr) {
            c.failing->setInitError(c.code);
        }
        std::unique_ptr<ERHError> error(analyte->init(&bench->session, &settings));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getErrorCode(), c.code);
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        EXPECT_EQ(bench->journal.texts(), c.initialised);
        // The error is taken back because the bench is shared by all rows; left in place, it would
        // stop the next row at the earlier station.
        if (c.failing != nullptr) {
            c.failing->setInitError(0);
        }
    }
    // The entry comes from the first row, and later rows may have logged after it, so the whole
    // list is searched.
    const Texts errors = log.errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed init Analyse class (m_maxTempWait)"),
              errors.end());
}

// ------------------------------------------------------------ step loop

TEST_F(AnalyteTest, ARunStartsAllStationsPerStepAndMovesThePlateAfterEachButTheLast) {
    struct Case {
        int nofSteps;
        int first;
        Texts firstMove;
    };
    // The move to the dispense station is (first + 14) % 30 plate steps: 15 gives 29, 17 gives 1
    // and 3 gives 17. For 16 the result is 0, and then no move is requested at all.
    const Case cases[] = {
        {1, kDispensePos, {}},                               // already at the station
        {3, kDispensePos - 1, {"Plate.moveStripSteps(29)"}}, // one before it
        {4, kDispensePos + 1, {"Plate.moveStripSteps(1)"}},  // one after it
        {2, 3, {"Plate.moveStripSteps(17)"}},
    };
    initialise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nofSteps);
        // The run's first strip on its plate item (first is the item + 1).
        bench->plate.deleteAllStrips();
        bench->plate.placeStrip(c.first - 1);
        // The rows share one bench and one process, so the journal is emptied to keep the entries
        // and the end report of the previous row out of this comparison.
        bench->journal.clear();
        start(c.nofSteps, c.first);
        waitForEnd();
        Texts expected = runJournal(c.nofSteps, c.firstMove);
        // Brought to the dispense station, it stands at the OD reader next.
        auto measured = std::find(expected.begin(), expected.end(), "OD.inStartMeasurement(-)");
        // The second search begins behind the entry of step 1 and so changes the one of step 2,
        // where strip 0 is expected. A run of one step has no second measurement, and the search
        // would return the end, which must not be written to.
        if (c.nofSteps > 1) {
            *std::find(std::next(measured), expected.end(), "OD.inStartMeasurement(-)") =
                "OD.inStartMeasurement(0)";
        }
        EXPECT_EQ(bench->journal.texts(), expected);
        EXPECT_EQ(analyte->getRootState(), State::Idle);
        // The step counter keeps the number of the last step after the run has ended; it is not
        // set back to 0 on the way to Idle.
        EXPECT_EQ(analyte->getStep(), c.nofSteps);
    }
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(AnalyteTest, TheStationsMayReportInAnyOrder) {
    initialise();
    // Step 2: every station but the drier waits; they come back drier, OD,
    // wash 2, dispense, wash 1.
    for (rctest::StationBase* s : std::initializer_list<rctest::StationBase*>{
             &bench->dispense, &bench->wash1, &bench->wash2, &bench->od, &bench->drier}) {
        // The second request of all five stations, the drier's included, is held, so the order of
        // the reports is set by the releases below alone.
        s->script(2, {Kind::Hold});
    }
    start(3);
    // The OD reader is the last station a step asks, so its second entry tells that all five
    // requests of step 2 are out.
    ASSERT_TRUE(bench->journal.waitForCount("OD.inStartMeasurement", 2));
    for (rctest::StationBase* s : std::initializer_list<rctest::StationBase*>{
             &bench->drier, &bench->od, &bench->wash2, &bench->dispense}) {
        s->release();
        // Draining the responder and waiting for the process make the next check meaningful: a
        // plate move that is missing now is really not due, rather than just late.
        ASSERT_TRUE(bench->responder.drain());
        ASSERT_TRUE(sctest::waitForIdle({analyte.get()}));
        EXPECT_EQ(bench->journal.count("Plate.inShakeAndStep(2)"), 0u);
        EXPECT_EQ(analyte->getSubState(), State::StationsWorking);
    }
    // One region is kept per station. The drier's already stands at done while wash 1 still works,
    // and that one region holds back the plate.
    EXPECT_EQ(analyte->getRegionState(AnalyteImpl::kWash1Region), State::Washing1);
    EXPECT_EQ(analyte->getRegionState(AnalyteImpl::kDrierRegion), State::DryingDone);
    bench->wash1.release();
    waitForEnd();
    EXPECT_EQ(bench->journal.texts(), runJournal(3, {}));
}

TEST_F(AnalyteTest, FromStep31OnEveryStepFillsItsTimeSlot) {
    initialise();
    const int slot = kSlot;
    start(33, kDispensePos, slot);
    waitForEnd();
    ASSERT_EQ(bench->journal.texts("Session.").back(), "Session.icAnalyseFinished");
    std::vector<uint64_t> starts;
    // The start of the dispense marks the start of a step, because it is the first request the
    // step makes.
    for (const auto& e : bench->journal.entries()) {
        if (e.text == "Dispense.inProcessStrip") {
            starts.push_back(e.atMs);
        }
    }
    ASSERT_EQ(starts.size(), 33u);
    for (size_t i = 1; i < starts.size(); ++i) {
        const int step = static_cast<int>(i); // the step that ran from starts[i-1] to starts[i]
        // The difference belongs to the step that ended: starts[31] - starts[30] is the length of
        // step 31. Steps 1 to 30 must stay below 600000 ms and steps 31 and 32 must reach it,
        // although the fakes answer long before.
        if (step >= 31) {
            EXPECT_GE(starts[i] - starts[i - 1], static_cast<uint64_t>(slot) * 1000) << step;
        } else {
            EXPECT_LT(starts[i] - starts[i - 1], static_cast<uint64_t>(slot) * 1000) << step;
        }
    }
    const Texts entries = log.entries();
    // Two entries are expected, for steps 31 and 32. Step 33 is the last one and ends the run
    // without such an entry.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) {
                                return e.rfind("DevInfo: One step has taken time= = ", 0) == 0;
                            }),
              2);
}

TEST_F(AnalyteTest, TheTimeSlotSurvivesAWrapOfTheTickCount) {
    initialise();
    // The 32-bit tick count wraps some 10 s into the run, before or in the timed steps.
    const uint64_t base = plat::nowMs();
    // The offset puts the clock 10000 ms before the largest 32-bit value. With a base of 5000 it
    // is 4294952295, so the shifted time starts at 4294957295 and passes 4294967295 ten seconds
    // later.
    plat::setClockOffsetForTest(static_cast<int64_t>(0xFFFFFFFFull - base - 10000));
    start(33);
    waitForEnd();
    plat::setClockOffsetForTest(0);
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseFinished"});
    EXPECT_EQ(bench->journal.count("Session.icStepFinished"), 32u);
    std::vector<uint64_t> starts;
    for (const auto& e : bench->journal.entries()) {
        if (e.text == "Dispense.inProcessStrip") {
            starts.push_back(e.atMs);
        }
    }
    // The journal's stamps are 64 bits wide and the offset stays the same during the run, so their
    // differences are true lengths even across the wrap. These are steps 31 and 32; an elapsed
    // time spoilt by the wrap would show as a step that is too short or as an abort.
    ASSERT_EQ(starts.size(), 33u);
    EXPECT_GE(starts[31] - starts[30], kSlot * 1000u);
    EXPECT_GE(starts[32] - starts[31], kSlot * 1000u);
}

TEST_F(AnalyteTest, AStepFrom31OnThatOverrunsItsSlotAbortsWith6000) {
    initialise();
    // Step 30 takes longer than the slot as well: it is not timed.
    bench->drier.script(30, {Kind::Reply, 0, 61000});
    // The slot is 60 s here, so a reply after 61000 ms comes 1000 ms too late. The same delay in
    // step 30 passes unnoticed, and the counts below confirm it: 31 steps started and 30 reported
    // as finished.
    bench->drier.script(31, {Kind::Reply, 0, 61000});
    start(40, kDispensePos, 60);
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseAborted(6000)"});
    EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), 31u);
    EXPECT_EQ(bench->journal.count("Session.icStepFinished"), 30u);
    const Texts errors = log.errors();
    ASSERT_FALSE(errors.empty());
    // Only the beginning of the entry is compared, since the elapsed time at its end differs from
    // run to run. The slot appears in milliseconds, 60 s as 60000.
    EXPECT_EQ(errors.back().rfind("One step has taken to long time. Slot time=60000 Elapsed time = ", 0), 0u);
    EXPECT_EQ(analyte->getRootState(), State::Idle);
    EXPECT_NE(channel1().find("Analyse aborted "), std::string::npos);
}

// ------------------------------------------------------------ temperature

TEST_F(AnalyteTest, Step31WaitsForTheTemperatureAndGoesOnWhenItComesBack) {
    initialise();
    // The temperature is out of range from the start on, yet the first 30 steps run; the helper
    // below returns once step 31 is held back.
    analyte->setTemperatureOk(0);
    start(31);
    ASSERT_TRUE(waitForTemperatureWait());
    // Polls every 15 s: still waiting after some of them.
    plat::sleepMs(45000);
    EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), 30u);
    EXPECT_EQ(analyte->getRootState(), State::Analysing);
    analyte->setTemperatureOk(1);
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseFinished"});
    EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), 31u);
}

TEST_F(AnalyteTest, TheTemperatureRuleAbortsWith21000) {
    struct Case {
        const char* name;
        const char* maxTempWait;
        int nofSteps;
        // Makes the temperature go out of range at the right moment.
        std::function<void(AnalyteTest&)> during;
        size_t steps; // steps started
    };
    // The rows differ in where the rule strikes. In the first the wait before step 31 runs out
    // after 30000 ms, so 30 steps have started. In the second step 31 has begun in range and the
    // temperature is lost while it runs, so step 32 is the one that does not start and the count
    // is 31.
    const Case cases[] = {
        {"never back before step 31", "30000", 40,
         [](AnalyteTest& t) {
             t.analyte->setTemperatureOk(0);
             t.start(40);
         },
         30},
        {"out of range when step 32 is due", "600000", 40,
         [](AnalyteTest& t) {
             // Holding wash 1 keeps step 31 open. The temperature can then change after the check
             // for step 31 has passed and before the one for step 32 is made.
             t.bench->wash1.script(31, {Kind::Hold});
             t.start(40);
             ASSERT_TRUE(t.bench->journal.waitForCount("Wash1.inWashStrip", 31));
             t.analyte->setTemperatureOk(0);
             t.bench->wash1.release();
         },
         31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBench();
        initialise(c.maxTempWait);
        analyte->setTemperatureOk(1);
        c.during(*this);
        waitForEnd();
        EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseAborted(21000)"});
        EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), c.steps);
        EXPECT_EQ(log.errors().back(), "Temperature out of range. Analyse has been aborted");
        EXPECT_EQ(analyte->getRootState(), State::Idle);
    }
}

TEST_F(AnalyteTest, ATemperatureOutOfRangeDuringTheFirst30StepsOnlyMattersAtStep31) {
    // The limit is short on purpose. The temperature is out of range from before the start until
    // step 10 and is back long before step 31, so a wait or an abort caused by the early steps
    // would keep the run from finishing with 31 strips.
    initialise("30000");
    bench->wash1.script(10, {Kind::Hold});
    analyte->setTemperatureOk(0);
    start(31);
    ASSERT_TRUE(bench->journal.waitForCount("Wash1.inWashStrip", 10));
    analyte->setTemperatureOk(1);
    bench->wash1.release();
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseFinished"});
    EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), 31u);
}

// ------------------------------------------------------------ stop

TEST_F(AnalyteTest, AStopEndsTheRunAfterTheStepUnderWay) {
    struct Case {
        const char* name;
        std::function<void(AnalyteTest&)> holdAndWait; // brings the run to the moment of the stop
        std::function<void(AnalyteTest&)> afterStop;
        size_t steps;
        size_t dispenseStops;
    };
    // The step count tells how far a stopped run still goes. A stop in step 2 ends with 2, and one
    // during the flush still lets step 1 run. One in the temperature wait lets step 31 run as
    // well. The number of dispense stops is 1 only where the dispense was at work when the stop
    // came.
    const Case cases[] = {
        {"while dispensing",
         [](AnalyteTest& t) {
             // The held strip needs no release: the stop request itself makes the dispense end its
             // work, so nothing is left to do after the stop.
             t.bench->dispense.script(2, {Kind::Hold});
             t.start(5);
             ASSERT_TRUE(t.waitUntil([&] { return t.bench->dispense.holding(); }));
         },
         [](AnalyteTest&) {}, 2, 1},
        {"dispense already done",
         [](AnalyteTest& t) {
             t.bench->wash1.script(2, {Kind::Hold});
             t.start(5);
             // Both conditions are needed. Wash 1 keeps the step open, while the dispense region
             // must already be done, for otherwise the stop would also go to the dispense and the
             // expected count of 0 would fail.
             ASSERT_TRUE(t.waitUntil([&] {
                 return t.bench->wash1.holding() &&
                        t.analyte->getRegionState(AnalyteImpl::kDispenseRegion) == State::DispenseDone;
             }));
         },
         [](AnalyteTest& t) { t.bench->wash1.release(); }, 2, 0},
        {"during the needle flush",
         [](AnalyteTest& t) {
             t.bench->dispense.scriptFlush(1, {Kind::Hold});
             t.start(5);
             ASSERT_TRUE(t.bench->journal.waitForCount("Dispense.inFlushNeedles", 1));
             // The journal entry shows that the flush was requested; waiting for the process as
             // well makes sure that it has settled before the stop arrives.
             ASSERT_TRUE(sctest::waitForIdle({t.analyte.get()}));
         },
         [](AnalyteTest& t) { t.bench->dispense.releaseFlush(); }, 1, 0},
        {"while waiting for the temperature",
         [](AnalyteTest& t) {
             t.analyte->setTemperatureOk(0);
             t.start(40);
             ASSERT_TRUE(t.waitForTemperatureWait());
         },
         [](AnalyteTest& t) {
             // 20 s is longer than one poll interval of 15 s. The process is still in the
             // temperature wait afterwards, so a stop does not cut this wait short; the run goes
             // on when the temperature is back.
             plat::sleepMs(20000);
             EXPECT_EQ(t.analyte->getSubState(), State::CheckingTemperature);
             t.analyte->setTemperatureOk(1);
         },
         31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBench();
        initialise();
        c.holdAndWait(*this);
        analyte->inStopAnalyse();
        c.afterStop(*this);
        waitForEnd();
        EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseFinished"});
        EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), c.steps);
        EXPECT_EQ(bench->journal.count("Dispense.inStop"), c.dispenseStops);
        // The step that ends a stopped run behaves like the last step of a full one: no plate move
        // follows it.
        EXPECT_EQ(bench->journal.count("Plate.inShakeAndStep(" + std::to_string(c.steps) + ")"), 0u);
        EXPECT_EQ(analyte->getRootState(), State::Idle);
    }
    EXPECT_TRUE(checks.texts().empty());
}

// The stop reaches the dispense during the strip's last operation: the
// station reports the strip finished and then the stop. The step goes on
// after the stop's report, and the done report ahead of it is no fault.
TEST_F(AnalyteTest, AStopDuringTheStripsLastOperationTakesItsDoneReportAheadOfTheStop) {
    initialise();
    bench->dispense.script(2, {Kind::Hold});
    bench->dispense.setFinishOnStop(true);
    start(5);
    ASSERT_TRUE(waitUntil([&] { return bench->dispense.holding(); }));
    analyte->inStopAnalyse();
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseFinished"});
    EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), 2u);
    EXPECT_EQ(bench->journal.count("Dispense.inStop"), 1u);
    EXPECT_EQ(analyte->getRootState(), State::Idle);
    // A done report that no state accepted would leave an unhandled event among the contract
    // texts, so the empty list is the real proof here.
    EXPECT_EQ(checks.texts(), Texts{});
}

// ------------------------------------------------------------ abort

TEST_F(AnalyteTest, AnErrorInAnyPhaseAbortsTheRun) {
    struct Case {
        const char* name;
        std::function<void(rctest::Bench&)> arrange;
        int first;
        Texts aborts;
        size_t steps;       // steps started
        const char* logged; // the error entry, or null
    };
    // The number of steps shows how far the run got before the error took effect. Errors of the
    // cut-off check and the needle flush leave it at 0. The rows with a failing plate move at the
    // start count one started step. Errors scripted for the second request give 2.
    const Case cases[] = {
        {"cut-off limits",
         [](rctest::Bench& b) { b.od.setQualityCheckError(10002); },
         kDispensePos,
         {"Session.icAnalyseAborted(10002)"},
         0,
         nullptr},
        {"needle flush",
         [](rctest::Bench& b) {
             b.dispense.scriptFlush(1, {Kind::Fail, 5000});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(5000)"},
         0,
         "Failed flushing the needles during the start of an Analyse"},
        {"plate home",
         [](rctest::Bench& b) { b.plate.failOp("goHome"); },
         kDispensePos,
         {"Session.icAnalyseAborted(11000)"},
         1,
         "Failed When rotating to home"},
        {"first strip to the dispense",
         [](rctest::Bench& b) {
             // Item 9 is position 10, so the run has to turn the plate (10 + 14) % 30 = 24 steps
             // before step 1, and this is the move that fails.
             b.plate.placeStrip(9);
             b.plate.failOp("moveStripSteps");
         },
         10,
         {"Session.icAnalyseAborted(11000)"},
         1,
         "Failed when moving first step to dispensstation"},
        {"dispense",
         [](rctest::Bench& b) {
             b.dispense.script(2, {Kind::Fail, 5001});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(5001)"},
         2,
         nullptr},
        {"wash 1",
         [](rctest::Bench& b) {
             b.wash1.script(2, {Kind::Fail, 7000});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(7000)"},
         2,
         nullptr},
        {"wash 2",
         [](rctest::Bench& b) {
             b.wash2.script(2, {Kind::Fail, 7001});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(7001)"},
         2,
         nullptr},
        {"drier",
         [](rctest::Bench& b) {
             b.drier.script(2, {Kind::Fail, 8000});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(8000)"},
         2,
         nullptr},
        {"OD reader",
         [](rctest::Bench& b) {
             b.od.script(2, {Kind::Fail, 10000});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(10000)"},
         2,
         nullptr},
        {"shake and step",
         [](rctest::Bench& b) {
             // The second plate move follows step 2. Both steps have therefore started, but only
             // the first was reported as finished.
             b.plate.script(2, {Kind::Fail, 11001});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(11001)"},
         2,
         nullptr},
        {"two stations in one step",
         [](rctest::Bench& b) {
             // Both stations fail in the same step and both failures are reported, wash 1 first.
             // This is why the wait below takes the number of expected aborts.
             b.wash1.script(2, {Kind::Fail, 7000});
             b.drier.script(2, {Kind::Fail, 8000});
         },
         kDispensePos,
         {"Session.icAnalyseAborted(7000)", "Session.icAnalyseAborted(8000)"},
         2,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each row also starts the request counts of the scripts again; on a
        // shared one the second request would belong to an earlier row.
        freshBench();
        initialise();
        c.arrange(*bench);
        start(5, c.first);
        waitForEnd(c.aborts.size());
        EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), c.aborts);
        EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), c.steps);
        // The step in which the run aborts is not reported as finished. The case 0 is kept apart
        // because the count is unsigned and 0 - 1 would wrap to a huge number.
        EXPECT_EQ(bench->journal.count("Session.icStepFinished"), c.steps > 0 ? c.steps - 1 : 0);
        EXPECT_EQ(analyte->getRootState(), State::Idle);
        if (c.logged != nullptr) {
            const Texts errors = log.errors();
            EXPECT_NE(std::find(errors.begin(), errors.end(), c.logged), errors.end());
        }
    }
}

// ------------------------------------------------------------ run end

TEST_F(AnalyteTest, TheRunEndMarksTheFinishedValidStripsAndCountsTheRunNumber) {
    initialise();
    analyte->setOperator(OMString("Anna"));
    // Four strips cover the rule: two are finished and valid, at both ends of the plate, one is
    // valid but unfinished and one is finished but failed. Only the first kind may get the run's
    // data.
    Strip& done1 = bench->plate.placeStrip(0, StripState::Finished);
    Strip& unfinished = bench->plate.placeStrip(1, StripState::SecondOd);
    Strip& failed = bench->plate.placeStrip(2, StripState::Finished, StripStatus::AnalysisFailed);
    Strip& done2 = bench->plate.placeStrip(29, StripState::Finished);
    start(1, 1);
    waitForEnd();
    // No number file exists yet, so counting begins at 1 and the file is created with the default
    // label.
    EXPECT_EQ(runNoFile(), "RunNr= 1");
    EXPECT_EQ(analyte->getRunNr(), 1);
    for (Strip* strip : {&done1, &done2}) {
        EXPECT_STREQ(strip->getRunNr().getBuffer(), "1");
        EXPECT_STREQ(strip->getOperator().getBuffer(), "Anna");
        EXPECT_TRUE(isDateText(strip->getDate().getBuffer())) << strip->getDate().getBuffer();
    }
    // A newly made strip supplies the unset values, so the check does not depend on what these
    // values look like.
    const Strip untouched;
    for (Strip* strip : {&unfinished, &failed}) {
        EXPECT_EQ(strip->getRunNr(), untouched.getRunNr());
        EXPECT_EQ(strip->getOperator(), untouched.getOperator());
        EXPECT_EQ(strip->getDate(), untouched.getDate());
    }
    const std::string ch1 = channel1();
    const size_t first = ch1.find("To\tHigh level in waste bottle");
    EXPECT_NE(first, std::string::npos);
    // The second search starts behind the first hit, so the heading may be written once per run
    // end and not once per strip.
    EXPECT_EQ(ch1.find("To\tHigh level in waste bottle", first + 1), std::string::npos);

    // The next run reads 1 and writes 2; a label of its own is kept.
    start(1, 1);
    // The journal is not cleared between these runs, so the number of end reports to wait for goes
    // up from 1 to 2 and 3.
    waitForEnd(2);
    EXPECT_EQ(runNoFile(), "RunNr= 2");
    // The strip is still on the plate as finished, so the next run end marks it again and its
    // number changes from 1 to 2.
    EXPECT_STREQ(done1.getRunNr().getBuffer(), "2");
    log.root().write(kRunNoFile, "Run= 41");
    start(1, 1);
    waitForEnd(3);
    EXPECT_EQ(runNoFile(), "Run= 42");
    EXPECT_EQ(analyte->getRunNr(), 42);
}

TEST_F(AnalyteTest, TheRunNumberIsUsedUpWhenTheStartFailsAndTheRunRefusedWhenTheFileCannotBeWritten) {
    initialise();
    // The cut-off check is the first request of a run. The file holds 1 although this check
    // failed, so the number is stored before any station is asked.
    bench->od.setQualityCheckError(10002);
    start(1);
    waitForEnd();
    EXPECT_EQ(runNoFile(), "RunNr= 1");
    bench->od.setQualityCheckError(0);
    // No folder for the file: the run would repeat number 1; it is refused
    // before anything moves, and the folder is named in the log.
    settings.setRunNoFileName("Nand Store/MCU/Missing/Runnr.txt");
    // A second init makes the process take the new file name. It also clears the journal, so the
    // refusal below is the single entry and counts as report 1.
    initialise();
    start(1);
    waitForEnd();
    EXPECT_EQ(bench->journal.texts(), Texts{"Session.icAnalyseAborted(22001)"});
    // The process keeps the last number that was really stored; the refused run has none of its
    // own.
    EXPECT_EQ(analyte->getRunNr(), 1);
    EXPECT_EQ(analyte->getRootState(), State::Idle);
    const Texts errors = log.errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Failed to store the run number in 'Nand Store/MCU/Missing/Runnr.txt'"),
              errors.end())
        << ::testing::PrintToString(errors);
}

// A disk that takes no more bytes while the new number is written: the stored
// number stays, so the next run does not start again at 1.
TEST_F(AnalyteTest, ARunNumberThatCannotBeWrittenLeavesTheStoredOne) {
    initialise();
    log.root().write(kRunNoFile, "RunNr= 41");
    auto startWithAFullDisk = [&] {
        // Writing past the file size limit normally ends a process with this signal. When the
        // signal is ignored, the write fails with an error instead, and the process can react to
        // it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{0, 0};
        // A limit of 0 lets no file grow by a single byte, which acts like a full disk. It holds
        // for the child process alone, so the test itself can still write afterwards.
        setrlimit(RLIMIT_FSIZE, &limit);
        analyte->setRunParameters(kSlot, 1, kDispensePos);
        analyte->inStartAnalyse();
        // The number is read directly after the call, without waiting for queued events, so it has
        // to be settled inside inStartAnalyse. It is -1 when storing failed. _Exit leaves the
        // child without running destructors, and the exit code carries the result to the parent.
        std::_Exit(analyte->getRunNr() == -1 ? 0 : 1);
    };
    EXPECT_EXIT(startWithAFullDisk(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(runNoFile(), "RunNr= 41");
    std::set<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(log.root().path() / "NAND Store/MCU/RunNr")) {
        names.insert(entry.path().filename().string());
    }
    // Exactly the two known files may be in the folder, so a helper file left behind by the failed
    // write would be noticed.
    EXPECT_EQ(names, (std::set<std::string>{"Runnr.txt", "readme.txt"}));
    // With room again the count goes on from the stored number.
    start(1);
    waitForEnd();
    EXPECT_EQ(runNoFile(), "RunNr= 42");
    EXPECT_EQ(analyte->getRunNr(), 42);
}

TEST(AnalyteDateText, TwoDigitsForEverythingButTheYear) {
    EXPECT_STREQ(AnalyteImpl::prDateText(2026, 3, 7, 9, 5).getBuffer(), "2026-03-07 09:05");
    EXPECT_STREQ(AnalyteImpl::prDateText(1999, 12, 31, 23, 59).getBuffer(), "1999-12-31 23:59");
    EXPECT_STREQ(AnalyteImpl::prTwoDigits(0).getBuffer(), "00");
}

// ------------------------------------------------------------ reports no station makes

TEST_F(AnalyteTest, ReportsNoStationMakesFailAContractAndChangeNothing) {
    initialise();
    // These reports fail their check inside the call, in the caller's thread, so the texts can be
    // compared at once. The two reports further down go through the event queue and need quiesce()
    // first.
    const std::vector<std::function<void()>> calls = {
        [&] { static_cast<WashCbif*>(analyte.get())->flushDone(); },
        [&] { analyte->washError2(new ERHError(7000, 1, 0)); },
        [&] { analyte->needleWashDone(); },
        [&] { analyte->rinseAtDryPosDone(); },
        [&] { analyte->rinseDone(); },
        [&] { analyte->icRotateOneDone(); },
        [&] { analyte->icScanStripsDone(); },
        [&] { analyte->icScanStripsWarning(new ERHError(11005, 1, 0)); },
        [&] { analyte->icRotateToHomeDone(); },
    };
    for (const auto& call : calls) {
        checks.clear();
        call();
        EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
    }
    // Queued, but taken by no state.
    checks.clear();
    analyte->icOpticalAnalyteStopped();
    analyte->icMoveOneStripStepDone();
    quiesce();
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: Unhandeled event, Id = 4009, Active State = 1\n",
                                     "Check expr: Unhandeled event, Id = 4011, Active State = 1\n"}));
    EXPECT_EQ(analyte->getRootState(), State::Idle);
    EXPECT_TRUE(bench->journal.texts().empty());
}

} // namespace

namespace {

// ------------------------------------------------------------ service runs

struct ServiceCase {
    const char* name;
    // Sets the fields in which the row differs; the wells, the volume and the conjugate are the
    // same for all rows and are filled in by the test.
    std::function<void(SswRunCmd&)> order;
    Texts journal; // after the run's set-up calls
    int finalState;
};

TEST_F(AnalyteTest, ALiquidServiceRunTakesOnlyTheStepsItAsksFor) {
    // The strip first turns (position + 14) % 30 steps to the dispense: 5 gives 19, 20 gives 4,
    // and 16 gives 0 and no move. The moves 4, 17, 3 and 3 follow even when nothing is asked for.
    // With the barcode the 17 becomes 16, so reading it accounts for one step and 4 + 1 + 16 is
    // again 21.
    const ServiceCase cases[] = {
        {"dispense only",
         [](SswRunCmd& c) {
             c.setPosition(5);
             c.setDispense(1);
         },
         {"Plate.goHome", "Plate.deleteAllStrips", "Plate.placeCalibrationStrips(5,0)",
          "Plate.moveStripSteps(19)", "Dispense.inProcessStrip", "Plate.moveStripSteps(4)",
          "Plate.moveStripSteps(17)", "Plate.moveStripSteps(3)", "Plate.moveStripSteps(3)", "Plate.goHome",
          "Session.icServiceRunFinished"},
         StripState::DrierFirst},
        {"every step",
         [](SswRunCmd& c) {
             c.setPosition(20);
             c.setDispense(1);
             c.setReadBarcode(1);
             c.setWash1(1);
             c.setWash2(1);
             c.setDry(1);
         },
         {"Plate.goHome", "Plate.deleteAllStrips", "Plate.placeCalibrationStrips(20,0)",
          "Plate.moveStripSteps(4)", "Dispense.inProcessStrip", "Plate.moveStripSteps(4)",
          "Plate.readBarcode", "Plate.moveStripSteps(16)", "Wash1.inWashStrip", "Plate.moveStripSteps(3)",
          "Wash2.inWashStrip", "Plate.moveStripSteps(3)", "Drier.inDryStrip", "Plate.goHome",
          "Session.icServiceRunFinished"},
         StripState::DrierFirst},
        {"nothing asked",
         [](SswRunCmd& c) { c.setPosition(kDispensePos); },
         {"Plate.goHome", "Plate.deleteAllStrips", "Plate.placeCalibrationStrips(16,0)",
          "Plate.moveStripSteps(4)", "Plate.moveStripSteps(17)", "Plate.moveStripSteps(3)",
          "Plate.moveStripSteps(3)", "Plate.goHome", "Session.icServiceRunFinished"},
         StripState::DrierFirst},
    };
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshBench();
        initialise();
        SswRunCmd cmd;
        c.order(cmd);
        cmd.setFromWell(2);
        cmd.setToWell(3);
        cmd.setVolume(16);
        cmd.setConjugate(1);
        analyte->inStartServiceRun(&cmd);
        // A service run ends with icServiceRunFinished or, on an error, with icAnalyseAborted; the
        // shorter prefix takes either, so a failing run does not leave the test waiting.
        ASSERT_TRUE(bench->journal.waitForCount("Session.", 1));
        quiesce();
        Texts expected{"Dispense.inSetDispProcessDesc"};
        expected.insert(expected.end(), c.journal.begin(), c.journal.end());
        EXPECT_EQ(bench->journal.texts(), expected);
        Strip* strip = bench->plate.getStrip(cmd.getPosition() - 1);
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->getState(), c.finalState);
        if (cmd.getReadBarcode() != 0) {
            EXPECT_STREQ(strip->getBarcode().getBuffer(), "0123456789ABCDEF");
        }
        // The description is the one handed over before the first plate move. It carries the
        // wells, volume and conjugate of the command in all rows, even where no dispensing was
        // ordered.
        DispProcessDesc* desc = bench->dispense.lastDescription();
        ASSERT_NE(desc, nullptr);
        DispOperationDesc* op = desc->getItsDispOperationDesc1(0);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->getFromWell(), 2);
        EXPECT_EQ(op->getToWell(), 3);
        EXPECT_EQ(op->getVolume(), 16);
        EXPECT_EQ(op->getConjugateNeedle(), 1);
        EXPECT_EQ(analyte->getRootState(), State::Idle);
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }
}

TEST_F(AnalyteTest, AnOdServiceRunMeasuresTheReferenceAndThenTheServiceStrip) {
    struct Case {
        int position;
        Texts moves; // between the placing and the end
    };
    // The reference is measured after 20 plate steps in total: 20, 19 + 1 or 4 + 16. The service
    // strip follows at position + 15 steps: 21 for 6, 20 for 5 and 35 for 20. For position 5 both
    // totals are 20, so no move stands between the two measurements.
    const Case cases[] = {
        {6,
         {"Plate.moveStripSteps(20)", "OD.inStartMeasurement(10)", "Plate.moveStripSteps(1)",
          "OD.inStartMeasurement(11)"}},
        {5,
         {"Plate.moveStripSteps(19)", "Plate.moveStripSteps(1)", "OD.inStartMeasurement(10)",
          "OD.inStartMeasurement(11)"}},
        {20,
         {"Plate.moveStripSteps(4)", "Plate.moveStripSteps(16)", "OD.inStartMeasurement(10)",
          "Plate.moveStripSteps(15)", "OD.inStartMeasurement(11)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        freshBench();
        initialise();
        SswRunCmd cmd;
        cmd.setPosition(static_cast<uint8_t>(c.position));
        cmd.setMeasureOd(1);
        analyte->inStartServiceRun(&cmd);
        ASSERT_TRUE(bench->journal.waitForCount("Session.", 1));
        quiesce();
        Texts expected{"Dispense.inSetDispProcessDesc", "Plate.goHome", "Plate.deleteAllStrips",
                       "Plate.placeCalibrationStrips(" + std::to_string(c.position) + ",1)"};
        expected.insert(expected.end(), c.moves.begin(), c.moves.end());
        expected.push_back("Plate.goHome");
        expected.push_back("Session.icServiceRunFinished");
        EXPECT_EQ(bench->journal.texts(), expected);
        // The service strip got the reference values of the first measurement.
        Strip* strip = bench->plate.getStrip(c.position - 1);
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->getState(), StripState::SecondOd);
        EXPECT_EQ(strip->getStatus(), StripStatus::Valid);
        EXPECT_EQ(strip->getLed1(), 101);
        EXPECT_EQ(strip->getLed2(), 102);
        EXPECT_EQ(strip->getRef1(), 103);
        EXPECT_EQ(strip->getRef2(), 104);
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }
}

TEST_F(AnalyteTest, AServiceRunErrorAbortsAndSendsThePlateHome) {
    struct Case {
        const char* name;
        int position;
        std::function<void(rctest::Bench&)> arrange;
        Texts journal;
    };
    // An abort report is followed by one more goHome in each row. The position 0 is refused after
    // the first goHome and before the strips are deleted, so a wrong command leaves the strips on
    // the plate.
    const Case cases[] = {
        {"position outside the plate",
         0,
         [](rctest::Bench&) {},
         {"Plate.goHome", "Session.icAnalyseAborted(3003)", "Plate.goHome"}},
        {"plate move",
         5,
         [](rctest::Bench& b) { b.plate.failOp("moveStripSteps"); },
         {"Plate.goHome", "Plate.deleteAllStrips", "Plate.placeCalibrationStrips(5,0)",
          "Plate.moveStripSteps(19)", "Session.icAnalyseAborted(11000)", "Plate.goHome"}},
        {"drier",
         kDispensePos,
         [](rctest::Bench& b) {
             b.drier.script(1, {Kind::Fail, 8000});
         },
         {"Plate.goHome", "Plate.deleteAllStrips", "Plate.placeCalibrationStrips(16,0)",
          "Plate.moveStripSteps(4)", "Plate.moveStripSteps(17)", "Plate.moveStripSteps(3)",
          "Plate.moveStripSteps(3)", "Drier.inDryStrip", "Session.icAnalyseAborted(8000)", "Plate.goHome"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBench();
        initialise();
        c.arrange(*bench);
        SswRunCmd cmd;
        cmd.setPosition(static_cast<uint8_t>(c.position));
        cmd.setDry(1);
        analyte->inStartServiceRun(&cmd);
        ASSERT_TRUE(bench->journal.waitForCount("Session.", 1));
        // The last goHome comes after the report to the session, so the journal is complete only
        // once everything has settled.
        quiesce();
        Texts expected{"Dispense.inSetDispProcessDesc"};
        expected.insert(expected.end(), c.journal.begin(), c.journal.end());
        EXPECT_EQ(bench->journal.texts(), expected);
        EXPECT_EQ(analyte->getRootState(), State::Idle);
    }
}

TEST_F(AnalyteTest, AServiceRunCannotBeStopped) {
    initialise();
    bench->dispense.script(1, {Kind::Hold});
    SswRunCmd cmd;
    cmd.setPosition(kDispensePos);
    cmd.setDispense(1);
    analyte->inStartServiceRun(&cmd);
    ASSERT_TRUE(waitUntil([&] { return bench->dispense.holding(); }));
    analyte->inStopAnalyse();
    quiesce();
    // The stop is taken by no state of a service run. It leaves a contract text and changes
    // nothing, and the run stays in its dispensing state until the held reply comes.
    EXPECT_EQ(checks.texts(), Texts{"Check expr: Unhandeled event, Id = 4003, Active State = 4\n"});
    EXPECT_EQ(analyte->getSubState(), State::ServiceDispensing);
    bench->dispense.release();
    ASSERT_TRUE(bench->journal.waitForCount("Session.", 1));
    quiesce();
    EXPECT_EQ(bench->journal.texts("Session."), Texts{"Session.icServiceRunFinished"});
    EXPECT_EQ(bench->journal.count("Dispense.inStop"), 0u);
}

TEST_F(AnalyteTest, AServiceRunKeepsTheCommandItWasGivenAfterTheCallerDropsIt) {
    initialise();
    bench->dispense.script(1, {Kind::Hold});
    auto cmd = std::make_unique<SswRunCmd>();
    cmd->setPosition(kDispensePos);
    cmd->setDispense(1);
    analyte->inStartServiceRun(cmd.get());
    ASSERT_TRUE(waitUntil([&] { return bench->dispense.holding(); }));
    // The command handler's record goes while the run is on (a disconnection).
    cmd->setDry(1);
    cmd->setWash1(1);
    cmd.reset();
    bench->dispense.release();
    ASSERT_TRUE(bench->journal.waitForCount("Session.", 1));
    quiesce();
    EXPECT_EQ(bench->journal.texts("Session."), Texts{"Session.icServiceRunFinished"});
    // The changes were made to the caller's record after the start. Had the process kept a pointer
    // to it, the drier and wash 1 would have been asked.
    EXPECT_EQ(bench->journal.count("Drier.inDryStrip"), 0u);
    EXPECT_EQ(bench->journal.count("Wash1.inWashStrip"), 0u);
    EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
}

// A dispense still dispensing when a station fails is stopped, and the abort
// is reported only when every station of the step has ended its work (the
// session's needle wash uses the same needles).
TEST_F(AnalyteTest, AnAbortStopsTheDispenseAndWaitsForTheStations) {
    initialise();
    analyte->setAbortWaitMs(24 * 3600 * 1000); // only the drier's report ends the wait
    bench->dispense.script(2, {Kind::Hold});
    bench->drier.script(2, {Kind::Hold});
    bench->wash1.script(2, {Kind::Fail, 7000});
    start(5);
    // The failure of wash 1 sends the stop to the dispense, which ends the held strip. After that
    // the drier is the one station of the step still at work.
    ASSERT_TRUE(waitUntil([&] { return bench->journal.count("Dispense.inStop") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return analyte->getRootState() == State::Aborting; }));
    // Everything that can happen without the drier has happened after these two waits, so the
    // missing abort report is due to the drier and not to timing.
    ASSERT_TRUE(bench->responder.drain());
    ASSERT_TRUE(sctest::waitForIdle({analyte.get()}));
    EXPECT_EQ(bench->journal.count("Session.icAnalyse"), 0u) << "reported while the drier works";
    EXPECT_EQ(analyte->getRootState(), State::Aborting);
    bench->drier.release();
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseAborted(7000)"});
    EXPECT_EQ(bench->journal.count("Dispense.inProcessStrip"), 2u);
    // The single plate move is the one after step 1; step 2 failed, and its move must not happen
    // while the drier still works.
    EXPECT_EQ(bench->journal.count("Plate.inShakeAndStep"), 1u);
    EXPECT_EQ(analyte->getRootState(), State::Idle);
    EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
}

// A station that never answers does not keep the run from ending.
TEST_F(AnalyteTest, AnAbortWaitsForTheStationsOnlyForItsLimit) {
    initialise();
    // The reader is not released before the end report, so the run can end only through the wait
    // limit, which the log entry gives as 60000 ms. The abort still carries the code of wash 2 and
    // not one for the silent station.
    bench->od.script(2, {Kind::Hold});
    bench->wash2.script(2, {Kind::Fail, 7001});
    start(5);
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseAborted(7001)"});
    const Texts errors = log.errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "The stations have not ended their work 60000 ms after the abort"),
              errors.end())
        << ::testing::PrintToString(errors);
    bench->od.release(); // its late report is dropped
    quiesce();
    EXPECT_EQ(analyte->getRootState(), State::Idle);
}

// The strips that finished before a late abort keep their results: they get
// date, operator and run number as at a run's end; unfinished ones do not.
TEST_F(AnalyteTest, AnAbortMarksTheFinishedStripsLikeTheRunEnd) {
    initialise();
    analyte->setOperator(OMString("Anna"));
    Strip& finished = bench->plate.placeStrip(0, StripState::Finished);
    Strip& unfinished = bench->plate.placeStrip(1, StripState::SecondOd);
    // The states of the two strips are set by hand, so the failure in step 3 serves just to end
    // the run early; the marking must depend on the state of a strip and not on the way the run
    // ended.
    bench->od.script(3, {Kind::Fail, 10000});
    start(5);
    waitForEnd();
    EXPECT_EQ(bench->journal.texts("Session.icAnalyse"), Texts{"Session.icAnalyseAborted(10000)"});
    EXPECT_STREQ(finished.getRunNr().getBuffer(), "1");
    EXPECT_STREQ(finished.getOperator().getBuffer(), "Anna");
    EXPECT_TRUE(isDateText(finished.getDate().getBuffer())) << finished.getDate().getBuffer();
    const Strip untouched;
    EXPECT_EQ(unfinished.getRunNr(), untouched.getRunNr());
    EXPECT_EQ(unfinished.getDate(), untouched.getDate());
}

// Commands that come while a service run goes on are dropped without handing
// the dispense a description: the dispense takes one only when idle and keeps
// the pointer to the one it has.
TEST_F(AnalyteTest, RunCommandsDuringAServiceRunLeaveTheDispensesDescription) {
    initialise();
    bench->dispense.script(1, {Kind::Hold});
    SswRunCmd cmd;
    cmd.setPosition(kDispensePos);
    cmd.setDispense(1);
    cmd.setFromWell(2);
    cmd.setToWell(3);
    analyte->inStartServiceRun(&cmd);
    ASSERT_TRUE(waitUntil([&] { return bench->dispense.holding(); }));
    // The pointer is kept for comparison: the dispense must still hold this very object after the
    // other commands, with its first operation unchanged.
    DispProcessDesc* held = bench->dispense.lastDescription();
    ASSERT_NE(held, nullptr);
    for (int i = 0; i < 3; ++i) {
        SswRunCmd other;
        other.setPosition(kDispensePos);
        // Well 7 differs from the 2 of the running command, so a description that was overwritten
        // in place would show even though the pointer is the same.
        other.setFromWell(7);
        analyte->inStartServiceRun(&other);
    }
    quiesce();
    EXPECT_EQ(bench->journal.count("Dispense.inSetDispProcessDesc"), 1u);
    EXPECT_EQ(bench->dispense.lastDescription(), held);
    ASSERT_NE(held->getItsDispOperationDesc1(0), nullptr);
    EXPECT_EQ(held->getItsDispOperationDesc1(0)->getFromWell(), 2);
    bench->dispense.release();
    ASSERT_TRUE(bench->journal.waitForCount("Session.", 1));
    quiesce();
    EXPECT_EQ(bench->journal.texts("Session."), Texts{"Session.icServiceRunFinished"});
    checks.clear(); // the three dropped starts
}

TEST_F(AnalyteTest, AServiceRunNeedsItsCommand) {
    initialise();
    analyte->inStartServiceRun(nullptr);
    quiesce();
    // The check on the pointer fails before anything is handed to the dispense, so the journal
    // stays empty and the process waits for a proper command.
    EXPECT_EQ(checks.texts(), Texts{"Require: pCmd != NULL"});
    EXPECT_TRUE(bench->journal.texts().empty());
}

} // namespace
