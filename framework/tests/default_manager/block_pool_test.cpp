// The default manager's small blocks (per-thread caches, batches handed over
// through shared lists) and events that travel on them between threads. No
// other manager is installed in this binary, so every event here takes its
// record from those caches.
#include "oxf/OMBlockPool.h"
#include "oxf/OMMemoryManager.h"
#include "oxf/OMReactive.h"
#include "oxf/OMThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Pool = OMBlockPool;

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Blocks of one size taken on one thread, each filled with its own pattern.
std::vector<void*> takeFilled(std::size_t size, std::size_t count) {
    std::vector<void*> blocks;
    OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
    for (std::size_t i = 0; i < count; ++i) {
        void* block = manager->getMemory(size);
        if (block == nullptr) {
            break;
        }
        std::memset(block, static_cast<int>(i & 0xff), size);
        blocks.push_back(block);
    }
    return blocks;
}

void giveAll(const std::vector<void*>& blocks, std::size_t size) {
    OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
    for (void* block : blocks) {
        manager->returnMemory(block, size);
    }
}

TEST(BlockPool, SizesShareAClassOfSixteenBytesUpTo256) {
    EXPECT_EQ(Pool::classBytes(0), 16u);
    EXPECT_EQ(Pool::classBytes(1), 16u);
    EXPECT_EQ(Pool::classBytes(16), 16u);
    EXPECT_EQ(Pool::classBytes(17), 32u);
    EXPECT_EQ(Pool::classBytes(256), 256u);
    EXPECT_TRUE(Pool::isPooled(256));
    EXPECT_FALSE(Pool::isPooled(257));
}

// Taken on one thread, returned on another: the blocks come back into use
// through the shared list, without the heap, and hold what is written.
TEST(BlockPool, BlocksReturnedOnAnotherThreadAreTakenAgainWithoutTheHeap) {
    constexpr std::size_t kSize = 200;
    constexpr std::size_t kCount = 5 * Pool::kBatch;
    std::vector<void*> blocks;
    std::thread taker([&] { blocks = takeFilled(kSize, kCount); });
    taker.join();
    ASSERT_EQ(blocks.size(), kCount);
    const std::set<void*> taken(blocks.begin(), blocks.end());
    ASSERT_EQ(taken.size(), kCount) << "every block is a block of its own";

    std::thread returner([&] {
        giveAll(blocks, kSize);
        // More than two batches stay with no thread: the surplus went to the
        // shared list while this thread ran.
        EXPECT_GE(Pool::figures(kSize).shared, kCount - 2 * Pool::kBatch);
    });
    returner.join(); // its end hands the rest of its cache over too
    const Pool::Figures handedOver = Pool::figures(kSize);
    EXPECT_GE(handedOver.shared, kCount);

    std::vector<void*> again;
    std::thread retaker([&] { again = takeFilled(kSize, kCount); });
    retaker.join();
    ASSERT_EQ(again.size(), kCount);
    for (void* block : again) {
        EXPECT_EQ(taken.count(block), 1u) << "a block of the first round";
    }
    EXPECT_EQ(Pool::figures(kSize).fromHeap, handedOver.fromHeap) << "no new block from the heap";
    giveAll(again, kSize);
    Pool::flushThreadCache();
    const Pool::Figures end = Pool::figures(kSize);
    EXPECT_EQ(end.cached, 0u);
    EXPECT_EQ(end.shared, end.fromHeap) << "every block is back";
}

// A shared list keeps kSharedBytes of a class; batches beyond go back to the
// heap, and none is lost either way.
TEST(BlockPool, AFullSharedListGivesFurtherBatchesBackToTheHeap) {
    constexpr std::size_t kSize = 256;
    const std::size_t capacity = Pool::sharedBatchesOf(15) * Pool::kBatch;
    const std::size_t count = capacity + 6 * Pool::kBatch;
    std::vector<void*> blocks;
    std::thread taker([&] { blocks = takeFilled(kSize, count); });
    taker.join();
    ASSERT_EQ(blocks.size(), count);
    const std::size_t fromHeap = Pool::figures(kSize).fromHeap;
    ASSERT_GE(fromHeap, count);

    std::thread returner([&] { giveAll(blocks, kSize); });
    returner.join();
    const Pool::Figures full = Pool::figures(kSize);
    EXPECT_EQ(full.shared, capacity) << "the list is full";
    EXPECT_EQ(full.fromHeap, fromHeap - (count - capacity)) << "the rest went back to the heap";
    EXPECT_EQ(full.shared, full.fromHeap) << "nothing is lost";

    // The full list still serves: a new round takes the kept blocks first.
    std::vector<void*> again;
    std::thread retaker([&] { again = takeFilled(kSize, count); });
    retaker.join();
    ASSERT_EQ(again.size(), count);
    EXPECT_EQ(Pool::figures(kSize).fromHeap, full.fromHeap + (count - capacity));
    giveAll(again, kSize);
    Pool::flushThreadCache();
    const Pool::Figures end = Pool::figures(kSize);
    EXPECT_EQ(end.shared, end.fromHeap);
}

