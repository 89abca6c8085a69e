#pragma once
// The lid's partners in its tests: a caller that records the reports, and a
// dispense station that only knows its radial door-open position.
#include "LidCbif.h"

#include "dispense.h"

#include "fakedevice.h"
#include "reportlog.h"

namespace meastest {

class FakeLidCaller : public LidCbif, public sctest::ReportLog {
public:
    void icLidClosed() override { add("icLidClosed"); }
    void icLidError(ERHError* error) override { addError("icLidError", error); }
    void icLidOpened() override { add("icLidOpened"); }
};

// Registers itself as the dispense singleton. getRadialDoorOpenPos is
// logged as "Dispense.getRadialDoorOpenPos()" and gives the position (or a
// scripted value); the other operations are not used by the lid.
class FakeDispense : public Dispense, public sctest::FakeDevice {
public:
    FakeDispense(sctest::CallLog& log, int doorOpenPos) : FakeDevice(log, "Dispense"), m_position(doorOpenPos) {}

    int getRadialDoorOpenPos() override {
        Scope call(*this, "getRadialDoorOpenPos", {});
        return static_cast<int>(call.value(m_position));
    }
    void inFlushNeedles(DispenseFlushCbif* /*pCaller*/, bool /*switchMediaValve*/) override {}
    int getStationPosition() override { return 0; }
    ERHError* inInitialise(DispenseCbif* /*pCaller*/, AppSettings* /*settings*/) override { return nullptr; }
    void inSetDispProcessDesc(DispProcessDesc* /*desc*/) override {}
    void setConfigFileName(OMString /*name*/) override {}
    void inProcessStrip() override {}
    void inStop() override {}

private:
    const int m_position;
};

} // namespace meastest
