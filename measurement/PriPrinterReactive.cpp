/*
 * Keeps a two-state statechart in which dispatchEvent() returns 1 for an event it takes and 0 for
 * one it leaves alone. Each state change goes through setState(), which writes the dispatcher's
 * own copy first and then the atomic copy that other threads read through printerState().
 */
#include "PriPrinterReactive.h"

#include "PriEvents.h"

PriPrinterReactive::PriPrinterReactive() {
    setThread(this, 1);
}

PriPrinterReactive::~PriPrinterReactive() {
    stopThread();
}

int PriPrinterReactive::startBehavior() {
    int started = PLAReactive::startBehavior();
    // The thread starts only once the base has accepted the start, so no event is run for a
    // statechart that did not start.
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

void PriPrinterReactive::enterDefaultState() {
    enterIdle();
}

int PriPrinterReactive::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Idle:
        if (isEvent(evPrinterInitialised::classId)) {
            exitIdle();
            enterReady();
            return 1;
        }
        break;
    case State::Ready:
        if (isEvent(evPrinterError::classId)) {
            return 1; // internal transition
        }
        if (isEvent(evPrinterDeinitialise::classId)) {
            exitReady();
            enterIdle();
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

int PriPrinterReactive::getActiveState() {
    return static_cast<int>(m_state);
}

void PriPrinterReactive::enterIdle() {
    setState(State::Idle);
}

void PriPrinterReactive::enterReady() {
    setState(State::Ready);
}

void PriPrinterReactive::setState(State state) {
    m_state = state;
    m_published.store(state);
}
