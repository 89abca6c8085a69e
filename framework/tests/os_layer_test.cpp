/*
 * Tests the operating system layer: message queues, event flags, mutexes, semaphores, threads and
 * timers. Queue messages are numbers packed into pointers, so each tells its sender and its place
 * in that sender's order. Thread and timer cases hold their callbacks at plat events until the
 * test lets them go on, and then wait for the thread's end through its handle, which outlives the
 * thread or timer object. Objects come from OMOSFactory, or are built as NTMessageQueue where a
 * case needs more than the general interface.
 */
#include "oxf/NTOS.h"
#include "oxf/OMBlockPool.h"

#include "plat/clock.h"

#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class MessageQueueTest : public MemoryCheckedTest {};

// The sender sits above the lower 24 bits, which hold seq + 1: message(2, 5) is 0x2000006. The + 1
// keeps message(0, 0) from being null, which get() returns for an empty queue. seq must stay below
// 0xFFFFFF, or it would run into the sender's bits.
void* message(uintptr_t producer, uintptr_t seq) {
    return reinterpret_cast<void*>((producer << 24) | (seq + 1));
}

TEST_F(MessageQueueTest, ProducersAgainstTheOwnersLoopDeliverEachMessageOnceInOrder) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 10000;
    std::unique_ptr<OMOSMessageQueue> queue(OMOSFactory::instance()->createMessageQueue(true, 100));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                ASSERT_EQ(queue->put(message(p, i)), 1);
            }
        });
    }
    // Counting starts at 1 because a message carries seq + 1.
    std::vector<uintptr_t> next(kProducers, 1);
    int received = 0;
    while (received < kProducers * kPerProducer) {
        // One return of pend may stand for many messages, so the inner loop empties the queue
        // before waiting again.
        queue->pend();
        while (void* m = queue->get()) {
            auto v = reinterpret_cast<uintptr_t>(m);
            uintptr_t producer = v >> 24;
            ASSERT_LT(producer, static_cast<uintptr_t>(kProducers));
            // Only the order within one sender is fixed; messages of different senders may
            // interleave in any way.
            ASSERT_EQ(v & 0xFFFFFF, next[producer]) << "producer " << producer;
            ++next[producer];
            ++received;
        }
    }
    for (auto& t : producers) {
        t.join();
    }
    EXPECT_EQ(queue->get(), nullptr);
    EXPECT_EQ(queue->isEmpty(), 1);
}

TEST_F(MessageQueueTest, GetOnEmptyReturnsNullAndALaterPutMakesPendReturn) {
    std::unique_ptr<OMOSMessageQueue> queue(OMOSFactory::instance()->createMessageQueue(true, 100));
    EXPECT_EQ(queue->get(), nullptr);
    auto waiter = std::async(std::launch::async, [&] { queue->pend(); });
    // The waiter must still be blocked in pend after 10 ms, as nothing has been put yet.
    EXPECT_EQ(waiter.wait_for(10ms), std::future_status::timeout);
    queue->put(message(0, 7));
    waiter.get();
    queue->pend(); // still not empty: returns at once
    EXPECT_EQ(queue->get(), message(0, 7));
}

TEST_F(MessageQueueTest, DynamicQueueGrowsPastItsSizeInOrder) {
    NTMessageQueue queue(true, 100);
    for (int i = 0; i < 101; ++i) {
        ASSERT_EQ(queue.put(message(0, i)), 1);
    }
    // The queue was asked for 100 and holds 101: it grew instead of refusing, to a capacity of at
    // least 201.
    EXPECT_EQ(queue.isFull(), 0);
    EXPECT_GE(queue.capacity(), 201u);
    for (int i = 0; i < 101; ++i) {
        ASSERT_EQ(queue.get(), message(0, i));
    }
}

TEST_F(MessageQueueTest, FixedQueueKeepsOneSlotFree) {
    NTMessageQueue queue(false, 4);
    EXPECT_EQ(queue.put(message(0, 0)), 1);
    EXPECT_EQ(queue.put(message(0, 1)), 1);
    EXPECT_EQ(queue.put(message(0, 2)), 1);
    EXPECT_EQ(queue.isFull(), 1);
    // A fixed queue of size 4 holds three messages. The fourth put is refused with 0 and stores
    // nothing, so it can be repeated after a get.
    EXPECT_EQ(queue.put(message(0, 3)), 0);
    EXPECT_EQ(queue.get(), message(0, 0));
    EXPECT_EQ(queue.put(message(0, 3)), 1);
}

