#pragma once
// Receiver of the strip processing of the dispense station (implemented by
// the analyse process). Called on the station's thread.
class ERHError;

class DispenseCbif {
public:
    virtual ~DispenseCbif() = default;
    // The receiver takes the record over.
    virtual void icDispenseError(ERHError* error) = 0;
    // The dispense work of the current step is done.
    virtual void icDispenseFinished() = 0;
    // A requested stop (Dispense::inStop) has taken effect.
    virtual void icDispenseStopped() = 0;
    // The station is ready for the next step.
    virtual void icDispenseStationReady() = 0;
};
