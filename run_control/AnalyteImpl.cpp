/*
 * Runs an analysis as a loop of steps driven by queued events. Requests on the caller's thread
 * leave their values in atomics or under the object's lock and queue an event; the object's own
 * thread takes it in dispatchEvent, which picks a handler by root state. Actions answer by queuing
 * the next event or, through raise, an evAnalyseError, so a failure is handled after the
 * transition that met it. init comes before a run, because it hands this object to the stations,
 * and setRunParameters comes before the start, because the step count decides when the loop ends.
 */
#include "AnalyteImpl.h"

#include "AnalyteEvents.h"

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

// The analyse process's set-up and step loop: construction, init, the
// Analyte requests of a run, the run number, the statechart's top level with
// Idle, the needle flush and the steps of Analysing, and the actions of a
// step from its start to the time slot and the run end. The station reports,
// the five station regions and the abort are in AnalyteStations.cpp, the
// service runs in AnalyteService.cpp.

namespace {

constexpr const char* kSection = "Initializations";

} // namespace

AnalyteImpl::AnalyteImpl(OMThread* /*activeContext*/) {
    // The region states have no initialiser in the class, so they are set here; otherwise an
    // observer could read an indeterminate state before the first run.
    for (auto& region : m_regions) {
        region.store(State::None);
    }
    setThread(this, 1);
}

AnalyteImpl::~AnalyteImpl() {
    // Stopped first, while the members that the thread's actions use still exist.
    stopThread();
    itsAnalyteCbif.store(nullptr);
}

// "this != 0": always true for a live object.
bool AnalyteImpl::classInvariant() const {
    return true;
}

int AnalyteImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    // A result of 0 from the base leaves the thread unstarted, so nothing is dispatched. The base
    // goes first, so that the chart is in Idle before the thread takes an event.
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// --------------------------------------------------------------- caller's thread

ERHError* AnalyteImpl::init(AnalyteCbif* pCaller, AppSettings* settings) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // The result is not used: a null caller is stored too, which is why stepTimer and trFinishRun
    // test the pointer before they call it.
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
    // Without a config handler the value stays kMissingInt and takes the same error exit as a
    // missing key.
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
    // In milliseconds, as trWaitForTemperature compares it with tick differences. It is set only
    // after the check above, so a failed read leaves the earlier value in place.
    m_maxTempWait = maxTempWait;

    // A station that does not exist fails its own "Assert" in instance().
    Dispense* dispense = Dispense::instance();
    if (dispense == nullptr) {
        return new ERHError(kErrorInit, 1, 0);
    }
    // The first station that fails ends init: its record goes to the caller, the stations before
    // it stay initialised and those after it are not touched.
    if (ERHError* error = dispense->inInitialise(this, settings)) {
        return error;
    }
    WashHolder* holder = WashHolder::instance();
    // A missing holder gives two null entries, so it fails in the loop like a missing wash.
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
    // The name is set on the caller's thread and read on the analyse thread at the run end; the
    // lock keeps that read from meeting a half-written string.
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
    // The time slot is in seconds (stepTimer multiplies it by 1000) and the strip position counts
    // from 1. The three values are stored one by one, so they belong before inStartAnalyse, not
    // into a running step.
    m_timeslot.store(timeslot);
    m_nofSteps.store(nofSteps);
    m_firstStripPosition.store(firstStripPosition);
}

void AnalyteImpl::setTemperatureOk(int ok) {
    // Only the value 1 counts as in range; the temperature checks treat anything else as out of
    // range.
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
        // The start event is not queued, so the chart is still in Idle when it takes this error
        // and reports it through abortToIdle. The new run number is already stored by then and is
        // not given back.
        raise(error);
        return;
    }
    queue(new evStartAnalyse());
}

