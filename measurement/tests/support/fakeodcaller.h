#pragma once
// The OD reader's caller: each report goes into the log by its name, with
// the code of its error.
#include "OpticalAnalyteCbif.h"

#include "reportlog.h"

namespace meastest {

class FakeOdCaller : public OpticalAnalyteCbif, public sctest::ReportLog {
public:
    void icOpticalAnalyteError(ERHError* error) override { addError("icOpticalAnalyteError", error); }
    void icOpticalAnalyteFinishedAck() override { add("icOpticalAnalyteFinishedAck"); }
    void icOpticalAnalyteStopped() override { add("icOpticalAnalyteStopped"); }
};

} // namespace meastest
