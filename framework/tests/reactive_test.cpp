#include "oxf/OMTimerManager.h"
#include "oxf/OXF.h"

#include "MemoryCheckedTest.h"
#include "SampleStatechart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sample::Dispatch;
using sample::SampleStatechart;
using State = SampleStatechart::State;

// The framework once per test binary, with a manually driven clock.
class FrameworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        OMTimerManager::useManualTickForTest(true);
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

std::mutex g_sinkMutex;
std::string g_sinkText;
void captureSink(const char* text) {
    std::lock_guard lock(g_sinkMutex);
    g_sinkText += text;
}

// A passive statechart that records what it is given.
class Recorder : public OMReactive {
public:
    explicit Recorder(OMThread* thread = nullptr) : OMReactive(thread) {}
    int dispatchEvent(OMEventId id) override {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({id, plat::currentThreadId(), -1, -1});
        if (auto* ping = dynamic_cast<sample::evPing*>(getCurrentEvent())) {
            m_seen.back().sender = ping->sender;
            m_seen.back().sequence = ping->sequence;
        }
        if (m_terminateOnNext) {
            setTerminated();
        }
        return 1;
    }
    std::vector<Dispatch> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    bool m_terminateOnNext = false;

private:
    std::mutex m_mutex;
    std::vector<Dispatch> m_seen;
};

