/*
 * Each call of dispatchRun matches the current event against the rows of the active substate, and
 * a row that fits leaves the substate, acts, enters the target and returns 1. The actions only
 * start work in the plate, lid, analyse or cleaning module; the module's report comes back later
 * as a queued event and takes the next row. The main thread keeps the position in m_operationalSub
 * and m_runSub, while the leaf in m_state mirrors it for readers on other threads. Saving and
 * printing run inside the transition that ends the analyse, before the needle wash is started.
 */
#include "SessionImpl.h"

#include "AnalyteImpl.h"
#include "SessionCbif.h"
#include "SessionEvents.h"
#include "SessionPrintJob.h"

#include "Lid.h"
#include "PriPrintData.h"
#include "analyte.h"
#include "cleansystem.h"
#include "rotationplate.h"
#include "strip.h"

#include "Archive.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

// The run region of the session's statechart, inside Operational: from the
// run's preparation through the scan, the lid and the plate's thirds, the
// analyse, the results' save and print to the needle wash after the run.

namespace {

constexpr int kPlateItems = 30;
constexpr int kStripValid = 2;
constexpr int kStripFinished = 12;

// The states with a completion transition.
bool isTransient(SessionImpl::State state) {
    // enterRunSub and exitRunSub both ask this, which keeps the framework's count of pending null
    // transitions balanced. A state that gets an OMEventIdNull row must be listed here too, or its
    // null event is not requested.
    return state == SessionImpl::State::ScanRejected || state == SessionImpl::State::AnalyseEnded;
}

} // namespace

// ------------------------------------------------------------------ statechart

int SessionImpl::dispatchRun() {
    // A row of a run substate: leave it, act, enter the target.
    auto to = [this](State target) {
        // The exit has to come first: exitRunSub sets m_runSub to None and would wipe out a target
        // entered before it.
        exitRunSub();
        enterRunSub(target);
        return 1;
    };
    // ... and hand the receiver a report on the way.
    auto tellTo = [this](void (SessionCbif::*report)(), State target) {
        exitRunSub();
        // Until enterRunSub runs, the leaf still names the old substate, so getState() during
        // icScanStripsDone gives Scanning and not Scanned.
        tell(report);
        enterRunSub(target);
        return 1;
    };
    // ... and report the error on the way.
    auto reportTo = [this](State target) {
        exitRunSub();
        reportError(takeError());
        enterRunSub(target);
        return 1;
    };
    switch (m_runSub) {
    case State::RunReady:
        if (isEvent(evSessionScanStrips::classId)) {
            exitRunSub();
            if (RotationPlate* plate = RotationPlate::instance()) {
                // The plate's reports only queue events, so even an early one is dispatched after
                // Scanning has been entered.
                plate->inScanStrips(this);
            }
            enterRunSub(State::Scanning);
            return 1;
        }
        if (isEvent(evSessionOpenLid::classId)) {
            exitRunSub();
            prOpenLid();
            enterRunSub(State::LidOpening);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // Handled here to keep the prepared run; the enclosing Operational row would end it
            // and go to Ready.
            return reportTo(State::RunReady);
        }
        break;
    case State::Scanning:
        if (isEvent(evSessionScanDone::classId)) {
            return tellTo(&SessionCbif::icScanStripsDone, State::Scanned);
        }
        if (isEvent(evSessionScanWarning::classId)) {
            exitRunSub();
            ERHError* warning = currentEventAs<evSessionScanWarning>()->take();
            if (SessionCbif* cb = receiver()) {
                cb->icScanStripsWarning(warning);
            } else {
                // take() has removed the record from the event, so without a receiver it must be
                // deleted here or it leaks.
                delete warning;
            }
            enterRunSub(State::ScanWarning);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // Only the plate's own failure ends the scan; until then the
            // plate turns and no other scan may start.
            const bool scanEnded = errorSource() == evSessionError::Source::Plate;
            // Entering Scanning again starts no second scan, because the scan is started by
            // RunReady's row and not by the entry.
            return reportTo(scanEnded ? State::ScanRejected : State::Scanning);
        }
        break;
    case State::ScanWarning:
        if (isEvent(evSessionAcceptScanWarning::classId)) {
            return to(State::Scanned);
        }
        if (isEvent(evSessionRejectScanWarning::classId)) {
            // A rejected warning joins the path of a failed scan: ScanRejected, then RunReady with
            // the next null event.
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
            prOpenLid();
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
            return tellTo(&SessionCbif::icLidOpened, State::LidOpen);
        }
        if (isEvent(evSessionError::classId)) {
            return reportTo(State::LidOpen);
        }
        break;
    case State::LidOpen:
        if (isEvent(evSessionCloseLid::classId)) {
            exitRunSub();
            prCloseLid();
            enterRunSub(State::LidClosing);
            return 1;
        }
        if (isEvent(evSessionRotate::classId)) {
            exitRunSub();
            prRotateOne();
            enterRunSub(State::Rotating);
            return 1;
        }
        break;
    case State::LidClosing:
        if (isEvent(evSessionLidClosed::classId)) {
            return tellTo(&SessionCbif::icLidClosed, State::RunReady);
        }
        if (isEvent(evSessionError::classId)) {
            // A failed closing counts as open, so the lid can be closed again; only
            // evSessionLidClosed leads from here to RunReady.
            return reportTo(State::LidOpen);
        }
        break;
    case State::Rotating:
        if (isEvent(evSessionError::classId)) {
            return reportTo(State::LidOpen);
        }
        if (isEvent(evSessionRotateOneDone::classId)) {
            return tellTo(&SessionCbif::icRotateOneDone, State::LidOpen);
        }
        break;
    case State::AnalyseRunning:
        if (isEvent(evSessionAnalyseStepDone::classId)) {
            return tellTo(&SessionCbif::icAnalyseStepDone, State::AnalyseRunning);
        }
        if (isEvent(evSessionAnalyseFinished::classId)) {
            exitRunSub();
            prSaveAndPrintResults();
            enterRunSub(State::AnalyseEnded);
            return 1;
        }
        if (isEvent(evSessionStopAnalyse::classId)) {
            exitRunSub();
            // Stopping is only a request. The substate stays AnalyseRunning until the analyse
            // process reports its finish or its abort, and the results are saved then.
            prStopAnalyse();
            enterRunSub(State::AnalyseRunning);
            return 1;
        }
        if (isEvent(evSessionError::classId)) {
            // The run ends only with the analyse process's own abort; any
            // other error is reported and the run goes on.
            if (errorSource() != evSessionError::Source::Analyse) {
                return reportTo(State::AnalyseRunning);
            }
            ERHError* error = takeError();
            // The code is read before reportError passes the record on. An event without a record
            // counts as an abort, not as a refusal.
            const bool refused = error != nullptr && error->getErrorCode() == AnalyteImpl::kErrorRunNumber;
            exitRunSub();
            reportError(error);
            if (refused) {
                // Nothing has moved: the scanned run may be started again.
                enterRunSub(State::Scanned);
                return 1;
            }
            // An aborted analyse may still have finished strips; prPrintResults picks out those
            // and skips the rest.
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
            return tellTo(&SessionCbif::icRunCompleted, State::RunReady);
        }
        if (isEvent(evSessionError::classId)) {
            // The wash goes on unless its own failure ended it; the run
            // ends with its completion report either way.
            exitRunSub();
            const bool washEnded = reportWashError();
            enterRunSub(washEnded ? State::RunReady : State::WashingNeedlesAfterRun);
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
        // exitRun has left m_operationalSub at None and the leaf at the old substate, so both are
        // set here.
        m_operationalSub = State::Ready;
        setLeaf(State::Ready);
        return 1;
    }
    // With 0 the enclosing rows get their turn: an evSessionError in Scanned, for example, is
    // reported by Operational and leads to Ready.
    return 0;
}

// ------------------------------------------------------------------ entry and exit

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
    // Tested before m_runSub is cleared, since the old substate decides whether the count goes
    // down. A second call changes nothing, as None is not transient.
    if (isTransient(m_runSub)) {
        decrementNullConfig();
    }
    m_runSub = State::None;
}

