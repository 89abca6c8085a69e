/*
 * Runs the instrument's top-level statechart: requests and module reports become queued events,
 * which dispatchEvent handles one at a time. Start-up goes from initialisation through the self
 * test and a flush to Ready; shut-down goes through two rinses to Down. An action that fails
 * queues an error event instead of changing the state itself, so the state active when that event
 * arrives decides what follows. Reports go out through the receiver in itsSessionCbif, read afresh
 * for each one. A few getters and setters bypass the queue and work on the caller's thread.
 */
#include "SessionImpl.h"

#include "ArchiveImpl.h"
#include "SelfTestImpl.h"
#include "ServiceLink.h"
#include "SessionCbif.h"
#include "SessionEvents.h"

#include "BarExternalBarcodeReader.h"
#include "Lid.h"
#include "OpticalAnalyte.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "TemperatureMonitoring.h"
#include "analyte.h"
#include "cleansystem.h"
#include "rotationplate.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "LumAnalogOutputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLog.h"

// The session's core: the statechart's top level (start-up, Operational
// with Ready, the shut-down), the requests and reports that queue events,
// and the actions outside runs and service mode. The run region is in
// SessionRun.cpp, the service region in SessionService.cpp.

namespace {

constexpr const char* kFanSection = "Initializations";
// The clean system marks a liquid level that the operator can put right.
constexpr int kLiquidLevelMark = 2;

} // namespace


SessionImpl::SessionImpl(OMThread* thread, std::unique_ptr<Archive> archive)
    : itsArchive(std::move(archive)) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
    // An archive passed in takes precedence; without one an ArchiveImpl is made on the same thread
    // as the session.
    if (itsArchive == nullptr) {
        itsArchive = std::make_unique<ArchiveImpl>(thread);
    }
    itsSelfTestImpl = std::make_unique<SelfTestImpl>(thread);
}

SessionImpl::~SessionImpl() {
    // Event handling ends before anything is torn down, since the actions use the members deleted
    // below.
    stopDispatching();
    // The handler goes before the link, whose packet layer is its reply channel. The exchange
    // leaves null behind, so a later read of the member finds no deleted handler.
    delete itsSerCmdHandlerImplWinCE.exchange(nullptr);
    m_ownServiceLink.reset();
    itsSelfTestImpl.reset();
    itsArchive.reset();
}

void SessionImpl::adoptServiceLink(std::unique_ptr<ServiceLink> link) {
    m_ownServiceLink = std::move(link);
    // The unique_ptr keeps the ownership; the atomic holds the same pointer for plain access and
    // must not be used to delete it.
    itsServiceLink.store(m_ownServiceLink.get());
}

// "this != 0": always true for a live object in C++.
bool SessionImpl::classInvariant() const {
    return true;
}

int SessionImpl::startBehavior() {
    // The archive interface need not be reactive, so only an implementation that is an OMReactive
    // is started.
    if (auto* archive = dynamic_cast<OMReactive*>(itsArchive.get())) {
        archive->startBehavior();
    }
    itsSelfTestImpl->startBehavior();
    // The session starts last, when the archive and the self test it hands work to are already
    // running.
    return PLAReactive::startBehavior();
}

// ------------------------------------------------------------------ Session

void SessionImpl::inClearPlate() {
    gen(new evSessionClearPlate());
}

void SessionImpl::inChangeWashBuffer() {
    gen(new evSessionChangeWashBuffer());
}

void SessionImpl::inCloseLid() {
    gen(new evSessionCloseLid());
}

void SessionImpl::inConnectToPC(int useModem, AppSettings* settings) {
    // Only the settings pointer travels with the event, so the record must outlive the handling
    // and not just this call.
    gen(new evSessionConnectToPC(useModem, settings));
}

void SessionImpl::inDisconnectFromPC() {
    gen(new evSessionDisconnectFromPC());
}

void SessionImpl::inFlushSystem() {
    gen(new evSessionFlushSystem());
}

Archive* SessionImpl::getArchive() {
    return itsArchive.get();
}

int SessionImpl::getNofSteps() {
    RotationPlate* plate = RotationPlate::instance();
    // Without a plate the answer is 0, the same as for a plate without steps; getTimeslot and
    // getTotalProcessTime do likewise.
    return plate != nullptr ? plate->getNumberOfSteps() : 0;
}

