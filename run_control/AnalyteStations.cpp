/*
 * Turns the stations' expected callbacks into events and handles those events while the stations
 * work and while an abort is pending. Five regions each go from a working to a done state, and
 * when all are done the null event leads on to shaking and stepping. An abort starts in
 * prBeginAbort and lasts until prAbortMayEnd finds nothing left to wait for or kAbortTimeout
 * expires; prEndAbort then reports the errors and enters Idle. m_regions, m_analysingState and
 * m_abortStationErrors together decide when that is.
 */
#include "AnalyteImpl.h"

#include "AnalyteEvents.h"

#include "dispense.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

// The analyse process's station events and abort: the stations' reports
// (each queues an event on the analyse thread), the five regions of
// StationsWorking, the abort that waits for the stations' work on the step,
// and the abort's report.

// --------------------------------------------------------------- station threads

// A station's failure: its work on the step has ended.
void AnalyteImpl::stationError(ERHError* error) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // The true marks the error as a station's own. dispatchAborting counts such errors in
    // m_abortStationErrors, so that the abort does not wait for a done report from a station that
    // has failed.
    raise(error, true);
}

void AnalyteImpl::report(OMEvent* event) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    queue(event);
}

// A report that the analyse process never asks for.
void AnalyteImpl::unexpectedReport() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // The constant makes the check fail on each call; no event is queued, so the statechart does
    // not see the report.
    PLA_CHECK("Assert", false, "false");
}

void AnalyteImpl::icDispenseError(ERHError* error) {
    stationError(error);
}

void AnalyteImpl::icDispenseFinished() {
    report(new evDispenseDone());
}

void AnalyteImpl::icDispenseStopped() {
    queue(new evDispenseStopped());
}

void AnalyteImpl::icDispenseStationReady() {
    // Sets a flag and queues no event, so an abort in WaitingForDispense has to poll for it.
    m_dispenseReady.store(1);
}

void AnalyteImpl::flushFailed(ERHError* error) {
    LUM_LOG_ERROR(0, L"Failed flushing the needles during the start of an Analyse");
    // Raised without the station mark, so it does not count as the end of a region's work.
    raise(error);
}

void AnalyteImpl::flushDoneOfNeedles() {
    queue(new evFlushDone());
}

void AnalyteImpl::flushDone() {
    unexpectedReport();
}

void AnalyteImpl::washError2(ERHError* error) {
    unexpectedReport();
    // The error is passed on to nobody, so it is freed here.
    delete error;
}

void AnalyteImpl::washError3(ERHError* error) {
    stationError(error);
}

void AnalyteImpl::wash1Done() {
    report(new evWash1Done());
}

void AnalyteImpl::washError(ERHError* error) {
    stationError(error);
}

void AnalyteImpl::wash2Done() {
    report(new evWash2Done());
}

void AnalyteImpl::needleWashDone() {
    unexpectedReport();
}

void AnalyteImpl::drierError(ERHError* error) {
    stationError(error);
}

void AnalyteImpl::dryDone() {
    report(new evDrierDone());
}

void AnalyteImpl::rinseAtDryPosDone() {
    unexpectedReport();
}

void AnalyteImpl::rinseDone() {
    unexpectedReport();
}

void AnalyteImpl::icOpticalAnalyteError(ERHError* error) {
    stationError(error);
}

void AnalyteImpl::icOpticalAnalyteFinishedAck() {
    report(new evMeasurementDone());
}

void AnalyteImpl::icOpticalAnalyteStopped() {
    report(new evMeasurementStopped());
}

void AnalyteImpl::icRotationPlateError(ERHError* error) {
    stationError(error);
}

void AnalyteImpl::icRotateOneDone() {
    unexpectedReport();
}

void AnalyteImpl::icMoveOneStripStepDone() {
    report(new evStripStepDone());
}

void AnalyteImpl::icScanStripsDone() {
    unexpectedReport();
}

void AnalyteImpl::icScanStripsWarning(ERHError* error) {
    unexpectedReport();
    delete error;
}

void AnalyteImpl::icRotateToHomeDone() {
    unexpectedReport();
}

void AnalyteImpl::icShakeDone() {
    report(new evShakeDone());
}

// --------------------------------------------------------------- stations working