bool waitFor(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ReactiveTest : public MemoryCheckedTest {};

TEST_F(ReactiveTest, ThreeSendersEachEventOnceOnTheObjectsThreadInSenderOrder) {
    constexpr int kSenders = 3;
    constexpr int kEach = 2000;
    auto* machine = new SampleStatechart();
    machine->startBehavior();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([machine, s] {
            for (int i = 0; i < kEach; ++i) {
                machine->gen(new sample::evPing(s, i));
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    ASSERT_TRUE(machine->waitUntil([&] { return machine->dispatches().size() >= 1 + kSenders * kEach; }));
    std::vector<int> next(kSenders, 0);
    for (const Dispatch& d : machine->dispatches()) {
        EXPECT_EQ(d.thread, machine->getThreadId());
        if (d.id == sample::evPing::classId) {
            ASSERT_EQ(d.sequence, next[d.sender]) << "sender " << d.sender;
            ++next[d.sender];
        }
    }
    EXPECT_EQ(next, std::vector<int>(kSenders, kEach));
    EXPECT_EQ(machine->unhandledCount(), 0);
    delete machine;
}

TEST_F(ReactiveTest, CompletionAtStartRunsOnItsThreadBeforeAnEarlierQueuedEvent) {
    auto* machine = new SampleStatechart();
    machine->gen(new sample::evPing(0, 0)); // queued before the start
    EXPECT_EQ(machine->startBehavior(), 1);
    ASSERT_TRUE(machine->waitUntil([&] { return machine->dispatches().size() >= 2; }));
    std::vector<Dispatch> seen = machine->dispatches();
    EXPECT_EQ(seen[0].id, OMEventIdNull);
    EXPECT_EQ(seen[1].id, sample::evPing::classId);
    EXPECT_EQ(machine->bootThread(), machine->getThreadId());
    EXPECT_NE(machine->bootThread(), plat::currentThreadId());
    EXPECT_EQ(machine->state(), State::Idle);
    EXPECT_EQ(machine->unhandledCount(), 0); // the start event is never reported
    EXPECT_EQ(machine->getNullConfigCount(), 0u);
    delete machine;
}

TEST_F(ReactiveTest, TimedTransitionFiresOnTheTickAndLeavingCancelsIt) {
    OMTimerManager* timers = OMTimerManager::instance();
    auto* machine = new SampleStatechart(250);
    machine->startBehavior();
    machine->gen(new sample::evGo());
    ASSERT_TRUE(machine->waitUntil([&] { return machine->state() == State::Waiting; }));
    timers->tick(2);
    EXPECT_EQ(machine->timedOutCount(), 0);
    timers->tick(1);
    // The state is published once the whole step is done, after the count.
    ASSERT_TRUE(
        machine->waitUntil([&] { return machine->timedOutCount() == 1 && machine->state() == State::Idle; }));

    machine->gen(new sample::evGo());
    ASSERT_TRUE(machine->waitUntil([&] { return machine->state() == State::Waiting; }));
    machine->gen(new sample::evStop());
    ASSERT_TRUE(machine->waitUntil([&] { return machine->state() == State::Idle; }));
    EXPECT_EQ(timers->pendingCount(), 0u); // exit cancelled it
    timers->tick(5);
    EXPECT_EQ(machine->timedOutCount(), 1);
    delete machine;
}

TEST_F(ReactiveTest, UnconsumedEventLeavesTheStateAndIsReported) {
    auto* machine = new SampleStatechart();
    machine->startBehavior();
    machine->gen(new sample::evStop()); // not taken in Idle
    ASSERT_TRUE(machine->waitUntil([&] { return machine->unhandledCount() == 1; }));
    EXPECT_EQ(machine->state(), State::Idle);
    delete machine;
}

TEST_F(ReactiveTest, CancelledEventIsDestroyedAndCancelEventsTouchesOnlyItsObject) {
    auto* thread = new OMThread();
    auto* a = new Recorder(thread);
    auto* b = new Recorder(thread);
    auto* first = new sample::evPing(1, 0);
    a->gen(first);
    b->gen(new sample::evPing(2, 0));
    a->gen(new sample::evPing(1, 1));
    b->gen(new sample::evPing(2, 1));
    thread->cancelEvent(first);
    auto* lateA = new sample::evPing(1, 2);
    a->gen(lateA);
    thread->cancelEvents(a);
    thread->start();
    ASSERT_TRUE(waitFor([&] { return b->seen().size() == 2; }));
    EXPECT_TRUE(a->seen().empty());
    EXPECT_EQ(b->seen()[0].sequence, 0);
    EXPECT_EQ(b->seen()[1].sequence, 1);
    delete a;
    delete b;
    delete thread; // the cancelled records were destroyed: the memory check holds
}

TEST_F(ReactiveTest, EndlessCompletionChainStopsAfterOneHundredSteps) {
    class Looper : public OMReactive {
    public:
        explicit Looper(OMThread* t) : OMReactive(t) {}
        void enterDefaultState() override { incrementNullConfig(); }
        int dispatchEvent(OMEventId id) override {
            if (id == OMEventIdNull) {
                ++nullSteps;
                decrementNullConfig(); // exit and re-enter the same state
                incrementNullConfig();
                return 1;
            }
            ++others;
            return 1;
        }
        int nullSteps = 0;
        int others = 0;
    };
    g_sinkText.clear();
    omSetErrorSinkReceiver(&captureSink);
    OMThread thread; // never started: the test thread dispatches
    Looper looper(&thread);
    looper.startBehavior();
    sample::evPing ping(0, 0);
    EXPECT_EQ(looper.takeEvent(&ping), 1); // the pending start steps run first
    omSetErrorSinkReceiver(nullptr);
    EXPECT_EQ(looper.nullSteps, 100);
    EXPECT_EQ(looper.others, 1);
    EXPECT_EQ(g_sinkText, "Exception - Infinite Loop of null transitions found\n");
    EXPECT_EQ(looper.getNullConfigCount(), 0u);
    EXPECT_EQ(looper.takeEvent(&ping), 1);
    EXPECT_EQ(looper.others, 2);
}

TEST_F(ReactiveTest, NullConfigCountUnderflowAndOverflowAreReported) {
    class Counter : public OMReactive {
    public:
        explicit Counter(OMThread* t) : OMReactive(t) {}
        using OMReactive::decrementNullConfig;
    };
    g_sinkText.clear();
    omSetErrorSinkReceiver(&captureSink);
    OMThread thread;
    Counter c(&thread);
    const uint32_t flags = c.getStatus() & ~OMReactive::kNullConfigMask;
    c.decrementNullConfig();
    EXPECT_EQ(c.getNullConfigCount(), 0u);
    EXPECT_EQ(c.getStatus() & ~OMReactive::kNullConfigMask, flags);
    EXPECT_EQ(g_sinkText, "underflow in OMREactive less then 0 NULL Config's\n");
    g_sinkText.clear();
    for (int i = 0; i < 65536; ++i) {
        c.incrementNullConfig();
    }
    omSetErrorSinkReceiver(nullptr);
    EXPECT_EQ(c.getNullConfigCount(), 65535u);
    EXPECT_EQ(g_sinkText, "overflow in OMREactive too many active NULL Config's\n");
}

TEST_F(ReactiveTest, ExceptionInADispatchLeavesTheObjectUsable) {
    OMThread thread;
    SampleStatechart machine; // its own thread never starts; the test dispatches
    machine.enterDefaultState();
    sample::evPing ping(0, 0);
    machine.runNullTransitions(); // Booting -> Idle
    sample::evThrow boom;
    EXPECT_THROW(machine.takeEvent(&boom), std::runtime_error);
    EXPECT_FALSE(machine.isBusy());
    EXPECT_EQ(machine.getCurrentEvent(), nullptr);
    EXPECT_EQ(machine.takeEvent(&ping), 1);
}

TEST_F(ReactiveTest, GenToAnObjectBeingDestroyedIsRefusedAndTheEventFreed) {
    struct Shared {
        std::atomic<bool> destroying{false};
        std::atomic<int> refusedInside{-1};
        std::atomic<int> dispatchedAfterDelete{0};
        std::atomic<bool> deleted{false};
        std::atomic<bool> inSlow{false};
        std::atomic<int> queuedInside{-1};
    };
    // No stop in its own destructor: the reactive base stops the thread
    // after marking the object as being destroyed.
    class Target : public OMThread, public OMReactive {
    public:
        explicit Target(Shared& s) : m_s(s) { setThread(this, 1); }
        int startBehavior() override {
            int r = OMReactive::startBehavior();
            OMThread::start();
            return r;
        }
        int dispatchEvent(OMEventId) override {
            if (m_s.deleted) {
                ++m_s.dispatchedAfterDelete;
            }
            if (isEvent(sample::evSlow::classId)) {
                m_s.inSlow = true;
                waitFor([&] { return isBeingDestroyed(); });
                m_s.refusedInside = gen(new sample::evPing(0, 0)); // freed, not queued
                // The queue makes the same test under its lock (time-outs
                // are posted that way, not through gen).
                auto* direct = new sample::evPing(0, 2);
                m_s.queuedInside = OMReactive::queueEvent(direct);
                if (m_s.queuedInside == 0) {
                    OMEvent::destroy(direct);
                }
            }
            return 1;
        }
        Shared& m_s;
    };
    Shared shared;
    auto* target = new Target(shared);
    target->startBehavior();
    target->gen(new sample::evSlow(0));
    target->gen(new sample::evPing(0, 1)); // still queued when the object goes
    ASSERT_TRUE(waitFor([&] { return shared.inSlow.load(); }));
    delete target;
    shared.deleted = true;
    EXPECT_EQ(shared.refusedInside.load(), 0);
    EXPECT_EQ(shared.queuedInside.load(), 0);
    EXPECT_EQ(shared.dispatchedAfterDelete.load(), 0);
}

TEST_F(ReactiveTest, DeletingAnActiveObjectDuringASlowHandlerWhileOthersFloodIt) {
    auto* machine = new SampleStatechart();
    machine->startBehavior();
    std::atomic<bool> flood{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> flooders;
    for (int f = 0; f < 2; ++f) {
        flooders.emplace_back([&, f] {
            for (int i = 0; flood; ++i) {
                machine->gen(new sample::evPing(f, i));
                ++sent;
            }
        });
    }
    ASSERT_TRUE(waitFor([&] { return sent > 200; }));
    // The handler lasts until the deleter below stops the thread.
    machine->gen(new sample::evSlow(20000, true));
    ASSERT_TRUE(machine->waitUntil([&] {
        auto d = machine->dispatches();
        return !d.empty() && d.back().id == sample::evSlow::classId;
    }));
    // The deleter stops the object's thread first; the flood goes on meanwhile.
    std::thread deleter([&] {
        machine->stopThread(); // what the destructor does first; waits for the slow handler
        EXPECT_EQ(machine->slowDoneCount(), 1);
        const std::size_t atStop = machine->dispatches().size();
        flood = false;
        for (auto& t : flooders) {
            t.join();
        }
        machine->gen(new sample::evPing(9, 9)); // queued, never dispatched
        EXPECT_EQ(machine->dispatches().size(), atStop);
        EXPECT_EQ(machine->dispatches().back().id, sample::evSlow::classId);
        delete machine; // the remaining queued events are destroyed
    });
    deleter.join();
}

// A passive object on another object's thread whose handler outlasts the
// start of its destruction and then still uses its members.
struct SlowTrace {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool destroying = false;
    bool returned = false;
    std::atomic<int> dispatchedAfterDelete{0};
    std::atomic<bool> deleted{false};

    void set(bool SlowTrace::*flag) {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    bool waitFor(bool SlowTrace::*flag) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
    }
};

class SlowPassive : public OMReactive {
public:
    SlowPassive(OMThread* thread, SlowTrace& trace) : OMReactive(thread), m_trace(trace) {}
    ~SlowPassive() override {
        m_trace.set(&SlowTrace::destroying);
        stopDispatching(); // before the members go
    }
    int dispatchEvent(OMEventId) override {
        if (m_trace.deleted) {
            ++m_trace.dispatchedAfterDelete;
        }
        if (isEvent(sample::evSlow::classId)) {
            m_trace.set(&SlowTrace::entered);
            m_trace.waitFor(&SlowTrace::destroying);
            armTimeout(1, 0);                          // refused or cancelled: never fires
            m_refusedGen = gen(new sample::evPing(0, 0)); // refused once destruction began
            m_seen.push_back(1);                       // the members are still there
            m_trace.set(&SlowTrace::returned);
        } else {
            m_seen.push_back(0);
        }
        return 1;
    }
    int m_refusedGen = -1;

private:
    SlowTrace& m_trace;
    std::vector<int> m_seen;
};

TEST_F(ReactiveTest, DeletingAPassiveObjectFromAnotherThreadWaitsForItsRunningHandler) {
    OMTimerManager* timers = OMTimerManager::instance();
    auto* thread = new OMThread();
    thread->start();
    SlowTrace trace;
    auto* slow = new SlowPassive(thread, trace);
    slow->gen(new sample::evSlow(0));
    for (int i = 0; i < 3; ++i) {
        slow->gen(new sample::evPing(0, i)); // queued behind the slow handler
    }
    ASSERT_TRUE(trace.waitFor(&SlowTrace::entered));
    delete slow; // on the test thread, while the object's thread runs its handler
    {
        std::lock_guard lock(trace.mutex);
        EXPECT_TRUE(trace.returned) << "the destructor returned under the running handler";
    }
    trace.deleted = true;
    timers->tick(3); // a time-out armed by that handler would come now
    auto* probe = new Recorder(thread);
    probe->gen(new sample::evPing(1, 0));
    ASSERT_TRUE(waitFor([&] { return probe->seen().size() == 1; })); // the loop went past the queued ones
    EXPECT_EQ(trace.dispatchedAfterDelete.load(), 0);
    EXPECT_EQ(timers->pendingCount(), 0u);
    delete probe;
    delete thread;
}

// The loop may hold an event it has just taken out of the queue when the
// destructor cancels the rest: that event must not reach the freed object.
TEST_F(ReactiveTest, DeletingPassiveObjectsWhileTheirThreadDrainsTheirEvents) {
    class Counter : public OMReactive {
    public:
        Counter(OMThread* thread, std::atomic<bool>& deleted, std::atomic<int>& late)
            : OMReactive(thread), m_deleted(deleted), m_late(late) {}
        ~Counter() override { stopDispatching(); }
        int dispatchEvent(OMEventId) override {
            if (m_deleted) {
                ++m_late;
            }
            for (int value : m_history) { // long enough to be caught in the middle
                m_sum += value + currentEventAs<sample::evPing>()->sequence;
            }
            return 1;
        }

    private:
        std::atomic<bool>& m_deleted;
        std::atomic<int>& m_late;
        std::vector<int> m_history = std::vector<int>(2000, 1);
        long m_sum = 0;
    };
    auto* thread = new OMThread();
    thread->start();
    std::atomic<int> late{0};
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> deleted{false};
        auto* counter = new Counter(thread, deleted, late);
        for (int i = 0; i < 200; ++i) {
            counter->gen(new sample::evPing(0, i));
        }
        delete counter; // the loop is somewhere in the middle of them
        deleted = true;
    }
    auto* probe = new Recorder(thread);
    probe->gen(new sample::evPing(1, 0));
    ASSERT_TRUE(waitFor([&] { return probe->seen().size() == 1; }));
    EXPECT_EQ(late.load(), 0);
    delete probe;
    delete thread;
}

// A sender floods an object while another thread deletes it: each event is
// refused or cancelled, none is dispatched (the object's one handler runs
// until the sender has stopped) and none is lost (the memory check).
TEST_F(ReactiveTest, SendersRacingTheDestructorAreRefusedOrCancelled) {
    struct Race {
        SlowTrace trace;
        std::atomic<bool> senderStopped{false};
        std::atomic<int> pingsDispatched{0};
    };
    class Target : public OMReactive {
    public:
        Target(OMThread* thread, Race& race) : OMReactive(thread), m_race(race) {}
        ~Target() override { stopDispatching(); }
        int dispatchEvent(OMEventId) override {
            if (!isEvent(sample::evSlow::classId)) {
                ++m_race.pingsDispatched;
                return 1;
            }
            m_race.trace.set(&SlowTrace::entered);
            waitFor([&] { return m_race.senderStopped.load(); });
            return 1;
        }

    private:
        Race& m_race;
    };
    auto* thread = new OMThread();
    thread->start();
    for (int round = 0; round < 50; ++round) {
        Race race;
        auto* target = new Target(thread, race);
        target->gen(new sample::evSlow(0));
        ASSERT_TRUE(race.trace.waitFor(&SlowTrace::entered));
        std::thread sender([&] {
            while (target->gen(new sample::evPing(0, 0)) != 0) {
            }
            race.senderStopped = true; // refused: the destructor has begun
        });
        delete target; // while the sender floods it
        sender.join();
        ASSERT_EQ(race.pingsDispatched.load(), 0) << "round " << round;
    }
    auto* probe = new Recorder(thread);
    probe->gen(new sample::evPing(1, 0));
    ASSERT_TRUE(waitFor([&] { return probe->seen().size() == 1; }));
    delete probe;
    delete thread;
}

// What a receiver of the flood saw, kept outside it (it may be deleted).
struct FloodLog {
    explicit FloodLog(int senders) : next(senders, 0) {}
    std::mutex mutex;
    std::vector<int> next; // per sender: the sequence number expected next
    int outOfOrder = 0;
    int handled = 0;
    int timeouts = 0;
};

class FloodReceiver : public OMThread, public OMReactive {
public:
    static constexpr int16_t kTick = 1;
    explicit FloodReceiver(FloodLog& log) : m_log(log) { setThread(this, 1); }
    ~FloodReceiver() override { stopThread(); }
    int startBehavior() override {
        const int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    void enterDefaultState() override { armTimeout(kTick, 100); }
    int dispatchEvent(OMEventId) override {
        std::lock_guard lock(m_log.mutex);
        if (isTimeout(kTick)) {
            ++m_log.timeouts;
            armTimeout(kTick, 100); // fired: armed again
            return 1;
        }
        if (isEvent(sample::evPing::classId)) {
            auto* ping = currentEventAs<sample::evPing>();
            if (ping->sequence != m_log.next[ping->sender]) {
                ++m_log.outOfOrder;
            }
            m_log.next[ping->sender] = ping->sequence + 1;
            ++m_log.handled;
            return 1;
        }
        return 0;
    }

private:
    FloodLog& m_log;
};

TEST_F(ReactiveTest, FloodFromManySendersWithTimeoutsAndADeletedReceiver) {
    constexpr int kSenders = 8; // 0..5 send to the kept receivers, 6..7 to the one deleted
    constexpr int kEach = 3000;
    OMTimerManager* timers = OMTimerManager::instance();
    std::vector<std::unique_ptr<FloodLog>> logs;
    std::vector<FloodReceiver*> receivers;
    for (int r = 0; r < 3; ++r) {
        logs.push_back(std::make_unique<FloodLog>(kSenders));
        receivers.push_back(new FloodReceiver(*logs.back()));
        receivers.back()->startBehavior();
    }
    std::atomic<int> sendersDone{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                if (s < 6) {
                    receivers[static_cast<std::size_t>(i % 2)]->gen(new sample::evPing(s, i / 2));
                } else {
                    receivers[2]->gen(new sample::evPing(s, i));
                }
            }
            ++sendersDone;
        });
    }
    auto allIn = [&](int r) {
        FloodLog& log = *logs[static_cast<std::size_t>(r)];
        std::lock_guard lock(log.mutex);
        return log.handled == 3 * kEach && log.timeouts >= 1;
    };
    // The clock runs during the flood: every tick the receivers' time-outs come.
    while (sendersDone.load() < kSenders) {
        timers->tick();
        std::this_thread::yield();
    }
    senders[6].join();
    senders[7].join();
    delete receivers[2]; // its producers are done; what it has not handled yet is destroyed
    for (int s = 0; s < 6; ++s) {
        senders[static_cast<std::size_t>(s)].join();
    }
    timers->tick(); // one more for each kept receiver
    ASSERT_TRUE(waitFor([&] { return allIn(0) && allIn(1); }));
    for (int r = 0; r < 2; ++r) {
        delete receivers[static_cast<std::size_t>(r)];
    }
    for (int r = 0; r < 3; ++r) {
        FloodLog& log = *logs[static_cast<std::size_t>(r)];
        EXPECT_EQ(log.outOfOrder, 0) << "receiver " << r;
        for (int s = 0; s < kSenders; ++s) {
            const bool sends = r < 2 ? s < 6 : s >= 6;
            if (r < 2) {
                EXPECT_EQ(log.next[static_cast<std::size_t>(s)], sends ? kEach / 2 : 0) << r << "/" << s;
            } else {
                EXPECT_LE(log.next[static_cast<std::size_t>(s)], sends ? kEach : 0) << r << "/" << s;
            }
        }
    }
    EXPECT_EQ(timers->pendingCount(), 0u);
    // The memory check proves that every event not handled was destroyed.
}

TEST_F(ReactiveTest, EndEventWithoutDestinationEndsTheThreadAndHandsItsHandleOver) {
    NTHandleCloser* closer = NTHandleCloser::instance();
    ASSERT_NE(closer, nullptr);
    const int closedBefore = closer->closedCount();
    auto* thread = new OMThread();
    OMThreadHandle handle = thread->getThreadHandle();
    thread->start();
    thread->queueEvent(new OMEvent(OMEventIdEndThread));
    ASSERT_TRUE(waitFor([&] { return closer->closedCount() == closedBefore + 1; }));
    EXPECT_TRUE(handle->hasEnded()); // the body deleted the thread object itself
    ASSERT_TRUE(waitFor([&] { return memory().stats().outstandingBlocks == m_before.outstandingBlocks; }));
}

TEST_F(ReactiveTest, EndEventToAReactiveIsDispatchedLikeAnyOther) {
    auto* thread = new OMThread();
    auto* r = new Recorder(thread);
    auto* end = new OMEvent(OMEventIdEndThread);
    r->gen(end);
    r->gen(new sample::evPing(0, 0));
    thread->start();
    ASSERT_TRUE(waitFor([&] { return r->seen().size() == 2; }));
    EXPECT_EQ(r->seen()[0].id, OMEventIdEndThread);
    delete r;
    delete thread;
}

TEST_F(ReactiveTest, TerminatedObjectOnAForeignThreadIsDeletedOrMarked) {
    auto* thread = new OMThread();
    auto* deleted = new Recorder(thread);
    deleted->m_terminateOnNext = true;
    auto* kept = new Recorder(thread);
    kept->m_terminateOnNext = true;
    kept->setDeleteOnTerminate(false);
    auto* after = new Recorder(thread);
    deleted->gen(new sample::evPing(0, 0));
    kept->gen(new sample::evPing(1, 0));
    after->gen(new sample::evPing(2, 0));
    thread->start();
    ASSERT_TRUE(waitFor([&] { return after->seen().size() == 1; })); // the loop went on
    EXPECT_TRUE(kept->isTerminated());
    delete kept;
    delete after;
    delete thread; // `deleted` is gone already; the memory check proves it
}

// An event that the loop does not free may be sent again before it was
// taken (a start event); events freed after dispatch queue with their own
// link. Both kinds in one queue keep their order.
TEST_F(ReactiveTest, AnEventKeptAfterDispatchMayBeQueuedTwiceBesideOthers) {
    auto* thread = new OMThread();
    auto* r = new Recorder(thread);
    OMEvent kept(OMEventIdStartBehavior + 100);
    kept.setDeleteAfterConsume(false);
    r->gen(new sample::evPing(0, 0));
    r->gen(&kept);
    r->gen(new sample::evPing(0, 1));
    r->gen(&kept);
    r->gen(new sample::evPing(0, 2));
    thread->start();
    ASSERT_TRUE(waitFor([&] { return r->seen().size() == 5; }));
    const std::vector<Dispatch> seen = r->seen();
    EXPECT_EQ(seen[0].sequence, 0);
    EXPECT_EQ(seen[1].id, kept.getId());
    EXPECT_EQ(seen[2].sequence, 1);
    EXPECT_EQ(seen[3].id, kept.getId());
    EXPECT_EQ(seen[4].sequence, 2);
    delete r;
    delete thread;
}

// Runs last in this binary: starts the main thread for good.
TEST_F(ReactiveTest, ZEventsQueuedBeforeTheMainThreadStartsRunAfterwardsInOrder) {
    auto* r = new Recorder(); // bound to the main thread
    EXPECT_EQ(r->getThread(), OMMainThread::instance(0));
    for (int i = 0; i < 5; ++i) {
        r->gen(new sample::evPing(0, i));
    }
    OXF::start(1);
    ASSERT_TRUE(waitFor([&] { return r->seen().size() == 5; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r->seen()[i].sequence, i);
        EXPECT_NE(r->seen()[i].thread, plat::currentThreadId());
    }
    r->gen(new sample::evPing(0, 5));
    ASSERT_TRUE(waitFor([&] { return r->seen().size() == 6; }));
    delete r;
}

} // namespace
