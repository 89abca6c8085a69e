#pragma once
// What the rotation-plate home calibration reports to whoever started it, on
// the calibration's own thread. The receiver owns the error record.
class ERHError;

class CalibrateSystemCbif {
public:
    virtual ~CalibrateSystemCbif() = default;
    virtual void icCalibrationFailed(ERHError* error) = 0;
    virtual void icSystemCalibrationFinished() = 0;
};
