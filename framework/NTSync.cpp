/*
 * Builds the framework's mutex, event flag and semaphore on the platform's primitives. Waiting
 * times are in milliseconds, and a negative one waits without limit.
 */
#include "oxf/NTOS.h"

#include "plat/text.h"

#include <cstring>

namespace {
uint32_t waitMs(long ms) {
    return ms < 0 ? plat::kInfinite : static_cast<uint32_t>(ms);
}

// The calling thread's mark as a mutex owner.
const void* self() {
    // Initial-exec: no lookup call on each lock and unlock.
    [[gnu::tls_model("initial-exec")]] static thread_local const char token = 0;
    // The address is the mark: each living thread has its own copy of the token, and its value is
    // not used.
    return &token;
}
} // namespace

void NTMutex::lock() {
    m_mutex.lock();
    if (m_depth++ == 0) {
        m_owner.store(self(), std::memory_order_relaxed);
    }
}

bool NTMutex::unlock() {
    // Relaxed order is enough, since a thread can find its own mark here only if it stored it
    // itself.
    if (m_owner.load(std::memory_order_relaxed) != self()) {
        return false;
    }
    if (--m_depth == 0) {
        // Cleared while the mutex is still held; afterwards it could wipe out the next owner's
        // mark.
        m_owner.store(nullptr, std::memory_order_relaxed);
    }
    m_mutex.unlock();
    return true;
}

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
