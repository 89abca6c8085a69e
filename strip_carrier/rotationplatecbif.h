#pragma once
// Receiver of the rotation plate's queued requests (implemented by the session
// and the analyse process). Each request ends with exactly one report, on the
// plate's thread.
class ERHError;

class RotationPlateCbif {
public:
    virtual ~RotationPlateCbif() = default;
    // The receiver takes the record over.
    virtual void icRotationPlateError(ERHError* error) = 0;
    virtual void icRotateOneDone() = 0;
    virtual void icMoveOneStripStepDone() = 0;
    virtual void icScanStripsDone() = 0;
    // The scan found a strip to warn about; the receiver takes the record over.
    virtual void icScanStripsWarning(ERHError* error) = 0;
    virtual void icRotateToHomeDone() = 0;
    virtual void icShakeDone() = 0;
};
