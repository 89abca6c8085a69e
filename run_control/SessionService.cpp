/*
 * Accepts service requests and runs the nested state machine that carries them out. Requests that
 * bring a caller register it as the receiver of reports, then pass the work on as an event or
 * directly to a device object. dispatchService() hands events of a PC session inward to
 * dispatchPcSession(), which tries PcReady's rows before its own shared ones. Outside the lid
 * region a row leaves the current state, acts and then enters the next, so actions run between
 * states. The service activity and the pending-disconnect flag, shared by these levels, hold a
 * disconnection back until running work has ended.
 */
#include "SessionImpl.h"

#include "ServiceLink.h"
#include "SessionCbif.h"
#include "SessionEvents.h"
#include "SessionPrintJob.h"

#include "Lid.h"
#include "OpticalAnalyte.h"
#include "PriPrintData.h"
#include "TemperatureMonitoring.h"
#include "analyte.h"
#include "cleansystem.h"
#include "rotationplate.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

#include "plat/clock.h"

// The service region of the session's statechart: service mode from Ready,
// the connection to the service PC and the PC's session (the lid region
// with its history, the level check of a service analyse, the needle wash
// after it), and the ServiceRun requests the PC's command handler makes.

// ------------------------------------------------------------------ ServiceRun

// A null caller never replaces the receiver.
bool SessionImpl::registerCaller(SessionCbif* pCaller) {
    // There is one receiver for the whole session, so the latest registered caller also gets the
    // reports on work that an earlier caller started. False means the former receiver is still in
    // place.
    if (pCaller == nullptr) {
        return false;
    }
    itsSessionCbif.store(pCaller);
    return true;
}

void SessionImpl::changeWashBuffer(SessionCbif* pCaller) {
    registerCaller(pCaller);
    inChangeWashBuffer();
}

void SessionImpl::closeLid(SessionCbif* pCaller) {
    // If the contract check returns after a null caller, the lid request still goes ahead and its
    // outcome is reported to the receiver registered before.
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    inCloseLid();
}

int SessionImpl::addServiceStrip(const char* mask, const char* data, int length) {
    RotationPlate* plate = RotationPlate::instance();
    // && binds tighter than ?:, so a missing plate and a setup that returns false both give 0.
    return plate != nullptr && plate->setupServiceRun(mask, data, length) ? 1 : 0;
}

void SessionImpl::openLid(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    inOpenLid();
}

void SessionImpl::notify() {
    // No caller comes with this request, so reports go to whoever is registered already. In
    // PcConnected the event opens the PC session; in PcReady and PcWashingNeedles it only
    // re-enters the same state.
    gen(new evSessionServiceNotify());
}

void SessionImpl::rotateToHome(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    // The plate is called directly instead of through a row of the statechart, so the current
    // service state does not hold the request back at this point. Without a plate nothing is
    // started.
    if (RotationPlate* plate = RotationPlate::instance()) {
        plate->inGoHome(this);
    }
}

void SessionImpl::rotate(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    inRotate();
}

void SessionImpl::startServiceAnalyse(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    gen(new evSessionStartServiceAnalyse());
}

void SessionImpl::runCommand(SessionCbif* pCaller, SswRunCmd* cmd) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    const bool haveCommand = PLA_CHECK("Require", cmd != nullptr, "cmd!=NULL");
    // The caller is registered even when the command is null, so it becomes the receiver although
    // no run is requested.
    registerCaller(pCaller);
    // The analyse process would read through a null command.
    if (haveCommand) {
        gen(new evSessionRunCommand(*cmd));
    }
}

void SessionImpl::shake(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    if (RotationPlate* plate = RotationPlate::instance()) {
        plate->inShake(this);
    }
}

void SessionImpl::stopAnalyse(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    gen(new evSessionStopAnalyse());
}

void SessionImpl::testPrint(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL");
    registerCaller(pCaller);
    gen(new evSessionTestPrint());
}

void SessionImpl::washNeedles(SessionCbif* pCaller) {
    registerCaller(pCaller);
    inWashNeedles();
}

// ------------------------------------------------------------------ statechart

