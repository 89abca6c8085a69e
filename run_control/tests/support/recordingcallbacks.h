#pragma once
// Recording receivers of the self test and of the two calibrations: each
// report goes into the log by its name, with the code of its error.
#include "CalibrateODCbif.h"
#include "CalibrateSystemCbif.h"
#include "SelfTestCbIf.h"

#include "reportlog.h"

namespace rctest {

class RecordingSelfTestCbIf : public SelfTestCbIf, public sctest::ReportLog {
public:
    void icSelfTestDone() override { add("icSelfTestDone"); }
    void icSelfTestError(ERHError* error) override { addError("icSelfTestError", error); }
};

class RecordingODCbif : public CalibrateODCbif, public sctest::ReportLog {
public:
    void icCalibrationFailed(ERHError* error) override { addError("icCalibrationFailed", error); }
    void icODCalibrationFinished() override { add("icODCalibrationFinished"); }
};

class RecordingSystemCbif : public CalibrateSystemCbif, public sctest::ReportLog {
public:
    void icCalibrationFailed(ERHError* error) override { addError("icCalibrationFailed", error); }
    void icSystemCalibrationFinished() override { add("icSystemCalibrationFinished"); }
};

} // namespace rctest