void AnalyteImpl::inStopAnalyse() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // Setting the step to the last one is what ends the run. With 60 steps and a stop in step 12,
    // the stations finish their work, trShakeAndStep leaves the plate where it is, stepTimer skips
    // the slot and prNextStep returns false, which leads to trFinishRun. The step is set before
    // the event is queued, so the chart sees it when it takes the stop.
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
        // The width 7 leaves room for the terminator in the 8 bytes. Label and number are taken
        // over only when both were read: "RunNr= 41" is written back as "RunNr= 42".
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
    // Set only after the file holds the number, so the strips cannot get a number that was not
    // stored.
    m_runNr.store(next);
    return true;
}

// --------------------------------------------------------------- events

void AnalyteImpl::queue(OMEvent* event) {
    gen(event);
}

void AnalyteImpl::raise(ERHError* error, bool fromStation) {
    // Counted before the event is queued: the analyse thread may take it and count down before gen
    // returns, and counting afterwards would let the count drop below zero. A refused event is
    // counted back here, since dispatchEvent will not see it.
    m_pendingErrors.fetch_add(1);
    if (gen(new evAnalyseError(error, fromStation)) == 0) {
        m_pendingErrors.fetch_sub(1);
        delete error; // refused: nobody will hand the record on
    }
}

// --------------------------------------------------------------- statechart

AnalyteImpl::State AnalyteImpl::getSubState() const {
    // Root and substate are separate atomics, so an observer can find Analysing together with
    // None: enterAnalysing stores the root first, and exitAnalysing clears the substate before
    // enterIdle changes the root.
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
        // Pairs with the count in raise. It stands ahead of the switch so that the balance holds
        // even where a handler returns 0.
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
        // The flush may report before the new state is entered; its event waits in the queue until
        // this transition is over.
        trStartDispenseFlush();
        enterFlushingNeedles();
        return 1;
    }
    if (isEvent(evStartServiceRun::classId)) {
        // The command is copied first, because the event is only at hand during this dispatch and
        // the actions after it work on the copy. The first strip is moved last, since its way is
        // counted from where the plate stands after homing and the strips are placed.
        trTakeServiceCommand(currentEventAs<evStartServiceRun>()->cmd);
        trRotateToHome();
        trStartService();
        trMoveFirstStepToDispenseStation();
        enterService(State::ServiceStarting);
        return 1;
    }
    if (isEvent(evAnalyseError::classId)) {
        return abortToIdle();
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
        // Homing comes before the move, which counts from the plate's present position, and the
        // step starts once both calls are back. An error raised by one of them is only queued, so
        // the later actions still run and Analysing takes the error.
        trRotateToHome();
        trMoveFirstStepToDispenseStation();
        trStartStep();
        enterAnalysing(State::StationsWorking);
        return 1;
    }
    // Nothing to do here: inStopAnalyse has already set the step to the last one, so the run ends
    // after its first step.
    if (isEvent(evStopAnalyse::classId)) {
        return 1;
    }
    if (isEvent(evAnalyseError::classId)) {
        return abortToIdle();
    }
    return 0;
}

