#pragma once
// Base of every state machine of the process code: the framework's reactive
// object plus a guard around each dispatch (an exception is reported as a
// failed "Assert" and the loop goes on) and the report of events that no
// transition took ("Unhandeled event, Id = %d\n").
//
// A statechart class follows the pattern of framework/tests/support/
// SampleStatechart.h with PLAReactive in place of OMReactive; an active object
// is `class XImpl : public OMThread, public PLAReactive, public X`. A passive
// statechart that another thread may delete calls stopDispatching() first in
// its destructor.
#include "oxf/OMReactive.h"

#include <cstdint>

class PLAReactive : public OMReactive {
public:
    // Bound to the framework's main thread; an active object then binds itself
    // to its own thread part with setThread(this, 1).
    PLAReactive();
    ~PLAReactive() override;

    // OMReactive::handleEvent, with every exception caught and reported.
    int handleEvent(OMEvent* event) override;
    // Reports model events (ids of 1 and above) that no transition consumed.
    void eventNotConsumed(OMEvent* event) override;
    // The active state for the report; -1 = none known.
    virtual int getActiveState();

    // Events handed to handleEvent of any object of this class in the whole
    // process, each counted once its handling has returned. Tests read it to
    // tell whether modules are still working.
    static uint64_t handledEventCount();
};