int SessionImpl::dispatchService() {
    // The report goes out after the substate is cleared and before ServiceIdle is entered, so
    // tell() runs while m_serviceSub is None.
    auto toIdle = [this](void (SessionCbif::*report)()) {
        exitServiceSub();
        tell(report);
        enterServiceSub(State::ServiceIdle);
        return 1;
    };
    auto errorToIdle = [this] {
        exitServiceSub();
        reportError(takeError());
        enterServiceSub(State::ServiceIdle);
        return 1;
    };
    // A return of 1 means the event was taken and 0 that no row matched. An event that arrives in
    // a substate without a row for it, such as a rinse request during a needle wash, therefore
    // changes nothing here.
    switch (m_serviceSub) {
    case State::ServiceIdle:
        if (isEvent(evSessionWashNeedles::classId)) {
            exitServiceSub();
            prWashNeedles(false);
            enterServiceSub(State::ServiceWashingNeedles);
            return 1;
        }
        if (isEvent(evSessionRinseSystem::classId)) {
            exitServiceSub();
            prRinse();
            enterServiceSub(State::ServiceRinsing);
            return 1;
        }
        if (isEvent(evSessionConnectToPC::classId)) {
            exitServiceSub();
            const auto* connect = currentEventAs<evSessionConnectToPC>();
            prConnectToPC(connect->useModem, connect->settings);
            enterServiceSub(State::PcConnected);
            return 1;
        }
        if (isEvent(evSessionChangeWashBuffer::classId)) {
            exitServiceSub();
            prChangeWashBuffer();
            enterServiceSub(State::ServiceChangingWashBuffer);
            return 1;
        }
        if (isEvent(evSessionExitService::classId)) {
            // This row exists in ServiceIdle alone, so a wash, rinse, flush, buffer change or PC
            // connection has to end before service mode can be left this way.
            exitService();
            enterOperational(State::Ready);
            return 1;
        }
        if (isEvent(evSessionFlushSystem::classId)) {
            exitServiceSub();
            CleanSystem* clean = CleanSystem::instance();
            if (PLA_CHECK("Require", clean != nullptr, "CleanSystem::instance()!=NULL")) {
                clean->inFlushSystem(this);
            }
            enterServiceSub(State::ServiceFlushing);
            return 1;
        }
        break;
    case State::ServiceWashingNeedles:
        if (isEvent(evSessionNeedlesWashed::classId)) {
            return toIdle(&SessionCbif::icNeedlesWashed);
        }
        if (isEvent(evSessionError::classId)) {
            return errorToIdle();
        }
        break;
    case State::ServiceRinsing:
        if (isEvent(evSessionError::classId)) {
            return errorToIdle();
        }
        if (isEvent(evSessionCleanDone::classId)) {
            return toIdle(&SessionCbif::icSystemRinsed);
        }
        break;
    case State::ServiceFlushing:
        if (isEvent(evSessionError::classId)) {
            return errorToIdle();
        }
        if (isEvent(evSessionCleanDone::classId)) {
            return toIdle(&SessionCbif::icSystemFlushed);
        }
        break;
    case State::ServiceChangingWashBuffer:
        if (isEvent(evSessionWashBufferChanged::classId)) {
            return toIdle(&SessionCbif::icWashBufferChanged);
        }
        if (isEvent(evSessionError::classId)) {
            return errorToIdle();
        }
        break;
    case State::PcConnected:
        if (isEvent(evSessionDisconnectFromPC::classId)) {
            return disconnectToIdle();
        }
        if (isEvent(evSessionServiceNotify::classId)) {
            exitServiceSub();
            tell(&SessionCbif::icServiceNotify);
            enterPcSession(State::PcReady, State::PcLidClosed);
            return 1;
        }
        break;
    case State::PcSession: {
        // The activity is cleared before the event is dispatched, because the test for a waiting
        // disconnection below must already see that the work is over. An error counts as the end
        // only when its source is the analyse; a lid or plate error leaves the activity as it is.
        if (isEvent(evSessionAnalyseFinished::classId) || isEvent(evSessionServiceRunFinished::classId) ||
            (isEvent(evSessionError::classId) && errorSource() == evSessionError::Source::Analyse)) {
            m_serviceActivity = ServiceActivity::None;
        }
        const int taken = dispatchPcSession();
        // A disconnection that waited for the analyse or the run to end.
        if (m_disconnectPending && m_serviceActivity == ServiceActivity::None &&
            m_serviceSub == State::PcSession && m_pcSessionSub != State::PcWashingNeedles) {
            disconnectToIdle();
        }
        return taken;
    }
    default:
        break;
    }
    return 0;
}

