#pragma once
// Events of the drier's statechart (package 6). Ids 602 and 607 are reserved.
#include "oxf/OMEvent.h"

class ERHError;

class evDryStrip : public OMModelEvent<601> {};

// The record is not owned: the statechart hands it to the receiver.
class evDrierFailed : public OMModelEvent<603> {
public:
    evDrierFailed() = default;
    explicit evDrierFailed(ERHError* error) : error(error) {}
    ERHError* error = nullptr;
};

class evRinseAtDryPos : public OMModelEvent<604> {};
class evDrierPumpDone : public OMModelEvent<605> {};
class evRinse : public OMModelEvent<606> {};
class evDryDone : public OMModelEvent<608> {};
class evDryStripNow : public OMModelEvent<609> {};
