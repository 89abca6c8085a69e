#include "AnalyteImpl.h"

#include "AnalyteEvents.h"
#include "SswRunCmd.h"

#include "dispense.h"
#include "dispprocessdesc.h"
#include "drier.h"
#include "rotationplate.h"
#include "strip.h"
#include "wash.h"
#include "washholder.h"

#include "OpticalAnalyte.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "placontract.h"
#include "systime.h"

#include "LumLog.h"
#include "LumLogHolder.h"

#include "plat/clock.h"
#include "plat/paths.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kSection = "Initializations";
constexpr int kPlatePositions = 30;
// The OD station, where the service measurement takes its strips.
constexpr int kOdPosition = 15;
// The service strip stands here for its barcode read.
constexpr int kBarcodePosition = 11;

} // namespace

AnalyteImpl::AnalyteImpl(OMThread* /*activeContext*/) {
    for (auto& region : m_regions) {
        region.store(State::None);
    }
    setThread(this, 1);
}

AnalyteImpl::~AnalyteImpl() {
    stopThread();
    itsAnalyteCbif.store(nullptr);
}

// "this != 0": always true for a live object.
bool AnalyteImpl::classInvariant() const {
    return true;
}

int AnalyteImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// --------------------------------------------------------------- caller's thread

ERHError* AnalyteImpl::init(AnalyteCbif* pCaller, AppSettings* settings) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    itsAnalyteCbif.store(pCaller);
    if (!PLA_CHECK("Require", settings != nullptr, "settings!=NULL")) {
        LUM_LOG_ERROR(0, L"Failed init Analyse class (m_maxTempWait)");
        return new ERHError(kErrorInit, 1, 0);
    }
    m_configFileName = settings->getAnalyteIniFileName();
    m_runNoFileName = settings->getRunNoFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_configFileName.getBuffer());
    LUM_LOG_DEVINFO(0, L"Using run no file '%S'", m_runNoFileName.getBuffer());

    // The ini directory comes with the call, whatever another module last set.
    int maxTempWait = CfgConfigHandler::kMissingInt;
    if (CfgConfigHandler* cfg = CfgConfigHandler::instance()) {
        const OMString iniDir = settings->getIniFilePath();
        maxTempWait = iniDir.getLength() > 0
                          ? cfg->getIntIn(iniDir, kSection, "maxTempWait", m_configFileName)
                          : cfg->getInt(kSection, "maxTempWait", m_configFileName);
    }
    if (maxTempWait == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Failed init Analyse class (m_maxTempWait)");
        return new ERHError(kErrorInit, 1, 0);
    }
    m_maxTempWait = maxTempWait;

    // A station that does not exist fails its own "Assert" in instance().
    Dispense* dispense = Dispense::instance();
    if (dispense == nullptr) {
        return new ERHError(kErrorInit, 1, 0);
    }
    if (ERHError* error = dispense->inInitialise(this, settings)) {
        return error;
    }
    WashHolder* holder = WashHolder::instance();
    Wash* washes[] = {holder != nullptr ? holder->getItsWash1() : nullptr,
                      holder != nullptr ? holder->getItsWash2() : nullptr};
    for (Wash* wash : washes) {
        if (!PLA_CHECK("Require", wash != nullptr, "wash!=NULL")) {
            return new ERHError(kErrorInit, 1, 0);
        }
        if (ERHError* error = wash->inInitialise(this, settings)) {
            return error;
        }
    }
    Drier* drier = Drier::instance();
    if (drier == nullptr) {
        return new ERHError(kErrorInit, 1, 0);
    }
    if (ERHError* error = drier->inInitialise(this, settings)) {
        return error;
    }
    OpticalAnalyte* od = OpticalAnalyte::instance();
    if (od == nullptr) {
        return new ERHError(kErrorInit, 1, 0);
    }
    return od->inInitialise(this, settings);
}

void AnalyteImpl::setOperator(OMString name) {
    OMGuard guard(getLock());
    m_operator = name;
}

OMString AnalyteImpl::getOperator() const {
    OMGuard guard(getLock());
    return m_operator;
}

int AnalyteImpl::getStep() const {
    OMGuard guard(getLock());
    return m_step;
}

void AnalyteImpl::setStep(int v) {
    OMGuard guard(getLock());
    m_step = v;
}

void AnalyteImpl::setRunParameters(int timeslot, int nofSteps, int firstStripPosition) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    m_timeslot.store(timeslot);
    m_nofSteps.store(nofSteps);
    m_firstStripPosition.store(firstStripPosition);
}

void AnalyteImpl::setTemperatureOk(int ok) {
    m_temperatureOk.store(ok);
}

void AnalyteImpl::inStartAnalyse() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    setStep(1);
    // A run without its own stored number would repeat one already given
    // out: it does not start.
    if (!prUpdateRunNumber()) {
        LUM_LOG_ERROR(0, L"Failed to store the run number in '%S'", m_runNoFileName.getBuffer());
        raise(kErrorRunNumber);
        return;
    }
    OpticalAnalyte* od = OpticalAnalyte::instance();
    ERHError* error = od != nullptr ? od->inReadCutOffQualityCheck() : new ERHError(kErrorInit, 1, 0);
    if (error != nullptr) {
        raise(error);
        return;
    }
    queue(new evStartAnalyse());
}

