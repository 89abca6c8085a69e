#pragma once
// Locks and signals in place of the device kernel's: a recursive mutex that
// knows its owner, auto- and manual-reset events and a counting semaphore.
// Waits run on the steady clock in device milliseconds (LUMENO_TIME_SCALE
// applies) and return the kernel's result codes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

constexpr uint32_t kWaitObject0 = 0;   // the object was signalled
constexpr uint32_t kWaitTimeout = 258; // the time-out passed first
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Recursive mutex. An unlock by a thread that does not own it returns false
// and changes nothing.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    // Waits at most ms device milliseconds; kInfinite waits without limit.
    bool lockFor(uint32_t ms);
    bool tryLock();
    bool unlock();
    bool ownedByCurrentThread() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_free;
    uint32_t m_owner = 0; // framework thread id, 0 = free
    uint32_t m_depth = 0;
};

// Event object. An auto-reset event lets exactly one wait pass per signal;
// a manual-reset event stays signalled until reset. One word holds the
// signal and the number of waiters: a signal makes a system call only when
// somebody waits, a wait only when it has to sleep. A waiter that returns
// may destroy the event while the signaller is still in its wake call (a
// stray wake-up for whatever lives there next, which every sleep on such a
// word tolerates).
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySignalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    void reset();
    // kWaitObject0 when signalled, kWaitTimeout otherwise; kInfinite waits
    // without limit, 0 only tests.
    uint32_t wait(uint32_t ms);
    bool isSignalled() const;

private:
    static constexpr uint32_t kSignalled = 1;
    static constexpr uint32_t kWaiter = 2; // the count of waiters, from bit 1
    // True when the signal was taken (auto-reset) or seen (manual).
    bool take();
    std::atomic<uint32_t> m_word;
    const bool m_manual;
};

// Counting semaphore with a maximum count.
class Semaphore {
public:
    Semaphore(uint32_t initialCount, uint32_t maxCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count; false (and no change) when that would pass the maximum.
    bool release(uint32_t count = 1);
    uint32_t wait(uint32_t ms);
    uint32_t count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    uint32_t m_count;
    const uint32_t m_max;
};

} // namespace plat
