/*
 * Holds the pointer through which callers reach the one regulation object, set by its constructor.
 */
#include "TemperatureMonitoring.h"

#include "placontract.h"

std::atomic<TemperatureMonitoring*> TemperatureMonitoring::m_pInstance{nullptr};

TemperatureMonitoring* TemperatureMonitoring::instance() {
    TemperatureMonitoring* self = m_pInstance.load();
    PLA_CHECK("Assert", self != nullptr, "m_pInstance != 0");
    return self;
}

TemperatureMonitoring::TemperatureMonitoring() {
    PLA_CHECK("Assert", m_pInstance.load() == nullptr, "m_pInstance == NULL");
    m_pInstance.store(this);
}

TemperatureMonitoring::~TemperatureMonitoring() {
    TemperatureMonitoring* self = this;
    // Clears the pointer only while it still names this object, so another registered instance
    // stays reachable.
    m_pInstance.compare_exchange_strong(self, nullptr);
}