// The substate's own rows come first. What they do not take falls through to the rows after the
// switch, which apply in every substate of the PC session.
int SessionImpl::dispatchPcSession() {
    switch (m_pcSessionSub) {
    case State::PcReady:
        if (dispatchPcReady() != 0) {
            return 1;
        }
        break;
    case State::PcLevelCheck:
        // prCheckLiquidLevelsAndStart() generates this event once the levels are accepted. Setting
        // the activity here makes a later disconnection request stop the analyse first instead of
        // cutting the link at once.
        if (isEvent(evSessionStartAnalyse::classId)) {
            exitPcSessionSub();
            prStartAnalyse();
            m_serviceActivity = ServiceActivity::Analyse;
            enterPcReadyHistory();
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            exitPcSessionSub();
            reportError(takeError());
            enterPcReadyHistory();
            return 1;
        }
        break;
    case State::PcWashingNeedles:
        if (isEvent(evSessionServiceNotify::classId)) {
            // Taking the event here leaves the wash running: the state is re-entered without a new
            // call to prWashNeedles().
            exitPcSessionSub();
            enterPcSessionSub(State::PcWashingNeedles, State::None);
            return 1;
        }
        if (isEvent(evSessionNeedlesWashed::classId)) {
            exitPcSessionSub();
            // This wash follows a service analyse, so its end is reported as the completed run. A
            // wash requested from PcReady stays in PcReady and is reported there with
            // icNeedlesWashed.
            tell(&SessionCbif::icRunCompleted);
            enterPcReadyHistory();
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // As after a run: only the wash's own failure ends it, and the
            // service analyse ends with its completion report.
            exitPcSessionSub();
            const bool washEnded = reportWashError();
            // An error from elsewhere must not end the wait for evSessionNeedlesWashed, so the
            // state is entered again and the wash goes on.
            if (!washEnded) {
                enterPcSessionSub(State::PcWashingNeedles, State::None);
                return 1;
            }
            enterPcReadyHistory();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evSessionDisconnectFromPC::classId)) {
        // The post-analyse wash has to be tested separately, since the activity is already None
        // while it runs. Because the flag is set on the first request, a repeated one does not
        // call prStopAnalyse() again.
        if (m_serviceActivity != ServiceActivity::None || m_pcSessionSub == State::PcWashingNeedles) {
            // A service analyse is stopped first (a service run cannot be);
            // the disconnection follows its end.
            if (!m_disconnectPending && m_serviceActivity == ServiceActivity::Analyse) {
                prStopAnalyse();
            }
            m_disconnectPending = true;
            return 1;
        }
        return disconnectToIdle();
    }
    if (isEvent(evSessionAnalyseStepDone::classId)) {
        // From PcReady this saves the lid state and restores it at once, so the lid region ends up
        // where it was.
        exitPcSessionSub();
        enterPcReadyHistory();
        return 1;
    }
    return 0;
}