Strip* SessionImpl::getPlateItem(int plateIndex) {
    RotationPlate* plate = RotationPlate::instance();
    return plate != nullptr ? plate->getStrip(plateIndex) : nullptr;
}

int SessionImpl::getTimeslot() {
    RotationPlate* plate = RotationPlate::instance();
    return plate != nullptr ? plate->getTimeslot() : 0;
}

int SessionImpl::getTotalProcessTime() {
    RotationPlate* plate = RotationPlate::instance();
    return plate != nullptr ? plate->inGetTotalProcessTime() : 0;
}

bool SessionImpl::isWashBuffer2Selected() {
    CleanSystem* clean = CleanSystem::instance();
    // Any result other than 1 counts as buffer 2, but without a clean system the answer is false.
    return clean != nullptr && clean->readWashBufferFile() != 1;
}

bool SessionImpl::hasStartUpEnded() {
    return m_startUpEnded.load();
}

void SessionImpl::inInitialise(AppSettings* settings) {
    gen(new evSessionInitialise(settings));
}

void SessionImpl::inOpenLid() {
    gen(new evSessionOpenLid());
}

void SessionImpl::inRinseSystem() {
    gen(new evSessionRinseSystem());
}

void SessionImpl::inRotate() {
    gen(new evSessionRotate());
}

void SessionImpl::inContinueShutDown() {
    gen(new evSessionContinueShutDown());
}

void SessionImpl::inScanStrips() {
    gen(new evSessionScanStrips());
}

void SessionImpl::inRejectScanWarning() {
    gen(new evSessionRejectScanWarning());
}

void SessionImpl::inAcceptScanWarning() {
    gen(new evSessionAcceptScanWarning());
}

void SessionImpl::setItsSessionCbif(SessionCbif* receiver) {
    // Both slots get the receiver. Reports use itsSessionCbif and load it anew each time, so a
    // change takes effect with the next report, even for work already under way.
    m_guiReceiver.store(receiver);
    itsSessionCbif.store(receiver);
}

void SessionImpl::setOperator(OMString name) {
    if (Analyte* analyte = Analyte::instance()) {
        analyte->setOperator(name);
    }
}

void SessionImpl::inShutDown() {
    gen(new evSessionShutDown());
}

void SessionImpl::inStartAnalyse() {
    gen(new evSessionStartAnalyse());
}

void SessionImpl::inPrepareRun() {
    // The strips are removed here and not in the transition, so the plate is already empty when
    // the queued event is handled.
    if (RotationPlate* plate = RotationPlate::instance()) {
        plate->deleteAllStrips();
    }
    gen(new evSessionPrepareRun());
}

void SessionImpl::inEnterService() {
    gen(new evSessionEnterService());
}

void SessionImpl::inStopAnalyse() {
    gen(new evSessionStopAnalyse());
}

void SessionImpl::inExitService() {
    gen(new evSessionExitService());
}

void SessionImpl::inWashNeedles() {
    gen(new evSessionWashNeedles());
}

// ------------------------------------------------------------------ module reports

void SessionImpl::icAnalyseAborted(ERHError* error) {
    gen(new evSessionError(error, evSessionError::Source::Analyse));
}

void SessionImpl::icAnalyseFinished() {
    // A missing receiver is only recorded here; the event is queued either way, because the
    // statechart still has to leave the finished analysis.
    PLA_CHECK("Require", itsSessionCbif.load() != nullptr, "itsSessionCbif !=NULL");
    gen(new evSessionAnalyseFinished());
}

void SessionImpl::icStepFinished() {
    gen(new evSessionAnalyseStepDone());
}

void SessionImpl::icServiceRunFinished() {
    gen(new evSessionServiceRunFinished());
}

void SessionImpl::icAnalyteReserved() {}

void SessionImpl::icRotationPlateError(ERHError* error) {
    gen(new evSessionError(error, evSessionError::Source::Plate));
}

void SessionImpl::icRotateOneDone() {
    gen(new evSessionRotateOneDone());
}

