/*
 * Checks event records: their defaults, how they answer questions about their type, when two
 * time-outs match, and where their memory comes from. The fixture's counting manager shows the
 * size of a record and how often the heap is used, which is how the time-out pool's growth and
 * reuse become visible. Records made with new or create are given back through OMEvent::destroy,
 * while the table cases use records on the stack.
 */
#include "oxf/NTCloseHandleEvent.h"
#include "oxf/OMEvent.h"
#include "oxf/OMTimeout.h"

#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class EventTest : public MemoryCheckedTest {};

// The class id 1801 is also written out in the table of IsTypeOfTable, so the two have to change
// together.
class evSample : public OMModelEvent<1801> {
public:
    explicit evSample(int value = 0) : value(value) {}
    int value;
};

TEST_F(EventTest, NewEventHasItsDefaults) {
    OMEvent* e = new OMEvent(5);
    EXPECT_EQ(e->getId(), 5);
    EXPECT_EQ(e->getDestination(), nullptr);
    EXPECT_TRUE(e->getDeleteAfterConsume());
    EXPECT_EQ(e->getMarker(), 0u);
    EXPECT_EQ(memory().sizeOf(e), sizeof(OMEvent));
    OMEvent::destroy(e);
}

TEST_F(EventTest, IsTypeOfTable) {
    struct Case {
        const char* what;
        OMEventId setId; // 0 = leave the record's id as built
        OMEventId asked;
        bool expected;
    };
    const Case modelCases[] = {
        {"model event, own id", 0, 1801, true},
        {"model event, other id", 0, 1802, false},
        {"cancelled model event keeps its class", OMEventIdCanceled, 1801, true},
        {"cancelled model event is not -3", OMEventIdCanceled, OMEventIdCanceled, false},
    };
    // A model event answers by its class and not by its current id: after setId(OMEventIdCanceled)
    // it is still 1801 and does not pass for a cancelled event.
    for (const Case& c : modelCases) {
        evSample e(3);
        if (c.setId != 0) {
            e.setId(c.setId);
        }
        EXPECT_EQ(e.isTypeOf(c.asked), c.expected) << c.what;
    }
    const Case timeoutCases[] = {
        {"time-out", 0, OMEventIdTimeout, true},
        {"cancelled time-out is -3", OMEventIdCanceled, OMEventIdCanceled, true},
        {"cancelled time-out is no longer -2", OMEventIdCanceled, OMEventIdTimeout, false},
    };
    // A time-out answers by its current id, so cancelling it changes the answer from
    // OMEventIdTimeout to OMEventIdCanceled.
    for (const Case& c : timeoutCases) {
        OMTimeout t(1, nullptr, 100);
        if (c.setId != 0) {
            t.setId(c.setId);
        }
        EXPECT_EQ(t.isTypeOf(c.asked), c.expected) << c.what;
    }
    OMStartBehaviorEvent start;
    EXPECT_TRUE(start.isTypeOf(OMEventIdStartBehavior));
    EXPECT_FALSE(start.getDeleteAfterConsume());
    NTCloseHandleEvent close(nullptr);
    EXPECT_TRUE(close.isTypeOf(OMEventIdCloseHandle));
    // The close-handle event follows its current id too and loses its type once cancelled.
    close.setId(OMEventIdCanceled);
    EXPECT_FALSE(close.isTypeOf(OMEventIdCloseHandle));
}

TEST_F(EventTest, MatchesTable) {
    // These addresses only tell two receivers apart. No object lives there, so they may be
    // compared but not followed.
    auto* a = reinterpret_cast<OMReactive*>(0x1000);
    auto* b = reinterpret_cast<OMReactive*>(0x2000);
    struct Case {
        int16_t id1;
        OMReactive* dest1;
        int16_t id2;
        OMReactive* dest2;
        bool expected;
    };
    // Id -4 matches any id, on either side, but the destination must still be equal: {-4, a}
    // matches {7, a} and not {7, b}.
    const Case cases[] = {
        {1, a, 1, a, true},  {1, a, 2, a, false},  {1, a, 1, b, false},  {-4, a, 7, a, true},
        {7, a, -4, a, true}, {-4, a, 7, b, false}, {-4, a, -4, a, true}, {-4, b, -4, a, false},
    };
    for (const Case& c : cases) {
        OMTimeout x(c.id1, c.dest1, 0), y(c.id2, c.dest2, 0);
        EXPECT_EQ(x.matches(y), c.expected) << c.id1 << " vs " << c.id2;
        EXPECT_EQ(y.matches(x), c.expected);
    }
}

TEST_F(EventTest, DestroyOfNullDoesNothing) {
    OMEvent::destroy(nullptr);
    SUCCEED();
}