// Returns 0 when neither the lid region nor PcReady has a row for the event; dispatchPcSession()
// then tries its shared rows, which is how a disconnection gets through from here.
int SessionImpl::dispatchPcReady() {
    // The lid region first.
    switch (m_pcReadySub) {
    case State::PcLidClosed:
        if (isEvent(evSessionCloseLid::classId)) {
            prCloseLid();
            enterLid(State::PcLidClosing);
            return 1;
        }
        if (isEvent(evSessionOpenLid::classId)) {
            prOpenLid();
            enterLid(State::PcLidOpening);
            return 1;
        }
        break;
    case State::PcLidOpening:
        if (isEvent(evSessionLidOpened::classId)) {
            tell(&SessionCbif::icLidOpened);
            enterLid(State::PcLidOpen);
            return 1;
        }
        // While the lid is moving, an error is taken here and never reaches PcReady's general
        // error row. A failed opening falls back to PcLidClosed and a failed closing to PcLidOpen,
        // so the state before the movement is restored and the request can be repeated.
        if (isEvent(evSessionError::classId)) {
            reportError(takeError());
            enterLid(State::PcLidClosed);
            return 1;
        }
        break;
    case State::PcLidOpen:
        if (isEvent(evSessionCloseLid::classId)) {
            prCloseLid();
            enterLid(State::PcLidClosing);
            return 1;
        }
        break;
    case State::PcLidClosing:
        if (isEvent(evSessionLidClosed::classId)) {
            tell(&SessionCbif::icLidClosed);
            enterLid(State::PcLidClosed);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            reportError(takeError());
            enterLid(State::PcLidOpen);
            return 1;
        }
        break;
    default:
        break;
    }

    // PcReady's own rows: leave PcReady (saving the lid state), act, and
    // come back through the history unless another target is named.
    State target = State::PcReady;
    // Each row must call exitPcSessionSub() before the state is entered again, as that call saves
    // the lid state. Example: with the lid in PcLidOpen, evSessionRotate stores PcLidOpen as
    // history and clears m_pcReadySub, prRotateOne() runs, and enterPcReadyHistory() reads
    // PcLidOpen back.
    if (isEvent(evSessionRotatedToHome::classId)) {
        exitPcSessionSub();
        tell(&SessionCbif::icRotatedToHome);
    } else if (isEvent(evSessionWashBufferChanged::classId)) {
        exitPcSessionSub();
        tell(&SessionCbif::icWashBufferChanged);
    } else if (isEvent(evSessionWashNeedles::classId)) {
        exitPcSessionSub();
        prWashNeedles(false);
    } else if (isEvent(evSessionServiceNotify::classId)) {
        // Nothing is reported here, unlike in PcConnected: the session is already open, so the
        // notification only refreshes the state.
        exitPcSessionSub();
    } else if (isEvent(evSessionChangeWashBuffer::classId)) {
        exitPcSessionSub();
        prChangeWashBuffer();
    } else if (isEvent(evSessionRotate::classId)) {
        exitPcSessionSub();
        prRotateOne();
    } else if (isEvent(evSessionRunCommand::classId)) {
        exitPcSessionSub();
        if (Analyte* analyte = Analyte::instance()) {
            analyte->inStartServiceRun(&currentEventAs<evSessionRunCommand>()->cmd);
        }
        // The analyse process takes it only when nothing runs.
        if (m_serviceActivity == ServiceActivity::None) {
            m_serviceActivity = ServiceActivity::ServiceRun;
        }
    } else if (isEvent(evSessionTestPrintDone::classId)) {
        exitPcSessionSub();
        PLA_CHECK("Require", itsSessionCbif.load() != nullptr, "itsSessionCbif != NULL");
        // The wait blocks this dispatch, so the report and the return to PcReady both come after
        // it.
        plat::sleepMs(kTestPrintWaitMs);
        tell(&SessionCbif::icTestPrintDone);
    } else if (isEvent(evSessionNeedlesWashed::classId)) {
        exitPcSessionSub();
        tell(&SessionCbif::icNeedlesWashed);
    } else if (isEvent(evSessionAnalyseFinished::classId)) {
        exitPcSessionSub();
        // The session moves to PcWashingNeedles instead of back to PcReady, which keeps a new
        // analyse or run command from being taken until the wash has ended.
        prWashNeedles(true);
        target = State::PcWashingNeedles;
    } else if (isEvent(evSessionShakeDone::classId)) {
        exitPcSessionSub();
        tell(&SessionCbif::icShakeDone);
    } else if (isEvent(evSessionServiceRunFinished::classId)) {
        exitPcSessionSub();
        tell(&SessionCbif::icServiceRunFinished);
    } else if (isEvent(evSessionTestPrint::classId)) {
        exitPcSessionSub();
        prPrintTest();
    } else if (isEvent(evSessionStopAnalyse::classId)) {
        exitPcSessionSub();
        prStopAnalyse();
    } else if (isEvent(evSessionError::classId)) {
        exitPcSessionSub();
        reportError(takeError());
    } else if (isEvent(evSessionStartServiceAnalyse::classId)) {
        exitPcSessionSub();
        // The check runs before PcLevelCheck is entered, yet only that state has a row for
        // evSessionStartAnalyse. The event must therefore be dispatched after this row has
        // finished, not from within it.
        prCheckLiquidLevelsAndStart();
        target = State::PcLevelCheck;
    } else if (isEvent(evSessionRotateOneDone::classId)) {
        exitPcSessionSub();
        tell(&SessionCbif::icRotateOneDone);
    } else {
        return 0;
    }
    // Passing State::None as the lid is harmless for the other targets, since enterPcSessionSub()
    // looks at it for PcReady alone.
    if (target == State::PcReady) {
        enterPcReadyHistory();
    } else {
        enterPcSessionSub(target, State::None);
    }
    return 1;
}

