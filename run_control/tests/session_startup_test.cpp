// The session's start-up (module initialisation, fans, self test, start-up
// flush), its ready state and the two-phase shut-down, against fakes.
#include "session_fixture.h"

#include "SessionEvents.h"

#include <functional>
#include <mutex>

namespace sessiontest {
namespace {

// Adds no SetUp() of its own, so each test begins in WaitingForInitialise and decides itself what
// is arranged before inInitialise() is sent.
class SessionStartUp : public SessionFixture {};

TEST_F(SessionStartUp, WaitsForItsInitialisation) {
    EXPECT_EQ(session->getState(), State::WaitingForInitialise);
    EXPECT_EQ(session->getItsSessionCbif(), &gui);
    EXPECT_EQ(session->getArchive(), archive);
    EXPECT_NE(session->getItsSelfTestImpl(), nullptr);
    ASSERT_TRUE(idle());
    // Compared after idle() so that a call made by some event of the start would be seen as well:
    // without inInitialise() no device is touched.
    EXPECT_EQ(calls(), Texts{});
}

TEST_F(SessionStartUp, InitialisesEveryModuleTestsFlushesAndGoesHome) {
    session->inInitialise(&settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(analyte.texts(), Texts{"init"});
    EXPECT_EQ(analyte.caller(), static_cast<AnalyteCbif*>(session.get()));
    // The order is part of the check. The regulation starts after every module has been
    // initialised, the fans follow, and the self test's calibration comes before the flush. The
    // analyse keeps a separate list, which is why its "init" is compared on its own above.
    EXPECT_EQ(calls(),
              (Texts{"RotationPlate.inInitialise()", "IntPrinter.inInitialise()", "ExtPrinter.inInitialise()",
                     "ExtReader.inInitialise()", "Lid.inInitialise()", "Temperature.inInitialise()",
                     "Archive.init()", "CleanSystem.inInitialise()", "Temperature.inStartRegulation()",
                     "AO_FAN_CLIMA_COOLING.setOutputLevel(300)", "AO_FAN_CABINET.setOutputLevel(400)",
                     "StepperMotorCtrl.calibrateAllMotors()", "CleanSystem.inFlushSystem()"}));
    EXPECT_TRUE(logged("DevInfo: Using config file 'FanSpeed.ini'"));
    // The session now waits for the clean system's answer. Until that comes the GUI has heard
    // nothing and the plate has not been moved home.
    EXPECT_EQ(session->getState(), State::StartUpFlush);
    EXPECT_EQ(gui.count(), 0u);

    dev.log().clear();
    session->icSystemFlushed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), Texts{"RotationPlate.goHome()"});
    EXPECT_EQ(gui.texts(), Texts{"icStartUpFinished"});
    EXPECT_EQ(session->getState(), State::Ready);
    EXPECT_EQ(session->getTopState(), State::Operational);
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(SessionStartUp, AFailingMoveHomeStillFinishesTheStartUp) {
    // Unlike the failures before the flush, this result does not hold up the start-up; the session
    // becomes ready as usual.
    plate.script("goHome", {LUM_ERROR});
    startUp();
    EXPECT_EQ(session->getState(), State::Ready);
}

TEST_F(SessionStartUp, OnlyTheLow16BitsOfAFanLevelCount) {
    // A level is cut to 16 bits before it is written: 65536 is 0x10000 and leaves 0, 65537 leaves
    // 1, while 65535 is the largest value that passes unchanged.
    const struct {
        const char* configured;
        const char* written;
    } cases[] = {{"65536", "0"}, {"65537", "1"}, {"65535", "65535"}, {"0", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        writeFans(c.configured, c.configured);
        dev.log().clear();
        // A new session is needed for each value, since inInitialise() is taken only in the first
        // state. It gets its own archive and must be given the GUI and started again, as nothing
        // passes over from the session it replaces.
        auto again = std::make_unique<SessionImpl>(&mainThread, std::make_unique<FakeArchive>(dev.log()));
        session.reset();
        session = std::move(again);
        session->setItsSessionCbif(&gui);
        session->startBehavior();
        session->inInitialise(&settings);
        ASSERT_TRUE(idle());
        // Compared as the complete list of this output, so the level must also have been written
        // exactly once.
        EXPECT_EQ(dev.log().texts("AO_FAN_CLIMA_COOLING"),
                  Texts{"AO_FAN_CLIMA_COOLING.setOutputLevel(" + std::string(c.written) + ")"});
        EXPECT_EQ(dev.log().texts("AO_FAN_CABINET"),
                  Texts{"AO_FAN_CABINET.setOutputLevel(" + std::string(c.written) + ")"});
    }
}

// Each failure of the initialisation, the fans or the self test is reported
// and leaves the session ready, without the flush and without the start-up's
// end.
TEST_F(SessionStartUp, AFailureOnTheWayIsReportedAndLeavesTheSessionReadyWithoutFlush) {
    // Each case prepares one failure through arrange. selfTestRuns is true just for the failure of
    // the self test itself, as the others stop the start-up before it. initialisedLater marks the
    // four cases in which a fan output is missing or refuses.
    const struct Case {
        const char* name;
        std::function<void(SessionStartUp&)> arrange;
        std::string report;
        const char* logText; // null: only the record's own entry
        bool selfTestRuns;
        bool initialisedLater; // the end of the initialisation arrives in Ready
    } cases[] = {
        {"analyse process", [](SessionStartUp& t) { t.analyte.setInitResult(new ERHError(4010, 1, 0)); },
         "icError(4010,1,0)", nullptr, false, false},
        {"rotation plate", [](SessionStartUp& t) { t.plate.script("inInitialise", {LUM_ERROR}); },
         "icError(11000,1,0)", nullptr, false, false},
        {"internal printer", [](SessionStartUp& t) { t.internalPrinter.script("inInitialise", {LUM_ERROR}); },
         "icError(15002,1,0)", " Failed to initialise Internal Printer", false, false},
        {"external printer", [](SessionStartUp& t) { t.externalPrinter.script("inInitialise", {LUM_ERROR}); },
         "icError(15001,1,0)", " Failed to initialise External Printer", false, false},
        {"barcode reader", [](SessionStartUp& t) { t.reader.script("inInitialise", {LUM_ERROR}); },
         "icError(14000,1,0)", " Failed to initialise External Barcode Reader", false, false},
        {"lid", [](SessionStartUp& t) { t.lid.script("inInitialise", {LUM_ERROR}); }, "icError(17002,1,0)",
         " Failed to initialise Lid", false, false},
        {"temperature", [](SessionStartUp& t) { t.temperature.script("inInitialise", {LUM_ERROR}); },
         "icError(13001,1,0)", " Failed to Temperature Monitoring", false, false},
        {"clean system", [](SessionStartUp& t) { t.clean.script("inInitialise", {LUM_ERROR}); },
         "icError(5002,1,0)", " Failed to Initialise CleanSystem", false, false},
        {"no FanCabinet", [](SessionStartUp& t) { t.writeFans("300", "-"); }, "icError(24000,1,0)",
         "Failed Fan Init", false, false},
        {"no FanClimaCooling", [](SessionStartUp& t) { t.writeFans("-", "400"); }, "icError(24000,1,0)",
         "Failed Fan Init", false, false},
        {"cooling fan missing", [](SessionStartUp& t) { t.dev.withhold(AO_FAN_CLIMA_COOLING); },
         "icError(5002,1,0)", "Failed to get Digitalotput (AO_FAN_CLIMA_COOLING)", false, true},
        {"cooling fan refuses",
         [](SessionStartUp& t) {
             t.dev.analogOutput(AO_FAN_CLIMA_COOLING).script("setOutputLevel", {LUM_ERROR});
         },
         "icError(5002,1,0)", "Failed to set Digitalotput (AO_FAN_CLIMA_COOLING)", false, true},
        {"cabinet fan missing", [](SessionStartUp& t) { t.dev.withhold(AO_FAN_CABINET); },
         "icError(5002,1,0)", "Failed to set Analogoutput (AO_FAN_CABINET)", false, true},
        {"cabinet fan refuses",
         [](SessionStartUp& t) { t.dev.analogOutput(AO_FAN_CABINET).script("setOutputLevel", {LUM_ERROR}); },
         "icError(5002,1,0)", "Failed to set AnalogOutput (AO_FAN_CABINET)", false, true},
        {"self test",
         [](SessionStartUp& t) { t.dev.stepperControl().script("calibrateAllMotors", {LUM_ERROR}); },
         "icError(4000,1,0)", "Failed to calibrate StepperMotors Motors Error=1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old session goes before anything is rearranged. Withheld outputs and the fan file
        // outlast a session, so both are set back before the next failure is prepared; otherwise a
        // case would also meet the failure of the one before.
        session.reset();
        dev.unwithholdAll();
        writeFans("300", "400");
        forget();
        // Must come before the new session is initialised, because the fakes answer during
        // inInitialise(). In writeFans() the first value is FanClimaCooling and the second
        // FanCabinet; "-" leaves the entry out.
        c.arrange(*this);
        session = std::make_unique<SessionImpl>(&mainThread, std::make_unique<FakeArchive>(dev.log()));
        session->setItsSessionCbif(&gui);
        session->startBehavior();
        session->inInitialise(&settings);
        ASSERT_TRUE(idle());

        // Exactly one report is allowed. This also shows that icStartUpFinished was not sent,
        // although the session is in Ready.
        EXPECT_EQ(gui.texts(), Texts{c.report});
        EXPECT_EQ(session->getState(), State::Ready);
        EXPECT_EQ(count("StepperMotorCtrl.calibrateAllMotors"), c.selfTestRuns ? 1u : 0u);
        EXPECT_EQ(count("CleanSystem.inFlushSystem"), 0u);
        if (c.logText != nullptr) {
            // Some of the texts begin with a blank of their own, so the entry looked for has two
            // after the colon, as in "Error:  Failed to initialise Lid". The blank in the table
            // must stay.
            EXPECT_TRUE(logged(std::string("Error: ") + c.logText)) << c.logText;
        }
        // When a fan output fails, the error has already brought the session to Ready before the
        // event for the end of the initialisation is handled. Ready does not take that event, and
        // this leaves the one "unhandled" entry.
        const Texts expectedChecks =
            c.initialisedLater ? Texts{unhandled(evSessionInitialised::classId, State::Ready)} : Texts{};
        EXPECT_EQ(checks.texts(), expectedChecks);
    }
}

// The GUI asks whether the start-up is over when a report arrives: it is
// over, as the report that ends it goes out, after the flush, after a failure
// of the initialisation or the self test and after a device failure of the
// flush; an empty bottle of the flush leaves it going.
TEST_F(SessionStartUp, TheStartUpIsOverBeforeTheReportThatEndsItGoesOut) {
    // Each report with what the getter said as it arrived.
    class Seeing : public FakeSessionCbif {
    public:
        // Keeps a reference to the session without owning it, so an object serves one session only
        // and a new one is made for each case.
        explicit Seeing(Session& session) : m_session(session) {}
        void icError(ERHError* error) override {
            note("icError");
            FakeSessionCbif::icError(error);
        }
        void icStartUpFinished() override {
            // Noted before the base class records the report, so that the getter is asked at the
            // moment of arrival.
            note("icStartUpFinished");
            FakeSessionCbif::icStartUpFinished();
        }
        Texts seen() const {
            // The list is copied under the lock, so a caller can compare it while no report is
            // being added.
            std::lock_guard<std::mutex> hold(m_lock);
            return m_seen;
        }

    private:
        void note(const std::string& report) {
            std::lock_guard<std::mutex> hold(m_lock);
            // Asks the session from inside its own callback. Reading the getter after idle() would
            // not do: by then the start-up is over in any case, and a report sent too early would
            // go unnoticed.
            m_seen.push_back(report + (m_session.hasStartUpEnded() ? " over" : " going"));
        }
        Session& m_session;
        mutable std::mutex m_lock;
        Texts m_seen;
    };
    // seen holds each report with the getter's answer at its arrival, over the answer after
    // everything has been handled. In the case of the empty bottle both still say that the
    // start-up is going on.
    const struct Case {
        const char* name;
        std::function<void(SessionStartUp&)> arrange;
        std::function<void(SessionImpl&)> duringFlush; // null: the start-up stops before it
        Texts seen;
        bool over;
    } cases[] = {
        {"flushed", [](SessionStartUp&) {}, [](SessionImpl& s) { s.icSystemFlushed(); },
         Texts{"icStartUpFinished over"}, true},
        {"initialisation fails", [](SessionStartUp& t) { t.lid.script("inInitialise", {LUM_ERROR}); }, nullptr,
         Texts{"icError over"}, true},
        {"self test fails",
         [](SessionStartUp& t) { t.dev.stepperControl().script("calibrateAllMotors", {LUM_ERROR}); }, nullptr,
         Texts{"icError over"}, true},
        {"device failure of the flush", [](SessionStartUp&) {},
         [](SessionImpl& s) { s.icCleanSystemError(new ERHError(5002, 1, 0)); }, Texts{"icError over"}, true},
        {"empty bottle of the flush", [](SessionStartUp&) {},
         [](SessionImpl& s) { s.icCleanSystemError(new ERHError(18002, 1, 2)); }, Texts{"icError going"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        forget();
        c.arrange(*this);
        session = std::make_unique<SessionImpl>(&mainThread, std::make_unique<FakeArchive>(dev.log()));
        Seeing seeing(*session);
        session->setItsSessionCbif(&seeing);
        session->startBehavior();
        EXPECT_FALSE(session->hasStartUpEnded());
        session->inInitialise(&settings);
        ASSERT_TRUE(idle());
        if (c.duringFlush) {
            ASSERT_EQ(session->getState(), State::StartUpFlush);
            // Checked once more in the flush, since an initialisation and a self test that
            // succeeded do not yet end the start-up.
            EXPECT_FALSE(session->hasStartUpEnded());
            c.duringFlush(*session);
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(seeing.seen(), c.seen);
        EXPECT_EQ(session->hasStartUpEnded(), c.over);
        // The session holds a pointer to seeing, which is destroyed at the end of this pass.
        // Destroying the session first keeps it from using an object that is gone.
        session.reset();
    }
}

TEST_F(SessionStartUp, WithoutFanCabinetNoFanIsWrittenAndTheFanFileIsNamedFirst) {
    writeFans("300", "-");
    session->inInitialise(&settings);
    ASSERT_TRUE(idle());
    // The entry for the cooling fan is valid here, yet neither output is written: both levels must
    // be known before the first is set.
    EXPECT_EQ(count("AO_FAN"), 0u);
    const Texts entries = log.entries();
    const auto named = std::find(entries.begin(), entries.end(), "DevInfo: Using config file 'FanSpeed.ini'");
    const auto failed = std::find(entries.begin(), entries.end(), "Error: Failed Fan Init");
    // Both entries must have been found before their positions are compared; with a missing one,
    // the end iterator would make the order below meaningless.
    ASSERT_NE(named, entries.end());
    ASSERT_NE(failed, entries.end());
    EXPECT_LT(named, failed);
    EXPECT_EQ(gui.texts(), Texts{"icError(24000,1,0)"});
}

TEST_F(SessionStartUp, ACoolingFanThatFailsLeavesTheCabinetFanAlone) {
    // The cooling fan is written first, and its failure ends the sequence before the cabinet fan's
    // turn.
    dev.analogOutput(AO_FAN_CLIMA_COOLING).script("setOutputLevel", {LUM_ERROR});
    session->inInitialise(&settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(dev.log().texts("AO_FAN_CABINET"), Texts{});
    EXPECT_EQ(session->getState(), State::Ready);
}

// An empty bottle is reported; the flush runs again on the GUI's request.
TEST_F(SessionStartUp, ALiquidLevelErrorOfTheFlushWaitsForANewFlush) {
    session->inInitialise(&settings);
    ASSERT_TRUE(idle());
    // Error 18002 keeps the session in StartUpFlush, where inFlushSystem() is accepted as a
    // repetition. A device error such as 5002 ends the start-up instead.
    session->icCleanSystemError(new ERHError(18002, 1, 2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(18002,1,2)"});
    EXPECT_EQ(session->getState(), State::StartUpFlush);

    gui.clear();
    session->inFlushSystem();
    ASSERT_TRUE(idle());
    // The device log is not emptied in this test, so the counts are totals: one flush from the
    // start-up and one from the request. The plate goes home once, after the flush that succeeded.
    EXPECT_EQ(count("CleanSystem.inFlushSystem"), 2u);
    EXPECT_EQ(count("RotationPlate.goHome"), 0u);
    session->icSystemFlushed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("RotationPlate.goHome"), 1u);
    EXPECT_EQ(gui.texts(), Texts{"icStartUpFinished"});
    EXPECT_EQ(session->getState(), State::Ready);
    EXPECT_EQ(checks.texts(), Texts{});
}

// A device failure of the flush is not a bottle the operator can fill: it is
// reported and the session is ready without the start-up's end.
TEST_F(SessionStartUp, ADeviceFailureOfTheFlushIsReportedAndEndsInReady) {
    session->inInitialise(&settings);
    ASSERT_TRUE(idle());
    session->icCleanSystemError(new ERHError(5002, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(5002,1,0)"});
    EXPECT_EQ(session->getState(), State::Ready);
    // The error was an expected event in StartUpFlush: no "unhandled" entry is left, and the GUI
    // gets the error without icStartUpFinished after it.
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(SessionStartUp, ASecondInitialiseIsDroppedOutsideTheFirstState) {
    startUp();
    // The event is dropped in Ready, so no module is initialised twice: the device calls stay
    // empty and the analyse's list keeps its single "init".
    session->inInitialise(&settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), Texts{});
    EXPECT_EQ(analyte.texts(), Texts{"init"});
    EXPECT_EQ(checks.texts(), Texts{unhandled(evSessionInitialise::classId, State::Ready)});
}

TEST_F(SessionStartUp, AnErrorInReadyIsReported) {
    startUp();
    // Ready reports an error although nothing is running, whereas ServiceIdle drops the same one.
    session->icTemperatureError(new ERHError(13002, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), Texts{"icError(13002,1,0)"});
    EXPECT_EQ(session->getState(), State::Ready);
}

TEST_F(SessionStartUp, TheTemperatureReportsSetTheAnalyseFlagAtOnce) {
    session->icTemperatureInRange();
    session->icTemperatureOutOfRange();
    session->icRegulationStopped();
    // Read before idle() on purpose: the flag must already be set when the temperature's call
    // returns. icRegulationStopped() adds no entry, so the flag keeps its last value, and this
    // works even before the initialisation.
    EXPECT_EQ(analyte.texts(), (Texts{"setTemperatureOk(1)", "setTemperatureOk(0)"}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(SessionStartUp, TheDirectGettersAskTheModules) {
    // setDefault() gives the answer for this method, its second value being the result the getter
    // returns. The numbers match one another: 152 steps of 30 make 4560.
    plate.setDefault("getNumberOfSteps", {LUM_OK, 152.0});
    plate.setDefault("getTimeslot", {LUM_OK, 30.0});
    plate.setDefault("inGetTotalProcessTime", {LUM_OK, 4560.0});
    EXPECT_EQ(session->getNofSteps(), 152);
    EXPECT_EQ(session->getTimeslot(), 30);
    EXPECT_EQ(session->getTotalProcessTime(), 4560);
    EXPECT_FALSE(session->isWashBuffer2Selected());
    // The value 2 stands for the second wash buffer. The call before had no scripted answer and
    // returned false, so the file is asked again each time.
    clean.script("readWashBufferFile", {{LUM_OK, 2.0}});
    EXPECT_TRUE(session->isWashBuffer2Selected());
    // placeStrip() counts positions from 1 and getPlateItem() from 0, so the strip placed at 5 is
    // found at 4. The loop below covers the indexes 0 to 29.
    Strip& strip = plate.placeStrip(5);
    EXPECT_EQ(session->getPlateItem(4), &strip);
    session->inPrepareRun(); // empties the plate before its event is handled
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(session->getPlateItem(i), nullptr);
    }
    session->setOperator("Anna");
    // There is no idle() before this either: the operator's name is passed on within the call.
    EXPECT_EQ(analyte.texts(), Texts{"setOperator(Anna)"});
}

TEST_F(SessionStartUp, AStripStepReportIsAFailedAssert) {
    // The session does not expect this report. The failed assertion is recorded as a check, and
    // the test goes on, so it can be compared like any other text.
    session->icMoveOneStripStepDone();
    ASSERT_TRUE(idle());
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
}

// Each test calls startUp() itself, as the way from there to the shut-down differs: straight from
// Ready, from a prepared run, or in service mode.
class SessionShutDown : public SessionFixture {};

TEST_F(SessionShutDown, RinsesTwiceAndMovesTheRadialArmOut) {
    startUp();
    session->inShutDown();
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), Texts{"CleanSystem.inRinseSystem()"});
    EXPECT_EQ(session->getState(), State::ShutDownFirstRinse);

    // A failed rinse does not end its phase. The session stays in ShutDownFirstRinse and takes
    // inRinseSystem() as another attempt, the second rinse in the count below.
    session->icCleanSystemError(new ERHError(18003, 1, 2)); // waste full
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::ShutDownFirstRinse);
    session->inRinseSystem();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("CleanSystem.inRinseSystem"), 2u);
    session->icSystemRinsed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icError(18003,1,2)", "icSystemRinsed"}));
    // Even the successful rinse leaves the phase unchanged. Only inContinueShutDown() leads on,
    // and it starts the third rinse by itself.
    EXPECT_EQ(session->getState(), State::ShutDownFirstRinse);

    gui.clear();
    session->inContinueShutDown();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("CleanSystem.inRinseSystem"), 3u);
    EXPECT_EQ(session->getState(), State::ShutDownSecondRinse);
    // Error and new attempt are sent one directly after the other; the order of the events ensures
    // that the second phase is over the error when the request arrives. This is the fourth rinse.
    session->icCleanSystemError(new ERHError(18002, 1, 2));
    session->inRinseSystem();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("CleanSystem.inRinseSystem"), 4u);
    // Neither the arm's movement nor the final log entry may come before the second phase has had
    // a successful rinse.
    EXPECT_EQ(count("Lid.moveRadialToDoorOpenPosition"), 0u);
    EXPECT_FALSE(logged("DevInfo: System shuts down", 1));

    lid.script("moveRadialToDoorOpenPosition", {LUM_ERROR}); // not examined
    session->icSystemRinsed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.texts(), (Texts{"icError(18002,1,2)", "icSystemRinsed"}));
    EXPECT_EQ(count("Lid.moveRadialToDoorOpenPosition"), 1u);
    EXPECT_TRUE(logged("DevInfo: System shuts down", 1));
    EXPECT_TRUE(logged("Info: System shuts down", 0));
    // The second phase needs no further request: its successful rinse moves the arm, writes both
    // log entries and ends in Down, even though the movement was scripted to fail.
    EXPECT_EQ(session->getState(), State::Down);
    EXPECT_EQ(checks.texts(), Texts{});

    // Down takes nothing.
    session->inRinseSystem();
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("CleanSystem.inRinseSystem"), 4u);
    EXPECT_EQ(checks.texts(), Texts{unhandled(evSessionRinseSystem::classId, State::Down)});
}

TEST_F(SessionShutDown, FromAPreparedRunLeavesThePlateItemsAlone) {
    startUp();
    session->inPrepareRun();
    ASSERT_TRUE(idle());
    ASSERT_EQ(session->getState(), State::RunReady);
    // Removes the calls of the run's preparation. The exact comparison below then shows that the
    // shut-down itself makes one call, the rinse, and none to the plate.
    dev.log().clear();
    session->inShutDown();
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), Texts{"CleanSystem.inRinseSystem()"});
    EXPECT_EQ(session->getState(), State::ShutDownFirstRinse);
}

TEST_F(SessionShutDown, IsDroppedInServiceMode) {
    startUp();
    session->inEnterService();
    // Sent without waiting for the service mode. The events are handled in order, so the shut-down
    // meets ServiceIdle, is dropped there and starts no rinse.
    session->inShutDown();
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::ServiceIdle);
    EXPECT_EQ(calls(), Texts{});
    EXPECT_EQ(checks.texts(), Texts{unhandled(evSessionShutDown::classId, State::ServiceIdle)});
}

} // namespace
} // namespace sessiontest