// The session never asks for a single strip step.
void SessionImpl::icMoveOneStripStepDone() {
    PLA_CHECK("Assert", false, "false");
}

void SessionImpl::icScanStripsDone() {
    gen(new evSessionScanDone());
}

void SessionImpl::icScanStripsWarning(ERHError* error) {
    gen(new evSessionScanWarning(error));
}

void SessionImpl::icRotateToHomeDone() {
    gen(new evSessionRotatedToHome());
}

void SessionImpl::icShakeDone() {
    gen(new evSessionShakeDone());
}

void SessionImpl::icLidClosed() {
    gen(new evSessionLidClosed());
}

void SessionImpl::icLidError(ERHError* error) {
    gen(new evSessionError(error));
}

void SessionImpl::icLidOpened() {
    gen(new evSessionLidOpened());
}

void SessionImpl::icSelfTestDone() {
    gen(new evSessionSelfTestDone());
}

void SessionImpl::icSelfTestError(ERHError* error) {
    gen(new evSessionError(error));
}

void SessionImpl::icWashBufferChanged() {
    gen(new evSessionWashBufferChanged());
}

void SessionImpl::icSystemFlushed() {
    // Flush and rinse share this event, and the state tells them apart: in StartUpFlush it ends
    // the flush, in the shut-down states a rinse.
    gen(new evSessionCleanDone());
}

void SessionImpl::icCleanSystemError(ERHError* error) {
    gen(new evSessionError(error, evSessionError::Source::CleanSystem));
}

void SessionImpl::icSystemRinsed() {
    gen(new evSessionCleanDone());
}

void SessionImpl::icNeedlesWashed() {
    gen(new evSessionNeedlesWashed());
}

void SessionImpl::icTemperatureError(ERHError* error) {
    gen(new evSessionError(error));
}

void SessionImpl::icTemperatureReserved() {}

void SessionImpl::icRegulationStopped() {}

void SessionImpl::icTemperatureInRange() {
    // The flag goes straight to the analyse process, without an event, so the session's state
    // neither matters nor changes.
    if (Analyte* analyte = Analyte::instance()) {
        analyte->setTemperatureOk(1);
    }
}

void SessionImpl::icTemperatureOutOfRange() {
    if (Analyte* analyte = Analyte::instance()) {
        analyte->setTemperatureOk(0);
    }
}

// ------------------------------------------------------------------ statechart

void SessionImpl::enterDefaultState() {
    enterTop(State::WaitingForInitialise);
}

