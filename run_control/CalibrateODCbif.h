#pragma once
// What the OD calibration reports to whoever started it, on the calibration's
// own thread. The receiver owns the error record.
class ERHError;

class CalibrateODCbif {
public:
    virtual ~CalibrateODCbif() = default;
    virtual void icCalibrationFailed(ERHError* error) = 0;
    virtual void icODCalibrationFinished() = 0;
};
