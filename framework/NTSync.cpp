#include "oxf/NTOS.h"

#include "plat/text.h"

#include <cstring>

namespace {
uint32_t waitMs(long ms) {
    return ms < 0 ? plat::kInfinite : static_cast<uint32_t>(ms);
}
} // namespace

int NTEventFlag::wait(long ms) {
    return static_cast<int>(m_event.wait(waitMs(ms)));
}

NTSemaphore::NTSemaphore(unsigned long initialCount, unsigned long maxCount, const char* name)
    : m_semaphore(static_cast<uint32_t>(initialCount), static_cast<uint32_t>(maxCount)) {
    if (name != nullptr) {
        m_name = plat::widen(std::string_view(name, strnlen(name, 260)));
    }
}

int NTSemaphore::wait(long ms) {
    return m_semaphore.wait(waitMs(ms)) == plat::kWaitObject0 ? 1 : 0;
}
