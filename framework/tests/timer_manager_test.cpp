/*
 * Drives the timer manager by hand-made ticks and compares what it posts, cancels and gives back
 * to the pool with expected values. A time-out goes from schedule() into the manager's heap, a
 * tick moves the due ones to the thread's event queue, and drain() takes them from there. The
 * fixture's thread stays stopped except in one test, so nothing else empties the queue. Record
 * counts from the shared pool are compared before and after each test. The TimerHeap tests work on
 * a heap of their own, with simple containers or a plain walk as the reference.
 */
#include "oxf/OMThread.h"
#include "oxf/OMTimerManager.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records handed out and not yet returned: all the pool ever allocated, less those on its free
// list. Growth of the pool raises both terms, so the difference stays comparable across a test.
std::size_t recordsInUse() {
    OMTimeoutPool& pool = OMTimeoutPool::instance();
    return pool.blockCount() * pool.getIncrement() - pool.freeCount();
}

// Runs with the framework of this binary (manual tick, see reactive_test.cpp).
// Time-outs go to passive objects on a thread that never runs, so each test
// sees exactly what the manager posted.
class TimerManagerTest : public ::testing::Test {
protected:
    // Manual ticking is chosen before init(), so time moves only when a test calls tick(). The
    // tests count on 100 time units per tick and room for 100 pending time-outs.
    void SetUp() override {
        OMTimerManager::useManualTickForTest(true);
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        m_timers = OMTimerManager::instance();
        ASSERT_NE(m_timers, nullptr);
        ASSERT_EQ(m_timers->pendingCount(), 0u);
        m_thread = new OMThread();
        m_a = new Passive(m_thread);
        m_b = new Passive(m_thread);
        m_inUseBefore = recordsInUse();
    }
    // The queue is emptied first because posted time-outs carry pointers to m_a and m_b. The two
    // objects go before the thread they are bound to, and the counts are checked last, so they
    // cover the destructors too.
    void TearDown() override {
        drain();
        delete m_a;
        delete m_b;
        delete m_thread;
        EXPECT_EQ(m_timers->pendingCount(), 0u);
        EXPECT_EQ(m_timers->postedCount(), 0u);
        EXPECT_EQ(recordsInUse(), m_inUseBefore) << "a record did not return to the pool";
    }

    class Passive : public OMReactive {
    public:
        explicit Passive(OMThread* t) : OMReactive(t) {}
        int dispatchEvent(OMEventId) override {
            // The hook runs inside the dispatch, which lets a test cancel a time-out while that
            // same time-out is being handled.
            if (onDispatch) {
                onDispatch(this);
            }
            ++dispatched;
            return 1;
        }
        using OMReactive::disarmTimeout;
        std::function<void(Passive*)> onDispatch;
        int dispatched = 0;
    };

    void schedule(Passive* r, int16_t id, uint32_t delay) { m_thread->scheduleTimeout(delay, id, r); }

    // Takes what was posted; canceled records are destroyed like the loop does.
    struct Fired {
        Passive* destination;
        int16_t id;
    };
    // Returns the live time-outs in queue order. A canceled record has another id, so it is
    // destroyed without being reported. Destination and id are copied before destroy(), since the
    // record can't be read afterwards.
    std::vector<Fired> drain() {
        std::vector<Fired> fired;
        while (OMEvent* e = m_thread->getEventQueue()->get()) {
            if (e->getId() == OMEventIdTimeout) {
                fired.push_back(
                    {static_cast<Passive*>(e->getDestination()), static_cast<OMTimeout*>(e)->getTimeoutId()});
            }
            OMEvent::destroy(e);
        }
        return fired;
    }
    // Ticks until something is posted; the tick number, or 0 after limit.
    int ticksUntilPosted(int limit) {
        for (int t = 1; t <= limit; ++t) {
            m_timers->tick();
            if (!drain().empty()) {
                return t;
            }
        }
        return 0;
    }