TEST_F(MessageQueueTest, MessageListIsNewestFirstAndLeavesTheQueue) {
    NTMessageQueue queue(true, 100);
    for (int i = 0; i < 3; ++i) {
        queue.put(message(0, i));
    }
    // The entry put in beforehand must be gone afterwards: getMessageList replaces the contents of
    // the list and does not append.
    OMMessageList list{message(9, 9)};
    queue.getMessageList(list);
    EXPECT_EQ(list, (OMMessageList{message(0, 2), message(0, 1), message(0, 0)}));
    EXPECT_EQ(queue.get(), message(0, 0));
    // Removal works from the newest end as well, past message(0, 1), which stays in its place. A
    // second attempt finds nothing and returns false.
    EXPECT_TRUE(queue.remove(message(0, 2)));
    EXPECT_FALSE(queue.remove(message(0, 2)));
    EXPECT_EQ(queue.get(), message(0, 1));
    EXPECT_EQ(queue.get(), nullptr);
}

// The taker moves a whole burst out of the senders' ring at its first get;
// what it has not taken yet must stay visible to every other operation.
TEST_F(MessageQueueTest, MessagesTakenInABurstStayQueuedForListRemoveSweepAndPend) {
    NTMessageQueue queue(true, 100);
    for (int i = 0; i < 5; ++i) {
        queue.put(message(0, i));
    }
    ASSERT_EQ(queue.get(), message(0, 0)); // the other four left the senders' ring with it
    queue.put(message(1, 0));              // a later sender's message
    OMMessageList list;
    queue.getMessageList(list);
    // The list covers both places, newest first: the later sender's message from the ring, then
    // the rest of the burst in reverse.
    EXPECT_EQ(list, (OMMessageList{message(1, 0), message(0, 4), message(0, 3), message(0, 2), message(0, 1)}));
    EXPECT_TRUE(queue.remove(message(0, 2)));
    EXPECT_FALSE(queue.remove(message(0, 2)));
    // Messages for which the callback returns true are dropped. One of the two is part of the
    // burst and the other is still in the senders' ring, so both places are swept.
    queue.sweep([](void* m, void*) { return m == message(0, 3) || m == message(1, 0); }, nullptr);
    EXPECT_EQ(queue.isEmpty(), 0);
    queue.pend(); // messages are still there: returns at once
    EXPECT_EQ(queue.get(), message(0, 1));
    EXPECT_EQ(queue.get(), message(0, 4));
    EXPECT_EQ(queue.get(), nullptr);
    EXPECT_EQ(queue.isEmpty(), 1);
    // With the burst used up, the next get must turn to the senders' ring again.
    queue.put(message(2, 0));
    EXPECT_EQ(queue.get(), message(2, 0));
}

// A fixed queue counts what it holds in one ring: taking one frees one slot.
TEST_F(MessageQueueTest, FixedQueueFullAfterTakingStaysExact) {
    NTMessageQueue queue(false, 4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue.put(message(0, i)), 1);
    }
    EXPECT_EQ(queue.get(), message(0, 0));
    EXPECT_EQ(queue.put(message(0, 3)), 1);
    EXPECT_EQ(queue.put(message(0, 4)), 0) << "full again";
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(queue.get(), message(0, i));
    }
    EXPECT_EQ(queue.get(), nullptr);
}

TEST_F(MessageQueueTest, WakeUpReleasesPendOnAnEmptyQueue) {
    NTMessageQueue queue(true, 100);
    auto waiter = std::async(std::launch::async, [&] { queue.pend(); });
    // This may run before or after the waiter reaches pend. Both orders must release it, so the
    // wake-up has to be remembered.
    queue.wakeUp();
    waiter.get();
    queue.pend(); // stays woken
}

TEST_F(MessageQueueTest, AfterAStopWakeUpMessagesStillComeInOrder) {
    NTMessageQueue queue(true, 100);
    queue.wakeUp();
    queue.pend(); // returns at once; the queue is not left waiting
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue.put(message(0, i)), 1);
    }
    queue.pend();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.get(), message(0, i));
    }
    EXPECT_EQ(queue.get(), nullptr);
}