void AnalyteImpl::inStartServiceRun(SswRunCmd* pCmd) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (!PLA_CHECK("Require", pCmd != nullptr, "pCmd != NULL")) {
        return;
    }
    // The dispense description is built when the run starts: a command that
    // comes while a run goes on is dropped and replaces nothing.
    queue(new evStartServiceRun(*pCmd));
}

void AnalyteImpl::inStopAnalyse() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    setStep(m_nofSteps.load());
    queue(new evStopAnalyse());
}

bool AnalyteImpl::prUpdateRunNumber() {
    // The label is one word of at most 7 characters.
    char label[8] = "RunNr=";
    int number = 0;
    if (FILE* in = plat::openFile(m_runNoFileName.getBuffer(), "r")) {
        char readLabel[8] = {};
        int readNumber = 0;
        if (std::fscanf(in, "%7s %d", readLabel, &readNumber) == 2) {
            std::snprintf(label, sizeof label, "%s", readLabel);
            number = readNumber;
        }
        std::fclose(in);
    }
    // A file without label and number starts again at 1. The new text
    // replaces the file whole: a write that fails half-way leaves the stored
    // number, and the run keeps the previous one.
    const int next = number + 1;
    char text[32];
    std::snprintf(text, sizeof text, "%s %d", label, next);
    if (!plat::writeFileAtomic(m_runNoFileName.getBuffer(), text)) {
        return false;
    }
    m_runNr.store(next);
    return true;
}

// --------------------------------------------------------------- station threads

void AnalyteImpl::queue(OMEvent* event) {
    gen(event);
}

void AnalyteImpl::raise(ERHError* error, bool fromStation) {
    m_pendingErrors.fetch_add(1);
    if (gen(new evAnalyseError(error, fromStation)) == 0) {
        m_pendingErrors.fetch_sub(1);
        delete error; // refused: nobody will hand the record on
    }
}

void AnalyteImpl::icDispenseError(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    raise(error, true);
}

void AnalyteImpl::icDispenseFinished() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evDispenseDone());
}

void AnalyteImpl::icDispenseStopped() {
    queue(new evDispenseStopped());
}

void AnalyteImpl::icDispenseStationReady() {
    m_dispenseReady.store(1);
}

void AnalyteImpl::flushFailed(ERHError* error) {
    LUM_LOG_ERROR(0, L"Failed flushing the needles during the start of an Analyse");
    raise(error);
}

void AnalyteImpl::flushDoneOfNeedles() {
    queue(new evFlushDone());
}

void AnalyteImpl::flushDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::washError2(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
    delete error;
}

void AnalyteImpl::washError3(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    raise(error, true);
}

void AnalyteImpl::wash1Done() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evWash1Done());
}

void AnalyteImpl::washError(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    raise(error, true);
}

void AnalyteImpl::wash2Done() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evWash2Done());
}

void AnalyteImpl::needleWashDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::drierError(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    raise(error, true);
}

void AnalyteImpl::dryDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evDrierDone());
}

void AnalyteImpl::rinseAtDryPosDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::rinseDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::icOpticalAnalyteError(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    raise(error, true);
}

void AnalyteImpl::icOpticalAnalyteFinishedAck() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evMeasurementDone());
}

void AnalyteImpl::icOpticalAnalyteStopped() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evMeasurementStopped());
}

void AnalyteImpl::icRotationPlateError(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    raise(error, true);
}

void AnalyteImpl::icRotateOneDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::icMoveOneStripStepDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evStripStepDone());
}

void AnalyteImpl::icScanStripsDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::icScanStripsWarning(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
    delete error;
}

void AnalyteImpl::icRotateToHomeDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::icShakeDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(new evShakeDone());
}

// --------------------------------------------------------------- statechart

AnalyteImpl::State AnalyteImpl::getSubState() const {
    switch (m_rootState.load()) {
    case State::Analysing:
        return m_analysingState.load();
    case State::ServiceRunning:
        return m_serviceState.load();
    default:
        return State::None;
    }
}

void AnalyteImpl::enterDefaultState() {
    enterIdle();
}

int AnalyteImpl::dispatchEvent(OMEventId /*id*/) {
    // Every state takes it.
    if (isEvent(evAnalyseError::classId)) {
        m_pendingErrors.fetch_sub(1);
    }
    switch (m_rootState.load()) {
    case State::Idle:
        return dispatchIdle();
    case State::FlushingNeedles:
        return dispatchFlushingNeedles();
    case State::Analysing:
        return dispatchAnalysing();
    case State::Aborting:
        return dispatchAborting();
    case State::ServiceRunning:
        return dispatchServiceRunning();
    default:
        return 0;
    }
}

