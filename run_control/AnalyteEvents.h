#pragma once
// Events of the analyse process's statechart (packages 196 and 40).
#include "SswRunCmd.h"
#include "oxf/OMEvent.h"

class ERHError;

class evDispenseDone : public OMModelEvent<19601> {};
class evWash2Done : public OMModelEvent<19602> {};
class evDrierDone : public OMModelEvent<19603> {};
class evWash1Done : public OMModelEvent<19605> {};
class evStartAnalyse : public OMModelEvent<19606> {};

// The record is not owned by the event: the statechart hands it to the session.
// fromStation: a station's own failure, which ends its work on the step.
class evAnalyseError : public OMModelEvent<19608> {
public:
    evAnalyseError() = default;
    explicit evAnalyseError(ERHError* error, bool fromStation = false) : error(error), fromStation(fromStation) {}
    ERHError* error = nullptr;
    bool fromStation = false;
};

class evMeasurementDone : public OMModelEvent<4002> {};
class evStopAnalyse : public OMModelEvent<4003> {};
class evDispenseStopped : public OMModelEvent<4005> {};
class evMeasurementStopped : public OMModelEvent<4009> {};
class evStripStepDone : public OMModelEvent<4011> {};
class evNextStep : public OMModelEvent<4012> {};
class evShakeDone : public OMModelEvent<4013> {};
// Carries its own copy: the caller's record may go before the run ends.
class evStartServiceRun : public OMModelEvent<4015> {
public:
    evStartServiceRun() = default;
    explicit evStartServiceRun(const SswRunCmd& cmd) : cmd(cmd) {}
    SswRunCmd cmd;
};
class evTemperatureOk : public OMModelEvent<4018> {};
class evFlushDone : public OMModelEvent<4019> {};
class evDispenseReady : public OMModelEvent<4021> {};