// ------------------------------------------------------------------ entry and exit

void SessionImpl::enterService(State sub) {
    m_topState.store(State::Service);
    enterServiceSub(sub);
}

void SessionImpl::exitService() {
    exitServiceSub();
}

void SessionImpl::enterServiceSub(State sub) {
    m_serviceSub = sub;
    setLeaf(sub);
}

// Leaves from the inside out: an open PC session first saves its lid state and clears its own
// substate. In the other substates only m_serviceSub is cleared.
void SessionImpl::exitServiceSub() {
    if (m_serviceSub == State::PcSession) {
        exitPcSession();
    }
    m_serviceSub = State::None;
}

void SessionImpl::enterPcSession(State sub, State lid) {
    m_serviceSub = State::PcSession;
    enterPcSessionSub(sub, lid);
}

void SessionImpl::exitPcSession() {
    exitPcSessionSub();
}

void SessionImpl::enterPcSessionSub(State sub, State lid) {
    m_pcSessionSub = sub;
    if (sub == State::PcReady) {
        // State::None asks for the history, and an empty history gives PcLidClosed. A new PC
        // session passes PcLidClosed explicitly, so a lid state saved in an earlier session does
        // not carry over.
        if (lid == State::None) {
            lid = m_pcReadyHistory.load();
        }
        enterLid(lid == State::None ? State::PcLidClosed : lid);
    } else {
        setLeaf(sub);
    }
}

void SessionImpl::exitPcSessionSub() {
    // The history is written only when PcReady itself is left. Going from PcReady with an open lid
    // through PcLevelCheck and back therefore still finds PcLidOpen, because leaving PcLevelCheck
    // does not overwrite it.
    if (m_pcSessionSub == State::PcReady) {
        m_pcReadyHistory.store(m_pcReadySub);
        m_pcReadySub = State::None;
    }
    m_pcSessionSub = State::None;
}

void SessionImpl::enterPcReadyHistory() {
    enterPcSessionSub(State::PcReady, State::None);
}

void SessionImpl::enterLid(State lid) {
    m_pcReadySub = lid;
    setLeaf(lid);
}

// The row that ends the PC's connection from any service substate.
int SessionImpl::disconnectToIdle() {
    // The session is left before the link is taken down, so the lid and PC substates are already
    // cleared when prDisconnectFromPC() sends its report.
    exitServiceSub();
    prDisconnectFromPC();
    enterServiceSub(State::ServiceIdle);
    return 1;
}

// ------------------------------------------------------------------ actions

void SessionImpl::prChangeWashBuffer() {
    if (CleanSystem* clean = CleanSystem::instance()) {
        clean->inChangeWashBuffer(this);
    }
}

void SessionImpl::prCheckLiquidLevelsAndStart() {
    // A false result generates no start event, so PcLevelCheck stays until an error event or a
    // disconnection ends it.
    if (prCheckLiquidLevels()) {
        gen(new evSessionStartAnalyse());
    }
}

void SessionImpl::prPrintTest() {
    PriPrintData data;
    session_print::PrintJob job;
    data.setDateAndTime("YYYY-MM-DD HH:MM");
    data.setOperator("OPERATOR");
    data.setPatientId("PATIENT ID");
    data.setTestName("TEST");
    data.setIndex("INDEX");
    data.setResult("POS");
    // The paper is fed only after a successful print. Either failure is raised as an error and
    // skips evSessionTestPrintDone, so a failed print is not also reported as done.
    if (ERHError* error = job.print(&data)) {
        raise(error);
        return;
    }
    if (ERHError* error = job.feed()) {
        raise(error);
        return;
    }
    gen(new evSessionTestPrintDone());
}