    OMTimerManager* m_timers = nullptr;
    OMThread* m_thread = nullptr;
    Passive* m_a = nullptr;
    Passive* m_b = nullptr;
    std::size_t m_inUseBefore = 0;
};

// With 100 units per tick, a delay of 101 misses the tick at 100 and fires on the one at 200,
// hence tick 2; 250 gives tick 3. A delay of 0 still waits for the next tick and is not posted by
// the call that sets it.
TEST_F(TimerManagerTest, DelayFiresOnTheFirstTickAtOrAfterItsDueTime) {
    struct Case {
        uint32_t delay;
        int tick;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {99, 1}, {100, 1}, {101, 2}, {250, 3}, {1000, 10}};
    for (const Case& c : cases) {
        m_timers->tick(); // scheduled just after a tick
        schedule(m_a, 1, c.delay);
        EXPECT_TRUE(drain().empty()) << "posted during set, delay " << c.delay;
        EXPECT_EQ(ticksUntilPosted(20), c.tick) << "delay " << c.delay;
    }
}

TEST_F(TimerManagerTest, CancelWhilePendingNeverFiresAndReturnsTheRecord) {
    schedule(m_a, 1, 300);
    schedule(m_a, 2, 300);
    const std::size_t inUseWithTwo = recordsInUse();
    m_timers->cancel(1, m_a);
    // A record canceled while still in the heap goes back to the pool at once, not when it would
    // have been due.
    EXPECT_EQ(recordsInUse(), inUseWithTwo - 1);
    m_timers->tick(3);
    std::vector<Fired> fired = drain();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].id, 2);
}

TEST_F(TimerManagerTest, CancelAfterPostingIsSkippedByTheLoop) {
    schedule(m_a, 1, 100);
    m_timers->tick();
    EXPECT_EQ(m_timers->postedCount(), 1u);
    m_timers->cancel(1, m_a);
    // The posted record can't be pulled out of the queue: cancel() changes its id and takes it off
    // the posted count, and the record stays queued until the loop reaches it.
    EXPECT_EQ(m_timers->postedCount(), 0u);
    OMMessageList queued;
    m_thread->getEventQueue()->getMessageList(queued);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(static_cast<OMEvent*>(queued[0])->getId(), OMEventIdCanceled);
    m_thread->start(); // the loop destroys it unseen
    // The loop runs on another thread, so the test polls for up to 10000 waits of 1 ms. The
    // record's return shows that the loop is done with it, and only then is the dispatch count
    // worth reading.
    for (int i = 0; i < 10000 && recordsInUse() != m_inUseBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m_a->dispatched, 0);
}

TEST_F(TimerManagerTest, CancelDuringItsOwnDispatchMarksItAndLeavesTheHeap) {
    schedule(m_a, 1, 100);
    schedule(m_a, 1, 1000); // a second one with the same id, still pending
    m_timers->tick();
    // The test plays the loop's part: it takes the event, dispatches it and destroys it itself, so
    // the id can still be read after takeEvent().
    auto* posted = static_cast<OMTimeout*>(m_thread->getEventQueue()->get());
    ASSERT_NE(posted, nullptr);
    // Both time-outs have id 1. The cancel must hit the one being dispatched and leave the one due
    // at 1000 in the heap; the second cancel below then removes that one.
    m_a->onDispatch = [](Passive* self) { self->disarmTimeout(1); };
    m_a->takeEvent(posted);
    m_a->onDispatch = nullptr;
    EXPECT_EQ(posted->getId(), OMEventIdCanceled);
    EXPECT_EQ(m_timers->pendingCount(), 1u);
    EXPECT_EQ(m_timers->postedCount(), 0u);
    OMEvent::destroy(posted);
    m_timers->cancel(1, m_a);
    EXPECT_EQ(m_timers->pendingCount(), 0u);
}

