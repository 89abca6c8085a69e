/*
 * Turns requests and station reports into events and steps the clean system through its flush,
 * rinse, needle-wash and buffer-change sequences. A request first stores its caller as the
 * receiver, then queues an event; the stations' reports queue events too, so the state is changed
 * only while an event is dispatched. A transition runs its action, which starts the next step, and
 * then records the new state; the station's report later triggers the next transition. Failures
 * travel the same way, as an event carrying the error record, and end the sequence in ready.
 */
#include "cleansystemimpl.h"

#include "cleansystemcbif.h"
#include "cleansystemevents.h"

#include "appsettings.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

// Construction, the requests, the stations' reports and the statechart.
// The sequences' actions: cleansystemsequences.cpp; the stations, the
// digital lines and the wash-buffer file: cleansystemdevices.cpp.

CleanSystemImpl::CleanSystemImpl(OMThread* thread) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
}

CleanSystemImpl::~CleanSystemImpl() {
    // Passive: the main thread may be dispatching to us right now.
    stopDispatching();
    // Cleared only once dispatching has stopped, because a transition still running reads this
    // pointer through receiver() to deliver its report.
    itsCleanSystemCbIf.store(nullptr);
}

// "this != 0": always true for a live object in C++.
bool CleanSystemImpl::classInvariant() const {
    return true;
}

OMString CleanSystemImpl::getWashBufferFileName() const {
    // The lock is held while the return value is copied, so a caller gets a whole name even if
    // another thread is setting a new one.
    std::lock_guard lock(m_fileNameLock);
    return m_washBufferFileName;
}

void CleanSystemImpl::setWashBufferFileName(const OMString& name) {
    std::lock_guard lock(m_fileNameLock);
    m_washBufferFileName = name;
}

// --------------------------------------------------------------- caller's thread

bool CleanSystemImpl::acceptRequest(CleanSystemCbIf* pCaller, bool checkInvariant) {
    if (checkInvariant) {
        PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    }
    // A null caller is turned away before the store below, so the receiver set by an earlier
    // request stays in place and no event is queued.
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL")) {
        return false;
    }
    // Stored before the request queues its event: the dispatching thread may take the event at
    // once and report to this receiver.
    itsCleanSystemCbIf.store(pCaller);
    return true;
}

void CleanSystemImpl::inChangeWashBuffer(CleanSystemCbIf* pCaller) {
    if (acceptRequest(pCaller, false)) {
        gen(new evChangeWashBuffer());
    }
}

void CleanSystemImpl::inFlushSystem(CleanSystemCbIf* pCaller) {
    if (!acceptRequest(pCaller)) {
        return;
    }
    // The levels are read here, in the caller's thread, before anything is queued. A finding goes
    // out as a failure event instead of the flush event, so the caller still hears of it through
    // the receiver and not from a return value.
    if (ERHError* error = checkLiquidLevels()) {
        raise(error);
        return;
    }
    gen(new evFlushSystem());
}

void CleanSystemImpl::inRinseSystem(CleanSystemCbIf* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evRinseSystem());
    }
}

void CleanSystemImpl::inWashNeedles(CleanSystemCbIf* pCaller, bool skipLevelCheck) {
    if (acceptRequest(pCaller)) {
        // The flag travels in the event because the level check belongs to trStartWashNeedles,
        // which runs when the event is dispatched.
        gen(new evWashNeedles(skipLevelCheck));
    }
}

ERHError* CleanSystemImpl::inInitialise(AppSettings* settings) {
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return new ERHError(kErrorFile, 1, 0);
    }
    // The name must be set before selectWashBufferValve(), which picks the bottle from that file.
    // A failure is returned to the caller here, not raised, so it needs no receiver.
    setWashBufferFileName(OMString(settings->getWashBufferFileName()));
    LUM_LOG_DEVINFO(0, L"Using wash buffer file '%S'", getWashBufferFileName().getBuffer());
    return selectWashBufferValve();
}

void CleanSystemImpl::setWashBufferValves(bool value) {
    if (ERHError* error = washBufferValves(value)) {
        raise(error);
    }
}

// --------------------------------------------------------------- stations' threads

void CleanSystemImpl::washFlushDone() {
    gen(new evStationFlushDone());
}

