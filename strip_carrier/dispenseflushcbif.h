#pragma once
// Receiver of the needle flush of the dispense station (Dispense::inFlushNeedles).
// Exactly one of the two ends a flush; called on the station's thread.
class ERHError;

class DispenseFlushCbif {
public:
    virtual ~DispenseFlushCbif() = default;
    // The flush failed; the receiver takes the record over.
    virtual void flushFailed(ERHError* error) = 0;
    virtual void flushDone() = 0;
};
