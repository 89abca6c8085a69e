#include "plat/sync.h"

#include "plat/clock.h"
#include "plat/thread.h"

namespace plat {

namespace {

// Waits on cv until pred holds or ms device milliseconds passed.
template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms, Pred pred) {
    if (pred()) {
        return true;
    }
    if (ms == 0) {
        return false;
    }
    if (ms == kInfinite) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, deadlineAfter(ms), pred);
}

} // namespace

void Mutex::lock() {
    lockFor(kInfinite);
}

bool Mutex::tryLock() {
    return lockFor(0);
}

bool Mutex::lockFor(uint32_t ms) {
    const uint32_t me = currentThreadId();
    std::unique_lock lock(m_mutex);
    if (m_owner == me) {
        ++m_depth;
        return true;
    }
    if (!waitFor(m_free, lock, ms, [this] { return m_owner == 0; })) {
        return false;
    }
    m_owner = me;
    m_depth = 1;
    return true;
}

bool Mutex::unlock() {
    const uint32_t me = currentThreadId();
    // Notified under the lock: a waiter may destroy the mutex as soon as it
    // has taken and released it.
    std::lock_guard lock(m_mutex);
    if (m_owner != me) {
        return false;
    }
    if (--m_depth > 0) {
        return true;
    }
    m_owner = 0;
    m_free.notify_one();
    return true;
}

bool Mutex::ownedByCurrentThread() const {
    std::lock_guard lock(m_mutex);
    return m_owner == currentThreadId();
}

Event::Event(bool manualReset, bool initiallySignalled)
    : m_manual(manualReset), m_signalled(initiallySignalled) {}

void Event::signal() {
    // Under the lock: the woken waiter may destroy the event at once.
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    if (m_manual) {
        m_cv.notify_all();
    } else {
        m_cv.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

uint32_t Event::wait(uint32_t ms) {
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_cv, lock, ms, [this] { return m_signalled; })) {
        return kWaitTimeout;
    }
    if (!m_manual) {
        m_signalled = false;
    }
    return kWaitObject0;
}

bool Event::isSignalled() const {
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

Semaphore::Semaphore(uint32_t initialCount, uint32_t maxCount)
    : m_count(initialCount > maxCount ? maxCount : initialCount), m_max(maxCount) {}

bool Semaphore::release(uint32_t count) {
    std::lock_guard lock(m_mutex);
    if (count == 0 || m_max - m_count < count) {
        return false;
    }
    m_count += count;
    if (count == 1) {
        m_cv.notify_one();
    } else {
        m_cv.notify_all();
    }
    return true;
}

uint32_t Semaphore::wait(uint32_t ms) {
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_cv, lock, ms, [this] { return m_count > 0; })) {
        return kWaitTimeout;
    }
    --m_count;
    return kWaitObject0;
}

uint32_t Semaphore::count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace plat