// Senders that have ended before the owner takes anything: every message
// is there once and in each sender's order, and the links they took on
// their threads come back into use after the owner has given them back.
TEST_F(MessageQueueTest, MessagesOfEndedSendersArriveAndTheirLinksAreReused) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 2000;
    NTMessageQueue queue(true, 100);
    // All senders are joined before the first get, so nothing is added while the owner takes, and
    // a null from get() means that everything has been taken.
    auto round = [&] {
        std::vector<std::thread> senders;
        for (int p = 0; p < kSenders; ++p) {
            senders.emplace_back([&, p] {
                for (int i = 0; i < kPerSender; ++i) {
                    ASSERT_EQ(queue.put(message(p, i)), 1);
                }
            });
        }
        for (auto& t : senders) {
            t.join();
        }
        std::vector<uintptr_t> next(kSenders, 1);
        int received = 0;
        while (void* m = queue.get()) {
            auto v = reinterpret_cast<uintptr_t>(m);
            ASSERT_LT(v >> 24, static_cast<uintptr_t>(kSenders));
            ASSERT_EQ(v & 0xFFFFFF, next[v >> 24]);
            ++next[v >> 24];
            ++received;
        }
        EXPECT_EQ(received, kSenders * kPerSender);
    };
    round();
    // Read once the first round's links are back. The second round needs 8000 links for its 8000
    // messages, and fewer than 2000 of them may come new from the heap.
    const std::size_t fromHeap = OMBlockPool::figures(sizeof(OMQueueLink)).fromHeap;
    round();
    // Without the reuse the second round would take as many links again.
    EXPECT_LT(OMBlockPool::figures(sizeof(OMQueueLink)).fromHeap - fromHeap,
              static_cast<std::size_t>(kSenders * kPerSender / 4));
}

// A message that carries its own link, beside ones that get a link from the
// queue: one order, and a sweep or remove finds both kinds.
TEST_F(MessageQueueTest, MessagesWithTheirOwnLinksKeepTheOrderOfThePuts) {
    NTMessageQueue queue(true, 4);
    std::vector<OMQueueLink> links(6);
    for (int i = 0; i < 6; ++i) {
        // The link must name its message before putLinked makes it visible to the owner. The
        // vector has its full size from the start, so the links do not move while they are queued.
        links[i].message = message(1, i);
        ASSERT_EQ(queue.putLinked(&links[i], nullptr), 1);
        ASSERT_EQ(queue.put(message(2, i)), 1);
    }
    EXPECT_TRUE(queue.remove(message(1, 2)));
    queue.sweep([](void* m, void*) { return m == message(2, 3); }, nullptr);
    ASSERT_EQ(queue.get(), message(1, 0)); // the rest is taken in one burst
    ASSERT_EQ(queue.put(message(3, 0)), 1);
    std::vector<void*> expected;
    for (int i = 0; i < 6; ++i) {
        // Left out are message(1, 0), already taken, message(1, 2), removed, and message(2, 3),
        // swept. The others keep the order of the puts, with message(3, 0) last.
        if (i != 0 && i != 2) {
            expected.push_back(message(1, i));
        }
        if (i != 3) {
            expected.push_back(message(2, i));
        }
    }
    expected.push_back(message(3, 0));
    std::vector<void*> got;
    while (void* m = queue.get()) {
        got.push_back(m);
    }
    EXPECT_EQ(got, expected);
}

// A sender whose admission test passed just before the owner's side closed
// the door (a change, then a sweep) tests again and is refused: the message
// is neither stored nor left behind.
std::atomic<bool> g_closed{false};
// Tells the first admission test, which is held up, from the repeated one, which must run through.
std::atomic<int> g_admitCalls{0};
// The admission test is a plain function that gets only the message, so it reaches the current
// round's promise and future through these pointers. They are set before the sender starts.
std::promise<void>* g_inAdmit = nullptr;
std::shared_future<void>* g_swept = nullptr;

bool admitUnlessClosed(void* /*message*/) {
    // Read before the wait below, so the first call still answers with the state from before the
    // door was closed.
    const bool open = !g_closed.load();
    if (g_admitCalls.fetch_add(1) == 0) {
        g_inAdmit->set_value(); // tested: open
        g_swept->wait();
    }
    return open;
}