TEST_F(TimerManagerTest, CancelAllTakesEveryTimeoutOfOneObjectOnly) {
    schedule(m_a, 1, 100);
    schedule(m_b, 1, 100);
    m_timers->tick(); // one posted for each
    schedule(m_a, 2, 500);
    schedule(m_a, 3, 700);
    schedule(m_b, 2, 500);
    // At this point m_a has one posted and two pending, m_b one of each. The wildcard id must
    // reach both places but only for m_a, leaving one pending and one posted.
    m_timers->cancel(OMEventIdAllTimeouts, m_a);
    EXPECT_EQ(m_timers->pendingCount(), 1u);
    EXPECT_EQ(m_timers->postedCount(), 1u);
    m_timers->tick(10);
    std::vector<Fired> fired = drain();
    std::vector<std::pair<Passive*, int16_t>> got;
    for (const Fired& f : fired) {
        got.emplace_back(f.destination, f.id);
    }
    // The queue was not drained after the first tick, so m_b's time-out 1 comes out ahead of 2,
    // which is posted later.
    EXPECT_EQ(got, (std::vector<std::pair<Passive*, int16_t>>{{m_b, 1}, {m_b, 2}}));
}

TEST_F(TimerManagerTest, OverflowIsReportedAndTheOthersFire) {
    // Static storage lets the lambda use the string without a capture. It outlives the test, so it
    // is cleared first in case the test is repeated.
    static std::string sink;
    sink.clear();
    omSetErrorSinkReceiver([](const char* text) { sink += text; });
    // Ids run from 1 to 101 with equal delays; the last one finds the heap full and must be the
    // one that is lost.
    for (int i = 0; i < 101; ++i) {
        schedule(m_a, static_cast<int16_t>(i + 1), 200);
    }
    omSetErrorSinkReceiver(nullptr);
    EXPECT_EQ(sink, "\n\nTimer heap overflow\n\n");
    EXPECT_EQ(m_timers->pendingCount(), 100u);
    EXPECT_EQ(recordsInUse(), m_inUseBefore + 100); // the lost one is back
    m_timers->tick(2);
    std::vector<Fired> fired = drain();
    EXPECT_EQ(fired.size(), 100u);
    EXPECT_EQ(std::count_if(fired.begin(), fired.end(), [](const Fired& f) { return f.id == 101; }), 0);
}