int AnalyteImpl::dispatchIdle() {
    if (isEvent(evStartAnalyse::classId)) {
        trStartDispenseFlush();
        enterFlushingNeedles();
        return 1;
    }
    if (isEvent(evStartServiceRun::classId)) {
        m_serviceCmd = currentEventAs<evStartServiceRun>()->cmd;
        // The dispense takes it in its idle state, as it is now; it keeps
        // the pointer, so the one it had is kept as well.
        auto desc = std::make_unique<DispProcessDesc>(m_serviceCmd.getFromWell(), m_serviceCmd.getToWell(),
                                                      m_serviceCmd.getVolume(), m_serviceCmd.getConjugate() != 0);
        if (Dispense* dispense = Dispense::instance()) {
            dispense->inSetDispProcessDesc(desc.get());
        }
        m_previousServiceDesc = std::move(m_serviceDesc);
        m_serviceDesc = std::move(desc);
        trRotateToHome();
        trStartService();
        trMoveFirstStepToDispenseStation();
        enterService(State::ServiceStarting);
        return 1;
    }
    if (isEvent(evAnalyseError::classId)) {
        trAbort(currentEventAs<evAnalyseError>()->error);
        enterIdle();
        return 1;
    }
    // Late reports of an aborted or ended run (a dispense whose own failure
    // came with the stop of the abort answers that stop as well).
    if (isEvent(evDispenseDone::classId) || isEvent(evWash1Done::classId) || isEvent(evWash2Done::classId) ||
        isEvent(evDrierDone::classId) || isEvent(evMeasurementDone::classId) ||
        isEvent(evStopAnalyse::classId) || isEvent(evDispenseStopped::classId)) {
        return 1;
    }
    return 0;
}

int AnalyteImpl::dispatchFlushingNeedles() {
    if (isEvent(evFlushDone::classId)) {
        trRotateToHome();
        trMoveFirstStepToDispenseStation();
        trStartStep();
        enterAnalysing(State::StationsWorking);
        return 1;
    }
    if (isEvent(evStopAnalyse::classId)) {
        return 1;
    }
    if (isEvent(evAnalyseError::classId)) {
        trAbort(currentEventAs<evAnalyseError>()->error);
        enterIdle();
        return 1;
    }
    return 0;
}

int AnalyteImpl::dispatchAnalysing() {
    switch (m_analysingState.load()) {
    case State::CheckingTemperature:
        if (isTimeout(kTemperatureTimeout)) {
            exitAnalysingSub();
            trWaitForTemperature();
            enterAnalysingSub(State::CheckingTemperature);
            return 1;
        }
        if (isEvent(evTemperatureOk::classId)) {
            exitAnalysingSub();
            trStartStep();
            enterAnalysingSub(State::StationsWorking);
            return 1;
        }
        break;
    case State::StationsWorking:
        if (dispatchStationsWorking() != 0) {
            return 1;
        }
        break;
    case State::ShakingAndStepping:
        if (isEvent(evShakeDone::classId)) {
            exitAnalysingSub();
            enterAnalysingSub(State::WaitingForDispense);
            return 1;
        }
        break;
    case State::WaitingForDispense:
        if (isTimeout(kDispenseTimeout)) {
            exitAnalysingSub();
            trPollDispenseReady();
            enterAnalysingSub(State::WaitingForDispense);
            return 1;
        }
        if (isEvent(evDispenseReady::classId)) {
            exitAnalysingSub();
            stepTimer();
            enterAnalysingSub(State::StepFinished);
            return 1;
        }
        break;
    case State::StepFinished:
        if (isEvent(evNextStep::classId)) {
            if (prNextStep()) {
                exitAnalysingSub();
                trCheckTemperature();
                enterAnalysingSub(State::CheckingTemperature);
            } else {
                exitAnalysing();
                trFinishRun();
                enterIdle();
            }
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evStopAnalyse::classId)) {
        const State history = m_analysingState.load();
        exitAnalysingSub();
        enterAnalysingSub(history, true);
        return 1;
    }
    if (isEvent(evAnalyseError::classId)) {
        const auto* event = currentEventAs<evAnalyseError>();
        prBeginAbort(event->error, event->fromStation);
        return 1;
    }
    return 0;
}

