// The statechart of the dispense station (see dispenseimpl.h).
#include "dispenseimpl.h"

#include "dispenseevents.h"

#include "erherror.h"

// --------------------------------------------------------------- states

void DispenseImpl::enterDefaultState() {
    enterStarting();
}

// Starting has no trigger of its own. Raising the null-transition count makes the framework
// deliver OMEventIdNull, on which dispatchEvent() moves on to Idle, so each increment needs its
// decrement on exit.
void DispenseImpl::enterStarting() {
    m_state = State::Starting;
    m_leaf = Leaf::Starting;
    incrementNullConfig();
}

void DispenseImpl::exitStarting() {
    decrementNullConfig();
}

// Common end of a handling or a flush. Callers send their own reports first, so a stop that was
// still waiting is reported last: after evOperationsDone the order is finished, ready, stopped.
void DispenseImpl::enterIdle() {
    m_state = State::Idle;
    m_leaf = Leaf::Idle;
    // Runs still going belong to a sequence that has ended.
    m_lateRuns = m_runsGoing;
    if (m_stopRequested) {
        // A stop that the handling ended without acting on has taken effect
        // now; it must not stop the next strip.
        m_stopRequested = false;
        reportStopped();
    }
}

void DispenseImpl::enterProcessing(Leaf sub) {
    m_state = State::ProcessingStrip;
    enterProcessingSub(sub);
}

// The substate is left first, because that step balances the null-transition count and saves the
// history.
void DispenseImpl::exitProcessing() {
    exitProcessingSub();
    m_state = State::None;
}

void DispenseImpl::enterProcessingSub(Leaf sub) {
    m_processingSub = sub;
    m_leaf = sub;
    // NextOperation is the one substate left by a null transition; the others wait for a queued
    // event.
    if (sub == Leaf::NextOperation) {
        incrementNullConfig();
    }
}

// m_processingSub must be read for the count and for the history before it is cleared. A decrement
// missed here would leave a null transition pending in a state that takes none.
void DispenseImpl::exitProcessingSub() {
    if (m_processingSub == Leaf::NextOperation) {
        decrementNullConfig();
    }
    m_processingHistory = m_processingSub;
    m_processingSub = Leaf::None;
}

// Serves both the first entry and the step from one flush substate to the next. No flush substate
// uses null transitions, so overwriting the old one without an exit leaves nothing unbalanced.
void DispenseImpl::enterFlushing(Leaf sub) {
    m_state = State::FlushingNeedles;
    m_flushSub = sub;
    m_leaf = sub;
}

void DispenseImpl::exitFlushing() {
    m_flushSub = Leaf::None;
    m_state = State::None;
}

// --------------------------------------------------------------- dispatch

int DispenseImpl::dispatchEvent(OMEventId /*id*/) {
    // Pump reports pass takePumpReport() before a state sees them. A run left over from an ended
    // sequence could otherwise be taken for the current one and advance it too early.
    if (isEvent(evDispensePumpDone::classId)) {
        if (!takePumpReport(currentEventAs<evDispensePumpDone>()->pump)) {
            return 1; // a run of a failed sequence
        }
    } else if (isEvent(evDispenseFailed::classId)) {
        const int pump = currentEventAs<evDispenseFailed>()->pump;
        // A negative pump number marks a failure that belongs to no pump run, so it goes straight
        // to the states.
        if (pump >= 0 && !takePumpReport(pump)) {
            delete takeError(); // logged when it failed; its sequence has ended
            return 1;
        }
    }
    switch (m_state) {
    case State::Starting:
        if (isEvent(OMEventIdNull)) {
            exitStarting();
            enterIdle();
            return 1;
        }
        break;
    case State::Idle:
        return takeIdle();
    case State::ProcessingStrip: {
        // The substate is asked first and the enclosing state only when it returns 0. That way
        // evStopDispense or evDispenseFailed is handled in one place for all processing substates.
        const int taken = takeProcessingSub();
        return taken != 0 ? taken : takeProcessingStrip();
    }
    case State::FlushingNeedles: {
        const int taken = takeFlushSub();
        return taken != 0 ? taken : takeFlushingNeedles();
    }
    case State::None:
        break;
    }
    return 0;
}

// A failure that arrives in Starting or Idle is taken by no state, so the error record it carries
// is freed here. Clearing the pointer keeps the event from referring to a deleted record.
void DispenseImpl::eventNotConsumed(OMEvent* event) {
    PLAReactive::eventNotConsumed(event);
    if (event->isTypeOf(evDispenseFailed::classId)) {
        auto* failed = static_cast<evDispenseFailed*>(event);
        delete failed->error;
        failed->error = nullptr;
    }
}

int DispenseImpl::takeIdle() {
    // Nothing is being handled in Idle, so the stop is answered at once and leaves no request
    // behind.
    if (isEvent(evStopDispense::classId)) {
        reportStopped();
        return 1;
    }
    if (isEvent(evFlushNeedles::classId)) {
        // The flush starts with needle 0, the common one; takeFlushSub() switches to needle 1
        // after two pump reports.
        m_needle = 0;
        prFlushNeedles();
        enterFlushing(Leaf::FlushCommonFirstPump);
        return 1;
    }
    if (isEvent(evSetDispProcessDesc::classId)) {
        // The description is exchanged only in Idle. The processing and flushing states do not
        // take this event, so the operations cannot change in the middle of a strip.
        itsDispProcessDesc = currentEventAs<evSetDispProcessDesc>()->desc;
        return 1;
    }
    if (isEvent(evOperationsDone::classId)) {
        return 1;
    }
    if (isEvent(evProcessStrip::classId)) {
        m_stopRequested = false; // a new handling starts without an old stop
        prStripInPlace();
        enterProcessing(Leaf::CheckingStrip);
        return 1;
    }
    return 0;
}