TEST_F(MessageQueueTest, ASenderThatTestedBeforeASweepTestsAgainAndIsRefused) {
    for (bool dynamic : {true, false}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "fixed");
        NTMessageQueue queue(dynamic, 100);
        ASSERT_EQ(queue.put(message(0, 0)), 1);
        ASSERT_EQ(queue.put(message(0, 1)), 1);
        ASSERT_EQ(queue.get(), message(0, 0)); // nothing is left on the senders' side
        // The loop runs once for each kind of queue, so the state of the previous round is cleared
        // first.
        g_closed = false;
        g_admitCalls = 0;
        std::promise<void> inAdmit;
        std::promise<void> swept;
        std::shared_future<void> sweptFuture = swept.get_future().share();
        g_inAdmit = &inAdmit;
        g_swept = &sweptFuture;
        auto sender = std::async(std::launch::async, [&] { return queue.putIf(message(1, 0), &admitUnlessClosed); });
        // The steps must keep this order: the sender is inside its first test, the door closes,
        // the sweep runs, and only then may the sender go on.
        inAdmit.get_future().wait();
        g_closed = true;
        int visited = 0;
        queue.sweep(
            [](void*, void* context) {
                // The callback only counts and drops nothing. It sees message(0, 1) alone, since
                // the sender has not stored its message yet.
                ++*static_cast<int*>(context);
                return false;
            },
            &visited);
        swept.set_value();
        // The first test said open, but after the sweep in between putIf asks again and gets a
        // refusal: two calls, result 0, nothing stored.
        EXPECT_EQ(sender.get(), 0);
        EXPECT_EQ(g_admitCalls.load(), 2);
        EXPECT_EQ(visited, 1);
        EXPECT_EQ(queue.get(), message(0, 1));
        EXPECT_EQ(queue.get(), nullptr);
        EXPECT_EQ(queue.isEmpty(), 1);
    }
}

class SyncObjectTest : public MemoryCheckedTest {};

TEST_F(SyncObjectTest, EventFlagSignalLetsOneWaitPass) {
    std::unique_ptr<OMOSEventFlag> flag(OMOSFactory::instance()->createEventFlag());
    // wait returns 258 when its time runs out and 0 when it passes. Passing uses up the signal, so
    // the next wait times out again.
    EXPECT_EQ(flag->wait(0), 258);
    flag->signal();
    EXPECT_EQ(flag->wait(-1), 0);
    EXPECT_EQ(flag->wait(0), 258);
    flag->signal();
    // reset withdraws a signal that nobody has waited for.
    flag->reset();
    EXPECT_EQ(flag->wait(0), 258);
}

TEST_F(SyncObjectTest, MutexIsRecursiveAndRefusesAForeignUnlock) {
    std::unique_ptr<OMOSMutex> mutex(OMOSFactory::instance()->createMutex());
    mutex->lock();
    mutex->lock();
    std::atomic<bool> locked{false};
    std::thread other([&] {
        // The main thread holds the mutex, so this unlock is refused and changes nothing. The lock
        // after it blocks until the main thread has unlocked twice.
        EXPECT_FALSE(mutex->unlock());
        mutex->lock();
        locked = true;
        EXPECT_TRUE(mutex->unlock());
    });
    EXPECT_TRUE(mutex->unlock());
    // One unlock undoes only one of the two locks, so the other thread must still be waiting.
    EXPECT_FALSE(locked.load());
    EXPECT_TRUE(mutex->unlock());
    other.join();
    EXPECT_TRUE(locked.load());
    // Nobody holds the mutex any more, and unlocking it is refused as well.
    EXPECT_FALSE(mutex->unlock());
}

TEST_F(SyncObjectTest, SemaphoreCountsWithItsMaximum) {
    std::unique_ptr<OMOSSemaphore> sem(OMOSFactory::instance()->createSemaphore(1, 1, "Sem"));
    EXPECT_EQ(static_cast<NTSemaphore*>(sem.get())->name(), L"Sem");
    // Here 1 means passed and 0 means timed out, unlike the event flag, whose wait returns 0 when
    // it passes.
    EXPECT_EQ(sem->wait(0), 1);
    EXPECT_EQ(sem->wait(0), 0);
    sem->signal();
    sem->signal(); // beyond the maximum: ignored
    // Two signals left a count of only 1, so this wait passes and the next one times out.
    EXPECT_EQ(sem->wait(-1), 1);
    EXPECT_EQ(sem->wait(5), 0);
}

