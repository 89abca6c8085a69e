#include "MeasurementLatch.h"

#include <chrono>

bool MeasurementLatch::begin() {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return false;
    }
    ++m_outstanding;
    return true;
}

void MeasurementLatch::ended() {
    // Notified under the lock: the waiter, and the deletion after it, go on
    // only once this thread has let go of the latch.
    std::lock_guard lock(m_mutex);
    if (m_outstanding > 0) {
        --m_outstanding;
    }
    m_changed.notify_all();
}

bool MeasurementLatch::closeAndWait(uint32_t limitMs) {
    std::unique_lock lock(m_mutex);
    m_closed = true;
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_outstanding == 0; });
}