int AnalyteImpl::dispatchAborting() {
    if (isEvent(evAnalyseError::classId)) {
        const auto* event = currentEventAs<evAnalyseError>();
        m_lateErrors.emplace_back(event->error);
        if (event->fromStation) {
            ++m_abortStationErrors;
        }
        if (prAbortMayEnd()) {
            prEndAbort();
        }
        return 1;
    }
    if (isTimeout(kAbortTimeout)) {
        LUM_LOG_ERROR(0, L"The stations have not ended their work %u ms after the abort", m_abortWaitMs);
        prEndAbort();
        return 1;
    }
    int taken = 0;
    switch (m_analysingState.load()) {
    case State::StationsWorking:
        if (isEvent(OMEventIdNull)) {
            if (!prAbortMayEnd()) {
                return 0;
            }
            prEndAbort();
            return 1;
        }
        taken = dispatchStationsWorking();
        break;
    case State::ShakingAndStepping:
        taken = isEvent(evShakeDone::classId) ? 1 : 0;
        if (taken != 0) {
            prEndAbort();
            return 1;
        }
        break;
    case State::WaitingForDispense:
        if (isTimeout(kDispenseTimeout)) {
            if (prAbortMayEnd()) {
                prEndAbort();
            } else {
                armTimeout(kDispenseTimeout, kDispensePollMs);
            }
            return 1;
        }
        break;
    default:
        break;
    }
    if (taken != 0) {
        if (prAbortMayEnd()) {
            prEndAbort();
        }
        return 1;
    }
    // The stop of the operator and reports the abort does not wait for.
    if (isEvent(evStopAnalyse::classId) || isEvent(evDispenseReady::classId) ||
        isEvent(evDispenseDone::classId) || isEvent(evDispenseStopped::classId)) {
        return 1;
    }
    return 0;
}

void AnalyteImpl::prBeginAbort(ERHError* error, bool fromStation) {
    m_abortError.reset(error);
    m_abortStationErrors = fromStation ? 1 : 0;
    m_lateErrors.clear();
    m_rootState.store(State::Aborting);
    // A dispense under way stops; the needle wash after the run uses its needles.
    if (m_analysingState.load() == State::StationsWorking &&
        m_regions[kDispenseRegion].load() == State::Dispensing) {
        exitRegion(kDispenseRegion);
        trStopDispense();
        enterRegion(kDispenseRegion, State::StoppingDispense);
    }
    if (prAbortMayEnd()) {
        prEndAbort();
        return;
    }
    armTimeout(kAbortTimeout, m_abortWaitMs);
}

bool AnalyteImpl::prAbortMayEnd() const {
    switch (m_analysingState.load()) {
    case State::StationsWorking: {
        // A station's own failure ends its work on the step.
        int working = 0;
        for (const auto& region : m_regions) {
            working += isDoneState(region.load()) ? 0 : 1;
        }
        return working <= m_abortStationErrors;
    }
    case State::ShakingAndStepping:
        return m_abortStationErrors > 0; // the plate's failure ends its move
    case State::WaitingForDispense:
        return m_dispenseReady.load() != 0;
    default:
        return true;
    }
}

void AnalyteImpl::prEndAbort() {
    disarmTimeout(kAbortTimeout);
    exitAnalysing();
    prMarkFinishedStrips();
    trAbort(m_abortError.release());
    std::vector<std::unique_ptr<ERHError>> late = std::move(m_lateErrors);
    m_lateErrors.clear();
    for (auto& error : late) {
        if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
            cbif->icAnalyseAborted(error.release());
        }
    }
    enterIdle();
}

int AnalyteImpl::dispatchStationsWorking() {
    // The completion of a done state: the region that finishes last leaves.
    if (isEvent(OMEventIdNull)) {
        for (int r = 0; r < kRegions; ++r) {
            const auto region = static_cast<Region>(r);
            if (isDoneState(m_regions[r].load()) && allOtherRegionsDone(region)) {
                exitAnalysingSub();
                trShakeAndStep();
                enterAnalysingSub(State::ShakingAndStepping);
                return 1;
            }
        }
        return 0;
    }
    int taken = 0;
    switch (m_regions[kDispenseRegion].load()) {
    case State::Dispensing:
        if (isEvent(evDispenseDone::classId)) {
            exitRegion(kDispenseRegion);
            enterRegion(kDispenseRegion, State::DispenseDone);
            taken = 1;
        } else if (isEvent(evStopAnalyse::classId)) {
            exitRegion(kDispenseRegion);
            trStopDispense();
            enterRegion(kDispenseRegion, State::StoppingDispense);
            taken = 1;
        }
        break;
    case State::StoppingDispense:
        if (isEvent(evDispenseStopped::classId)) {
            exitRegion(kDispenseRegion);
            enterRegion(kDispenseRegion, State::DispenseDone);
            taken = 1;
        } else if (isEvent(evDispenseDone::classId)) {
            // The strip's last operation ended before the stop took effect;
            // the station's stopped report follows.
            taken = 1;
        }
        break;
    default:
        break;
    }
    struct Simple {
        Region region;
        State working;
        OMEventId event;
        State done;
    };
    static constexpr Simple kSimple[] = {
        {kOdRegion, State::Measuring, evMeasurementDone::classId, State::MeasureDone},
        {kWash1Region, State::Washing1, evWash1Done::classId, State::Wash1Done},
        {kWash2Region, State::Washing2, evWash2Done::classId, State::Wash2Done},
        {kDrierRegion, State::Drying, evDrierDone::classId, State::DryingDone}};
    for (const Simple& s : kSimple) {
        if (m_regions[s.region].load() == s.working && isEvent(s.event)) {
            exitRegion(s.region);
            enterRegion(s.region, s.done);
            taken = 1;
        }
    }
    return taken;
}