int AnalyteImpl::dispatchStationsWorking() {
    // The completion of a done state: the region that finishes last leaves.
    if (isEvent(OMEventIdNull)) {
        for (int r = 0; r < kRegions; ++r) {
            const auto region = static_cast<Region>(r);
            // Each done region raises the null count by itself, so the null event can come while
            // other regions still work; it is then not taken.
            if (isDoneState(m_regions[r].load()) && allOtherRegionsDone(region)) {
                return toSubstate(&AnalyteImpl::trShakeAndStep, State::ShakingAndStepping);
            }
        }
        return 0;
    }
    int taken = 0;
    // The dispense region is handled apart from the others because it alone reacts to
    // evStopAnalyse; the other four carry on to their done report. Once this region is done, a
    // stop is not taken here and 0 goes back to the caller.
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
    // A row applies only in its working state, so a repeated done report is not taken and cannot
    // raise the null count twice.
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

void AnalyteImpl::enterStationsWorking(bool fromHistory) {
    // Indexed by region number, so the order must be that of the Region values.
    static constexpr State kWorking[kRegions] = {State::Dispensing, State::Measuring, State::Washing1,
                                                 State::Washing2, State::Drying};
    for (int r = 0; r < kRegions; ++r) {
        // A region that was done comes back as done and is counted again by enterRegion. One whose
        // history is None starts in its working state.
        const State s = fromHistory && m_regionHistory[r] != State::None ? m_regionHistory[r] : kWorking[r];
        enterRegion(static_cast<Region>(r), s);
    }
}

void AnalyteImpl::exitStationsWorking() {
    for (int r = 0; r < kRegions; ++r) {
        // Has to be saved before exitRegion overwrites the state with None.
        m_regionHistory[r] = m_regions[r].load();
        exitRegion(static_cast<Region>(r));
    }
}

// Done states are the ones with a completion, so entering one raises the null count and exitRegion
// lowers it. Storing into m_regions directly would put the count out of step.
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

void AnalyteImpl::trStopDispense() {
    if (Dispense* dispense = Dispense::instance()) {
        dispense->inStop();
    }
}

// --------------------------------------------------------------- abort

int AnalyteImpl::dispatchAborting() {
    // A further error does not restart the abort. m_lateErrors owns it until prEndAbort reports
    // it, and it is counted before prAbortMayEnd is asked, since the failed station may be the
    // last one awaited.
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
        // The null event is caught before dispatchStationsWorking can see it; otherwise, with all
        // regions done, the aborted run would go on to shake and step.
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
        // Ends the abort without asking prAbortMayEnd, which in this state looks only for a
        // station's failure and would still say no.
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
                // Arms the timer again for the next look at m_dispenseReady; kAbortTimeout limits
                // how long this goes on.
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

// Takes over the error. The count and the late errors of an earlier abort are reset before
// prAbortMayEnd and prEndAbort read them. When nothing is at work the abort ends within this call
// and its timer is not armed.
void AnalyteImpl::prBeginAbort(ERHError* error, bool fromStation) {
    m_abortError.reset(error);
    m_abortStationErrors = fromStation ? 1 : 0;
    m_lateErrors.clear();
    m_rootState.store(State::Aborting);
    // A dispense under way stops; the needle wash after the run uses its needles.
    if (m_analysingState.load() == State::StationsWorking &&
        m_regions[kDispenseRegion].load() == State::Dispensing) {
        // A region already in StoppingDispense does not come here, so the station is not told to
        // stop twice.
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
        // A failed station's region stays in its working state, and the error count makes up for
        // it. If wash 1 fails while the drier runs and the rest are done, 2 regions work against 1
        // error and the abort waits; evDrierDone brings that to 1 against 1 and it ends.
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

// Reports the error that began the abort first, then the late ones in order of arrival, and enters
// Idle last. The timer is disarmed first so that it cannot fire into the next state.
void AnalyteImpl::prEndAbort() {
    disarmTimeout(kAbortTimeout);
    exitAnalysing();
    prMarkFinishedStrips();
    trAbort(m_abortError.release());
    // The list leaves the member before any callback runs. Each late error gets its own
    // icAnalyseAborted call; with no callback object its unique_ptr deletes it.
    std::vector<std::unique_ptr<ERHError>> late = std::move(m_lateErrors);
    m_lateErrors.clear();
    for (auto& error : late) {
        if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
            cbif->icAnalyseAborted(error.release());
        }
    }
    enterIdle();
}

// Ends service runs too. Takes over the error: the callback receives it, or it is deleted when
// there is none. The run flag is cleared before the callback is told.
void AnalyteImpl::trAbort(ERHError* error) {
    LUM_LOG_DEVINFO(1, L"Analyse aborted ");
    setRunFlag(false);
    if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
        cbif->icAnalyseAborted(error);
    } else {
        delete error;
    }
}
