#pragma once
// The one timer manager: keeps every pending time-out ordered by due time,
// advances its clock by one tick (100 ms) from its tick thread, and posts each
// time-out that has come due to the queue of its destination's thread. With
// a real-time timer the clock is the last point of a 100 ms grid that starts
// with the timer, and the tick thread sleeps until the tick that the earliest
// time-out needs (not at all while none is pending). The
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
// Each slot keeps the record's due time, destination and timeout id beside
// it (they do not change while the record is pending), and an index by
// (destination, timeout id) finds a record's slot without a walk of the heap.
class OMTimerHeap {
public:
    explicit OMTimerHeap(std::size_t maxTimeouts);
    bool isEmpty() const { return m_count == 0; }
    std::size_t count() const { return m_count; }
    OMTimeout* top() const { return m_count > 0 ? m_slots[1].record : nullptr; }
    OMTimeout* at(std::size_t index) const { return m_slots[index].record; } // 1 .. count
    // False when full.
    bool add(OMTimeout* timeout);
    OMTimeout* removeTop();
    // Removes the first record that matches key; null when none does.
    OMTimeout* removeMatching(const OMTimeout& key);
    // The same with the key's destination and timeout id (-4: any).
    OMTimeout* removeMatching(const OMReactive* destination, int16_t timeoutId);

private:
    struct Slot {
        OMTimeout* record = nullptr;
        uint64_t dueTime = 0;
        const OMReactive* destination = nullptr;
        int16_t timeoutId = 0;
        std::size_t entry = 0; // its place in m_index
    };
    static Slot slotOf(OMTimeout* timeout);
    std::size_t homeOf(const OMReactive* destination, int16_t timeoutId) const;
    void place(std::size_t index, const Slot& slot);
    void siftUp(std::size_t index, const Slot& slot);
    void siftDown(std::size_t index, const Slot& slot);
    OMTimeout* removeAt(std::size_t index);
    // The first slot (lowest index) that matches; 0 when none does.
    std::size_t find(const OMReactive* destination, int16_t timeoutId) const;
    void eraseEntry(std::size_t entry);

    OMVector<Slot> m_slots;
    std::size_t m_count = 0;
    // Open addressing with linear probing: the slot index of each record,
    // 0 for a free place; at most half full.
    OMVector<std::size_t> m_index;
    std::size_t m_mask = 0;
    std::size_t m_wildcards = 0; // pending records whose own id is -4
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
    // The number of time-outs posted.
    std::size_t processTimeoutsLocked();
    // Grid clock: brings m_now to the last tick point before the present.
    void followRealTimeLocked();
    // The tick at which a time-out due at dueTime is posted.
    uint64_t postingTickOf(uint64_t dueTime) const;
    // Tells the timer when the next tick is needed: the next point of the
    // grid after a tick that posted time-outs (their statecharts are likely
    // to set new ones, which then need no wake-up of the tick thread), else
    // the tick of the earliest pending time-out.
    void planNextTickLocked(bool afterPosting = false);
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
    // Grid clock (real-time timer running), under the lock.
    bool m_gridClock = false;
    uint64_t m_gridStartMs = 0;                      // device time of clock 0
    uint64_t m_plannedTick = OMOSTimer::kNoCall;      // clock of the next planned tick
};