void AnalyteImpl::enterIdle() {
    m_rootState.store(State::Idle);
}

void AnalyteImpl::enterFlushingNeedles() {
    m_rootState.store(State::FlushingNeedles);
}

void AnalyteImpl::enterAnalysing(State sub) {
    m_rootState.store(State::Analysing);
    enterAnalysingSub(sub);
}

void AnalyteImpl::exitAnalysing() {
    exitAnalysingSub();
    m_analysingState.store(State::None);
}

void AnalyteImpl::enterAnalysingSub(State sub, bool fromHistory) {
    m_analysingState.store(sub);
    switch (sub) {
    case State::CheckingTemperature:
        armTimeout(kTemperatureTimeout, kTemperaturePollMs);
        break;
    case State::WaitingForDispense:
        armTimeout(kDispenseTimeout, kDispensePollMs);
        break;
    case State::StationsWorking:
        enterStationsWorking(fromHistory);
        break;
    default:
        break;
    }
}

void AnalyteImpl::exitAnalysingSub() {
    const State sub = m_analysingState.load();
    m_analysingHistory = sub;
    switch (sub) {
    case State::CheckingTemperature:
        disarmTimeout(kTemperatureTimeout);
        break;
    case State::WaitingForDispense:
        disarmTimeout(kDispenseTimeout);
        break;
    case State::StationsWorking:
        exitStationsWorking();
        break;
    default:
        break;
    }
}

void AnalyteImpl::enterStationsWorking(bool fromHistory) {
    static constexpr State kWorking[kRegions] = {State::Dispensing, State::Measuring, State::Washing1,
                                                 State::Washing2, State::Drying};
    for (int r = 0; r < kRegions; ++r) {
        const State s = fromHistory && m_regionHistory[r] != State::None ? m_regionHistory[r] : kWorking[r];
        enterRegion(static_cast<Region>(r), s);
    }
}

void AnalyteImpl::exitStationsWorking() {
    for (int r = 0; r < kRegions; ++r) {
        m_regionHistory[r] = m_regions[r].load();
        exitRegion(static_cast<Region>(r));
    }
}

void AnalyteImpl::enterRegion(Region region, State s) {
    m_regions[region].store(s);
    if (isDoneState(s)) {
        incrementNullConfig();
    }
}

void AnalyteImpl::exitRegion(Region region) {
    if (isDoneState(m_regions[region].load())) {
        decrementNullConfig();
    }
    m_regions[region].store(State::None);
}

bool AnalyteImpl::isDoneState(State s) {
    return s == State::DispenseDone || s == State::MeasureDone || s == State::Wash1Done ||
           s == State::Wash2Done || s == State::DryingDone;
}

bool AnalyteImpl::allOtherRegionsDone(Region region) const {
    for (int r = 0; r < kRegions; ++r) {
        if (r != region && !isDoneState(m_regions[r].load())) {
            return false;
        }
    }
    return true;
}

// --------------------------------------------------------------- service run states

bool AnalyteImpl::hasCompletion(State s) {
    switch (s) {
    case State::ServiceStarting:
    case State::ServiceMeasured:
    case State::ServiceToDispense:
    case State::ServiceDispensed:
    case State::ServiceBarcodeRead:
    case State::ServiceNoBarcode:
    case State::ServiceToWash2:
    case State::ServiceToDrier:
    case State::ServiceDone:
        return true;
    default:
        return false;
    }
}

void AnalyteImpl::enterService(State sub) {
    m_rootState.store(State::ServiceRunning);
    enterServiceSub(sub);
}

void AnalyteImpl::enterServiceSub(State sub) {
    m_serviceState.store(sub);
    if (hasCompletion(sub)) {
        incrementNullConfig();
    }
}

void AnalyteImpl::exitServiceSub() {
    if (hasCompletion(m_serviceState.load())) {
        decrementNullConfig();
    }
    m_serviceState.store(State::None);
}

void AnalyteImpl::exitService() {
    exitServiceSub();
}

int AnalyteImpl::dispatchServiceRunning() {
    if (isEvent(evAnalyseError::classId)) {
        exitService();
        trAbort(currentEventAs<evAnalyseError>()->error);
        trRotateToHome();
        enterIdle();
        return 1;
    }
    if (isEvent(OMEventIdNull)) {
        return takeServiceCompletion();
    }
    auto step = [this](State next) {
        exitServiceSub();
        enterServiceSub(next);
        return 1;
    };
    switch (m_serviceState.load()) {
    case State::ServiceMeasuringFirst:
        if (isEvent(evMeasurementDone::classId)) {
            exitServiceSub();
            trMeasureSecondServiceStrip();
            enterServiceSub(State::ServiceMeasuringSecond);
            return 1;
        }
        break;
    case State::ServiceMeasuringSecond:
        if (isEvent(evMeasurementDone::classId)) {
            return step(State::ServiceMeasured);
        }
        break;
    case State::ServiceDispensing:
        if (isEvent(evDispenseDone::classId)) {
            return step(State::ServiceDispensed);
        }
        break;
    case State::ServiceWashing1:
        if (isEvent(evWash1Done::classId)) {
            return step(State::ServiceToWash2);
        }
        break;
    case State::ServiceWashing2:
        if (isEvent(evWash2Done::classId)) {
            return step(State::ServiceToDrier);
        }
        break;
    case State::ServiceDrying:
        if (isEvent(evDrierDone::classId)) {
            return step(State::ServiceDone);
        }
        break;
    default:
        break;
    }
    return 0;
}