int SessionImpl::dispatchEvent(OMEventId /*id*/) {
    // Returns 1 when the current event was consumed and 0 when no branch took it. The id parameter
    // is unused because isEvent tests the current event. A branch that re-enters its own state
    // does so to mark the event as handled.
    switch (m_topState.load()) {
    case State::WaitingForInitialise:
        if (isEvent(evSessionInitialise::classId)) {
            // The whole initialisation runs inside this action. Its outcome is only queued, so it
            // is dispatched after the state has become Initialising, the one state that expects
            // it.
            trInitialise(currentEventAs<evSessionInitialise>()->settings);
            enterTop(State::Initialising);
            return 1;
        }
        break;
    case State::Initialising:
        if (isEvent(evSessionInitialised::classId)) {
            if (PLA_CHECK("Require", itsSelfTestImpl != nullptr, "itsSelfTestImpl!=NULL")) {
                // This only queues the start. The self test's answer comes back through
                // icSelfTestDone or icSelfTestError as a further event, by which time SelfTesting
                // is active.
                itsSelfTestImpl->startSelfTest(this);
            }
            enterTop(State::SelfTesting);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // The flag is set before the report, so that a receiver calling hasStartUpEnded() from
            // inside icError gets true.
            exitStartUp();
            reportError(takeError());
            enterOperational(State::Ready);
            return 1;
        }
        break;
    case State::SelfTesting:
        if (isEvent(evSessionSelfTestDone::classId)) {
            prStartUpFlush();
            enterTop(State::StartUpFlush);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            exitStartUp();
            reportError(takeError());
            enterOperational(State::Ready);
            return 1;
        }
        break;
    case State::StartUpFlush:
        // Lets the operator repeat the flush after correcting a liquid level; the state stays the
        // same until a flush succeeds or a fault arrives.
        if (isEvent(evSessionFlushSystem::classId)) {
            prStartUpFlush();
            enterTop(State::StartUpFlush);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // The state is kept for both kinds of error. A real fault comes back as
            // evSessionStartUpFault and leaves through the branch below.
            triageStartUpError(takeError());
            enterTop(State::StartUpFlush);
            return 1;
        }
        if (isEvent(evSessionStartUpFault::classId)) {
            // A device failure of the flush: reported, without icStartUpFinished.
            exitStartUp();
            reportError(currentEventAs<evSessionStartUpFault>()->take());
            enterOperational(State::Ready);
            return 1;
        }
        if (isEvent(evSessionCleanDone::classId)) {
            exitStartUp();
            if (RotationPlate* plate = RotationPlate::instance()) {
                // goHome returns an error record that the caller owns. It is deleted unreported,
                // so a failed move does not hold back the end of the start-up.
                delete plate->goHome();
            }
            tell(&SessionCbif::icStartUpFinished);
            enterOperational(State::Ready);
            return 1;
        }
        break;
    case State::Operational:
        return dispatchOperational();
    case State::Service:
        return dispatchService();
    case State::ShutDownFirstRinse:
        if (isEvent(evSessionRinseSystem::classId)) {
            prRinse();
            enterTop(State::ShutDownFirstRinse);
            return 1;
        }
        // The first rinse can be repeated at will; only this request moves on, and it starts the
        // second rinse at once.
        if (isEvent(evSessionContinueShutDown::classId)) {
            prRinse();
            enterTop(State::ShutDownSecondRinse);
            return 1;
        }
        // An error does not abandon the shut-down: it is reported and the state kept, so a new
        // rinse request can follow.
        if (isEvent(evSessionError::classId)) {
            reportError(takeError());
            enterTop(State::ShutDownFirstRinse);
            return 1;
        }
        if (isEvent(evSessionCleanDone::classId)) {
            tell(&SessionCbif::icSystemRinsed);
            enterTop(State::ShutDownFirstRinse);
            return 1;
        }
        break;
    case State::ShutDownSecondRinse:
        if (isEvent(evSessionRinseSystem::classId)) {
            prRinse();
            enterTop(State::ShutDownSecondRinse);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            reportError(takeError());
            enterTop(State::ShutDownSecondRinse);
            return 1;
        }
        // Unlike the first rinse, the second needs no confirmation: its end completes the
        // shut-down. Down has no branch of its own, so later events are ignored.
        if (isEvent(evSessionCleanDone::classId)) {
            prShutDown();
            enterTop(State::Down);
            return 1;
        }
        break;
    default:
        break;
    }
    return 0;
}

int SessionImpl::dispatchOperational() {
    // The inner state is asked first. Shut-down and error below apply to Ready and Run alike, but
    // only when the inner state has not consumed the event.
    if (m_operationalSub == State::Ready) {
        if (isEvent(evSessionPrepareRun::classId)) {
            // The result is not needed here: a failed check has already queued its error, which is
            // dispatched once the run region has been entered.
            prCheckLiquidLevels();
            enterRun(State::RunReady);
            return 1;
        }
        if (isEvent(evSessionEnterService::classId)) {
            exitOperational();
            enterService(State::ServiceIdle);
            return 1;
        }
    } else if (m_operationalSub == State::Run) {
        if (dispatchRun() != 0) {
            return 1;
        }
    }
    if (isEvent(evSessionShutDown::classId)) {
        // Must come before enterTop: the exit looks at the inner state to decide whether a run has
        // to be left, and the rinse should start only after that.
        exitOperational();
        prRinse();
        enterTop(State::ShutDownFirstRinse);
        return 1;
    }
    if (isEvent(evSessionError::classId)) {
        // The run is left before the report goes out, so the receiver hears of the error when the
        // run region is no longer active.
        exitOperational();
        reportError(takeError());
        enterOperational(State::Ready);
        return 1;
    }
    return 0;
}

// ------------------------------------------------------------------ entry and exit

