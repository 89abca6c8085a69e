/*
 * Supplies the millisecond tick and registers an object as the shared instance. A constructor
 * registers itself even after the check for an existing object has failed, so the newest one wins.
 */
#include "systime.h"

#include "placontract.h"

#include "plat/clock.h"

#include <atomic>

namespace {
std::atomic<SysTime*> m_pInstance{nullptr};
} // namespace

SysTime* SysTime::instance() {
    SysTime* time = m_pInstance.load();
    PLA_CHECK("Assert", time != nullptr, "m_pInstance != 0");
    return time;
}

SysTime::SysTime() {
    PLA_CHECK("Assert", m_pInstance.load() == nullptr, "m_pInstance == NULL");
    m_pInstance.store(this);
    PLA_INVARIANT(classInvariant());
}

SysTime::~SysTime() {
    SysTime* self = this;
    // Clears the registration just when it still names this object, so destroying an older one
    // keeps the newer.
    m_pInstance.compare_exchange_strong(self, nullptr);
}

uint32_t SysTime::getTickCount() {
    return plat::tickCount();
}

OMString SysTime::getTimeString() {
    PLA_INVARIANT(classInvariant());
    return OMString();
}

// "this != 0": always true for a live object in C++.
bool SysTime::classInvariant() const {
    return true;
}