int AnalyteImpl::takeServiceCompletion() {
    const SswRunCmd* cmd = &m_serviceCmd;
    const State state = m_serviceState.load();
    // A queued error ends the run before the plate moves on.
    if (!hasCompletion(state) || m_pendingErrors.load() > 0) {
        return 0;
    }
    exitServiceSub();
    State next = State::None;
    switch (state) {
    case State::ServiceStarting:
        if (cmd->getMeasureOd() != 0) {
            trPrepareServiceMeasurement();
            next = State::ServiceMeasuringFirst;
        } else {
            next = State::ServiceToDispense;
        }
        break;
    case State::ServiceToDispense:
        prSetFirstStripState(StripState::FirstDispense);
        if (cmd->getDispense() != 0) {
            if (Dispense* dispense = Dispense::instance()) {
                dispense->inProcessStrip();
            }
            next = State::ServiceDispensing;
        } else {
            next = State::ServiceDispensed;
        }
        break;
    case State::ServiceDispensed:
        trMoveStripSteps(4);
        if (cmd->getReadBarcode() != 0) {
            trReadServiceBarcode();
            next = State::ServiceBarcodeRead;
        } else {
            next = State::ServiceNoBarcode;
        }
        break;
    case State::ServiceBarcodeRead:
    case State::ServiceNoBarcode:
        trMoveStripSteps(state == State::ServiceBarcodeRead ? 16 : 17);
        prSetFirstStripState(StripState::Wash1First);
        if (cmd->getWash1() != 0) {
            WashHolder* holder = WashHolder::instance();
            if (Wash* wash = holder != nullptr ? holder->getItsWash1() : nullptr) {
                wash->inWashStrip(this);
            }
            next = State::ServiceWashing1;
        } else {
            next = State::ServiceToWash2;
        }
        break;
    case State::ServiceToWash2:
        prSetFirstStripState(StripState::Wash2Second);
        trMoveStripSteps(3);
        if (cmd->getWash2() != 0) {
            WashHolder* holder = WashHolder::instance();
            if (Wash* wash = holder != nullptr ? holder->getItsWash2() : nullptr) {
                wash->inWashStrip(this);
            }
            next = State::ServiceWashing2;
        } else {
            next = State::ServiceToDrier;
        }
        break;
    case State::ServiceToDrier:
        prSetFirstStripState(StripState::DrierFirst);
        trMoveStripSteps(3);
        if (cmd->getDry() != 0) {
            if (Drier* drier = Drier::instance()) {
                drier->inDryStrip(this);
            }
            next = State::ServiceDrying;
        } else {
            next = State::ServiceDone;
        }
        break;
    case State::ServiceMeasured:
    case State::ServiceDone:
        exitService();
        prServiceRunEnd();
        enterIdle();
        return 1;
    default:
        break;
    }
    enterServiceSub(next);
    return 1;
}

// --------------------------------------------------------------- actions

void AnalyteImpl::setRunFlag(bool on) {
    if (LumLog* log = LumLogHolder::channelLog(0)) {
        log->setRunFlag(on);
    }
}

void AnalyteImpl::trStartDispenseFlush() {
    if (Dispense* dispense = Dispense::instance()) {
        dispense->inFlushNeedles(&m_flushPart, false);
    }
}

void AnalyteImpl::trRotateToHome() {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    if (ERHError* error = plate->goHome()) {
        LUM_LOG_ERROR(0, L"Failed When rotating to home");
        raise(error);
    }
}

void AnalyteImpl::trMoveFirstStepToDispenseStation() {
    Dispense* dispense = Dispense::instance();
    RotationPlate* plate = RotationPlate::instance();
    if (dispense == nullptr || plate == nullptr) {
        return;
    }
    const int d = dispense->getStationPosition();
    // m_firstStripPosition names the first strip's plate item (index + 1);
    // the count starts from the outer position that item stands at now.
    const int item = m_firstStripPosition.load();
    Strip* first = item >= 1 && item <= kPlatePositions ? plate->getStrip(item - 1) : nullptr;
    int f = 0;
    for (int outer = 1; first != nullptr && outer <= kPlatePositions && f == 0; ++outer) {
        if (plate->getStripAtPosition(outer) == first) {
            f = outer;
        }
    }
    if (f == 0) {
        return; // no strip to bring there
    }
    int nofSteps = 0;
    if (f < d) {
        nofSteps = f + kPlatePositions - d;
    } else if (f > d) {
        nofSteps = f - d;
    }
    if (nofSteps == 0) {
        return;
    }
    // A count outside one turn would lose the plate's position.
    if (!PLA_CHECK("Assert", nofSteps > 0, "nofSteps > 0") ||
        !PLA_CHECK("Assert", nofSteps < kPlatePositions, "nofSteps < 30")) {
        return;
    }
    if (ERHError* error = plate->moveStripSteps(nofSteps)) {
        LUM_LOG_ERROR(0, L"Failed when moving first step to dispensstation");
        raise(error);
    }
}