// One operation runs through NextOperation, Operating and WashingNeedle and back to NextOperation.
// Events that do not fit the current substate return 0 and go on to takeProcessingStrip().
int DispenseImpl::takeProcessingSub() {
    const bool pumpDone = isEvent(evDispensePumpDone::classId);
    switch (m_processingSub) {
    case Leaf::CheckingStrip:
        if (isEvent(evStripInPlace::classId)) {
            exitProcessingSub();
            enterProcessingSub(Leaf::NextOperation);
            return 1;
        }
        break;
    case Leaf::NextOperation:
        if (isEvent(OMEventIdNull)) {
            exitProcessingSub();
            // Operating is entered whatever this call decides. When the operations are used up,
            // evOperationsDone is taken in Operating by the enclosing state.
            prNextOperation();
            enterProcessingSub(Leaf::Operating);
            return 1;
        }
        break;
    case Leaf::Operating:
        if (pumpDone) {
            exitProcessingSub();
            enterProcessingSub(Leaf::WashingNeedle);
            return 1;
        }
        // An operation that ends with evOperationDone instead of a pump report goes on without the
        // needle wash.
        if (isEvent(evOperationDone::classId)) {
            exitProcessingSub();
            enterProcessingSub(Leaf::NextOperation);
            return 1;
        }
        break;
    case Leaf::WashingNeedle:
        if (pumpDone) {
            exitProcessingSub();
            trWashNeedleDone();
            enterProcessingSub(Leaf::NextOperation);
            return 1;
        }
        break;
    default:
        break;
    }
    return 0;
}

int DispenseImpl::takeProcessingStrip() {
    if (isEvent(evStopDispense::classId)) {
        // The work in progress goes on; the stop waits for the next decision.
        exitProcessingSub();
        m_stopRequested = true;
        // Returns to the substate just left: in WashingNeedle the exit stores WashingNeedle and
        // this enters it again. In NextOperation the decrement and increment cancel out, so its
        // null transition stays pending.
        enterProcessingSub(m_processingHistory);
        return 1;
    }
    if (isEvent(evDispenseStopped::classId)) {
        exitProcessing();
        reportStopped();
        reportReady();
        enterIdle();
        return 1;
    }
    // There is no strip whose state could move on, so prNextStripState() is not called; the pass
    // still counts as finished.
    if (isEvent(evNoStripToDispense::classId)) {
        exitProcessing();
        reportFinished(true);
        reportReady();
        enterIdle();
        return 1;
    }
    if (isEvent(evOperationsDone::classId) || isEvent(evIncubationRound::classId)) {
        exitProcessing();
        // The strip moves to its next state before the reports go out, so a receiver that looks at
        // it finds the new state.
        prNextStripState();
        reportFinished(true);
        reportReady();
        enterIdle();
        return 1;
    }
    // Unlike the branch above, this one sends no finished report, and readiness goes out before
    // the strip's state changes.
    if (isEvent(evOperationsDoneAfterWash::classId)) {
        exitProcessing();
        reportReady();
        prNextStripState();
        enterIdle();
        return 1;
    }
    if (isEvent(evDispenseFailed::classId)) {
        exitProcessing();
        reportError();
        enterIdle();
        return 1;
    }
    return 0;
}

int DispenseImpl::takeFlushSub() {
    // Each flush step waits for one pump report, two per needle. The substate names only count the
    // reports; the pump number is not compared here.
    if (!isEvent(evDispensePumpDone::classId)) {
        return 0;
    }
    switch (m_flushSub) {
    case Leaf::FlushCommonFirstPump:
        enterFlushing(Leaf::FlushCommonSecondPump);
        return 1;
    case Leaf::FlushCommonSecondPump:
        // A failure of these steps is taken in the next state; the
        // conjugate needle's flush still starts.
        prSetMediaValve(false);
        prEndWashNeedle();
        m_needle = 1;
        prFlushNeedles();
        enterFlushing(Leaf::FlushConjugateFirstPump);
        return 1;
    case Leaf::FlushConjugateFirstPump:
        enterFlushing(Leaf::FlushConjugateSecondPump);
        return 1;
    case Leaf::FlushConjugateSecondPump: {
        // Both calls are made before either result is tested, so the valve is switched even when
        // ending the wash failed.
        const bool ended = prEndWashNeedle();
        const bool valve = prSetMediaValve(true);
        if (!ended || !valve) {
            // Consumed without leaving the substate: the queued evDispenseFailed is then taken by
            // takeFlushingNeedles(), and the flush gets one outcome, not both.
            return 1; // the failure just queued ends the flush with flushFailed
        }
        exitFlushing();
        reportFlushDone();
        enterIdle();
        return 1;
    }
    default:
        break;
    }
    return 0;
}

// Ends the flush from whichever substep it has reached. Runs still going are noted by enterIdle(),
// so their reports do not disturb the next sequence.
int DispenseImpl::takeFlushingNeedles() {
    if (isEvent(evDispenseFailed::classId)) {
        exitFlushing();
        reportFlushFailed();
        enterIdle();
        return 1;
    }
    return 0;
}