// ---- events on the pool ----

std::atomic<int> g_liveEvents{0};

class evNumbered : public OMModelEvent<9951> {
public:
    evNumbered(int sender, int sequence) : sender(sender), sequence(sequence) { ++g_liveEvents; }
    ~evNumbered() override { --g_liveEvents; }
    int sender;
    int sequence;
};

class evHold : public OMModelEvent<9952> {
public:
    evHold() { ++g_liveEvents; }
    ~evHold() override { --g_liveEvents; }
};

// An active object that checks each sender's order; evHold keeps its thread
// in the handler until released (or until a condition holds). It may be
// deleted while senders still send to it: its destructor refuses events
// before it waits for the running handler.
class NumberedReceiver : public OMThread, public OMReactive {
public:
    explicit NumberedReceiver(int senders) : m_next(static_cast<std::size_t>(senders), 0) { setThread(this, 1); }
    ~NumberedReceiver() override { stopDispatching(); }
    int startBehavior() override {
        const int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    int dispatchEvent(OMEventId) override {
        if (isEvent(evHold::classId)) {
            {
                std::lock_guard lock(m_mutex);
                m_holding = true;
                m_changed.notify_all();
            }
            waitFor([this] {
                std::lock_guard lock(m_mutex);
                return m_released || (m_releaseWhen && m_releaseWhen());
            });
            std::lock_guard lock(m_mutex);
            m_holding = false;
            return 1;
        }
        if (isEvent(evNumbered::classId)) {
            auto* e = currentEventAs<evNumbered>();
            std::lock_guard lock(m_mutex);
            if (e->sequence != m_next[static_cast<std::size_t>(e->sender)]) {
                ++m_outOfOrder;
            }
            m_next[static_cast<std::size_t>(e->sender)] = e->sequence + 1;
            ++m_handled;
            m_changed.notify_all();
            return 1;
        }
        return 0;
    }
    bool waitHolding() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [this] { return m_holding; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    // Set before the evHold is sent.
    void releaseWhen(std::function<bool()> condition) {
        std::lock_guard lock(m_mutex);
        m_releaseWhen = std::move(condition);
    }
    bool waitHandled(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_handled >= count; });
    }
    int handled() {
        std::lock_guard lock(m_mutex);
        return m_handled;
    }
    int outOfOrder() {
        std::lock_guard lock(m_mutex);
        return m_outOfOrder;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
    std::function<bool()> m_releaseWhen;
    std::vector<int> m_next;
    int m_handled = 0;
    int m_outOfOrder = 0;
};

// The senders end (their caches go to the shared lists) while every event
// they sent still waits in the queue; all are handled in order afterwards
// and freed on the receiver's thread.
TEST(EventsOnThePool, SendersThatEndWhileTheirEventsAreQueued) {
    constexpr int kSenders = 4;
    constexpr int kEach = 3000;
    auto* receiver = new NumberedReceiver(kSenders);
    receiver->startBehavior();
    receiver->gen(new evHold());
    ASSERT_TRUE(receiver->waitHolding());
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([receiver, s] {
            for (int i = 0; i < kEach; ++i) {
                ASSERT_EQ(receiver->gen(new evNumbered(s, i)), 1);
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(receiver->handled(), 0);
    receiver->release();
    ASSERT_TRUE(receiver->waitHandled(kSenders * kEach));
    EXPECT_EQ(receiver->outOfOrder(), 0);
    delete receiver;
    EXPECT_EQ(g_liveEvents.load(), 0) << "every event was freed after its dispatch";
}

// Senders flood a receiver that is deleted under them: the events it has
// not handled yet are cancelled and freed, the later ones refused and freed.
// The receiver's last handler lasts until every sender has been refused, so
// that no sender touches it once it is gone.
TEST(EventsOnThePool, AReceiverDeletedDuringAFloodLosesNoEvent) {
    constexpr int kSenders = 4;
    for (int round = 0; round < 5; ++round) {
        auto* receiver = new NumberedReceiver(kSenders);
        std::atomic<int> refused{0};
        receiver->releaseWhen([&] { return refused.load() == kSenders; });
        receiver->startBehavior();
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; receiver->gen(new evNumbered(s, i)) != 0; ++i) {
                }
                ++refused;
            });
        }
        ASSERT_TRUE(waitFor([&] { return receiver->handled() > 1000; }));
        receiver->gen(new evHold()); // behind the flood so far, ahead of the rest
        ASSERT_TRUE(receiver->waitHolding());
        std::thread deleter([receiver] { delete receiver; });
        for (auto& t : senders) {
            t.join();
        }
        deleter.join();
        EXPECT_EQ(refused.load(), kSenders);
        EXPECT_EQ(g_liveEvents.load(), 0) << "round " << round;
    }
}

} // namespace
