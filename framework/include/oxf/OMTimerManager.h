#pragma once
// The one timer manager: keeps every pending time-out ordered by due time,
// advances its clock by one tick (100 ms) from its tick thread, and posts each
// time-out that has come due to the queue of its destination's thread. The
// clock and the due times are 64-bit and never reduced. No time-out is set for
// an object that is being destroyed.
#include "oxf/OMAllocator.h"
#include "oxf/OMOS.h"
#include "oxf/OMTimeout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class OMReactive;
class OMTimeout;

// The record OXF::delay waits on (timeout id -1): when it comes due the
// manager signals the flag and destroys the record.
class OMDelayTimeout : public OMTimeout {
public:
    OMDelayTimeout(OMOSEventFlag* flag, uint32_t delayMs) : OMTimeout(-1, nullptr, delayMs), m_flag(flag) {}
    OMOSEventFlag* getFlag() const { return m_flag; }

private:
    OMOSEventFlag* m_flag;
};

// Min-heap on due time, stored from index 1, holding at most maxTimeouts.
class OMTimerHeap {
public:
    explicit OMTimerHeap(std::size_t maxTimeouts) : m_slots(maxTimeouts + 1, nullptr) {}
    bool isEmpty() const { return m_count == 0; }
    std::size_t count() const { return m_count; }
    OMTimeout* top() const { return m_count > 0 ? m_slots[1] : nullptr; }
    OMTimeout* at(std::size_t index) const { return m_slots[index]; } // 1 .. count
    // False when full.
    bool add(OMTimeout* timeout);
    OMTimeout* removeTop();
    // Removes the first record that matches key; null when none does.
    OMTimeout* removeMatching(const OMTimeout& key);

private:
    void siftUp(std::size_t index, OMTimeout* timeout);
    void siftDown(std::size_t index, OMTimeout* timeout);

    OMVector<OMTimeout*> m_slots;
    std::size_t m_count = 0;
};

class OMTimerManager {
public:
    static constexpr int kDefaultTick = 100;
    static constexpr int kDefaultMaxTimeouts = 100;

    // Creates the instance on the first call with tick >= 0; null when it was
    // destroyed or never created and tick is negative.
    static OMTimerManager* instance(int tick = -1, int maxTimeouts = kDefaultMaxTimeouts, int realTime = 1);
    // First call: instance() and initTimer(); null on any later call.
    static OMTimerManager* initInstance(int tick, int maxTimeouts, int realTime);
    // At the framework's end: stops the tick thread and frees the records.
    // The object itself stays, ended: a thread that still holds it finds
    // every operation a no-op.
    static void destroyInstance();
    // Tests: no tick thread; the test drives the clock with tick().
    static void useManualTickForTest(bool manual);

    virtual ~OMTimerManager();
    // Stops the tick thread and frees the records; later operations do
    // nothing. OXF::delay waiters are released.
    void end();
    // Stops the tick thread (first step of the framework's end: nothing is
    // posted to objects that are going).
    void stopTimer();
    virtual void initTimer();
    virtual void post(OMTimeout* timeout);

    // False when the record was not scheduled (heap full, or no timer yet);
    // the record is then back in the pool.
    bool set(OMTimeout* timeout);
    void cancel(int16_t timeoutId, OMReactive* reactive);
    void processTimeouts();
    void removeFromPosted(OMTimeout* timeout);
    void raiseBusy() { m_busyCount.fetch_add(1, std::memory_order_relaxed); }
    void lowerBusy();

    // One tick of the clock and the delivery of what came due.
    void tick();
    // Tests: count ticks manually, or move the clock (e.g. near 2^31 / 2^32).
    void tick(unsigned count);
    void setClockForTest(uint64_t now);
    uint64_t now();
    int getTick() const { return m_tick; }
    std::size_t pendingCount();
    std::size_t postedCount();
    int busyCount() const { return m_busyCount.load(); }

private:
    OMTimerManager(int tick, int maxTimeouts, int realTime);
    static void tickCallback(void* manager);
    void removeFromPostedLocked(OMTimeout* timeout);
    OMTimeout* currentTimeoutOf(OMReactive* reactive);

    OMOSTimer* m_timer = nullptr;
    OMTimerHeap m_heap;
    OMVector<OMTimeout*> m_posted;
    OMOSMutex* m_lock = nullptr;
    int m_tick;
    uint64_t m_now = 0;
    int m_realTime;
    std::size_t m_maxTimeouts;
    std::atomic<int> m_busyCount{0};
    bool m_ended = false; // under the lock
};
