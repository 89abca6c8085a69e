// The session's service mode: the operator's service actions, the connection
// to the service PC with its link objects and handler, the PC's requests and
// service analyses, and the disconnection with its polls of the reader.
#include "session_fixture.h"

#include "SessionEvents.h"

#include <functional>

namespace sessiontest {
namespace {

// The complete call sequence of a first connection, in order. Tests compare it as a whole, so a
// moved or added call shows up at once. The first four entries create the link objects. A
// reconnection that finds them still in place is compared from index 4 on, so the creation entries
// must stay together at the front and that offset must follow their number. The 0 in setModemMode
// is the first argument of inConnectToPC.
const Texts kConnect{"Link.createReceiver()",
                     "Link.createSender()",
                     "Link.createPacketLayer()",
                     "Link.createHandler()",
                     "Handler.setSettings()",
                     "Handler.setItsServiceRun()",
                     "Handler.setItsSerCmdHandlerCbIf()",
                     "Sender.setConfiguration()",
                     "Link.setModemMode(0)",
                     "OdReader.setServiceMode(1)",
                     "PacketLayer.connect()"};

// Each test starts in ServiceIdle, reached through the normal start-up and inEnterService, with
// the logs emptied. A test that needs the PC calls pcSession() itself, so the connection can also
// be tested step by step.
class SessionService : public SessionFixture {
public:
    // A failed ASSERT here makes the test body be skipped, so no test runs from a wrong state.
    // forget() comes last because the tests compare complete call lists, and the calls of the
    // start-up would otherwise stand in front of them.
    void SetUp() override {
        startUp();
        session->inEnterService();
        ASSERT_TRUE(idle());
        ASSERT_EQ(session->getState(), State::ServiceIdle);
        forget();
    }
    // Connected, announced, the handler the receiver; logs emptied.
    void pcSession() {
        // Must be called in ServiceIdle; tests with several cases call it again after each
        // disconnection. An ASSERT that fails in here leaves just this helper and not the test
        // that called it.
        session->inConnectToPC(0, &settings);
        ASSERT_TRUE(idle());
        ASSERT_NE(link.handler(), nullptr);
        session->openLid(link.handler()); // makes the handler the receiver
        // The announcement takes the session from PcConnected to PcLidClosed. It has to follow
        // openLid(), because its report icServiceNotify goes to whoever is registered at that
        // moment.
        session->notify();
        ASSERT_TRUE(idle());
        // Removes the connection's calls and the "unhandled" entry that the early lid request
        // caused; tests that expect no checks depend on that. The handler keeps its own list of
        // reports, here icServiceNotify, which is why it is cleared separately. The analyse's list
        // is not emptied by forget() and still begins with "init".
        forget();
        link.handler()->clear();
        // The lid request came before the announcement and was dropped.
        ASSERT_EQ(session->getState(), State::PcLidClosed);
    }
    // Valid only while a handler exists: the disconnection deletes it and link.handler() is then
    // null. The next connection creates a new one, so don't keep the reference across a
    // disconnection.
    FakeHandler& pc() { return *link.handler(); }
};

TEST_F(SessionService, TheOperatorsServiceActionsReportAndReturnToIdle) {
    using Step = std::function<void(SessionImpl&)>;
    // One action from request to end. calls and during are compared while the action is still
    // going on, reports after its end has been given through report. The lambdas capture nothing
    // and receive the session as an argument, so the table does not depend on the fixture.
    const struct Case {
        const char* name;
        Step request;
        Texts calls;
        State during;
        Step report;
        Texts reports;
    } cases[] = {
        {"needle wash",
         [](SessionImpl& s) { s.inWashNeedles(); },
         {"CleanSystem.inWashNeedles(0)"},
         State::ServiceWashingNeedles,
         [](SessionImpl& s) { s.icNeedlesWashed(); },
         {"icAnalyseFinished", "icNeedlesWashed"}},
        {"needle wash fails",
         [](SessionImpl& s) { s.inWashNeedles(); },
         {"CleanSystem.inWashNeedles(0)"},
         State::ServiceWashingNeedles,
         [](SessionImpl& s) { s.icCleanSystemError(new ERHError(18000, 1, 2)); },
         {"icAnalyseFinished", "icError(18000,1,2)"}},
        {"rinse",
         [](SessionImpl& s) { s.inRinseSystem(); },
         {"CleanSystem.inRinseSystem()"},
         State::ServiceRinsing,
         [](SessionImpl& s) { s.icSystemRinsed(); },
         {"icSystemRinsed"}},
        {"rinse fails",
         [](SessionImpl& s) { s.inRinseSystem(); },
         {"CleanSystem.inRinseSystem()"},
         State::ServiceRinsing,
         [](SessionImpl& s) { s.icCleanSystemError(new ERHError(18003, 1, 2)); },
         {"icError(18003,1,2)"}},
        {"flush",
         [](SessionImpl& s) { s.inFlushSystem(); },
         {"CleanSystem.inFlushSystem()"},
         State::ServiceFlushing,
         [](SessionImpl& s) { s.icSystemFlushed(); },
         {"icSystemFlushed"}},
        {"flush fails",
         [](SessionImpl& s) { s.inFlushSystem(); },
         {"CleanSystem.inFlushSystem()"},
         State::ServiceFlushing,
         [](SessionImpl& s) { s.icCleanSystemError(new ERHError(5002, 1, 0)); },
         {"icError(5002,1,0)"}},
        {"wash buffer",
         [](SessionImpl& s) { s.inChangeWashBuffer(); },
         {"CleanSystem.inChangeWashBuffer()"},
         State::ServiceChangingWashBuffer,
         [](SessionImpl& s) { s.icWashBufferChanged(); },
         {"icWashBufferChanged"}},
        {"wash buffer fails",
         [](SessionImpl& s) { s.inChangeWashBuffer(); },
         {"CleanSystem.inChangeWashBuffer()"},
         State::ServiceChangingWashBuffer,
         [](SessionImpl& s) { s.icCleanSystemError(new ERHError(18001, 1, 2)); },
         {"icError(18001,1,2)"}},
    };
    // The cases share one session, so each must bring it back to ServiceIdle, after a failure as
    // well as after a success. An action that got stuck would make the next request fail too;
    // SCOPED_TRACE names the case where it began.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        c.request(*session);
        ASSERT_TRUE(idle());
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(session->getState(), c.during);
        c.report(*session);
        ASSERT_TRUE(idle());
        // The reports are read just once, after the end. For the needle wash the test therefore
        // fixes the order, icAnalyseFinished before icNeedlesWashed or icError, but not whether
        // the first came with the request or with the end.
        EXPECT_EQ(gui.texts(), c.reports);
        EXPECT_EQ(session->getState(), State::ServiceIdle);
        EXPECT_EQ(checks.texts(), Texts{});
    }
    // Leaving service mode is tried after the last failed action, which shows that none of the
    // eight cases left anything behind that holds the session in service.
    session->inExitService();
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::Ready);
}