void SessionImpl::enterTop(State state) {
    // Top state and leaf are set together, as these states have no inner state. m_operationalSub
    // is not touched, so whoever leaves Operational calls exitOperational first.
    m_topState.store(state);
    setLeaf(state);
}

void SessionImpl::exitStartUp() {
    m_startUpEnded.store(true);
}

void SessionImpl::enterOperational(State sub) {
    m_topState.store(State::Operational);
    if (sub == State::Ready) {
        m_operationalSub = State::Ready;
        setLeaf(State::Ready);
    } else {
        enterRun(sub);
    }
}

void SessionImpl::exitOperational() {
    // The test needs the old inner state, so that state is cleared only after exitRun.
    if (m_operationalSub == State::Run) {
        exitRun();
    }
    m_operationalSub = State::None;
}

// ------------------------------------------------------------------ actions

void SessionImpl::trInitialise(AppSettings* settings) {
    // Initialises the modules one after the other and stops at the first failure, so later modules
    // stay untouched. Every early return has queued an error before it, since without an event the
    // session would stay in Initialising.
    if (!PLA_CHECK("Require", settings != nullptr, "settings!=NULL")) {
        raise(kErrorDevice);
        return;
    }
    // A failed step queues its record and ends the initialisation.
    auto failed = [this](ERHError* error, const wchar_t* text) {
        // Null means the step succeeded. Otherwise the record passes to the queued event and must
        // not be used again by the caller.
        if (error == nullptr) {
            return false;
        }
        if (text != nullptr) {
            LUM_LOG_ERROR(0, L"%s", text);
        }
        raise(error);
        return true;
    };
    // An absent module is treated like one whose initialisation failed, so both cases run through
    // the same path.
    auto missing = [] { return new ERHError(kErrorDevice, 1, 0); };

    Analyte* analyte = Analyte::instance();
    if (failed(analyte != nullptr ? analyte->init(this, settings) : missing(), nullptr)) {
        return;
    }
    RotationPlate* plate = RotationPlate::instance();
    if (failed(plate != nullptr ? plate->inInitialise(this, settings) : missing(), nullptr)) {
        return;
    }
    PriInternalPrinter* internalPrinter = PriInternalPrinter::instance();
    if (failed(internalPrinter != nullptr ? internalPrinter->inInitialise(settings) : missing(),
               L" Failed to initialise Internal Printer")) {
        return;
    }
    PriExternalPrinter* externalPrinter = PriExternalPrinter::instance();
    if (failed(externalPrinter != nullptr ? externalPrinter->inInitialise(settings) : missing(),
               L" Failed to initialise External Printer")) {
        return;
    }
    BarExternalBarcodeReader* reader = BarExternalBarcodeReader::instance();
    if (failed(reader != nullptr ? reader->inInitialise(settings) : missing(),
               L" Failed to initialise External Barcode Reader")) {
        return;
    }
    Lid* lid = Lid::instance();
    if (failed(lid != nullptr ? lid->inInitialise(settings) : missing(), L" Failed to initialise Lid")) {
        return;
    }
    TemperatureMonitoring* regulation = TemperatureMonitoring::instance();
    if (failed(regulation != nullptr ? regulation->inInitialise(this, settings) : missing(),
               L" Failed to Temperature Monitoring")) {
        return;
    }
    itsArchive->init(settings);
    CleanSystem* clean = CleanSystem::instance();
    if (failed(clean != nullptr ? clean->inInitialise(settings) : missing(),
               L" Failed to Initialise CleanSystem")) {
        return;
    }
    // Regulation starts only once the clean system is ready as well. The pointer cannot be null
    // here, because a missing module has already ended the method.
    regulation->inStartRegulation();

    // The directory goes with every read: the reader's one current
    // directory belongs to whoever set it last.
    const OMString fanFile = settings->getFanSpeedIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", fanFile.getBuffer());
    const CfgIniSection fans(CfgConfigHandler::instance(), settings->getIniFilePath(), kFanSection, fanFile);
    const int climaCooling = fans.number("FanClimaCooling");
    const int cabinet = fans.number("FanCabinet");
    // Both entries are checked before either fan is set, so an incomplete file changes no fan.
    if (climaCooling == CfgConfigHandler::kMissingInt || cabinet == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Failed Fan Init");
        raise(kErrorFanInit);
        return;
    }
    prSetFans(climaCooling, cabinet);
    // Also queued after a failure in prSetFans. The error is then ahead in the queue and takes the
    // session to Ready, where this event finds no branch and is dropped.
    gen(new evSessionInitialised());
}