void SessionImpl::prConnectToPC(int useModem, AppSettings* settings) {
    ServiceLink* link = itsServiceLink.load();
    if (!PLA_CHECK("Require", link != nullptr, "itsServiceLink!=NULL")) {
        return;
    }
    // The objects a failed disconnection left behind serve again: their
    // singletons are still taken.
    ServiceCommandHandler* handler = getItsSerCmdHandlerImplWinCE();
    // Reuse needs both the flag and a registered handler. A completed disconnection clears both,
    // so the next connection builds the receiver, sender, packet layer and handler anew.
    if (!m_linkCreated || handler == nullptr) {
        link->createReceiver();
        link->createSender();
        link->createPacketLayer();
        handler = link->createHandler();
        m_linkCreated = true;
    }
    if (!PLA_CHECK("Ensure", handler != nullptr, "serCmdHandler!=NULL")) {
        return;
    }
    handler->setSettings(settings);
    handler->setItsServiceRun(this);
    handler->setItsSerCmdHandlerCbIf(link->getPacketLayerCbIf());
    setItsSerCmdHandlerImplWinCE(handler);
    link->configureSender(settings);
    link->setModemMode(useModem);
    if (OpticalAnalyte* reader = OpticalAnalyte::instance()) {
        reader->setServiceMode(1);
    }
    // Connecting the packet layer comes last, when the handler already has its settings, its
    // service run and its callback, and the sender is configured.
    link->connectPacketLayer(handler);
}

void SessionImpl::prDisconnectFromPC() {
    // Both are reset before the link is touched, so a request that waited in this session cannot
    // end the next one.
    m_disconnectPending = false;
    m_serviceActivity = ServiceActivity::None;
    ServiceLink* link = itsServiceLink.load();
    if (link != nullptr && m_linkCreated) {
        // The flag is a handshake: 1 asks the reader to stop, and a return to 0 ends the polling.
        // The loop sleeps at most kDisconnectPolls times, and the settling time is added in either
        // case.
        link->setStopReading(1);
        int polls = 0;
        while (link->getStopReading() != 0 && polls < kDisconnectPolls) {
            plat::sleepMs(kDisconnectPollMs);
            ++polls;
        }
        plat::sleepMs(kDisconnectSettleMs);
        // Success is judged by the number of polls. On failure nothing is deleted and
        // m_linkCreated stays true, which lets prConnectToPC() use the same objects again.
        if (polls >= kDisconnectFailedPolls) {
            LUM_LOG_ERROR(0, L"Failed to disconnect from PC");
        } else {
            LUM_LOG_INFO(0, L" disconnect from PC timeout = %d", polls);
            link->deleteReceiver();
            LUM_LOG_INFO(0, L"delete ComSerialReceive::instance()");
            link->closeCommPort();
            LUM_LOG_INFO(0, L"((ComSerialSendImpl*)ComSerialSend::instance())->prCloseCommPort();");
            link->deleteSender();
            LUM_LOG_INFO(0, L"(delete ComSerialSend::instance();");
            link->deletePacketLayer();
            LUM_LOG_INFO(0, L"delete ComPacketIOImpl::instance();");
            ServiceCommandHandler* serCmdHandler = getItsSerCmdHandlerImplWinCE();
            LUM_LOG_INFO(0, L"(SerCmdHandlerImplWinCE* serCmdHandler = getItsSerCmdHandlerImplWinCE();");
            // Never report to the handler that goes now: the GUI's bridge
            // takes the reports again.
            SessionCbif* current = serCmdHandler;
            // The exchange happens only if the handler is still the receiver; another caller
            // registered meanwhile keeps its place. It must precede the delete, or a report could
            // reach a destroyed object.
            itsSessionCbif.compare_exchange_strong(current, m_guiReceiver.load());
            delete serCmdHandler;
            LUM_LOG_INFO(0, L"(delete serCmdHandler;  ");
            setItsSerCmdHandlerImplWinCE(nullptr);
            LUM_LOG_INFO(0, L"setItsSerCmdHandlerImplWinCE(NULL);");
            m_linkCreated = false;
        }
    }
    // These resets run even when the link could not be taken down, so the target temperature and
    // the reader's service mode do not depend on the PC's side.
    if (TemperatureMonitoring* regulation = TemperatureMonitoring::instance()) {
        regulation->resetTargetTemperature();
    }
    if (OpticalAnalyte* reader = OpticalAnalyte::instance()) {
        reader->setServiceMode(0);
    }
    // Sent last, so after a completed teardown the report goes to the receiver that replaced the
    // handler.
    tell(&SessionCbif::icDisconnectedFromPC);
}