void AnalyteImpl::trStartStep() {
    setRunFlag(true);
    m_stepStartTime = SysTime::getTickCount();
    // Only a ready report of the step now started counts.
    m_dispenseReady.store(0);
    if (Dispense* dispense = Dispense::instance()) {
        dispense->inProcessStrip();
    }
    if (WashHolder* holder = WashHolder::instance()) {
        if (Wash* wash = holder->getItsWash1()) {
            wash->inWashStrip(this);
        }
        if (Wash* wash = holder->getItsWash2()) {
            wash->inWashStrip(this);
        }
    }
    if (Drier* drier = Drier::instance()) {
        drier->inDryStrip(this);
    }
    if (OpticalAnalyte* od = OpticalAnalyte::instance()) {
        od->inStartMeasurement(this);
    }
}

void AnalyteImpl::trStopDispense() {
    if (Dispense* dispense = Dispense::instance()) {
        dispense->inStop();
    }
}

void AnalyteImpl::trShakeAndStep() {
    const int step = getStep();
    if (step >= m_nofSteps.load()) {
        queue(new evShakeDone());
        return;
    }
    if (RotationPlate* plate = RotationPlate::instance()) {
        plate->inShakeAndStep(this, step);
    }
}

void AnalyteImpl::trPollDispenseReady() {
    if (m_dispenseReady.load() != 0) {
        queue(new evDispenseReady());
    }
}

void AnalyteImpl::stepTimer() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    AnalyteCbif* cbif = itsAnalyteCbif.load();
    PLA_CHECK("Require", cbif != nullptr, "itsAnalyteCbif!=NULL");
    const int step = getStep();
    if (step >= m_nofSteps.load()) {
        queue(new evNextStep());
        return;
    }
    const uint32_t elapsed = SysTime::getTickCount() - m_stepStartTime;
    const int64_t slotMs = static_cast<int64_t>(m_timeslot.load()) * 1000;
    if (step >= kFirstTimedStep && static_cast<int64_t>(elapsed) > slotMs) {
        ERHError* error = new ERHError(kErrorStepOverrun, 1, 0);
        LUM_LOG_ERROR(0, L"One step has taken to long time. Slot time=%d Elapsed time = %d",
                      static_cast<int>(slotMs), static_cast<int>(elapsed));
        raise(error);
        return;
    }
    if (cbif != nullptr) {
        cbif->icStepFinished();
    }
    if (step >= kFirstTimedStep) {
        LUM_LOG_DEVINFO(0, L"One step has taken time= = %d milliseconds ", static_cast<int>(elapsed));
        if (slotMs > elapsed) {
            plat::sleepMs(static_cast<uint32_t>(slotMs - elapsed));
        }
    }
    queue(new evNextStep());
}

bool AnalyteImpl::prNextStep() {
    OMGuard guard(getLock());
    if (m_step < m_nofSteps.load()) {
        ++m_step;
        m_dispenseReady.store(0);
        return true;
    }
    return false;
}

void AnalyteImpl::trCheckTemperature() {
    const int step = getStep();
    if (m_temperatureOk.load() == 1 || step < kFirstTimedStep) {
        queue(new evTemperatureOk());
        return;
    }
    if (step == kFirstTimedStep) {
        m_tempWaitStart = SysTime::getTickCount();
        return;
    }
    ERHError* error = new ERHError(kErrorTemperature, 1, 0);
    LUM_LOG_ERROR(0, L"Temperature out of range. Analyse has been aborted");
    raise(error);
}

void AnalyteImpl::trWaitForTemperature() {
    if (m_temperatureOk.load() == 1) {
        queue(new evTemperatureOk());
        return;
    }
    const uint32_t waited = SysTime::getTickCount() - m_tempWaitStart;
    if (static_cast<int64_t>(waited) > static_cast<int64_t>(m_maxTempWait)) {
        ERHError* error = new ERHError(kErrorTemperature, 1, 0);
        LUM_LOG_ERROR(0, L"Temperature out of range. Analyse has been aborted");
        raise(error);
    }
}

OMString AnalyteImpl::prTwoDigits(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, value < 10 ? "0%u" : "%u", value);
    return OMString(text);
}

OMString AnalyteImpl::prDateText(unsigned year, unsigned month, unsigned day, unsigned hour,
                                 unsigned minute) {
    char yearText[16];
    std::snprintf(yearText, sizeof yearText, "%u", year);
    OMString date(yearText);
    date += "-";
    date += prTwoDigits(month);
    date += "-";
    date += prTwoDigits(day);
    date += " ";
    date += prTwoDigits(hour);
    date += ":";
    date += prTwoDigits(minute);
    return date;
}

