#pragma once
// What the lid (or its emulator) reports to its caller. A receiver only
// records or queues the report and returns.
class ERHError;

class LidCbif {
public:
    virtual ~LidCbif() = default;
    virtual void icLidClosed() = 0;
    // A step failed; the receiver owns the record.
    virtual void icLidError(ERHError* error) = 0;
    virtual void icLidOpened() = 0;
};
