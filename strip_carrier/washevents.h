#pragma once
// Events of the wash stations' statecharts (package 102; both stations use the
// same ids, each on its own thread). The other ids of 10201 to 10221 are
// reserved.
#include "oxf/OMEvent.h"

class ERHError;

class evWashStrip : public OMModelEvent<10205> {};

// The record is not owned: the statechart hands it to the receiver. pump
// names the station's pump whose run failed (-1: another failure).
class evWashFailed : public OMModelEvent<10207> {
public:
    evWashFailed() = default;
    explicit evWashFailed(ERHError* error, int pump = -1) : error(error), pump(pump) {}
    ERHError* error = nullptr;
    int pump = -1;
};

class evFlush : public OMModelEvent<10210> {};
// One pump run has ended; pump names which of the station's pumps ran it
// (-1: not known).
class evWashPumpDone : public OMModelEvent<10212> {
public:
    evWashPumpDone() = default;
    explicit evWashPumpDone(int pump) : pump(pump) {}
    int pump = -1;
};
class evNothingToWash : public OMModelEvent<10215> {};
class evWashZDown : public OMModelEvent<10217> {};
class evWashNeedle : public OMModelEvent<10218> {};
class evStartWashCycle : public OMModelEvent<10220> {};