void AnalyteImpl::trFinishRun() {
    prMarkFinishedStrips();
    setRunFlag(false);
    if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
        cbif->icAnalyseFinished();
    }
}

void AnalyteImpl::prMarkFinishedStrips() {
    const plat::LocalTime now = plat::localTime();
    const OMString date = prDateText(now.year, now.month, now.day, now.hour, now.minute);
    const OMString runNr(std::to_string(m_runNr.load()).c_str());
    const OMString op = getOperator();
    if (RotationPlate* plate = RotationPlate::instance()) {
        bool first = true;
        for (int index = 0; index < kPlatePositions; ++index) {
            Strip* strip = plate->getStrip(index);
            if (strip == nullptr || strip->getStatus() != StripStatus::Valid ||
                strip->getState() != StripState::Finished) {
                continue;
            }
            if (first) {
                LUM_LOG_DEVINFO(1, L"To\tHigh level in waste bottle");
                first = false;
            }
            strip->setRunNr(runNr);
            strip->setDate(date);
            strip->setOperator(op);
        }
    }
}

void AnalyteImpl::trAbort(ERHError* error) {
    LUM_LOG_DEVINFO(1, L"Analyse aborted ");
    setRunFlag(false);
    if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
        cbif->icAnalyseAborted(error);
    } else {
        delete error;
    }
}

void AnalyteImpl::trStartService() {
    const SswRunCmd* cmd = &m_serviceCmd;
    const int position = cmd->getPosition();
    m_firstStripPosition.store(position);
    if (position < 1 || position > kPlatePositions) {
        raise(kErrorServicePosition);
        return;
    }
    LUM_LOG_INFO(0, L"Service Started (trStartService)");
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    plate->deleteAllStrips();
    if (ERHError* error = plate->placeCalibrationStrips(position, cmd->getMeasureOd() != 0)) {
        raise(error);
    }
}

void AnalyteImpl::trMoveStripSteps(int n) {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    if (ERHError* error = plate->moveStripSteps(n)) {
        raise(error);
    }
}

void AnalyteImpl::trPrepareServiceMeasurement() {
    const int p = m_firstStripPosition.load();
    RotationPlate* plate = RotationPlate::instance();
    if (p != 6 && plate != nullptr) {
        const int noSteps = p < 6 ? 6 - p : 36 - p;
        if (PLA_CHECK("Require", noSteps < 30, "noSteps < 30") &&
            PLA_CHECK("Require", noSteps > 0, "noSteps > 0")) {
            // The answer does not matter here: the measurement shows it.
            delete plate->moveStripSteps(noSteps);
        }
    }
    if (OpticalAnalyte* od = OpticalAnalyte::instance()) {
        od->inStartMeasurement(this);
    }
}

void AnalyteImpl::trMeasureSecondServiceStrip() {
    RotationPlate* plate = RotationPlate::instance();
    OpticalAnalyte* od = OpticalAnalyte::instance();
    if (plate == nullptr || od == nullptr) {
        return;
    }
    Strip* pStrip1 = plate->getStripAtPosition(kOdPosition);
    PLA_CHECK("Ensure", pStrip1 != nullptr, "pStrip1 != NULL");
    const int p = m_firstStripPosition.load();
    const int noSteps = p < 5 ? p + 25 : p - 5;
    if (noSteps > 0) {
        trMoveStripSteps(noSteps);
    }
    Strip* pStrip2 = plate->getStripAtPosition(kOdPosition);
    PLA_CHECK("Ensure", pStrip2 != nullptr, "pStrip2 != NULL");
    if (pStrip1 != nullptr && pStrip2 != nullptr) {
        pStrip2->setLed1(pStrip1->getLed1());
        pStrip2->setLed2(pStrip1->getLed2());
        pStrip2->setRef1(pStrip1->getRef1());
        pStrip2->setRef2(pStrip1->getRef2());
        pStrip2->setStatus(pStrip1->getStatus());
        pStrip2->setState(StripState::SecondOd);
    }
    od->inStartMeasurement(this);
}

void AnalyteImpl::trReadServiceBarcode() {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    if (ERHError* error = plate->readBarcode()) {
        raise(error);
    }
    Strip* strip = plate->getStripAtPosition(kBarcodePosition);
    if (PLA_CHECK("Require", strip != nullptr, "strip!=NULL")) {
        strip->setBarcode(plate->getLastBarcode());
        LUM_LOG_DEVINFO(0, L"Setting Barcode to strip");
    }
}

void AnalyteImpl::prSetFirstStripState(int state) {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    for (int pos = 1; pos <= kPlatePositions; ++pos) {
        if (Strip* strip = plate->getStripAtPosition(pos)) {
            strip->setState(state);
            return;
        }
    }
}

void AnalyteImpl::prServiceRunEnd() {
    trRotateToHome();
    if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
        cbif->icServiceRunFinished();
    }
}