TEST_F(TimerManagerTest, ClockPastTwoToThe31And32KeepsDistancesAndOrder) {
    for (uint64_t mark : {uint64_t{1} << 31, uint64_t{1} << 32}) {
        // Ticks bring the clock to mark - 50, + 50, + 150 and + 250. Delays 100, 200 and 300 are
        // due at mark - 50, + 50 and + 150, so they fire on ticks 1, 2 and 3 although 300 was set
        // first. A due time cut to 32 bits would wrap to 50 at the second mark and break this.
        m_timers->setClockForTest(mark - 150);
        schedule(m_a, 3, 300);
        schedule(m_a, 1, 100);
        schedule(m_a, 2, 200);
        std::vector<int> order;
        std::vector<int> at;
        for (int t = 1; t <= 4; ++t) {
            m_timers->tick();
            for (const Fired& f : drain()) {
                order.push_back(f.id);
                at.push_back(t);
            }
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << mark;
        EXPECT_EQ(at, (std::vector<int>{1, 2, 3})) << mark;
        EXPECT_GT(m_timers->now(), mark);
    }
}

TEST_F(TimerManagerTest, RandomSetCancelTickAgainstAReference) {
    // A fixed seed repeats the same steps on every run, so a reported step number can be
    // reproduced.
    std::mt19937 rng(1234);
    struct Expected {
        Passive* destination;
        uint64_t due;
    };
    std::map<std::pair<Passive*, int16_t>, Expected> live; // ids unique per object while live
    int16_t nextId = 1;
    uint64_t clock = m_timers->now();
    for (int step = 0; step < 3000; ++step) {
        int op = static_cast<int>(rng() % 10);
        Passive* who = rng() % 2 ? m_a : m_b;
        // Staying below 90 live entries keeps the heap of 100 from overflowing. At 90 a set turns
        // into a cancel, and a cancel with nothing live turns into a tick.
        if (op < 5 && live.size() < 90) {
            uint32_t delay = static_cast<uint32_t>(rng() % 800);
            int16_t id = nextId++;
            if (nextId > 30000) {
                nextId = 1;
            }
            schedule(who, id, delay);
            live[{who, id}] = {who, clock + delay};
        } else if (op < 7 && !live.empty()) {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            m_timers->cancel(it->first.second, it->first.first);
            live.erase(it);
        } else {
            m_timers->tick();
            clock += 100;
            std::set<std::pair<Passive*, int16_t>> expected;
            // The model fires all that is due at or before the new clock: set at 1000 with delay
            // 250, due at 1250, fires at 1300. Sets are compared, so the order within one tick is
            // not checked here.
            for (auto& [key, e] : live) {
                if (e.due <= clock) {
                    expected.insert(key);
                }
            }
            std::set<std::pair<Passive*, int16_t>> fired;
            for (const Fired& f : drain()) {
                fired.insert({f.destination, f.id});
            }
            ASSERT_EQ(fired, expected) << "step " << step;
            for (auto& key : fired) {
                live.erase(key);
            }
        }
        ASSERT_EQ(m_timers->pendingCount(), live.size()) << "step " << step;
    }
    m_timers->cancel(OMEventIdAllTimeouts, m_a);
    m_timers->cancel(OMEventIdAllTimeouts, m_b);
}

// The heap alone, against a sorted reference, including ties and the removal
// of the last slot whose due time equals its parent's.
TEST(TimerHeap, RemovalsKeepTheHeapOrderAgainstAReference) {
    std::mt19937 rng(99);
    // The address only tells owners apart; no object lives there, so neither heap nor record may
    // follow the pointer.
    auto* owner = reinterpret_cast<OMReactive*>(0x10);
    // The heap holds plain pointers to these records. They are declared before it and so destroyed
    // after it. With 200 records and 100 slots, an add always finds a free one.
    std::vector<std::unique_ptr<OMTimeout>> records;
    for (int i = 0; i < 200; ++i) {
        records.emplace_back(new OMTimeout(static_cast<int16_t>(i + 1), owner, 0));
    }
    OMTimerHeap heap(100);
    std::multiset<uint64_t> reference;
    std::vector<OMTimeout*> inHeap;
    for (int step = 0; step < 5000; ++step) {
        int op = static_cast<int>(rng() % 3);
        if (op == 0 && inHeap.size() < 100) {
            OMTimeout* t = nullptr;
            for (auto& r : records) {
                if (std::find(inHeap.begin(), inHeap.end(), r.get()) == inHeap.end()) {
                    t = r.get();
                    break;
                }
            }
            t->setDueTime(rng() % 8); // many ties
            ASSERT_TRUE(heap.add(t));
            inHeap.push_back(t);
            reference.insert(t->getDueTime());
        } else if (op == 1 && !inHeap.empty()) {
            // Prefer the record in the last slot now and then.
            OMTimeout* victim = rng() % 4 == 0 ? heap.at(heap.count()) : inHeap[rng() % inHeap.size()];
            // Ids are unique here, so a key with the same owner and id can match only the victim.
            // Slots count from 1, which makes at(count()) the last one.
            OMTimeout key(victim->getTimeoutId(), owner, 0);
            ASSERT_EQ(heap.removeMatching(key), victim);
            inHeap.erase(std::find(inHeap.begin(), inHeap.end(), victim));
            reference.erase(reference.find(victim->getDueTime()));
        } else if (!inHeap.empty()) {
            OMTimeout* top = heap.removeTop();
            // Among equal due times any record may be on top, so only the time is compared. The
            // reference then drops one entry, not all equal ones.
            ASSERT_EQ(top->getDueTime(), *reference.begin());
            inHeap.erase(std::find(inHeap.begin(), inHeap.end(), top));
            reference.erase(reference.begin());
        }
        ASSERT_EQ(heap.count(), inHeap.size());
        for (std::size_t i = 2; i <= heap.count(); ++i) {
            ASSERT_LE(heap.at(i / 2)->getDueTime(), heap.at(i)->getDueTime()) << "step " << step;
        }
    }
}

// The search by object and id answers as a walk of the slots from the top
// would: the first matching slot, with several objects, repeated ids and
// records whose own id is the wildcard.
TEST(TimerHeap, MatchingFindsTheFirstMatchingSlotLikeAWalk) {
    std::mt19937 rng(7);
    OMReactive* owners[] = {reinterpret_cast<OMReactive*>(0x10), reinterpret_cast<OMReactive*>(0x20),
                            reinterpret_cast<OMReactive*>(0x1010)};
    std::vector<std::unique_ptr<OMTimeout>> records;
    for (int i = 0; i < 300; ++i) {
        const int16_t id = i % 50 == 49 ? OMEventIdAllTimeouts : static_cast<int16_t>(1 + rng() % 6);
        records.emplace_back(new OMTimeout(id, owners[rng() % 3], 0));
    }
    OMTimerHeap heap(100);
    std::vector<OMTimeout*> inHeap;
    // The walk reads the slots through matches() and serves as the oracle. It must run before
    // removeMatching(), which rearranges them.
    auto walk = [&](const OMReactive* owner, int16_t id) -> OMTimeout* {
        OMTimeout key(id, const_cast<OMReactive*>(owner), 0);
        for (std::size_t i = 1; i <= heap.count(); ++i) {
            if (heap.at(i)->matches(key)) {
                return heap.at(i);
            }
        }
        return nullptr;
    };
    std::size_t next = 0;
    for (int step = 0; step < 4000; ++step) {
        if (rng() % 2 == 0 && inHeap.size() < 100) {
            OMTimeout* t = records[next++ % records.size()].get();
            if (std::find(inHeap.begin(), inHeap.end(), t) != inHeap.end()) {
                continue;
            }
            t->setDueTime(rng() % 16);
            ASSERT_TRUE(heap.add(t));
            inHeap.push_back(t);
        } else {
            const OMReactive* owner = owners[rng() % 3];
            // No record holds id 7, so asking for it also exercises searches that have no record
            // of exactly that id.
            const auto id = static_cast<int16_t>(rng() % 8 == 0 ? OMEventIdAllTimeouts : 1 + rng() % 7);
            OMTimeout* expected = walk(owner, id);
            OMTimeout key(id, const_cast<OMReactive*>(owner), 0);
            ASSERT_EQ(heap.removeMatching(key), expected) << "step " << step;
            if (expected != nullptr) {
                inHeap.erase(std::find(inHeap.begin(), inHeap.end(), expected));
            }
        }
        ASSERT_EQ(heap.count(), inHeap.size());
        for (std::size_t i = 2; i <= heap.count(); ++i) {
            ASSERT_LE(heap.at(i / 2)->getDueTime(), heap.at(i)->getDueTime()) << "step " << step;
        }
    }
}

TEST(TimerHeap, FullHeapRefusesTheNextRecord) {
    OMTimerHeap heap(2);
    OMTimeout a(1, nullptr, 0), b(2, nullptr, 0), c(3, nullptr, 0);
    EXPECT_TRUE(heap.add(&a));
    EXPECT_TRUE(heap.add(&b));
    // A refused add returns false and leaves the count as it was.
    EXPECT_FALSE(heap.add(&c));
    EXPECT_EQ(heap.count(), 2u);
}

} // namespace