TEST_F(SessionService, AnErrorWhileIdleIsDropped) {
    // No action is under way in ServiceIdle, so nothing takes the error: the GUI hears nothing and
    // the drop appears as an "unhandled" entry made of the event's class and the state. With the
    // PC connected and the lid open the same error is reported.
    session->icTemperatureError(new ERHError(13002, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(gui.count(), 0u);
    EXPECT_EQ(checks.texts(), Texts{unhandled(evSessionError::classId, State::ServiceIdle)});
}

TEST_F(SessionService, ConnectsWiresAndDisconnectsTheLink) {
    session->inConnectToPC(0, &settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(calls(), kConnect);
    EXPECT_EQ(session->getState(), State::PcConnected);
    ASSERT_NE(link.handler(), nullptr);
    EXPECT_EQ(session->getItsSerCmdHandlerImplWinCE(), link.handler());
    // The casts select the interface part of each object, since that pointer is what was handed
    // over and its address may differ from the object's own. Together the three checks close the
    // circle: the packet layer passes to the handler, the handler calls the session as its
    // ServiceRun and replies through the packet layer.
    EXPECT_EQ(pc().serviceRun(), static_cast<ServiceRun*>(session.get()));
    EXPECT_EQ(pc().replies(), static_cast<SerCmdHandlerCbIf*>(link.packets()));
    EXPECT_EQ(link.packets()->handler(), static_cast<SerCmdHandler*>(link.handler()));
    EXPECT_EQ(session->getItsSessionCbif(), &gui); // not at connect

    // Before its announcement the PC's requests are dropped, but the
    // handler takes the reports from now on.
    session->openLid(link.handler());
    ASSERT_TRUE(idle());
    // openLid() does two separate things: it registers its caller as receiver of the reports and
    // it sends the event. The registration holds although the event is dropped in PcConnected and
    // the lid is not moved.
    EXPECT_EQ(session->getItsSessionCbif(), link.handler());
    EXPECT_EQ(count("Lid.inOpenLid"), 0u);
    EXPECT_EQ(checks.texts(), Texts{unhandled(evSessionOpenLid::classId, State::PcConnected)});
    // A connected PC keeps the session in service mode: inExitService() changes nothing here, and
    // the disconnection has to come first.
    session->inExitService();
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::PcConnected);

    session->notify();
    ASSERT_TRUE(idle());
    EXPECT_EQ(pc().texts(), Texts{"icServiceNotify"});
    EXPECT_EQ(session->getState(), State::PcLidClosed);

    // Set before the clock is read, so that both readings of the measured wait are taken under the
    // same scale.
    plat::setTimeScaleForTest(100);
    // The reader counts as stopped after three polls. With 100 ms per poll and 2000 ms afterwards
    // the disconnection has to take at least 3 * 100 + 2000 = 2300 ms. The same 3 appears in the
    // log's first expected entry.
    link.setStopAfterPolls(3);
    dev.log().clear();
    // The GUI must be registered again before the disconnection. The earlier openLid() had made
    // the handler the receiver, and the handler is deleted on the way.
    session->setItsSessionCbif(&gui);
    const uint64_t start = plat::nowMs();
    session->inDisconnectFromPC();
    ASSERT_TRUE(idle());
    EXPECT_GE(plat::nowMs() - start, 3 * 100 + 2000u);
    // Reading is stopped before any link object goes, and the handler is deleted last of them. The
    // target temperature and the reader's service mode are put back after the link has been taken
    // down.
    EXPECT_EQ(calls(), (Texts{"Link.setStopReading(1)", "Link.deleteReceiver()", "Link.closeCommPort()",
                              "Link.deleteSender()", "Link.deletePacketLayer()", "Handler.~Handler()",
                              "Temperature.resetTargetTemperature()", "OdReader.setServiceMode(0)"}));
    EXPECT_EQ(link.handler(), nullptr);
    EXPECT_EQ(session->getItsSerCmdHandlerImplWinCE(), nullptr);
    EXPECT_EQ(gui.texts(), Texts{"icDisconnectedFromPC"});
    EXPECT_EQ(session->getState(), State::ServiceIdle);
    const Texts entries = log.entries();
    // The texts are compared character for character, including the two spaces after the first
    // "Info:", the open brackets and the trailing spaces. A tidied log text in the session needs
    // the same change here.
    const Texts expected{"Info:  disconnect from PC timeout = 3",
                         "Info: delete ComSerialReceive::instance()",
                         "Info: ((ComSerialSendImpl*)ComSerialSend::instance())->prCloseCommPort();",
                         "Info: (delete ComSerialSend::instance();",
                         "Info: delete ComPacketIOImpl::instance();",
                         "Info: (SerCmdHandlerImplWinCE* serCmdHandler = getItsSerCmdHandlerImplWinCE();",
                         "Info: (delete serCmdHandler;  ",
                         "Info: setItsSerCmdHandlerImplWinCE(NULL);"};
    // Looks for the first entry and then compares the entries directly behind it, so other entries
    // may stand before or after the block but not inside it. The ASSERT keeps the end iterator out
    // of the arithmetic below.
    auto first = std::find(entries.begin(), entries.end(), expected.front());
    ASSERT_NE(first, entries.end());
    // The length is limited to what the log still holds. If just five entries followed from the
    // first match on, the slice would be five long and differ from the eight expected, instead of
    // reading past the end.
    EXPECT_EQ(Texts(first, first + long(std::min<size_t>(expected.size(), size_t(entries.end() - first)))),
              expected);

    // With the link gone the same request that was without effect in PcConnected now leads to
    // Ready.
    session->inExitService();
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::Ready);
}

TEST_F(SessionService, ConnectsThroughTheModem) {
    // The first argument selects the modem and reaches the link unchanged as setModemMode(1); the
    // second connection test passes 0.
    session->inConnectToPC(1, &settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(count("Link.setModemMode(1)"), 1u);
}

// A handler that took the reports again after the GUI's registration goes
// with the disconnection: the final report goes to the GUI.
TEST_F(SessionService, TheFinalReportNeverGoesToTheDeletedHandler) {
    plat::setTimeScaleForTest(100);
    pcSession();
    session->setItsSessionCbif(&gui);
    // The rotation registers the handler again behind the GUI's back, and its end is not reported
    // in this test. The disconnection still completes, so a rotation does not hold it up as a
    // service analyse or run does.
    session->rotate(link.handler());
    session->inDisconnectFromPC();
    ASSERT_TRUE(idle());
    EXPECT_EQ(link.handler(), nullptr);
    // The session has gone back to the GUI by itself; nobody registered it again after rotate().
    // Without that the final report would go through a pointer to the deleted handler.
    EXPECT_EQ(session->getItsSessionCbif(), &gui);
    EXPECT_EQ(gui.texts(), Texts{"icDisconnectedFromPC"});
}

// The reader never stops: 100 polls of 100 ms and 2000 ms more, then the
// link objects stay and a new connection uses them again.
TEST_F(SessionService, AReaderThatDoesNotStopLeavesTheLinkInPlace) {
    plat::setTimeScaleForTest(100);
    pcSession();
    // With -1 the reader goes on for good, so the session has to give up by its own limit. The
    // least duration is 100 * 100 + 2000 = 12000 ms.
    link.setStopAfterPolls(-1);
    session->setItsSessionCbif(&gui);
    const uint64_t start = plat::nowMs();
    session->inDisconnectFromPC();
    ASSERT_TRUE(idle());
    EXPECT_GE(plat::nowMs() - start, 100 * 100 + 2000u);
    EXPECT_TRUE(logged("Error: Failed to disconnect from PC"));
    EXPECT_FALSE(logged("Info: delete ComSerialReceive::instance()"));
    // Compared with a normal disconnection the five link calls after setStopReading and the
    // handler's deletion are absent, because the receiver may still be using those objects. The
    // temperature and the reader are put back all the same.
    EXPECT_EQ(calls(), (Texts{"Link.setStopReading(1)", "Temperature.resetTargetTemperature()",
                              "OdReader.setServiceMode(0)"}));
    EXPECT_NE(link.handler(), nullptr);
    EXPECT_EQ(session->getItsSerCmdHandlerImplWinCE(), link.handler());
    EXPECT_TRUE(link.receiverAlive());
    // The GUI gets the same report as after a successful disconnection and the session returns to
    // ServiceIdle; the failure can be seen in the log alone.
    EXPECT_EQ(gui.texts(), Texts{"icDisconnectedFromPC"});
    EXPECT_EQ(session->getState(), State::ServiceIdle);

    dev.log().clear();
    session->inConnectToPC(0, &settings);
    ASSERT_TRUE(idle());
    // The list starts at its fifth entry, Handler.setSettings(): of the eleven calls the four
    // creations are left out, as those objects still exist. The seven others, from the settings to
    // PacketLayer.connect(), are made again.
    EXPECT_EQ(calls(), Texts(kConnect.begin() + 4, kConnect.end()));
    EXPECT_EQ(session->getState(), State::PcConnected);
}

TEST_F(SessionService, ThePcDrivesTheLid) {
    // The steps alternate between a request of the PC and the lid's answer to it, and each is
    // handled completely before the next. A movement that fails leaves the session in the lid
    // state from before it: error 17003 while opening ends in PcLidClosed, 17004 while closing in
    // PcLidOpen.
    const struct Case {
        const char* name;
        std::vector<std::function<void(SessionImpl&, SessionCbif*)>> steps;
        Texts reports;
        State end;
    } cases[] = {
        {"open and close",
         {[](SessionImpl& s, SessionCbif* pc) { s.openLid(pc); },
          [](SessionImpl& s, SessionCbif*) { s.icLidOpened(); },
          [](SessionImpl& s, SessionCbif* pc) { s.closeLid(pc); },
          [](SessionImpl& s, SessionCbif*) { s.icLidClosed(); }},
         {"icLidOpened", "icLidClosed"},
         State::PcLidClosed},
        {"open fails: taken as closed",
         {[](SessionImpl& s, SessionCbif* pc) { s.openLid(pc); },
          [](SessionImpl& s, SessionCbif*) { s.icLidError(new ERHError(17003, 1, 0)); }},
         {"icError(17003,1,0)"},
         State::PcLidClosed},
        {"close fails: taken as open",
         {[](SessionImpl& s, SessionCbif* pc) { s.openLid(pc); },
          [](SessionImpl& s, SessionCbif*) { s.icLidOpened(); },
          [](SessionImpl& s, SessionCbif* pc) { s.closeLid(pc); },
          [](SessionImpl& s, SessionCbif*) { s.icLidError(new ERHError(17004, 1, 0)); }},
         {"icLidOpened", "icError(17004,1,0)"},
         State::PcLidOpen},
    };
    plat::setTimeScaleForTest(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a disconnection, which deletes the handler, and so begins with a new
        // connection. For the same reason link.handler() is read anew for every step instead of
        // being stored before the loop.
        pcSession();
        for (const auto& step : c.steps) {
            step(*session, link.handler());
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(pc().texts(), c.reports);
        // All reports of a PC session go to the handler alone. This must be read before the GUI is
        // registered for the disconnection below.
        EXPECT_EQ(gui.count(), 0u);
        EXPECT_EQ(session->getState(), c.end);
        EXPECT_EQ(checks.texts(), Texts{});
        session->setItsSessionCbif(&gui);
        session->inDisconnectFromPC();
        ASSERT_TRUE(idle());
    }
}

// With the lid open every PcReady request comes back to the open lid.
TEST_F(SessionService, ThePcsRequestsComeBackToTheLidStateTheyLeft) {
    using Step = std::function<void(SessionImpl&, SessionCbif*)>;
    // A request with a report of its own needs a second step to end; where report is null the
    // session must be back after the request alone. The name is more than a label: the loop
    // recognises the printer failure by it.
    const struct Case {
        const char* name;
        Step request;
        Step report; // null: none
        Texts calls;
        Texts reports;
    } cases[] = {
        {"test print",
         [](SessionImpl& s, SessionCbif* pc) { s.testPrint(pc); },
         nullptr,
         {"ExtPrinter.isPrinterConnected()", "IntPrinter.printResult()", "IntPrinter.feedPaper()"},
         {"icTestPrintDone"}},
        {"shake",
         [](SessionImpl& s, SessionCbif* pc) { s.shake(pc); },
         [](SessionImpl& s, SessionCbif*) { s.icShakeDone(); },
         {"RotationPlate.inShake()"},
         {"icShakeDone"}},
        {"rotate",
         [](SessionImpl& s, SessionCbif* pc) { s.rotate(pc); },
         [](SessionImpl& s, SessionCbif*) { s.icRotateOneDone(); },
         {"RotationPlate.inRotateOneCake()"},
         {"icRotateOneDone"}},
        {"home",
         [](SessionImpl& s, SessionCbif* pc) { s.rotateToHome(pc); },
         [](SessionImpl& s, SessionCbif*) { s.icRotateToHomeDone(); },
         {"RotationPlate.inGoHome()"},
         {"icRotatedToHome"}},
        {"wash buffer",
         [](SessionImpl& s, SessionCbif* pc) { s.changeWashBuffer(pc); },
         [](SessionImpl& s, SessionCbif*) { s.icWashBufferChanged(); },
         {"CleanSystem.inChangeWashBuffer()"},
         {"icWashBufferChanged"}},
        {"needle wash",
         [](SessionImpl& s, SessionCbif* pc) { s.washNeedles(pc); },
         [](SessionImpl& s, SessionCbif*) { s.icNeedlesWashed(); },
         {"CleanSystem.inWashNeedles(0)"},
         {"icAnalyseFinished", "icNeedlesWashed"}},
        {"run command",
         [](SessionImpl& s, SessionCbif* pc) {
             // The command exists only until this lambda returns, before the loop waits for idle()
             // and long before the run's end is reported. runCommand() must therefore not rely on
             // the caller keeping it.
             SswRunCmd cmd;
             s.runCommand(pc, &cmd);
         },
         [](SessionImpl& s, SessionCbif*) { s.icServiceRunFinished(); },
         {},
         {"icServiceRunFinished"}},
        {"stop", [](SessionImpl& s, SessionCbif* pc) { s.stopAnalyse(pc); }, nullptr, {}, {}},
        {"a step of a service run",
         [](SessionImpl& s, SessionCbif*) { s.icStepFinished(); },
         nullptr,
         {},
         {}},
        {"an error",
         [](SessionImpl& s, SessionCbif*) { s.icTemperatureError(new ERHError(13002, 1, 0)); },
         nullptr,
         {},
         {"icError(13002,1,0)"}},
        {"a second announcement", [](SessionImpl& s, SessionCbif*) { s.notify(); }, nullptr, {}, {}},
        {"the printer fails",
         [](SessionImpl& s, SessionCbif* pc) { s.testPrint(pc); },
         nullptr,
         {"ExtPrinter.isPrinterConnected()", "IntPrinter.printResult()"},
         {"icError(15002,1,0)"}},
    };
    plat::setTimeScaleForTest(100);
    pcSession();
    // The lid is opened once for the whole table. PcLidClosed is the state directly after the
    // announcement, so an open lid makes the difference visible between returning to the state
    // left and falling back to the first one.
    session->openLid(link.handler());
    ASSERT_TRUE(idle());
    session->icLidOpened();
    ASSERT_TRUE(idle());
    ASSERT_EQ(session->getState(), State::PcLidOpen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Converted to std::string because comparing two const char pointers would compare
        // addresses. The scripted failure is armed before forget() and still acts afterwards.
        // printResult() then fails, the paper is not fed, and the PC gets icError(15002,1,0)
        // instead of icTestPrintDone.
        if (c.name == std::string("the printer fails")) {
            internalPrinter.script("printResult", {LUM_ERROR});
        }
        forget();
        pc().clear();
        c.request(*session, link.handler());
        ASSERT_TRUE(idle());
        if (c.report) {
            // Given only after the request has been handled, so that the session is already
            // waiting for this end when it arrives.
            c.report(*session, link.handler());
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(pc().texts(), c.reports);
        EXPECT_EQ(session->getState(), State::PcLidOpen);
        // Besides the state itself the remembered one is checked. It is what the following request
        // would return to, so a wrong value would show up just one case later.
        EXPECT_EQ(session->getHistory(), State::PcLidOpen);
        EXPECT_EQ(checks.texts(), Texts{});
    }
    // The analyse's list runs over the whole table: "init" comes from the start-up,
    // inStartServiceRun from the "run command" case and inStopAnalyse from "stop". A new case that
    // reaches the analyse has to be added here in its place.
    EXPECT_EQ(analyte.texts(), (Texts{"init", "inStartServiceRun", "inStopAnalyse"}));
    EXPECT_EQ(internalPrinter.lines().front(), "TEST|INDEX|POS|OPERATOR|PATIENT ID|YYYY-MM-DD HH:MM");
}

TEST_F(SessionService, TheTestPrintReportWaitsFourSeconds) {
    plat::setTimeScaleForTest(100);
    pcSession();
    const uint64_t start = plat::nowMs();
    session->testPrint(link.handler());
    // Waits for the report itself rather than for idle(), with the clock started before the
    // request. Only a lower limit of 4000 ms is checked, so a slow machine cannot make the test
    // fail.
    ASSERT_TRUE(pc().waitFor("icTestPrintDone"));
    EXPECT_GE(plat::nowMs() - start, 4000u);
}

// A service analyse: levels, start, steps without report, needle wash
// without level check, and back to the lid state it left.
TEST_F(SessionService, AServiceAnalyseRunsWithTheLidOpenAndReturnsToIt) {
    plat::setTimeScaleForTest(100);
    pcSession();
    // Request and answer are sent without waiting in between; the events are handled in the order
    // in which they were sent.
    session->openLid(link.handler());
    session->icLidOpened();
    ASSERT_TRUE(idle());
    forget();
    pc().clear();

    // The last argument is the length of the data, four characters here, and comes back in
    // setupServiceRun(4). The result is 1 when the plate takes the strip and 0 when its setup
    // fails.
    EXPECT_EQ(session->addServiceStrip("100000000000000000000000000000", "data", 4), 1);
    session->startServiceAnalyse(link.handler());
    ASSERT_TRUE(idle());
    // The first call belongs to addServiceStrip(), the others to the start. The valves 4, 1 and 3
    // are read before anything is switched, valve 4 is opened for the level check, and the three
    // are set to 0 afterwards.
    EXPECT_EQ(calls(), (Texts{"RotationPlate.setupServiceRun(4)", "DO_VALVE_WB_MEDIA_SELECTION4.getActive()",
                              "DO_VALVE_WB_MEDIA_SELECTION1.getActive()", "DO_VALVE_WB_MEDIA_SELECTION3.getActive()",
                              "DO_VALVE_WB_MEDIA_SELECTION4.setActive(1)", "CleanSystem.setWashBufferValves(1)",
                              "CleanSystem.checkLiquidLevels()", "DO_VALVE_WB_MEDIA_SELECTION4.setActive(0)",
                              "DO_VALVE_WB_MEDIA_SELECTION1.setActive(0)",
                              "DO_VALVE_WB_MEDIA_SELECTION3.setActive(0)"}));
    EXPECT_EQ(analyte.texts().back(), "inStartAnalyse");
    EXPECT_TRUE(logged("DevInfo: Analyze sequence is started", 1));
    // The running analyse has no state of its own: the session stays in the lid state, and not
    // until the needle wash does it change to PcWashingNeedles.
    EXPECT_EQ(session->getState(), State::PcLidOpen);

    session->icStepFinished();
    ASSERT_TRUE(idle());
    EXPECT_EQ(pc().count(), 0u);
    // Empties just the device calls. The handler's reports are kept, so that the last comparison
    // shows their whole sequence.
    dev.log().clear();
    session->icAnalyseFinished();
    ASSERT_TRUE(idle());
    // The wash after an analyse passes 1, where a wash requested by the operator or the PC passes
    // 0.
    EXPECT_EQ(calls(), Texts{"CleanSystem.inWashNeedles(1)"}); // no archive, no print
    EXPECT_EQ(pc().texts(), Texts{"icAnalyseFinished"});
    EXPECT_EQ(session->getState(), State::PcWashingNeedles);
    // An announcement during the wash is taken without a report and must not disturb the return:
    // the end of the wash still leads to PcLidOpen, and no check is recorded.
    session->notify();
    session->icNeedlesWashed();
    ASSERT_TRUE(idle());
    EXPECT_EQ(pc().texts(), (Texts{"icAnalyseFinished", "icRunCompleted"}));
    EXPECT_EQ(session->getState(), State::PcLidOpen);
    EXPECT_EQ(checks.texts(), Texts{});
}

// A disconnection while the PC's analyse or run goes on stops the analyse
// first (a service run cannot be stopped) and follows their end: the needle
// wash and the run's completion come before the link goes.
TEST_F(SessionService, ADisconnectionDuringAServiceAnalyseOrRunWaitsForItsEnd) {
    const Texts disconnect{"Link.setStopReading(1)", "Link.deleteReceiver()",        "Link.closeCommPort()",
                           "Link.deleteSender()",    "Link.deletePacketLayer()",    "Handler.~Handler()",
                           "Temperature.resetTargetTemperature()", "OdReader.setServiceMode(0)"};
    // start receives the whole fixture since it needs both the session and the current handler.
    // endCalls are the device calls that must come between the end of the analyse or run and the
    // first call to the link.
    const struct Case {
        const char* name;
        std::function<void(SessionService&)> start;
        Texts analyseCalls; // after the start, up to the end
        std::function<void(SessionImpl&)> end;
        Texts reports;
        Texts endCalls;
    } cases[] = {
        {"service analyse, finished after its stop",
         [](SessionService& t) {
             t.session->addServiceStrip("100000000000000000000000000000", "data", 4);
             t.session->startServiceAnalyse(t.link.handler());
         },
         {"inStartAnalyse", "inStopAnalyse"},
         [](SessionImpl& s) {
             s.icAnalyseFinished();
             s.icNeedlesWashed();
         },
         {"icAnalyseFinished", "icRunCompleted", "icDisconnectedFromPC"},
         {"CleanSystem.inWashNeedles(1)"}},
        {"service analyse, aborted",
         [](SessionService& t) {
             t.session->addServiceStrip("100000000000000000000000000000", "data", 4);
             t.session->startServiceAnalyse(t.link.handler());
         },
         {"inStartAnalyse", "inStopAnalyse"},
         [](SessionImpl& s) { s.icAnalyseAborted(new ERHError(7000, 1, 0)); },
         {"icError(7000,1,0)", "icDisconnectedFromPC"},
         {}},
        {"service run",
         [](SessionService& t) {
             SswRunCmd cmd;
             cmd.setPosition(5);
             t.session->runCommand(t.link.handler(), &cmd);
         },
         {"inStartServiceRun"},
         [](SessionImpl& s) { s.icServiceRunFinished(); },
         {"icServiceRunFinished", "icDisconnectedFromPC"},
         {}},
    };
    plat::setTimeScaleForTest(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcSession();
        // The analyse's list is not emptied between the cases, so its length is noted before the
        // start and only what was added since is compared.
        const long before = long(analyte.texts().size());
        c.start(*this);
        ASSERT_TRUE(idle());
        link.setStopAfterPolls(1);
        session->setItsSessionCbif(&gui);
        // Drops the calls made by the start, such as the plate setup and the valves. The list
        // compared at the end then holds just the wash, if there is one, and the disconnection.
        forget();
        session->inDisconnectFromPC();
        session->inDisconnectFromPC(); // asked twice: stopped once
        ASSERT_TRUE(idle());
        const Texts analyseCalls = analyte.texts();
        EXPECT_EQ(Texts(analyseCalls.begin() + before, analyseCalls.end()), c.analyseCalls);
        // While the analyse or run goes on the link is untouched, and not even the reader has been
        // told to stop. The request is remembered and carried out at the end.
        EXPECT_NE(link.handler(), nullptr);
        EXPECT_EQ(count("Link."), 0u);
        EXPECT_EQ(session->getTopState(), State::Service);
        EXPECT_NE(session->getState(), State::ServiceIdle);
        c.end(*session);
        ASSERT_TRUE(idle());
        EXPECT_EQ(gui.texts(), c.reports);
        // For the finished analyse this gives nine calls, the needle wash and then the eight of
        // the disconnection. An aborted analyse and a service run have no wash, so the eight stand
        // alone. Two requests still lead to one disconnection and one final report.
        Texts expected = c.endCalls;
        expected.insert(expected.end(), disconnect.begin(), disconnect.end());
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(link.handler(), nullptr);
        EXPECT_EQ(session->getState(), State::ServiceIdle);
        EXPECT_EQ(checks.texts(), Texts{});
    }
}

// As after a run: an error during the wash after a service analyse is
// reported and the analyse completes when the wash has ended.
TEST_F(SessionService, AServiceAnalyseCompletesAfterErrorsDuringItsWash) {
    plat::setTimeScaleForTest(100);
    pcSession();
    session->addServiceStrip("100000000000000000000000000000", "data", 4);
    session->startServiceAnalyse(link.handler());
    ASSERT_TRUE(idle());
    session->icAnalyseFinished();
    // The wash has already begun, so the abort is reported but neither starts a second wash nor
    // ends the current one. It is the clean system's error that ends it, and icRunCompleted still
    // follows. The analyse was started with the lid closed, hence PcLidClosed at the end.
    session->icAnalyseAborted(new ERHError(8000, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getState(), State::PcWashingNeedles);
    session->icCleanSystemError(new ERHError(5002, 1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(pc().texts(), (Texts{"icAnalyseFinished", "icError(8000,1,0)", "icError(5002,1,0)", "icRunCompleted"}));
    EXPECT_EQ(session->getState(), State::PcLidClosed);
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(SessionService, AServiceAnalyseWithLowLevelsIsNotStarted) {
    plat::setTimeScaleForTest(100);
    pcSession();
    plate.script("setupServiceRun", {LUM_ERROR});
    EXPECT_EQ(session->addServiceStrip("000000000000000000000000000000", "", 0), 0);
    // The second value of the scripted answer is the error number that the session reports, here
    // 18003. The refused strip adds no report of its own; its caller learns of it from the result
    // 0.
    clean.script("checkLiquidLevels", {{LUM_ERROR, 18003.0}});
    session->startServiceAnalyse(link.handler());
    ASSERT_TRUE(idle());
    EXPECT_EQ(pc().texts(), Texts{"icError(18003,1,2)"});
    // The list still holds just the "init" of the start-up, so the analyse was not asked to start.
    EXPECT_EQ(analyte.texts(), Texts{"init"});
    EXPECT_EQ(session->getState(), State::PcLidClosed);
}

TEST_F(SessionService, TheServiceRunOperationsRequireACaller) {
    session->openLid(nullptr);
    session->closeLid(nullptr);
    session->rotate(nullptr);
    session->testPrint(nullptr);
    // The caller is valid here, so it is the check of the command that must fail. Together with
    // the four null callers above this makes five failed checks.
    session->runCommand(&gui, nullptr);
    ASSERT_TRUE(idle());
    EXPECT_EQ(session->getItsSessionCbif(), &gui);
    const Texts c = checks.texts();
    // std::count compares whole texts, and a check's text is its condition as written in the
    // source. One of the four caller checks has blanks around its operator, hence the split into
    // three and one.
    EXPECT_EQ(std::count(c.begin(), c.end(), "Require: pCaller!=NULL"), 3);
    EXPECT_EQ(std::count(c.begin(), c.end(), "Require: pCaller != NULL"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "Require: cmd!=NULL"), 1);
}

} // namespace
} // namespace sessiontest