class OSThreadTest : public MemoryCheckedTest {};

// A thread body that notes its id and then stays alive until the test signals release. The members
// the test reads meanwhile are atomic.
struct Body {
    std::atomic<bool> ran{false};
    plat::Event release{true, false};
    std::atomic<uint32_t> seenId{0};
    static void run(void* p) {
        auto* self = static_cast<Body*>(p);
        self->seenId = OMOSFactory::instance()->getCurrentThreadId();
        self->ran = true;
        self->release.wait(plat::kInfinite);
    }
};

TEST_F(OSThreadTest, CreatedThreadRunsOnlyAfterStart) {
    Body body;
    std::unique_ptr<OMOSThread> thread(OMOSFactory::instance()->createThread(&Body::run, &body, "t", 0));
    OMThreadHandle handle;
    uint32_t id = thread->getThreadHandle(handle);
    EXPECT_EQ(id, thread->getThreadId());
    // On a time-out waitOnThread returns 0 and leaves the handle open; once the thread has ended
    // it returns 1 and clears the handle.
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, 20), 0);
    EXPECT_FALSE(body.ran.load());
    thread->setPriority(225);
    thread->start();
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, 10), 0); // still running
    ASSERT_TRUE(handle);                                             // handle left open
    body.release.signal();
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, -1), 1);
    EXPECT_FALSE(handle); // closed
    EXPECT_TRUE(body.ran.load());
    EXPECT_EQ(body.seenId.load(), id);
    EXPECT_FALSE(thread->isCurrentThread());
    thread->setEndOSThreadInDtor(false);
}

TEST_F(OSThreadTest, WaitOnNullHandleReturnsZero) {
    OMThreadHandle none;
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(none, -1), 0);
}

TEST_F(OSThreadTest, DestroyingAWrapperLeavesItsThreadRunning) {
    std::atomic<bool> after{false};
    std::thread runner([&] {
        // The wrapper stands for the thread that calls createWrapperThread, here the runner.
        // Deleting it must not end that thread, or the line that sets after would not be reached.
        OMOSThread* wrapper = OMOSFactory::instance()->createWrapperThread(0);
        EXPECT_TRUE(wrapper->isCurrentThread());
        EXPECT_EQ(wrapper->getThreadId(), OMOSFactory::instance()->getCurrentThreadId());
        delete wrapper;
        after = true;
    });
    runner.join();
    EXPECT_TRUE(after.load());
}

struct Looper {
    std::atomic<int> loops{0};
    plat::Event wake{false, false};
    static void run(void* p) {
        auto* self = static_cast<Looper*>(p);
        while (!plat::Thread::currentStopRequested()) {
            // The stop request is looked at only between waits. Without the wake hook a thread
            // blocked here would never see it, and the delete that waits for it would hang.
            self->wake.wait(plat::kInfinite);
            ++self->loops;
        }
    }
    static void wakeHook(void* p) { static_cast<Looper*>(p)->wake.signal(); }
};

TEST_F(OSThreadTest, DestroyingFromAnotherThreadStopsCooperativelyAndWaits) {
    Looper looper;
    OMOSThread* thread = OMOSFactory::instance()->createThread(&Looper::run, &looper, nullptr, 0);
    thread->setWakeHook(&Looper::wakeHook, &looper);
    OMThreadHandle handle;
    // Fetched before the delete, as the handle is all that is left to ask about the thread
    // afterwards.
    thread->getThreadHandle(handle);
    thread->start();
    delete thread; // asks it to end, wakes it, waits for it
    EXPECT_TRUE(handle->hasEnded());
}

TEST_F(OSThreadTest, DestroyingANeverStartedThreadDoesNotBlock) {
    Body body;
    // The thread was never started, so a destructor that waited for its body to finish would block
    // for good.
    delete OMOSFactory::instance()->createThread(&Body::run, &body, nullptr, 0);
    EXPECT_FALSE(body.ran.load());
}

// The handle sink is set from a lambda without captures, so it finds the test's promise through
// this pointer.
std::promise<OMThreadHandle>* g_sunk = nullptr;

