#include "SessionImpl.h"

#include "AnalyteImpl.h"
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
#include "PriPrintData.h"
#include "TemperatureMonitoring.h"
#include "analyte.h"
#include "cleansystem.h"
#include "rotationplate.h"
#include "strip.h"

#include "ComPacketIO.h"
#include "ComSerialSend.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "placontract.h"

#include "LumAnalogOutputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLog.h"

#include "plat/clock.h"

namespace {

constexpr const char* kFanSection = "Initializations";
constexpr int kPlateItems = 30;
constexpr int kStripValid = 2;
constexpr int kStripFinished = 12;
// The clean system marks a liquid level that the operator can put right.
constexpr int kLiquidLevelMark = 2;

bool isTransient(SessionImpl::State state) {
    return state == SessionImpl::State::ScanRejected || state == SessionImpl::State::AnalyseEnded;
}

// The printer of one print job: the external one when it is connected.
class PrintJob {
public:
    PrintJob() {
        PriExternalPrinter* external = PriExternalPrinter::instance();
        if (external != nullptr && external->isPrinterConnected() != 0) {
            m_external = external;
        } else {
            m_internal = PriInternalPrinter::instance();
        }
    }
    ERHError* print(PriPrintData* data) {
        if (m_external != nullptr) {
            return m_external->printResult(data);
        }
        return m_internal != nullptr ? m_internal->printResult(data) : missing();
    }
    ERHError* feed() {
        if (m_external != nullptr) {
            return m_external->feedPaper();
        }
        return m_internal != nullptr ? m_internal->feedPaper() : missing();
    }

private:
    static ERHError* missing() { return new ERHError(SessionImpl::kErrorDevice, 1, 0); }
    PriExternalPrinter* m_external = nullptr;
    PriInternalPrinter* m_internal = nullptr;
};

} // namespace

SessionImpl::SessionImpl(OMThread* thread, std::unique_ptr<Archive> archive)
    : itsArchive(std::move(archive)) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
    if (itsArchive == nullptr) {
        itsArchive = std::make_unique<ArchiveImpl>(thread);
    }
    itsSelfTestImpl = std::make_unique<SelfTestImpl>(thread);
}

SessionImpl::~SessionImpl() {
    stopDispatching();
    delete itsSerCmdHandlerImplWinCE.exchange(nullptr);
    m_ownServiceLink.reset();
    itsSelfTestImpl.reset();
    itsArchive.reset();
}

void SessionImpl::adoptServiceLink(std::unique_ptr<ServiceLink> link) {
    m_ownServiceLink = std::move(link);
    itsServiceLink.store(m_ownServiceLink.get());
}

// "this != 0": always true for a live object in C++.
bool SessionImpl::classInvariant() const {
    return true;
}