void CleanSystemImpl::washError2(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::washError3(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::wash1Done() {
    // No sequence here waits for this report. It fails the check and queues nothing, so it cannot
    // move the statechart on.
    PLA_CHECK("Assert", false, "false");
}

void CleanSystemImpl::washError(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::wash2Done() {
    PLA_CHECK("Assert", false, "false");
}

void CleanSystemImpl::needleWashDone() {
    gen(new evStationRinseDone());
}

void CleanSystemImpl::drierError(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::dryDone() {
    PLA_CHECK("Assert", false, "false");
}

void CleanSystemImpl::rinseAtDryPosDone() {
    // The drier's rinse at the dry position reports with the same event as a wash station's flush.
    // That lets the rinse sequence count the two reports without telling them apart.
    gen(new evStationFlushDone());
}

void CleanSystemImpl::rinseDone() {
    gen(new evStationRinseDone());
}

void CleanSystemImpl::flushFailed(ERHError* error) {
    LUM_LOG_ERROR(0, L"Failed Flushing Dispense Station");
    raise(error);
}

void CleanSystemImpl::dispenseFlushDone() {
    gen(new evDispenseFlushDone());
}

void CleanSystemImpl::raise(ERHError* error) {
    // The event does not own the record. Once queued, the record is handed on by prReportError;
    // when gen() returns 0 no dispatch will follow, so it is deleted here.
    if (gen(new evCleanSystemFailed(error)) == 0) {
        delete error; // refused (we are going): nobody would hand it on
    }
}

// --------------------------------------------------------------- statechart

void CleanSystemImpl::enterDefaultState() {
    enterReady();
}

// Returns 1 when a transition was taken and 0 when the current state has no use for the event.
// Actions run before the enter call, yet a failure they raise is only queued, so it is met in the
// new state. For example, if trStartFlush fails, Flushing is still entered and dispatchFlushing
// then takes the failure to ready.
int CleanSystemImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_topState) {
    case State::Ready:
        if (isEvent(evFlushSystem::classId)) {
            trStartFlush();
            enterFlushing(State::FlushDispense);
            return 1;
        }
        if (isEvent(evRinseSystem::classId)) {
            trStartRinse();
            enterRinsing(State::RinseDispense);
            return 1;
        }
        if (isEvent(evWashNeedles::classId)) {
            trStartWashNeedles(currentEventAs<evWashNeedles>()->skipLevelCheck);
            enterWashingNeedles(State::NeedlesFirstFlush);
            return 1;
        }
        if (isEvent(evChangeWashBuffer::classId)) {
            trChangeWashBuffer();
            enterChangingWashBuffer();
            return 1;
        }
        // Failures can arrive in ready as well: from a level check in inFlushSystem, from
        // setWashBufferValves, or from prRinseDone when it cannot switch the valves back.
        if (isEvent(evCleanSystemFailed::classId)) {
            return failToReady();
        }
        break;
    case State::ChangingWashBuffer:
        // This event comes from trChangeWashBuffer itself once the new bottle is selected and
        // saved. If the change failed, the failure event arrives instead.
        if (isEvent(evFlushSystem::classId)) {
            trStartFlush();
            enterFlushing(State::FlushDispense);
            return 1;
        }
        if (isEvent(evCleanSystemFailed::classId)) {
            return failToReady();
        }
        break;
    case State::Flushing:
        return dispatchFlushing();
    case State::Rinsing:
        return dispatchRinsing();
    case State::WashingNeedles:
        return dispatchWashingNeedles();
    default:
        break;
    }
    return 0;
}

// evStationFlushDone does not say which station sent it; the substate gives it its meaning. In
// FlushStation1 it starts station 2, in FlushStation2 it ends the flush.
int CleanSystemImpl::dispatchFlushing() {
    switch (m_flushingSubState) {
    case State::FlushDispense:
        if (isEvent(evDispenseFlushDone::classId)) {
            trFlushWashStation1();
            enterFlushing(State::FlushStation1);
            return 1;
        }
        break;
    case State::FlushStation1:
        if (isEvent(evStationFlushDone::classId)) {
            trFlushWashStation2();
            enterFlushing(State::FlushStation2);
            return 1;
        }
        break;
    case State::FlushStation2:
        if (isEvent(evStationFlushDone::classId)) {
            exitFlushing();
            // The report runs before ready is entered. A receiver that makes a new request from
            // inside it only queues an event, which is dispatched after enterReady().
            prFlushDone();
            enterReady();
            return 1;
        }
        break;
    default:
        break;
    }
    // Checked after the substates, so a failure ends the sequence from whichever step it is in.
    if (isEvent(evCleanSystemFailed::classId)) {
        exitFlushing();
        return failToReady();
    }
    return 0;
}

int CleanSystemImpl::dispatchRinsing() {
    switch (m_rinsingSubState) {
    case State::RinseDispense:
        if (isEvent(evDispenseFlushDone::classId)) {
            trRinseStation1AndDrier();
            enterRinsing(State::RinseStation1AndDrier);
            return 1;
        }
        break;
    case State::RinseStation1AndDrier:
        // The drier and wash station 1 report in either order.
        if (isEvent(evStationFlushDone::classId)) {
            // The first of the two reports only moves the state; the second, in RinseLastReport,
            // starts station 2. Going on after one would turn the plate while the other rinse is
            // still running.
            enterRinsing(State::RinseLastReport);
            return 1;
        }
        break;
    case State::RinseLastReport:
        if (isEvent(evStationFlushDone::classId)) {
            trRinseWashStation2();
            enterRinsing(State::RinseStation2);
            return 1;
        }
        break;
    case State::RinseStation2:
        if (isEvent(evStationFlushDone::classId)) {
            exitRinsing();
            prRinseDone();
            enterReady();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evCleanSystemFailed::classId)) {
        exitRinsing();
        return failToReady();
    }
    return 0;
}

int CleanSystemImpl::dispatchWashingNeedles() {
    switch (m_washingNeedlesSubState) {
    case State::NeedlesFirstFlush:
        if (isEvent(evDispenseFlushDone::classId)) {
            trFlushDispenseAgain();
            enterWashingNeedles(State::NeedlesSecondFlush);
            return 1;
        }
        break;
    case State::NeedlesSecondFlush:
        if (isEvent(evDispenseFlushDone::classId)) {
            trWashNeedleStation1();
            enterWashingNeedles(State::NeedlesStation1);
            return 1;
        }
        break;
    case State::NeedlesStation1:
        if (isEvent(evStationRinseDone::classId)) {
            trRinseDrierAtDryPos();
            enterWashingNeedles(State::NeedlesDrierRinse);
            return 1;
        }
        break;
    // The drier is used twice in a row and the events differ: the rinse at the dry position ends
    // with evStationFlushDone, the following rinse with evStationRinseDone.
    case State::NeedlesDrierRinse:
        if (isEvent(evStationFlushDone::classId)) {
            trRinseDrierNeedle();
            enterWashingNeedles(State::NeedlesDrierNeedle);
            return 1;
        }
        break;
    case State::NeedlesDrierNeedle:
        if (isEvent(evStationRinseDone::classId)) {
            trWashNeedleStation2();
            enterWashingNeedles(State::NeedlesStation2);
            return 1;
        }
        break;
    case State::NeedlesStation2:
        if (isEvent(evStationRinseDone::classId)) {
            enterNeedlesDone();
            return 1;
        }
        break;
    case State::NeedlesDone:
        if (isEvent(OMEventIdNull)) {
            exitNeedlesDone();
            exitWashingNeedles();
            prWashNeedlesDone();
            enterReady();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evCleanSystemFailed::classId)) {
        // NeedlesDone raised the null-transition count on entry, so leaving it by a failure must
        // lower it too.
        if (m_washingNeedlesSubState == State::NeedlesDone) {
            exitNeedlesDone();
        }
        exitWashingNeedles();
        return failToReady();
    }
    return 0;
}

// evCleanSystemFailed / prReportError --> ready, the row every state has;
// the caller has left its states.
int CleanSystemImpl::failToReady() {
    // prReportError takes the record out of the current event and passes it to the receiver, or
    // deletes it if there is none. It also puts switched valves back, all before ready can accept
    // another request.
    prReportError(currentEventAs<evCleanSystemFailed>()->error);
    enterReady();
    return 1;
}

void CleanSystemImpl::enterReady() {
    m_topState = State::Ready;
    m_leafState = State::Ready;
}

void CleanSystemImpl::enterChangingWashBuffer() {
    m_topState = State::ChangingWashBuffer;
    m_leafState = State::ChangingWashBuffer;
}

// Serves both to enter the composite and to move between its children, so the top, sub and leaf
// states stay in step.
void CleanSystemImpl::enterFlushing(State child) {
    m_topState = State::Flushing;
    m_flushingSubState = child;
    m_leafState = child;
}

// Clears only the substate; the top and leaf states keep their old values until the next enter
// call.
void CleanSystemImpl::exitFlushing() {
    m_flushingSubState = State::None;
}

void CleanSystemImpl::enterRinsing(State child) {
    m_topState = State::Rinsing;
    m_rinsingSubState = child;
    m_leafState = child;
}

void CleanSystemImpl::exitRinsing() {
    m_rinsingSubState = State::None;
}

void CleanSystemImpl::enterWashingNeedles(State child) {
    m_topState = State::WashingNeedles;
    m_washingNeedlesSubState = child;
    m_leafState = child;
}

void CleanSystemImpl::exitWashingNeedles() {
    m_washingNeedlesSubState = State::None;
}

// The increment makes the framework send the null event that NeedlesDone waits for;
// exitNeedlesDone() must undo it exactly once.
void CleanSystemImpl::enterNeedlesDone() {
    enterWashingNeedles(State::NeedlesDone);
    incrementNullConfig(); // left at once by its completion transition
}

void CleanSystemImpl::exitNeedlesDone() {
    decrementNullConfig();
}