struct SelfDeleter {
    OMOSThread* thread = nullptr;
    plat::Event go{true, false};
    std::atomic<bool> stopSeen{false};
    static void run(void* p) {
        auto* self = static_cast<SelfDeleter*>(p);
        self->go.wait(plat::kInfinite);
        // A thread cannot wait for its own end, so the destructor passes the handle to the sink
        // and requests the stop, and the body goes on running. The next line checks that the
        // request has arrived.
        delete self->thread; // on its own thread: the exit path
        self->stopSeen = plat::Thread::currentStopRequested();
    }
};

TEST_F(OSThreadTest, DestroyingItsOwnThreadObjectHandsTheHandleOverAndAsksTheLoopToEnd) {
    std::promise<OMThreadHandle> sunk;
    g_sunk = &sunk;
    const NTThread::HandleSink previous = NTThread::getHandleSink();
    NTThread::setHandleSink([](OMThreadHandle h) { g_sunk->set_value(std::move(h)); });
    SelfDeleter deleter;
    deleter.thread = OMOSFactory::instance()->createThread(&SelfDeleter::run, &deleter, nullptr, 0);
    // Read before the start, because the body deletes the thread object once go is signalled.
    uint32_t id = deleter.thread->getThreadId();
    deleter.thread->start();
    deleter.go.signal();
    // get() blocks until the sink has been called, so the previous sink is put back only after
    // this one has done its work.
    OMThreadHandle handle = sunk.get_future().get();
    NTThread::setHandleSink(previous);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->id(), id);
    // The wait also keeps deleter alive until its body has written stopSeen.
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, -1), 1);
    EXPECT_TRUE(deleter.stopSeen.load());
}

class TimerTest : public MemoryCheckedTest {};

struct TickCounter {
    std::atomic<int> ticks{0};
    std::atomic<bool> destroyed{false};
    std::atomic<int> afterDestroy{0};
    plat::Event first{true, false};
    static void tick(void* p) {
        auto* self = static_cast<TickCounter*>(p);
        if (self->destroyed) {
            ++self->afterDestroy;
        }
        ++self->ticks;
        self->first.signal();
    }
};

TEST_F(TimerTest, TickTimerCallsBackUntilDestroyedFromAnotherThread) {
    TickCounter counter;
    OMOSTimer* timer = OMOSFactory::instance()->createTickTimer(20, &TickCounter::tick, &counter);
    // Waiting for the first tick makes sure that the timer is running when it is destroyed.
    ASSERT_EQ(counter.first.wait(5000), plat::kWaitObject0);
    OMThreadHandle thread = timer->getOsHandle();
    auto start = std::chrono::steady_clock::now();
    std::thread destroyer([&] { delete timer; });
    destroyer.join();
    // Set only after the join, when the destructor has returned. Any callback that starts later is
    // counted in afterDestroy.
    counter.destroyed = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, plat::realDuration(20 + 1000));
    // The timer's thread must have ended before afterDestroy is read, or a late callback could be
    // missed.
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(thread, 2000), 1);
    EXPECT_EQ(counter.afterDestroy.load(), 0);
    EXPECT_GE(counter.ticks.load(), 1);
}

struct SelfStoppingTimer {
    OMOSTimer* timer = nullptr;
    std::atomic<int> ticks{0};
    plat::Event ready{true, false};
    static void tick(void* p) {
        auto* self = static_cast<SelfStoppingTimer*>(p);
        // Holds the first callback until the test has stored the timer pointer and fetched its
        // handle; without this the delete below could run before timer is set.
        self->ready.wait(plat::kInfinite);
        ++self->ticks;
        delete self->timer; // from the timer's own thread
    }
};

TEST_F(TimerTest, TimerDestroyedFromItsOwnCallbackEndsItsThread) {
    SelfStoppingTimer s;
    s.timer = OMOSFactory::instance()->createIdleTimer(&SelfStoppingTimer::tick, &s);
    OMThreadHandle thread = s.timer->getOsHandle();
    EXPECT_EQ(thread->priority(), 247);
    s.ready.signal();
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(thread, -1), 1);
    // The callback deleted its timer, so it must not be called a second time.
    EXPECT_EQ(s.ticks.load(), 1);
}

} // namespace
