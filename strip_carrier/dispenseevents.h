#pragma once
// Events of the dispense station's statechart (package 114). The ids 11405,
// 11409, 11412 to 11414 and 11416 are not used.
#include "oxf/OMEvent.h"

class DispProcessDesc;
class ERHError;

class evNoStripToDispense : public OMModelEvent<11401> {};

// The record is not owned: the statechart hands it to the receiver. pump
// names the station's DC pump whose run failed (-1: another failure).
class evDispenseFailed : public OMModelEvent<11402> {
public:
    evDispenseFailed() = default;
    explicit evDispenseFailed(ERHError* error, int pump = -1) : error(error), pump(pump) {}
    ERHError* error = nullptr;
    int pump = -1;
};

class evProcessStrip : public OMModelEvent<11403> {};

// The description is not owned: it stays with whoever handed it over.
class evSetDispProcessDesc : public OMModelEvent<11404> {
public:
    evSetDispProcessDesc() = default;
    explicit evSetDispProcessDesc(DispProcessDesc* desc) : desc(desc) {}
    DispProcessDesc* desc = nullptr;
};

class evOperationDone : public OMModelEvent<11406> {};
class evStripInPlace : public OMModelEvent<11407> {};
class evOperationsDone : public OMModelEvent<11408> {};
class evStopDispense : public OMModelEvent<11410> {};
class evDispenseStopped : public OMModelEvent<11411> {};

// One DC pump run has ended; pump names which of the station's pumps ran it
// (-1: not known).
class evDispensePumpDone : public OMModelEvent<11415> {
public:
    evDispensePumpDone() = default;
    explicit evDispensePumpDone(int pump) : pump(pump) {}
    int pump = -1;
};

class evFlushNeedles : public OMModelEvent<11417> {};
class evOperationsDoneAfterWash : public OMModelEvent<11418> {};
class evIncubationRound : public OMModelEvent<11419> {};