int SessionImpl::startBehavior() {
    if (auto* archive = dynamic_cast<OMReactive*>(itsArchive.get())) {
        archive->startBehavior();
    }
    itsSelfTestImpl->startBehavior();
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
    return clean != nullptr && clean->readWashBufferFile() != 1;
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

// ------------------------------------------------------------------ ServiceRun

// A null caller never replaces the receiver.
bool SessionImpl::registerCaller(SessionCbif* pCaller) {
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
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    inCloseLid();
}

int SessionImpl::addServiceStrip(const char* mask, const char* data, int length) {
    RotationPlate* plate = RotationPlate::instance();
    return plate != nullptr && plate->setupServiceRun(mask, data, length) ? 1 : 0;
}

void SessionImpl::openLid(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
    inOpenLid();
}

void SessionImpl::notify() {
    gen(new evSessionServiceNotify());
}

void SessionImpl::rotateToHome(SessionCbif* pCaller) {
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    registerCaller(pCaller);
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

// ------------------------------------------------------------------ module reports

void SessionImpl::icAnalyseAborted(ERHError* error) {
    gen(new evSessionError(error, evSessionError::Source::Analyse));
}

void SessionImpl::icAnalyseFinished() {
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
    switch (m_topState.load()) {
    case State::WaitingForInitialise:
        if (isEvent(evSessionInitialise::classId)) {
            trInitialise(currentEventAs<evSessionInitialise>()->settings);
            enterTop(State::Initialising);
            return 1;
        }
        break;
    case State::Initialising:
        if (isEvent(evSessionInitialised::classId)) {
            if (PLA_CHECK("Require", itsSelfTestImpl != nullptr, "itsSelfTestImpl!=NULL")) {
                itsSelfTestImpl->startSelfTest(this);
            }
            enterTop(State::SelfTesting);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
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
            reportError(takeError());
            enterOperational(State::Ready);
            return 1;
        }
        break;
    case State::StartUpFlush:
        if (isEvent(evSessionFlushSystem::classId)) {
            prStartUpFlush();
            enterTop(State::StartUpFlush);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            triageStartUpError(takeError());
            enterTop(State::StartUpFlush);
            return 1;
        }
        if (isEvent(evSessionStartUpFault::classId)) {
            // A device failure of the flush: reported, and no start-up end.
            reportError(currentEventAs<evSessionStartUpFault>()->take());
            enterOperational(State::Ready);
            return 1;
        }
        if (isEvent(evSessionCleanDone::classId)) {
            if (RotationPlate* plate = RotationPlate::instance()) {
                delete plate->goHome();
            }
            if (SessionCbif* cb = receiver()) {
                cb->icStartUpFinished();
            }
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
        if (isEvent(evSessionContinueShutDown::classId)) {
            prRinse();
            enterTop(State::ShutDownSecondRinse);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            reportError(takeError());
            enterTop(State::ShutDownFirstRinse);
            return 1;
        }
        if (isEvent(evSessionCleanDone::classId)) {
            if (SessionCbif* cb = receiver()) {
                cb->icSystemRinsed();
            }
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
    if (m_operationalSub == State::Ready) {
        if (isEvent(evSessionPrepareRun::classId)) {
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
        exitOperational();
        prRinse();
        enterTop(State::ShutDownFirstRinse);
        return 1;
    }
    if (isEvent(evSessionError::classId)) {
        exitOperational();
        reportError(takeError());
        enterOperational(State::Ready);
        return 1;
    }
    return 0;
}

int SessionImpl::dispatchRun() {
    // A row of a run substate: leave it, act, enter the target.
    auto to = [this](State target) {
        exitRunSub();
        enterRunSub(target);
        return 1;
    };
    switch (m_runSub) {
    case State::RunReady:
        if (isEvent(evSessionScanStrips::classId)) {
            exitRunSub();
            if (RotationPlate* plate = RotationPlate::instance()) {
                plate->inScanStrips(this);
            }
            enterRunSub(State::Scanning);
            return 1;
        }
        if (isEvent(evSessionOpenLid::classId)) {
            exitRunSub();
            if (Lid* lid = Lid::instance()) {
                lid->inOpenLid(this);
            }
            enterRunSub(State::LidOpening);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            exitRunSub();
            reportError(takeError());
            enterRunSub(State::RunReady);
            return 1;
        }
        break;
    case State::Scanning:
        if (isEvent(evSessionScanDone::classId)) {
            exitRunSub();
            if (SessionCbif* cb = receiver()) {
                cb->icScanStripsDone();
            }
            enterRunSub(State::Scanned);
            return 1;
        }
        if (isEvent(evSessionScanWarning::classId)) {
            exitRunSub();
            ERHError* warning = currentEventAs<evSessionScanWarning>()->take();
            if (SessionCbif* cb = receiver()) {
                cb->icScanStripsWarning(warning);
            } else {
                delete warning;
            }
            enterRunSub(State::ScanWarning);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // Only the plate's own failure ends the scan; until then the
            // plate turns and no other scan may start.
            const bool scanEnded = errorSource() == evSessionError::Source::Plate;
            exitRunSub();
            reportError(takeError());
            enterRunSub(scanEnded ? State::ScanRejected : State::Scanning);
            return 1;
        }
        break;
    case State::ScanWarning:
        if (isEvent(evSessionAcceptScanWarning::classId)) {
            return to(State::Scanned);
        }
        if (isEvent(evSessionRejectScanWarning::classId)) {
            return to(State::ScanRejected);
        }
        break;
    case State::ScanRejected:
        if (isEvent(OMEventIdNull)) {
            return to(State::RunReady);
        }
        break;
    case State::Scanned:
        if (isEvent(evSessionOpenLid::classId)) {
            exitRunSub();
            if (Lid* lid = Lid::instance()) {
                lid->inOpenLid(this);
            }
            enterRunSub(State::LidOpening);
            return 1;
        }
        if (isEvent(evSessionStartAnalyse::classId)) {
            exitRunSub();
            prStartAnalyse();
            enterRunSub(State::AnalyseRunning);
            return 1;
        }
        break;
    case State::LidOpening:
        if (isEvent(evSessionLidOpened::classId)) {
            exitRunSub();
            if (SessionCbif* cb = receiver()) {
                cb->icLidOpened();
            }
            enterRunSub(State::LidOpen);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            exitRunSub();
            reportError(takeError());
            enterRunSub(State::LidOpen);
            return 1;
        }
        break;
    case State::LidOpen:
        if (isEvent(evSessionCloseLid::classId)) {
            exitRunSub();
            if (Lid* lid = Lid::instance()) {
                lid->inCloseLid(this);
            }
            enterRunSub(State::LidClosing);
            return 1;
        }
        if (isEvent(evSessionRotate::classId)) {
            exitRunSub();
            PLA_CHECK("Require", itsSessionCbif.load() != nullptr, "itsSessionCbif!=NULL");
            if (RotationPlate* plate = RotationPlate::instance()) {
                plate->inRotateOneCake(this);
            }
            enterRunSub(State::Rotating);
            return 1;
        }
        break;
    case State::LidClosing:
        if (isEvent(evSessionLidClosed::classId)) {
            exitRunSub();
            if (SessionCbif* cb = receiver()) {
                cb->icLidClosed();
            }
            enterRunSub(State::RunReady);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            exitRunSub();
            reportError(takeError());
            enterRunSub(State::LidOpen);
            return 1;
        }
        break;
    case State::Rotating:
        if (isEvent(evSessionError::classId)) {
            exitRunSub();
            reportError(takeError());
            enterRunSub(State::LidOpen);
            return 1;
        }
        if (isEvent(evSessionRotateOneDone::classId)) {
            exitRunSub();
            if (SessionCbif* cb = receiver()) {
                cb->icRotateOneDone();
            }
            enterRunSub(State::LidOpen);
            return 1;
        }
        break;
    case State::AnalyseRunning:
        if (isEvent(evSessionAnalyseStepDone::classId)) {
            exitRunSub();
            if (SessionCbif* cb = receiver()) {
                cb->icAnalyseStepDone();
            }
            enterRunSub(State::AnalyseRunning);
            return 1;
        }
        if (isEvent(evSessionAnalyseFinished::classId)) {
            exitRunSub();
            prSaveAndPrintResults();
            enterRunSub(State::AnalyseEnded);
            return 1;
        }
        if (isEvent(evSessionStopAnalyse::classId)) {
            exitRunSub();
            prStopAnalyse();
            enterRunSub(State::AnalyseRunning);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // The run ends only with the analyse process's own abort; any
            // other error is reported and the run goes on.
            if (errorSource() != evSessionError::Source::Analyse) {
                exitRunSub();
                reportError(takeError());
                enterRunSub(State::AnalyseRunning);
                return 1;
            }
            ERHError* error = takeError();
            const bool refused = error != nullptr && error->getErrorCode() == AnalyteImpl::kErrorRunNumber;
            exitRunSub();
            reportError(error);
            if (refused) {
                // Nothing has moved: the scanned run may be started again.
                enterRunSub(State::Scanned);
                return 1;
            }
            prSaveAndPrintResults();
            enterRunSub(State::AnalyseEnded);
            return 1;
        }
        break;
    case State::AnalyseEnded:
        if (isEvent(OMEventIdNull)) {
            exitRunSub();
            prWashNeedles(true);
            enterRunSub(State::WashingNeedlesAfterRun);
            return 1;
        }
        break;
    case State::WashingNeedlesAfterRun:
        if (isEvent(evSessionNeedlesWashed::classId)) {
            exitRunSub();
            if (SessionCbif* cb = receiver()) {
                cb->icRunCompleted();
            }
            enterRunSub(State::RunReady);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // The wash goes on unless its own failure ended it; the run
            // ends with its completion report either way.
            const bool washEnded = errorSource() == evSessionError::Source::CleanSystem;
            exitRunSub();
            reportError(takeError());
            if (!washEnded) {
                enterRunSub(State::WashingNeedlesAfterRun);
                return 1;
            }
            if (SessionCbif* cb = receiver()) {
                cb->icRunCompleted();
            }
            enterRunSub(State::RunReady);
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evSessionClearPlate::classId)) {
        exitRun();
        if (RotationPlate* plate = RotationPlate::instance()) {
            plate->deleteAllStrips();
        }
        m_operationalSub = State::Ready;
        setLeaf(State::Ready);
        return 1;
    }
    return 0;
}

int SessionImpl::dispatchService() {
    auto toIdle = [this](void (SessionCbif::*report)()) {
        exitServiceSub();
        if (SessionCbif* cb = receiver()) {
            (cb->*report)();
        }
        enterServiceSub(State::ServiceIdle);
        return 1;
    };
    auto errorToIdle = [this] {
        exitServiceSub();
        reportError(takeError());
        enterServiceSub(State::ServiceIdle);
        return 1;
    };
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
            if (CleanSystem* clean = CleanSystem::instance()) {
                clean->inChangeWashBuffer(this);
            }
            enterServiceSub(State::ServiceChangingWashBuffer);
            return 1;
        }
        if (isEvent(evSessionExitService::classId)) {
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
            exitServiceSub();
            prDisconnectFromPC();
            enterServiceSub(State::ServiceIdle);
            return 1;
        }
        if (isEvent(evSessionServiceNotify::classId)) {
            exitServiceSub();
            if (SessionCbif* cb = receiver()) {
                cb->icServiceNotify();
            }
            enterPcSession(State::PcReady, State::PcLidClosed);
            return 1;
        }
        break;
    case State::PcSession: {
        if (isEvent(evSessionAnalyseFinished::classId) || isEvent(evSessionServiceRunFinished::classId) ||
            (isEvent(evSessionError::classId) && errorSource() == evSessionError::Source::Analyse)) {
            m_serviceActivity = ServiceActivity::None;
        }
        const int taken = dispatchPcSession();
        // A disconnection that waited for the analyse or the run to end.
        if (m_disconnectPending && m_serviceActivity == ServiceActivity::None &&
            m_serviceSub == State::PcSession && m_pcSessionSub != State::PcWashingNeedles) {
            exitServiceSub();
            prDisconnectFromPC();
            enterServiceSub(State::ServiceIdle);
        }
        return taken;
    }
    default:
        break;
    }
    return 0;
}

int SessionImpl::dispatchPcSession() {
    switch (m_pcSessionSub) {
    case State::PcReady:
        if (dispatchPcReady() != 0) {
            return 1;
        }
        break;
    case State::PcLevelCheck:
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
            exitPcSessionSub();
            enterPcSessionSub(State::PcWashingNeedles, State::None);
            return 1;
        }
        if (isEvent(evSessionNeedlesWashed::classId)) {
            exitPcSessionSub();
            if (SessionCbif* cb = receiver()) {
                cb->icRunCompleted();
            }
            enterPcReadyHistory();
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // As after a run: only the wash's own failure ends it, and the
            // service analyse ends with its completion report.
            const bool washEnded = errorSource() == evSessionError::Source::CleanSystem;
            exitPcSessionSub();
            reportError(takeError());
            if (!washEnded) {
                enterPcSessionSub(State::PcWashingNeedles, State::None);
                return 1;
            }
            if (SessionCbif* cb = receiver()) {
                cb->icRunCompleted();
            }
            enterPcReadyHistory();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evSessionDisconnectFromPC::classId)) {
        if (m_serviceActivity != ServiceActivity::None || m_pcSessionSub == State::PcWashingNeedles) {
            // A service analyse is stopped first (a service run cannot be);
            // the disconnection follows its end.
            if (!m_disconnectPending && m_serviceActivity == ServiceActivity::Analyse) {
                prStopAnalyse();
            }
            m_disconnectPending = true;
            return 1;
        }
        exitServiceSub();
        prDisconnectFromPC();
        enterServiceSub(State::ServiceIdle);
        return 1;
    }
    if (isEvent(evSessionAnalyseStepDone::classId)) {
        exitPcSessionSub();
        enterPcReadyHistory();
        return 1;
    }
    return 0;
}

int SessionImpl::dispatchPcReady() {
    // The lid region first.
    switch (m_pcReadySub) {
    case State::PcLidClosed:
        if (isEvent(evSessionCloseLid::classId)) {
            if (Lid* lid = Lid::instance()) {
                lid->inCloseLid(this);
            }
            enterLid(State::PcLidClosing);
            return 1;
        }
        if (isEvent(evSessionOpenLid::classId)) {
            if (Lid* lid = Lid::instance()) {
                lid->inOpenLid(this);
            }
            enterLid(State::PcLidOpening);
            return 1;
        }
        break;
    case State::PcLidOpening:
        if (isEvent(evSessionLidOpened::classId)) {
            if (SessionCbif* cb = receiver()) {
                cb->icLidOpened();
            }
            enterLid(State::PcLidOpen);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            reportError(takeError());
            enterLid(State::PcLidClosed);
            return 1;
        }
        break;
    case State::PcLidOpen:
        if (isEvent(evSessionCloseLid::classId)) {
            if (Lid* lid = Lid::instance()) {
                lid->inCloseLid(this);
            }
            enterLid(State::PcLidClosing);
            return 1;
        }
        break;
    case State::PcLidClosing:
        if (isEvent(evSessionLidClosed::classId)) {
            if (SessionCbif* cb = receiver()) {
                cb->icLidClosed();
            }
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
    auto report = [this](void (SessionCbif::*op)()) {
        if (SessionCbif* cb = receiver()) {
            (cb->*op)();
        }
    };
    if (isEvent(evSessionRotatedToHome::classId)) {
        exitPcSessionSub();
        report(&SessionCbif::icRotatedToHome);
    } else if (isEvent(evSessionWashBufferChanged::classId)) {
        exitPcSessionSub();
        report(&SessionCbif::icWashBufferChanged);
    } else if (isEvent(evSessionWashNeedles::classId)) {
        exitPcSessionSub();
        prWashNeedles(false);
    } else if (isEvent(evSessionServiceNotify::classId)) {
        exitPcSessionSub();
    } else if (isEvent(evSessionChangeWashBuffer::classId)) {
        exitPcSessionSub();
        if (CleanSystem* clean = CleanSystem::instance()) {
            clean->inChangeWashBuffer(this);
        }
    } else if (isEvent(evSessionRotate::classId)) {
        exitPcSessionSub();
        PLA_CHECK("Require", itsSessionCbif.load() != nullptr, "itsSessionCbif!=NULL");
        if (RotationPlate* plate = RotationPlate::instance()) {
            plate->inRotateOneCake(this);
        }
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
        plat::sleepMs(kTestPrintWaitMs);
        report(&SessionCbif::icTestPrintDone);
    } else if (isEvent(evSessionNeedlesWashed::classId)) {
        exitPcSessionSub();
        report(&SessionCbif::icNeedlesWashed);
    } else if (isEvent(evSessionAnalyseFinished::classId)) {
        exitPcSessionSub();
        prWashNeedles(true);
        target = State::PcWashingNeedles;
    } else if (isEvent(evSessionShakeDone::classId)) {
        exitPcSessionSub();
        report(&SessionCbif::icShakeDone);
    } else if (isEvent(evSessionServiceRunFinished::classId)) {
        exitPcSessionSub();
        report(&SessionCbif::icServiceRunFinished);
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
        prCheckLiquidLevelsAndStart();
        target = State::PcLevelCheck;
    } else if (isEvent(evSessionRotateOneDone::classId)) {
        exitPcSessionSub();
        report(&SessionCbif::icRotateOneDone);
    } else {
        return 0;
    }
    if (target == State::PcReady) {
        enterPcReadyHistory();
    } else {
        enterPcSessionSub(target, State::None);
    }
    return 1;
}

// ------------------------------------------------------------------ entry and exit

void SessionImpl::enterTop(State state) {
    m_topState.store(state);
    setLeaf(state);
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
    if (m_operationalSub == State::Run) {
        exitRun();
    }
    m_operationalSub = State::None;
}

void SessionImpl::enterRun(State sub) {
    m_operationalSub = State::Run;
    enterRunSub(sub);
}

void SessionImpl::exitRun() {
    exitRunSub();
    m_operationalSub = State::None;
}

void SessionImpl::enterRunSub(State sub) {
    m_runSub = sub;
    setLeaf(sub);
    if (isTransient(sub)) {
        incrementNullConfig();
    }
}

void SessionImpl::exitRunSub() {
    if (isTransient(m_runSub)) {
        decrementNullConfig();
    }
    m_runSub = State::None;
}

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
        if (lid == State::None) {
            lid = m_pcReadyHistory.load();
        }
        enterLid(lid == State::None ? State::PcLidClosed : lid);
    } else {
        setLeaf(sub);
    }
}

void SessionImpl::exitPcSessionSub() {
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

// ------------------------------------------------------------------ actions

void SessionImpl::trInitialise(AppSettings* settings) {
    if (!PLA_CHECK("Require", settings != nullptr, "settings!=NULL")) {
        raise(kErrorDevice);
        return;
    }
    // A failed step queues its record and ends the initialisation.
    auto failed = [this](ERHError* error, const wchar_t* text) {
        if (error == nullptr) {
            return false;
        }
        if (text != nullptr) {
            LUM_LOG_ERROR(0, L"%s", text);
        }
        raise(error);
        return true;
    };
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
    regulation->inStartRegulation();

    // The directory goes with every read: the reader's one current
    // directory belongs to whoever set it last.
    const OMString fanFile = settings->getFanSpeedIniFileName();
    const OMString iniDir = settings->getIniFilePath();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", fanFile.getBuffer());
    CfgConfigHandler* cfg = CfgConfigHandler::instance();
    auto read = [&](const char* key) {
        if (cfg == nullptr) {
            return CfgConfigHandler::kMissingInt;
        }
        return iniDir.getLength() > 0 ? cfg->getIntIn(iniDir, kFanSection, key, fanFile)
                                      : cfg->getInt(kFanSection, key, fanFile);
    };
    const int climaCooling = read("FanClimaCooling");
    const int cabinet = read("FanCabinet");
    if (climaCooling == CfgConfigHandler::kMissingInt || cabinet == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Failed Fan Init");
        raise(kErrorFanInit);
        return;
    }
    prSetFans(climaCooling, cabinet);
    gen(new evSessionInitialised());
}

void SessionImpl::prSetFans(int climaCooling, int cabinet) {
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
    if (fan->setOutputLevel(static_cast<unsigned short>(climaCooling & 0xFFFF)) != LUM_OK) {
        fail(L"Failed to set Digitalotput (AO_FAN_CLIMA_COOLING)");
        return;
    }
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
    if (error != nullptr && error->getParam2() == kLiquidLevelMark) {
        reportError(error);
        return;
    }
    gen(new evSessionStartUpFault(error));
}

void SessionImpl::prStartUpFlush() {
    CleanSystem* clean = CleanSystem::instance();
    if (PLA_CHECK("Require", clean != nullptr, "CleanSystem::instance()!=NULL")) {
        clean->inFlushSystem(this);
    }
}

void SessionImpl::prRinse() {
    if (CleanSystem* clean = CleanSystem::instance()) {
        clean->inRinseSystem(this);
    }
}

void SessionImpl::prShutDown() {
    if (SessionCbif* cb = receiver()) {
        cb->icSystemRinsed();
    }
    LUM_LOG_DEVINFO(1, L"System shuts down");
    LUM_LOG_INFO(0, L"System shuts down");
    if (Lid* lid = Lid::instance()) {
        delete lid->moveRadialToDoorOpenPosition();
    }
}

bool SessionImpl::prCheckLiquidLevels() {
    auto fail = [this](const wchar_t* text) {
        LUM_LOG_ERROR(0, L"%s", text);
        raise(kErrorDevice);
        return false;
    };
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    LumDigitalOutput* valve =
        outputs != nullptr ? outputs->getDigitalOutput(DO_VALVE_WB_MEDIA_SELECTION4) : nullptr;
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
    for (Found& f : found) {
        if (f.output == nullptr) {
            f.output = outputs->getDigitalOutput(f.id);
        }
        bool active = true;
        f.closed = f.output != nullptr && f.output->getActive(active) == LUM_OK && !active;
    }
    auto putBack = [&found]() -> ERHError* {
        ERHError* error = nullptr;
        for (const Found& f : found) {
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
        delete putBack();
        raise(kErrorDevice);
        return false;
    }
    clean->setWashBufferValves(true);
    ERHError* level = clean->checkLiquidLevels();
    ERHError* restored = putBack();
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

void SessionImpl::prCheckLiquidLevelsAndStart() {
    if (prCheckLiquidLevels()) {
        gen(new evSessionStartAnalyse());
    }
}

void SessionImpl::prStartAnalyse() {
    LUM_LOG_DEVINFO(1, L"Analyze sequence is started");
    if (Analyte* analyte = Analyte::instance()) {
        analyte->inStartAnalyse();
    }
}

void SessionImpl::prStopAnalyse() {
    LUM_LOG_DEVINFO(1, L"Analyze sequence is stopped");
    if (Analyte* analyte = Analyte::instance()) {
        analyte->inStopAnalyse();
    }
}

void SessionImpl::prSaveAndPrintResults() {
    // The paper is the other record of the results: printed also when the
    // save failed.
    if (ERHError* error = itsArchive->saveResults()) {
        reportError(error);
    }
    if (ERHError* error = prPrintResults()) {
        reportError(error);
    }
}

ERHError* SessionImpl::prPrintResults() {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return nullptr;
    }
    PriPrintData data;
    PrintJob job;
    bool printed = false;
    for (int item = 0; item < kPlateItems; ++item) {
        const Strip* strip = plate->getStrip(item);
        if (strip == nullptr || strip->getStatus() != kStripValid || strip->getState() != kStripFinished) {
            continue;
        }
        data.setDateAndTime(strip->getDate());
        data.setOperator(strip->getOperator());
        data.setPatientId(strip->getPatientId());
        data.setTestName(strip->getTestName());
        data.setIndex(strip->getInterpretedResult());
        data.setResult(strip->getResult());
        if (ERHError* error = job.print(&data)) {
            return error;
        }
        printed = true;
    }
    return printed ? job.feed() : nullptr;
}

void SessionImpl::prWashNeedles(bool skipLevelCheck) {
    SessionCbif* cb = receiver();
    if (CleanSystem* clean = CleanSystem::instance()) {
        clean->inWashNeedles(this, skipLevelCheck);
    }
    if (cb != nullptr) {
        cb->icAnalyseFinished();
    }
}

void SessionImpl::prPrintTest() {
    PriPrintData data;
    PrintJob job;
    data.setDateAndTime("YYYY-MM-DD HH:MM");
    data.setOperator("OPERATOR");
    data.setPatientId("PATIENT ID");
    data.setTestName("TEST");
    data.setIndex("INDEX");
    data.setResult("POS");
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
    if (ComSerialSend* sender = ComSerialSend::instance()) {
        sender->setConfiguration(settings);
    }
    link->setModemMode(useModem);
    if (OpticalAnalyte* reader = OpticalAnalyte::instance()) {
        reader->setServiceMode(1);
    }
    if (ComPacketIO* packets = ComPacketIO::instance()) {
        packets->connect(handler);
    }
}

void SessionImpl::prDisconnectFromPC() {
    m_disconnectPending = false;
    m_serviceActivity = ServiceActivity::None;
    ServiceLink* link = itsServiceLink.load();
    if (link != nullptr && m_linkCreated) {
        link->setStopReading(1);
        int polls = 0;
        while (link->getStopReading() != 0 && polls < kDisconnectPolls) {
            plat::sleepMs(kDisconnectPollMs);
            ++polls;
        }
        plat::sleepMs(kDisconnectSettleMs);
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
            itsSessionCbif.compare_exchange_strong(current, m_guiReceiver.load());
            delete serCmdHandler;
            LUM_LOG_INFO(0, L"(delete serCmdHandler;  ");
            setItsSerCmdHandlerImplWinCE(nullptr);
            LUM_LOG_INFO(0, L"setItsSerCmdHandlerImplWinCE(NULL);");
            m_linkCreated = false;
        }
    }
    if (TemperatureMonitoring* regulation = TemperatureMonitoring::instance()) {
        regulation->resetTargetTemperature();
    }
    if (OpticalAnalyte* reader = OpticalAnalyte::instance()) {
        reader->setServiceMode(0);
    }
    if (SessionCbif* cb = receiver()) {
        cb->icDisconnectedFromPC();
    }
}

// ------------------------------------------------------------------ helpers

SessionCbif* SessionImpl::receiver() {
    SessionCbif* cb = itsSessionCbif.load();
    PLA_CHECK("Require", cb != nullptr, "itsSessionCbif!=NULL");
    return cb;
}

void SessionImpl::reportError(ERHError* error) {
    if (SessionCbif* cb = receiver()) {
        cb->icError(error);
    } else {
        delete error;
    }
}

ERHError* SessionImpl::takeError() {
    return currentEventAs<evSessionError>()->take();
}

evSessionError::Source SessionImpl::errorSource() {
    return currentEventAs<evSessionError>()->source;
}

void SessionImpl::raise(ERHError* error) {
    gen(new evSessionError(error));
}

void SessionImpl::raise(int code) {
    raise(new ERHError(code, 1, 0));
}
