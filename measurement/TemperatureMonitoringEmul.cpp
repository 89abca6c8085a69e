/*
 * Plays the regulation's callbacks from a timer. Start and stop requests are queued as events, and
 * the object's own thread takes them in dispatchEvent() and calls the receiver from there.
 * inInitialise() has to come before a start, since it sets that receiver.
 */
#include "TemperatureMonitoringEmul.h"

#include "TemperatureMonitoringCbif.h"

#include "erherror.h"
#include "placontract.h"
#include "tstevents.h"

int TemperatureMonitoringEmul::s_emulTickCount = 0;

TemperatureMonitoringEmul::TemperatureMonitoringEmul() {
    setThread(this, 1);
}

TemperatureMonitoringEmul::~TemperatureMonitoringEmul() {
    stopThread();
}

// "this != NULL": always true for a live object in C++.
bool TemperatureMonitoringEmul::classInvariant() const {
    return true;
}

int TemperatureMonitoringEmul::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

ERHError* TemperatureMonitoringEmul::inInitialise(TemperatureMonitoringCbif* pCaller,
                                                  AppSettings* /*settings*/) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    itsTemperatureMonitoringCbif = pCaller;
    return nullptr;
}

void TemperatureMonitoringEmul::inStartRegulation() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // Without a receiver nothing is queued, because the transitions call it without a test of
    // their own.
    if (PLA_CHECK("Require", itsTemperatureMonitoringCbif != nullptr,
                  "itsTemperatureMonitoringCbif != NULL")) {
        gen(new evStartRegulationEmul());
    }
}

void TemperatureMonitoringEmul::inStopRegulation() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (PLA_CHECK("Require", itsTemperatureMonitoringCbif != nullptr, "itsTemperatureMonitoringCbif!=NULL")) {
        gen(new evStopRegulationEmul());
    }
}

void TemperatureMonitoringEmul::enterDefaultState() {
    enterInitial();
}

int TemperatureMonitoringEmul::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Initial:
        // The null event is the statechart's completion step: enterInitial() raises the
        // null-configuration count to ask for it and exitInitial() takes the count back.
        if (isEvent(OMEventIdNull)) {
            exitInitial();
            enterIdle();
            return 1;
        }
        break;
    case State::Idle:
        if (isEvent(evStartRegulationEmul::classId)) {
            // An armed failure is reported but does not keep the statechart out of Regulating; the
            // ticks follow as usual.
            trStartRegulation();
            enterRegulating();
            return 1;
        }
        break;
    case State::Regulating:
        if (isTimeout(kTickTimeout)) {
            // The next tick is armed only after the callback has returned, so ticks cannot
            // overlap.
            exitRegulating();
            emulateRegulationTick();
            enterRegulating();
            return 1;
        }
        if (isEvent(evStopRegulationEmul::classId)) {
            exitRegulating();
            itsTemperatureMonitoringCbif->icRegulationStopped();
            enterIdle();
            return 1;
        }
        break;
    case State::None:
        break;
    }
    // A start while regulating or a stop while idle ends here and gives no callback.
    return 0;
}

void TemperatureMonitoringEmul::enterInitial() {
    m_state = State::Initial;
    incrementNullConfig();
}

void TemperatureMonitoringEmul::exitInitial() {
    decrementNullConfig();
}

void TemperatureMonitoringEmul::enterIdle() {
    m_state = State::Idle;
}

void TemperatureMonitoringEmul::trStartRegulation() {
    if (shouldFail()) {
        itsTemperatureMonitoringCbif->icTemperatureError(new ERHError(kErrorRegulation, 1, 0));
    }
}

void TemperatureMonitoringEmul::enterRegulating() {
    m_state = State::Regulating;
    armTimeout(kTickTimeout, kTickMs);
}

void TemperatureMonitoringEmul::exitRegulating() {
    disarmTimeout(kTickTimeout);
}

void TemperatureMonitoringEmul::emulateRegulationTick() {
    ++s_emulTickCount;
    // The count is raised before the test, so the tenth tick is the first in range. After a stop
    // at tick 12, the next start reports in range at once with tick 13.
    if (s_emulTickCount >= kInRangeFromTick) {
        itsTemperatureMonitoringCbif->icTemperatureInRange();
    } else {
        itsTemperatureMonitoringCbif->icTemperatureOutOfRange();
    }
}