TEST_F(EventTest, ModelEventPayloadIsATypedMember) {
    auto* e = new evSample(42);
    OMEvent* base = e;
    EXPECT_TRUE(base->isTypeOf(evSample::classId));
    EXPECT_EQ(static_cast<evSample*>(base)->value, 42);
    EXPECT_EQ(memory().sizeOf(e), sizeof(evSample)); // exact size through the base's destroy
    OMEvent::destroy(base);
}

TEST_F(EventTest, DueTimeIsKeptIn64Bits) {
    OMTimeout t(1, nullptr, 500);
    EXPECT_EQ(t.getDueTime(), 0u);
    t.setRelativeDueTime(0xFFFFFF00ull);
    // The sum is 4294967540, above the 32-bit maximum of 4294967295; in 32 bits it would wrap to
    // 244.
    EXPECT_EQ(t.getDueTime(), 0xFFFFFF00ull + 500);
}

TEST_F(EventTest, PoolAllocatesBlocksOfItsIncrementAndReusesLastReturned) {
    // Counts are compared with this snapshot, because the manager may have served other calls
    // before.
    const auto before = memory().stats();
    {
        OMTimeoutPool pool(100);
        std::vector<void*> taken;
        for (int i = 0; i < 100; ++i) {
            taken.push_back(pool.getMemory(sizeof(OMTimeout)));
        }
        EXPECT_EQ(pool.blockCount(), 1u);
        // One request to the memory manager covers all 100 records.
        EXPECT_EQ(memory().stats().allocations - before.allocations, 1u);
        EXPECT_LT(taken[0], taken[1]);                      // handed out in address order
        taken.push_back(pool.getMemory(sizeof(OMTimeout))); // the 101st
        EXPECT_EQ(pool.blockCount(), 2u);
        EXPECT_EQ(memory().stats().allocations - before.allocations, 2u);
        // Two blocks make 200 records, of which 101 are handed out.
        EXPECT_EQ(pool.freeCount(), 99u);

        pool.returnMemory(taken[17], sizeof(OMTimeout));
        // The record is handed out again at once, so taken[17] is valid once more and the loop
        // below returns each record exactly once.
        EXPECT_EQ(pool.getMemory(sizeof(OMTimeout)), taken[17]);
        for (void* r : taken) {
            pool.returnMemory(r, sizeof(OMTimeout));
        }
        EXPECT_EQ(memory().stats().frees, before.frees); // blocks stay with the pool

        void* other = pool.getMemory(12); // another size: the memory manager's
        EXPECT_EQ(memory().sizeOf(other), 12u);
        pool.returnMemory(other, 12);
    }
}

TEST_F(EventTest, EmptyPoolThatCannotGrowYieldsNull) {
    OMTimeoutPool pool(0);
    EXPECT_EQ(pool.getMemory(sizeof(OMTimeout)), nullptr);
    pool.setIncrement(2);
    // The single failure hits the pool's attempt to grow. The pool must survive that: the next
    // call tries again and succeeds.
    memory().failNextAllocations(1);
    EXPECT_EQ(pool.getMemory(sizeof(OMTimeout)), nullptr);
    void* r = pool.getMemory(sizeof(OMTimeout));
    EXPECT_NE(r, nullptr);
    pool.returnMemory(r, sizeof(OMTimeout));
}

// The program's pool keeps its blocks for good, so this one is not memory-checked.
TEST(TimeoutPool, TimeoutRecordsComeFromTheProgramsPool) {
    CountingMemoryManager& memory = *CountingMemoryManager::installed();
    OMTimeoutPool& pool = OMTimeoutPool::instance();
    const std::size_t increment = pool.getIncrement();
    // The pool is shared by the whole program, so its increment is saved above and put back at the
    // end.
    pool.setIncrement(100);
    OMTimeout* warm = OMTimeout::create(1, nullptr, 10); // the pool's block exists from here
    OMEvent::destroy(warm);
    const auto before = memory.stats();
    OMTimeout* t = OMTimeout::create(3, nullptr, 10);
    ASSERT_NE(t, nullptr);
    // warm has been destroyed and serves only as an address to compare with.
    EXPECT_EQ(t, warm); // the returned record is handed out next
    EXPECT_EQ(t->getTimeoutId(), 3);
    EXPECT_EQ(t->getId(), OMEventIdTimeout);
    EXPECT_EQ(memory.stats().allocations, before.allocations);
    OMEvent::destroy(t);
    // The destroyed record went back to the pool, so the memory manager saw no free.
    EXPECT_EQ(memory.stats().frees, before.frees);
    pool.setIncrement(increment);
}

} // namespace
