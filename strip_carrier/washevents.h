#pragma once
// Events of the wash stations' statecharts (package 102; both stations use the
// same ids, each on its own thread). The other ids of 10201 to 10221 are
// reserved.
#include "oxf/OMEvent.h"

class ERHError;

class evWashStrip : public OMModelEvent<10205> {};

// The record is not owned: the statechart hands it to the receiver.
class evWashFailed : public OMModelEvent<10207> {
public:
    evWashFailed() = default;
    explicit evWashFailed(ERHError* error) : error(error) {}
    ERHError* error = nullptr;
};

class evFlush : public OMModelEvent<10210> {};
class evWashPumpDone : public OMModelEvent<10212> {};
class evNothingToWash : public OMModelEvent<10215> {};
class evWashZDown : public OMModelEvent<10217> {};
class evWashNeedle : public OMModelEvent<10218> {};
class evStartWashCycle : public OMModelEvent<10220> {};