void SessionImpl::prSetFans(int climaCooling, int cabinet) {
    // Each failure is logged and queued here, and the first one ends the method: when the cooling
    // fan fails, the cabinet fan is not set.
    auto fail = [this](const wchar_t* text) {
        LUM_LOG_ERROR(0, L"%s", text);
        raise(kErrorDevice);
    };
    LumAnalogOutputCtrl* outputs = LumAnalogOutputCtrl::instance();
    LumAnalogOutput* fan = outputs != nullptr ? outputs->getAnalogOutput(AO_FAN_CLIMA_COOLING) : nullptr;
    if (fan == nullptr) {
        fail(L"Failed to get Digitalotput (AO_FAN_CLIMA_COOLING)");
        return;
    }
    // The output takes 16 bits, so only the low 16 bits of the configured number count: 70000
    // would be set as 4464.
    if (fan->setOutputLevel(static_cast<unsigned short>(climaCooling & 0xFFFF)) != LUM_OK) {
        fail(L"Failed to set Digitalotput (AO_FAN_CLIMA_COOLING)");
        return;
    }
    // The controller needs no second null check, because a null one would have left fan null
    // above.
    fan = outputs->getAnalogOutput(AO_FAN_CABINET);
    if (fan == nullptr) {
        fail(L"Failed to set Analogoutput (AO_FAN_CABINET)");
        return;
    }
    if (fan->setOutputLevel(static_cast<unsigned short>(cabinet & 0xFFFF)) != LUM_OK) {
        fail(L"Failed to set AnalogOutput (AO_FAN_CABINET)");
    }
}

// A liquid level the operator can put right is reported and waits for a new
// flush; any other failure becomes a start-up fault.
void SessionImpl::triageStartUpError(ERHError* error) {
    // A record whose second parameter is 2 goes to the receiver, which then owns it. A null record
    // falls through and counts as a fault.
    if (error != nullptr && error->getParam2() == kLiquidLevelMark) {
        reportError(error);
        return;
    }
    // Queued instead of handled here, because the caller re-enters StartUpFlush right after this
    // method; the fault then leaves that state in a transition of its own.
    gen(new evSessionStartUpFault(error));
}

void SessionImpl::prStartUpFlush() {
    CleanSystem* clean = CleanSystem::instance();
    if (PLA_CHECK("Require", clean != nullptr, "CleanSystem::instance()!=NULL")) {
        // The session passes itself as the callback: success returns through icSystemFlushed,
        // failure through icCleanSystemError, each queued as an event.
        clean->inFlushSystem(this);
    }
}

void SessionImpl::prRinse() {
    if (CleanSystem* clean = CleanSystem::instance()) {
        clean->inRinseSystem(this);
    }
}

void SessionImpl::prShutDown() {
    // The second rinse is reported here, since its transition goes straight to Down without
    // another report.
    tell(&SessionCbif::icSystemRinsed);
    LUM_LOG_DEVINFO(1, L"System shuts down");
    LUM_LOG_INFO(0, L"System shuts down");
    if (Lid* lid = Lid::instance()) {
        // The record returned by the move is deleted unreported; the shut-down completes either
        // way.
        delete lid->moveRadialToDoorOpenPosition();
    }
}

