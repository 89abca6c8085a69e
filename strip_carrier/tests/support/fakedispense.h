#pragma once
// The dispense station for plate tests: registers itself as the singleton
// and records the process descriptions it is handed; its other operations
// do nothing.
#include "dispense.h"

#include <mutex>
#include <vector>

namespace sctest {

class FakeDispense : public Dispense {
public:
    void inFlushNeedles(DispenseFlushCbif* /*pCaller*/, bool /*switchMediaValve*/) override {}
    int getRadialDoorOpenPos() override { return 0; }
    int getStationPosition() override { return 27; }
    ERHError* inInitialise(DispenseCbif* /*pCaller*/, AppSettings* /*settings*/) override { return nullptr; }
    void inSetDispProcessDesc(DispProcessDesc* desc) override {
        std::lock_guard lock(m_mutex);
        m_descs.push_back(desc);
    }
    void setConfigFileName(OMString /*name*/) override {}
    void inProcessStrip() override {}
    void inStop() override {}

    // Every description handed over, in order.
    std::vector<DispProcessDesc*> descriptions() const {
        std::lock_guard lock(m_mutex);
        return m_descs;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<DispProcessDesc*> m_descs;
};

} // namespace sctest
