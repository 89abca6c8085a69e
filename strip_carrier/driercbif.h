#pragma once
// Receiver of the drier's reports. Called on the drier's thread.
class ERHError;

class DrierCbif {
public:
    virtual ~DrierCbif() = default;
    // Any drier request failed; the receiver takes the record over.
    virtual void drierError(ERHError* error) = 0;
    // The strip at the drier has been dried, or there was none.
    virtual void dryDone() = 0;
    // The rinse at the drying position (Drier::inRinseAtDryPos) has ended.
    virtual void rinseAtDryPosDone() = 0;
    // The rinse (Drier::inRinse) has ended.
    virtual void rinseDone() = 0;
};