int AnalyteImpl::dispatchAnalysing() {
    switch (m_analysingState.load()) {
    case State::CheckingTemperature:
        if (isTimeout(kTemperatureTimeout)) {
            // A transition to itself, so that exit and entry arm the timer again; this makes the
            // single timeout a repeated poll.
            return toSubstate(&AnalyteImpl::trWaitForTemperature, State::CheckingTemperature);
        }
        if (isEvent(evTemperatureOk::classId)) {
            return toSubstate(&AnalyteImpl::trStartStep, State::StationsWorking);
        }
        break;
    case State::StationsWorking:
        if (dispatchStationsWorking() != 0) {
            return 1;
        }
        break;
    case State::ShakingAndStepping:
        if (isEvent(evShakeDone::classId)) {
            return toSubstate(nullptr, State::WaitingForDispense);
        }
        break;
    case State::WaitingForDispense:
        if (isTimeout(kDispenseTimeout)) {
            return toSubstate(&AnalyteImpl::trPollDispenseReady, State::WaitingForDispense);
        }
        if (isEvent(evDispenseReady::classId)) {
            return toSubstate(&AnalyteImpl::stepTimer, State::StepFinished);
        }
        break;
    case State::StepFinished:
        if (isEvent(evNextStep::classId)) {
            // The guard has a side effect, as it moves the step on, so it must be evaluated once
            // for each evNextStep.
            if (prNextStep()) {
                return toSubstate(&AnalyteImpl::trCheckTemperature, State::CheckingTemperature);
            }
            exitAnalysing();
            // The caller's finish callback runs while the root state is still Analysing. A start
            // that it queues is taken after enterIdle, where the chart accepts it.
            trFinishRun();
            enterIdle();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evStopAnalyse::classId)) {
        // Read before the exit. Passing true brings the regions back as they were left; entering
        // them afresh would wait for reports that stations have already given. A polling substate
        // starts its interval anew.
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

// evAnalyseError where no station works yet: the abort is reported at once.
int AnalyteImpl::abortToIdle() {
    trAbort(currentEventAs<evAnalyseError>()->error);
    enterIdle();
    return 1;
}

int AnalyteImpl::toSubstate(void (AnalyteImpl::*action)(), State next) {
    // The action runs between exit and entry, and an event it queues is taken only after the
    // entry. So trPollDispenseReady can queue evDispenseReady although the entry arms the poll
    // again: the next exit disarms it.
    exitAnalysingSub();
    if (action != nullptr) {
        (this->*action)();
    }
    enterAnalysingSub(next);
    return 1;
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
        // A timer left running could fire in a later visit to this substate and poll too early.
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

// --------------------------------------------------------------- step actions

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
    // A position outside 1 to 30 gives no strip, and the method ends without moving the plate.
    Strip* first = item >= 1 && item <= kPlatePositions ? plate->getStrip(item - 1) : nullptr;
    int f = 0;
    // Looks for the strip by its pointer. Outer positions start at 1, so f == 0 can stand for "not
    // found".
    for (int outer = 1; first != nullptr && outer <= kPlatePositions && f == 0; ++outer) {
        if (plate->getStripAtPosition(outer) == first) {
            f = outer;
        }
    }
    if (f == 0) {
        return; // no strip to bring there
    }
    int nofSteps = 0;
    // The count runs downwards and wraps at 30. With the station at 5, a strip at 8 needs 3 steps,
    // and a strip at 3 needs 3 + 30 - 5 = 28. For positions within 1 to 30 the result lies in 0 to
    // 29, and 0 means the strip is already there.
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
    // Taken before the stations start, so the slot covers their work, the shaking and the wait for
    // the dispense.
    m_stepStartTime = SysTime::getTickCount();
    // Only a ready report of the step now started counts.
    m_dispenseReady.store(0);
    // Must follow the clearing of the flag: the dispense may report ready from its own thread
    // during this call, and a later clear would drop the report and leave WaitingForDispense
    // polling.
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

void AnalyteImpl::trShakeAndStep() {
    const int step = getStep();
    // On the last step there is no next position to move to. The event is queued here in place of
    // the plate's report, so the chart takes the same way to the run end.
    if (step >= m_nofSteps.load()) {
        queue(new evShakeDone());
        return;
    }
    if (RotationPlate* plate = RotationPlate::instance()) {
        plate->inShakeAndStep(this, step);
    }
}

void AnalyteImpl::trPollDispenseReady() {
    // The flag keeps a ready report that came while the stations were still working, when no state
    // would have taken an event for it. It is not cleared here but at the next step.
    if (m_dispenseReady.load() != 0) {
        queue(new evDispenseReady());
    }
}

void AnalyteImpl::stepTimer() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    AnalyteCbif* cbif = itsAnalyteCbif.load();
    PLA_CHECK("Require", cbif != nullptr, "itsAnalyteCbif!=NULL");
    const int step = getStep();
    // The last step, or a stopped run, keeps no slot: there is no overrun check, no icStepFinished
    // and no wait.
    if (step >= m_nofSteps.load()) {
        queue(new evNextStep());
        return;
    }
    // Unsigned subtraction stays right when the tick counter wraps once: from 0xFFFFFFF0 to 0x10
    // gives 32.
    const uint32_t elapsed = SysTime::getTickCount() - m_stepStartTime;
    const int64_t slotMs = static_cast<int64_t>(m_timeslot.load()) * 1000;
    // With a slot of 60 s, 61000 ms raises the overrun error, while 45000 ms goes on and sleeps
    // for the remaining 15000. Steps before kFirstTimedStep neither overrun nor wait.
    if (step >= kFirstTimedStep && static_cast<int64_t>(elapsed) > slotMs) {
        ERHError* error = new ERHError(kErrorStepOverrun, 1, 0);
        LUM_LOG_ERROR(0, L"One step has taken to long time. Slot time=%d Elapsed time = %d",
                      static_cast<int>(slotMs), static_cast<int>(elapsed));
        raise(error);
        // No evNextStep follows, so the chart stays in StepFinished until it takes the error.
        return;
    }
    if (cbif != nullptr) {
        cbif->icStepFinished();
    }
    if (step >= kFirstTimedStep) {
        LUM_LOG_DEVINFO(0, L"One step has taken time= = %d milliseconds ", static_cast<int>(elapsed));
        if (slotMs > elapsed) {
            // Blocks the analyse thread. A stop or an error that arrives meanwhile is queued ahead
            // of evNextStep and is taken once the sleep is over.
            plat::sleepMs(static_cast<uint32_t>(slotMs - elapsed));
        }
    }
    queue(new evNextStep());
}

bool AnalyteImpl::prNextStep() {
    // Comparison and increment share one hold of the lock, so a stop that sets the last step
    // cannot fall between them and be counted past the end.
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
    // Steps before 31 start whatever the temperature is.
    if (m_temperatureOk.load() == 1 || step < kFirstTimedStep) {
        queue(new evTemperatureOk());
        return;
    }
    // Only the first timed step may wait. No event is queued, so the 15000 ms timeout of
    // CheckingTemperature leads to trWaitForTemperature, which measures from this start time. From
    // step 32 on, a temperature out of range raises the error at once.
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
    // Tested once per poll, so the abort comes at the first poll past the limit: with 880000 ms,
    // polls at 15000 ms intervals pass 870000 and raise the error at about 885000.
    if (static_cast<int64_t>(waited) > static_cast<int64_t>(m_maxTempWait)) {
        ERHError* error = new ERHError(kErrorTemperature, 1, 0);
        LUM_LOG_ERROR(0, L"Temperature out of range. Analyse has been aborted");
        raise(error);
    }
}

OMString AnalyteImpl::prTwoDigits(unsigned value) {
    char text[16];
    // 7 becomes "07" and 12 stays "12"; a value of three or more digits is written in full.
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
    // The strips are marked before icAnalyseFinished, so the caller finds run number, date and
    // operator in them when it is told.
    prMarkFinishedStrips();
    setRunFlag(false);
    if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
        cbif->icAnalyseFinished();
    }
}

void AnalyteImpl::prMarkFinishedStrips() {
    // Time, run number and operator are read once before the loop, so the strips of a run carry
    // the same values even if the minute or the operator changes meanwhile.
    const plat::LocalTime now = plat::localTime();
    const OMString date = prDateText(now.year, now.month, now.day, now.hour, now.minute);
    const OMString runNr(std::to_string(m_runNr.load()).c_str());
    const OMString op = getOperator();
    if (RotationPlate* plate = RotationPlate::instance()) {
        bool first = true;
        for (int index = 0; index < kPlatePositions; ++index) {
            Strip* strip = plate->getStrip(index);
            // Empty places and strips that are not valid or not finished, such as those cut short
            // by a stop, are passed over and keep what they hold.
            if (strip == nullptr || strip->getStatus() != StripStatus::Valid ||
                strip->getState() != StripState::Finished) {
                continue;
            }
            // Logged once, ahead of the first strip that is marked, and not at all when no strip
            // has finished.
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
