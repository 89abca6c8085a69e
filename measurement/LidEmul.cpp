/*
 * Plays the lid without hardware: a request stores its caller and queues an event, and the
 * emulator's thread then pauses and reports the outcome. The stored caller is the state shared
 * between the requesting threads and the emulator's thread, hence atomic. startBehavior must have
 * succeeded before events are handled.
 */
#include "LidEmul.h"

#include "LidCbif.h"
#include "LidEvents.h"

#include "erherror.h"
#include "placontract.h"

#include "plat/clock.h"

LidEmul::LidEmul() {
    setThread(this, 1);
}

LidEmul::~LidEmul() {
    stopThread();
}

// "this != 0": always true for a live object in C++.
bool LidEmul::classInvariant() const {
    return true;
}

int LidEmul::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// Refusing null here is what lets report call the stored pointer unchecked: an event is queued
// only after a valid caller was stored.
bool LidEmul::acceptRequest(LidCbif* pCaller) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL")) {
        return false;
    }
    itsLidCbif.store(pCaller);
    return true;
}

void LidEmul::inCloseLid(LidCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evEmulCloseLid());
    }
}

void LidEmul::inOpenLid(LidCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evEmulOpenLid());
    }
}

void LidEmul::enterDefaultState() {
    m_state = State::Emulating;
}

int LidEmul::dispatchEvent(OMEventId /*id*/) {
    // Until enterDefaultState has run, the state is None and events are left unconsumed.
    if (m_state != State::Emulating) {
        return 0;
    }
    if (isEvent(evEmulOpenLid::classId)) {
        trEmulateOpen();
        return 1;
    }
    if (isEvent(evEmulCloseLid::classId)) {
        trEmulateClose();
        return 1;
    }
    return 0;
}

void LidEmul::trEmulateOpen() {
    report(kOpenPauseMs, &LidCbif::icLidOpened);
}

void LidEmul::trEmulateClose() {
    report(kClosePauseMs, &LidCbif::icLidClosed);
}

void LidEmul::report(uint32_t pauseMs, void (LidCbif::*done)()) {
    plat::sleepMs(pauseMs);
    // Read after the pause: a caller that came meanwhile gets the report.
    LidCbif* caller = itsLidCbif.load();
    // An armed failure replaces the success report, so a request gets one of the two.
    if (shouldFail()) {
        caller->icLidError(new ERHError(kErrorDevice, 1, 0));
    } else {
        (caller->*done)();
    }
}
