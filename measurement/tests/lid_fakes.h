#pragma once
// The lid's partner in its tests: a caller that records the reports. The
// dispense station is sctest::FakeDispenseStation, with its radial door-open
// position.
#include "LidCbif.h"

#include "reportlog.h"

namespace meastest {

class FakeLidCaller : public LidCbif, public sctest::ReportLog {
public:
    void icLidClosed() override { add("icLidClosed"); }
    void icLidError(ERHError* error) override { addError("icLidError", error); }
    void icLidOpened() override { add("icLidOpened"); }
};

} // namespace meastest
