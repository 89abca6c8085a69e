#pragma once
// What the analyse process reports to the session, on the analyse thread.
// A receiver only queues the report and returns.
class ERHError;

class AnalyteCbif {
public:
    virtual ~AnalyteCbif() = default;
    // The run (or service run) was aborted; the receiver owns the record.
    virtual void icAnalyseAborted(ERHError* error) = 0;
    // The run has ended, also after a stop.
    virtual void icAnalyseFinished() = 0;
    // A step has ended within its time slot and another one follows.
    virtual void icStepFinished() = 0;
    virtual void icServiceRunFinished() = 0;
    // Never called.
    virtual void icAnalyteReserved() = 0;
};
