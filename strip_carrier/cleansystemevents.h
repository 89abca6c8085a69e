#pragma once
// Events of the clean system's statechart (package 188; 18801 is reserved).
#include "oxf/OMEvent.h"

class ERHError;

// A station has ended its flush step.
class evStationFlushDone : public OMModelEvent<18802> {};
class evFlushSystem : public OMModelEvent<18803> {};

// The record is not owned: the statechart hands it to the receiver.
class evCleanSystemFailed : public OMModelEvent<18804> {
public:
    evCleanSystemFailed() = default;
    explicit evCleanSystemFailed(ERHError* error) : error(error) {}
    ERHError* error = nullptr;
};

class evWashNeedles : public OMModelEvent<18805> {
public:
    evWashNeedles() = default;
    explicit evWashNeedles(bool skipLevelCheck) : skipLevelCheck(skipLevelCheck) {}
    bool skipLevelCheck = false;
};

// A station has ended its rinse or needle-wash step.
class evStationRinseDone : public OMModelEvent<18806> {};
class evRinseSystem : public OMModelEvent<18807> {};
class evChangeWashBuffer : public OMModelEvent<18808> {};
// The dispense station has flushed its needles.
class evDispenseFlushDone : public OMModelEvent<18809> {};