// ------------------------------------------------------------------ actions

void SessionImpl::prOpenLid() {
    if (Lid* lid = Lid::instance()) {
        lid->inOpenLid(this);
    }
}

void SessionImpl::prCloseLid() {
    if (Lid* lid = Lid::instance()) {
        lid->inCloseLid(this);
    }
}

// One third of the plate, with the lid open.
void SessionImpl::prRotateOne() {
    PLA_CHECK("Require", itsSessionCbif.load() != nullptr, "itsSessionCbif!=NULL");
    if (RotationPlate* plate = RotationPlate::instance()) {
        plate->inRotateOneCake(this);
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
    // Independent of the save, so one run can report two errors, the archive's first and the
    // printer's second.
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
    // The printer is chosen once per job, so the results and the final feed go to the same device
    // even if the external printer's connection changes meanwhile.
    session_print::PrintJob job;
    bool printed = false;
    for (int item = 0; item < kPlateItems; ++item) {
        const Strip* strip = plate->getStrip(item);
        if (strip == nullptr || strip->getStatus() != kStripValid || strip->getState() != kStripFinished) {
            continue;
        }
        // One data object serves all strips. A field added to the printout must be set here for
        // each strip, or the previous strip's value stays in it.
        data.setDateAndTime(strip->getDate());
        data.setOperator(strip->getOperator());
        data.setPatientId(strip->getPatientId());
        data.setTestName(strip->getTestName());
        data.setIndex(strip->getInterpretedResult());
        data.setResult(strip->getResult());
        if (ERHError* error = job.print(&data)) {
            // The first failure ends the job without a feed. With finished strips at 3, 7 and 9
            // and a failure at 7, strip 3 is on paper and 9 is not tried.
            return error;
        }
        printed = true;
    }
    // Paper is fed only after at least one result; a plate without finished strips prints nothing
    // and is no error.
    return printed ? job.feed() : nullptr;
}

bool SessionImpl::reportWashError() {
    const bool washEnded = errorSource() == evSessionError::Source::CleanSystem;
    reportError(takeError());
    if (washEnded) {
        // Replaces the completion that evSessionNeedlesWashed would have brought, and follows the
        // error. After other errors the wash goes on and the completion is still to come.
        tell(&SessionCbif::icRunCompleted);
    }
    return washEnded;
}

void SessionImpl::prWashNeedles(bool skipLevelCheck) {
    SessionCbif* cb = receiver();
    if (CleanSystem* clean = CleanSystem::instance()) {
        clean->inWashNeedles(this, skipLevelCheck);
    }
    if (cb != nullptr) {
        // Sent once the wash has been requested, not when it is done: the receiver hears of the
        // analyse's end here and of the run's end with icRunCompleted.
        cb->icAnalyseFinished();
    }
}
