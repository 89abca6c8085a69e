#pragma once
// Time-out records and their pool. A statechart schedules a time-out through
// its thread on state entry and recognises it by isTypeOf(OMEventIdTimeout)
// and getTimeoutId(). Records come from OMTimeoutPool in blocks and are
// recycled, never returned to the memory manager.
#include "oxf/OMEvent.h"
#include "oxf/OMMemoryManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class OMTimeout : public OMEvent {
public:
    OMTimeout(int16_t timeoutId = 0, OMReactive* destination = nullptr, uint32_t delay = 0)
        : OMEvent(OMEventIdTimeout, destination), m_timeoutId(timeoutId), m_delay(delay) {}
    // Leaves the timer manager's list of posted time-outs.
    ~OMTimeout() override;

    // From the time-out pool; null when the pool is exhausted.
    static OMTimeout* create(int16_t timeoutId, OMReactive* destination, uint32_t delay);
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

    int16_t getTimeoutId() const { return m_timeoutId; }
    void setTimeoutId(int16_t id) { m_timeoutId = id; }
    uint32_t getDelay() const { return m_delay; }
    void setDelay(uint32_t delay) { m_delay = delay; }
    // The timer manager keeps due times in 64 bits (no wrap of its clock).
    void setRelativeDueTime(uint64_t now) { m_dueTime = now + m_delay; }
    uint64_t getDueTime() const { return m_dueTime; }
    void setDueTime(uint64_t time) { m_dueTime = time; }

    // Same destination, and equal timeout ids or -4 on either side.
    bool matches(const OMTimeout& other) const {
        return getDestination() == other.getDestination() &&
               (m_timeoutId == other.m_timeoutId || m_timeoutId == OMEventIdAllTimeouts ||
                other.m_timeoutId == OMEventIdAllTimeouts);
    }

    // Whether the record is in the timer manager's posted list (changed
    // under the manager's lock); a record that is not needs no look there
    // when it is destroyed.
    bool isPosted() const { return m_posted.load(std::memory_order_acquire); }
    void setPosted(bool posted) { m_posted.store(posted, std::memory_order_release); }

    // Installed by the timer manager while it exists: takes a destroyed
    // record out of its posted list.
    using PostedListHook = void (*)(OMTimeout* timeout);
    static void setPostedListHook(PostedListHook hook);

private:
    int16_t m_timeoutId;
    uint32_t m_delay;
    uint64_t m_dueTime = 0;
    std::atomic<bool> m_posted{false};
};

// Memory manager for records of exactly the size of OMTimeout: a free list
// under a lock, refilled with `increment` records in one block when empty.
// Other sizes go to the framework memory manager.
class OMTimeoutPool : public OMMemoryManager {
public:
    explicit OMTimeoutPool(std::size_t increment = 0) : m_increment(increment) {}
    // The program's pool keeps its blocks; a pool made elsewhere (tests)
    // returns them when it goes.
    ~OMTimeoutPool() override;

    static OMTimeoutPool& instance();

    void* getMemory(std::size_t size) override;
    void returnMemory(void* memory, std::size_t size) override;
    void setIncrement(std::size_t increment);
    std::size_t getIncrement();
    std::size_t freeCount();
    std::size_t blockCount();

private:
    struct FreeRecord {
        FreeRecord* next;
    };
    struct Block {
        Block* next;
        std::size_t bytes;
    };

    std::mutex m_lock;
    FreeRecord* m_free = nullptr;
    Block* m_blocks = nullptr;
    std::size_t m_increment;
    std::size_t m_freeCount = 0;
    std::size_t m_blockCount = 0;
};