bool SessionImpl::prCheckLiquidLevels() {
    // Returns true only when the levels are sufficient and the valves are back as found. Each
    // failing path queues one error before it returns false, so the caller need not report
    // anything.
    auto fail = [this](const wchar_t* text) {
        LUM_LOG_ERROR(0, L"%s", text);
        raise(kErrorDevice);
        return false;
    };
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    LumDigitalOutput* valve =
        outputs != nullptr ? outputs->getDigitalOutput(DO_VALVE_WB_MEDIA_SELECTION4) : nullptr;
    // Only this valve is indispensable, as the check has to open it. The other two may be missing
    // and are then just left out of the restoring.
    if (valve == nullptr) {
        return fail(L"Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)");
    }
    // The check opens the wash-buffer path; afterwards every valve it found
    // closed is closed again, so that a later wash draws what its own
    // sequence selects.
    struct Found {
        DIGITAL_OUTPUT id;
        const wchar_t* name;
        LumDigitalOutput* output;
        bool closed;
    };
    Found found[] = {{DO_VALVE_WB_MEDIA_SELECTION4, L"DO_VALVE_WB_MEDIA_SELECTION4", valve, false},
                     {DO_VALVE_WB_MEDIA_SELECTION1, L"DO_VALVE_WB_MEDIA_SELECTION1", nullptr, false},
                     {DO_VALVE_WB_MEDIA_SELECTION3, L"DO_VALVE_WB_MEDIA_SELECTION3", nullptr, false}};
    // The states are read before any valve is switched; later they would show what the check
    // itself has set.
    for (Found& f : found) {
        if (f.output == nullptr) {
            f.output = outputs->getDigitalOutput(f.id);
        }
        // Starts as true, so a valve counts as closed only after a successful read of false. One
        // whose state cannot be read is left alone.
        bool active = true;
        f.closed = f.output != nullptr && f.output->getActive(active) == LUM_OK && !active;
    }
    auto putBack = [&found]() -> ERHError* {
        ERHError* error = nullptr;
        for (const Found& f : found) {
            // setActive stands before the test of error, so every valve found closed is tried even
            // after a failure. If the first and the third fail, both calls are made but only the
            // first is logged and recorded.
            if (f.closed && f.output->setActive(false) != LUM_OK && error == nullptr) {
                LUM_LOG_ERROR(0, L"Failed to set Digitalotput (%s)", f.name);
                error = new ERHError(kErrorDevice, 1, 0);
            }
        }
        return error;
    };
    if (valve->setActive(true) != LUM_OK) {
        return fail(L"Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)");
    }
    CleanSystem* clean = CleanSystem::instance();
    if (clean == nullptr) {
        // Called for its effect on the valves; its record is dropped because the missing clean
        // system is the error to report.
        delete putBack();
        raise(kErrorDevice);
        return false;
    }
    clean->setWashBufferValves(true);
    ERHError* level = clean->checkLiquidLevels();
    // The valves are restored before either result is looked at, so a low level cannot leave the
    // wash-buffer path open.
    ERHError* restored = putBack();
    // A low level takes precedence over a valve that failed to close; the second record is
    // deleted, so only one error is queued.
    if (level != nullptr) {
        delete restored;
        LUM_LOG_ERROR(0, L"Liquid Levels to low");
        raise(level);
        return false;
    }
    if (restored != nullptr) {
        raise(restored);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ helpers

void SessionImpl::tell(void (SessionCbif::*report)()) {
    // Serves the reports without arguments, such as tell(&SessionCbif::icSystemRinsed); without a
    // receiver the report is dropped.
    if (SessionCbif* cb = receiver()) {
        (cb->*report)();
    }
}

SessionCbif* SessionImpl::receiver() {
    // Loaded once, so the pointer checked is the one returned even if another thread changes the
    // receiver meanwhile.
    SessionCbif* cb = itsSessionCbif.load();
    PLA_CHECK("Require", cb != nullptr, "itsSessionCbif!=NULL");
    return cb;
}

void SessionImpl::reportError(ERHError* error) {
    if (SessionCbif* cb = receiver()) {
        // Ownership goes to the receiver with this call; without one the record is deleted here,
        // so callers never free it themselves.
        cb->icError(error);
    } else {
        delete error;
    }
}

ERHError* SessionImpl::takeError() {
    // Valid only while an evSessionError is being dispatched, hence after a matching isEvent. The
    // caller then owns the record.
    return currentEventAs<evSessionError>()->take();
}

evSessionError::Source SessionImpl::errorSource() {
    return currentEventAs<evSessionError>()->source;
}

void SessionImpl::raise(ERHError* error) {
    // Queues the error with source Other; failures whose source matters build the event
    // themselves, as icAnalyseAborted does.
    gen(new evSessionError(error));
}

void SessionImpl::raise(int code) {
    raise(new ERHError(code, 1, 0));
}
