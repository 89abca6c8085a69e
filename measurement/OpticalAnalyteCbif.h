#pragma once
// What the OD reader (or its emulator) reports to its caller, always on the
// reader's own thread. A receiver only records or queues the report and
// returns.
class ERHError;

class OpticalAnalyteCbif {
public:
    virtual ~OpticalAnalyteCbif() = default;
    // A device operation of a measurement failed (10000); the receiver owns the record.
    virtual void icOpticalAnalyteError(ERHError* error) = 0;
    // The measurement step ended, whatever the strip's outcome.
    virtual void icOpticalAnalyteFinishedAck() = 0;
    virtual void icOpticalAnalyteStopped() = 0;
};
