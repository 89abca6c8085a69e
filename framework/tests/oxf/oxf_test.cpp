// The framework's start and end with its real tick thread (the clock runs
// ten times faster here). Under CTest each case runs in a process of its own;
// run as one binary, the cases share one framework and the last one ends it.
#include "oxf/NTOS.h"
#include "oxf/OMTimerManager.h"
#include "oxf/OXF.h"

#include "SampleStatechart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sample::SampleStatechart;
using State = SampleStatechart::State;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void initFramework() {
    plat::setTimeScaleForTest(10);
    OXF::init(0, nullptr, 0, nullptr, 0, 0, 1); // 0 means 100 for both
}

TEST(Oxf, AMainThreadExistsOnlyOnceBuilt) {
    if (OMTimerManager::instance(-1) == nullptr) { // nothing built yet in this process
        EXPECT_EQ(OMMainThread::instance(0), nullptr);
    }
    initFramework();
    OMMainThread* main = OMMainThread::instance(0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(OMMainThread::instance(1), main);
    EXPECT_EQ(OMMainThread::instance(1), main);
}

TEST(Oxf, ZeroTickAndCountMeanOneHundred) {
    initFramework();
    OMTimerManager* timers = OMTimerManager::instance();
    ASSERT_NE(timers, nullptr);
    EXPECT_EQ(timers->getTick(), 100);
    EXPECT_EQ(OMTimeoutPool::instance().getIncrement(), 100u);
    EXPECT_NE(NTHandleCloser::instance(), nullptr);
    EXPECT_EQ(OXF::init(), 1); // a second init changes nothing
    EXPECT_EQ(OMTimerManager::instance(), timers);
}

TEST(Oxf, TimedTransitionFiresOnTheRealClock) {
    initFramework();
    auto* machine = new SampleStatechart(500);
    machine->startBehavior();
    const uint64_t start = plat::nowMs();
    machine->gen(new sample::evGo());
    // The state is published once the whole step is done, after the count.
    ASSERT_TRUE(
        machine->waitUntil([&] { return machine->timedOutCount() == 1 && machine->state() == State::Idle; }));
    const uint64_t elapsed = plat::nowMs() - start;
    EXPECT_GE(elapsed, 400u); // 500 ms on 100 ms ticks, measured loosely
    delete machine;
}

TEST(Oxf, DelayBlocksOnTheFrameworkClock) {
    initFramework();
    const uint64_t start = plat::nowMs();
    OXF::delay(300);
    EXPECT_GE(plat::nowMs() - start, 200u);
}

// With nothing pending the tick thread sleeps (its clock stands still); a
// time-out set after that sleep is due from the present tick, not from the
// last one the thread made, and still comes on a tick at or after its due
// time.
TEST(Oxf, AfterAnIdleSpanATimeoutCountsFromThePresentTick) {
    initFramework();
    OMTimerManager* timers = OMTimerManager::instance();
    ASSERT_NE(timers, nullptr);
    ASSERT_TRUE(waitFor([&] { return timers->pendingCount() == 0; }));
    // A tick that posted time-outs (the last test's) is followed by one more.
    const uint64_t settleFrom = plat::nowMs();
    ASSERT_TRUE(waitFor([&] { return plat::nowMs() >= settleFrom + 2 * 100; }));
    const uint64_t clockBefore = timers->now();
    const uint64_t idleFrom = plat::nowMs();
    ASSERT_TRUE(waitFor([&] { return plat::nowMs() >= idleFrom + 1500; })); // fifteen ticks
    EXPECT_EQ(timers->now(), clockBefore) << "no tick while nothing was pending";

    auto* machine = new SampleStatechart(700);
    machine->startBehavior();
    const uint64_t start = plat::nowMs();
    machine->gen(new sample::evGo());
    ASSERT_TRUE(
        machine->waitUntil([&] { return machine->timedOutCount() == 1 && machine->state() == State::Idle; }));
    const uint64_t elapsed = plat::nowMs() - start;
    // Counted from a stale clock it would have come at once.
    EXPECT_GE(elapsed, 600u);
    EXPECT_GE(timers->now(), clockBefore + 1500);
    delete machine;
}

// A test that moves the tick count (to cross its 32-bit wrap) and puts it
// back must neither fire pending time-outs early nor strand later ones.
TEST(Oxf, MovingTheTickCountLeavesTimeoutsOnTheirTime) {
    initFramework();
    auto* machine = new SampleStatechart(700);
    machine->startBehavior();
    plat::setClockOffsetForTest(int64_t{0xFFFFFFFF} - static_cast<int64_t>(plat::nowMs()) - 300);
    const uint64_t start = plat::steadyMs();
    machine->gen(new sample::evGo());
    ASSERT_TRUE(
        machine->waitUntil([&] { return machine->timedOutCount() == 1 && machine->state() == State::Idle; }));
    EXPECT_GE(plat::steadyMs() - start, 600u) << "the forward jump fired it early";
    plat::setClockOffsetForTest(0);
    machine->gen(new sample::evGo());
    EXPECT_TRUE(
        machine->waitUntil([&] { return machine->timedOutCount() == 2 && machine->state() == State::Idle; }))
        << "the jump back stranded the time-out";
    delete machine;
}

std::string g_sinkText;
std::mutex g_sinkMutex;
void captureSink(const char* text) {
    std::lock_guard lock(g_sinkMutex);
    g_sinkText += text;
}
std::string sinkText() {
    std::lock_guard lock(g_sinkMutex);
    return g_sinkText;
}

// Before its timer exists the manager schedules nothing; that is no overflow.
TEST(Oxf, TimeoutSetBeforeTheTimerExistsIsDroppedQuietly) {
    if (OMTimerManager::instance(-1) != nullptr) {
        GTEST_SKIP() << "the framework was started earlier in this process";
    }
    OMTimerManager* timers = OMTimerManager::instance(100, 100, 1); // created, not initialised
    ASSERT_NE(timers, nullptr);
    const std::size_t freeBefore = OMTimeoutPool::instance().freeCount();
    g_sinkText.clear();
    omSetErrorSinkReceiver(&captureSink);
    EXPECT_FALSE(timers->set(OMTimeout::create(1, nullptr, 100)));
    omSetErrorSinkReceiver(nullptr);
    EXPECT_EQ(sinkText(), "");
    EXPECT_EQ(OMTimeoutPool::instance().freeCount(), freeBefore); // the record is back
    initFramework();                                              // the start-up still initialises it
    EXPECT_EQ(OMTimerManager::instance(-1), timers);
    EXPECT_TRUE(timers->set(OMTimeout::create(1, nullptr, 100000)));
    EXPECT_EQ(timers->pendingCount(), 1u);
}

TEST(Oxf, DelayWithAFullHeapStillReturns) {
    initFramework();
    OMTimerManager* timers = OMTimerManager::instance();
    class Passive : public OMReactive {
    public:
        explicit Passive(OMThread* t) : OMReactive(t) {}
    };
    OMThread thread; // never started: nothing is dispatched
    Passive holder(&thread);
    while (timers->pendingCount() < 100) {
        thread.scheduleTimeout(100000, static_cast<int16_t>(timers->pendingCount() + 1), &holder);
    }
    g_sinkText.clear();
    omSetErrorSinkReceiver(&captureSink);
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread([returned = std::move(returned)]() mutable {
        OXF::delay(200);
        returned.set_value();
    }).detach(); // a regression hangs there for good; the test fails below instead
    const bool ended = done.wait_for(20s) == std::future_status::ready;
    omSetErrorSinkReceiver(nullptr);
    EXPECT_TRUE(ended) << "OXF::delay hangs when its record cannot be scheduled";
    EXPECT_EQ(sinkText(), "\n\nTimer heap overflow\n\n");
    timers->cancel(OMEventIdAllTimeouts, &holder);
}

TEST(Oxf, AnEndingThreadHandsItsHandleToTheCloser) {
    initFramework();
    NTHandleCloser* closer = NTHandleCloser::instance();
    const int before = closer->closedCount();
    auto* thread = new OMThread();
    OMThreadHandle handle = thread->getThreadHandle();
    thread->start();
    thread->queueEvent(new OMEvent(OMEventIdEndThread));
    ASSERT_TRUE(waitFor([&] { return closer->closedCount() == before + 1; }));
    EXPECT_TRUE(handle->hasEnded());
}

TEST(Oxf, StartWithoutForkRunsTheMainLoopOnTheCallerUntilItsEndEvent) {
    initFramework();
    class OnMain : public OMReactive {
    public:
        int dispatchEvent(OMEventId) override {
            thread = plat::currentThreadId();
            return 1;
        }
        std::atomic<uint32_t> thread{0};
    };
    OMMainThread* main = OMMainThread::instance(0);
    if (main->getOsThread() != nullptr && !main->getOsThread()->isCurrentThread()) {
        GTEST_SKIP() << "the main loop was forked earlier in this process";
    }
    OnMain onMain;
    onMain.gen(new sample::evPing(0, 0));
    main->queueEvent(new OMEvent(OMEventIdEndThread));
    OXF::start(0);
    EXPECT_EQ(onMain.thread.load(), plat::currentThreadId());
}

// Last: ends the framework of this process.
TEST(Oxf, ZEndStopsEveryThreadAndFreesTheFramework) {
    initFramework();
    auto* machine = new SampleStatechart(100000);
    machine->startBehavior();
    machine->gen(new sample::evGo()); // a pending time-out
    ASSERT_TRUE(machine->waitUntil([&] { return machine->state() == State::Waiting; }));
    OMThreadHandle machineThread = machine->getThreadHandle();
    class OnMain : public OMReactive {
    public:
        int dispatchEvent(OMEventId) override { return 1; }
    };
    auto* onMain = new OnMain();
    onMain->gen(new sample::evPing(0, 0));
    OXF::start(1);
    OMThreadHandle mainThread = OMMainThread::instance(0)->getThreadHandle();
    OXF::end();
    EXPECT_TRUE(machineThread->hasEnded()); // its loop ended and deleted the object
    EXPECT_TRUE(mainThread->hasEnded());
    EXPECT_EQ(OMTimerManager::instance(-1), nullptr);
    EXPECT_EQ(NTHandleCloser::instance(), nullptr);
    delete onMain;
    plat::setTimeScaleForTest(0);
}

} // namespace

namespace {

// The cases below end the framework too: each runs in a process of its own
// under CTest, and is skipped when an earlier case of the same process ended
// the framework.
bool frameworkUp() {
    initFramework();
    return OMTimerManager::instance(-1) != nullptr;
}

// A flag that one thread raises and another waits for.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// An active object whose handler runs the given action.
class Actor : public OMThread, public OMReactive {
public:
    Actor(std::function<void(Actor&)> action, std::atomic<int>& deleted)
        : m_action(std::move(action)), m_deleted(deleted) {
        setThread(this, 1);
    }
    ~Actor() override {
        stopThread();
        ++m_deleted;
    }
    int startBehavior() override {
        const int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    int dispatchEvent(OMEventId) override {
        ++dispatched;
        m_action(*this);
        return 1;
    }
    using OMReactive::armTimeout;
    using OMReactive::disarmTimeout;
    std::atomic<int> dispatched{0};

private:
    std::function<void(Actor&)> m_action;
    std::atomic<int>& m_deleted;
};

TEST(Oxf, ZEndFromAHandlerEndsThatThreadOnceTheHandlerReturns) {
    if (!frameworkUp()) {
        GTEST_SKIP() << "the framework was ended earlier in this process";
    }
    std::atomic<int> deleted{0};
    std::atomic<int> dispatched{0};
    std::atomic<bool> after{false};
    auto* ender = new Actor(
        [&](Actor&) {
            if (++dispatched == 1) {
                OXF::end();
                after = true; // the object is still there
            }
        },
        deleted);
    for (int i = 0; i < 4; ++i) {
        ender->gen(new sample::evPing(0, i)); // three wait behind the one that ends
    }
    OMThreadHandle handle = ender->getThreadHandle();
    ender->startBehavior();
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, 20000), 1); // its body deleted it
    EXPECT_TRUE(after.load());
    EXPECT_EQ(dispatched.load(), 1) << "events were dispatched after the framework ended";
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(OMTimerManager::instance(-1), nullptr);
}

TEST(Oxf, ZEndFromAHandlerOnTheMainThreadEndsItsLoopOnceTheHandlerReturns) {
    if (!frameworkUp() || OMMainThread::instance(0)->getOsThread()->isCurrentThread() == false) {
        GTEST_SKIP() << "the framework was ended, or the main loop forked, earlier in this process";
    }
    class OnMain : public OMReactive {
    public:
        int dispatchEvent(OMEventId) override {
            if (++dispatched == 1) {
                handleTaken.wait();
                OXF::end();
            }
            return 1;
        }
        std::atomic<int> dispatched{0};
        Gate handleTaken; // the forked loop's end clears its handle
    };
    auto* onMain = new OnMain();
    for (int i = 0; i < 4; ++i) {
        onMain->gen(new sample::evPing(0, i));
    }
    OXF::start(1);
    OMThreadHandle mainThread = OMMainThread::instance(0)->getThreadHandle();
    onMain->handleTaken.open();
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(mainThread, 20000), 1);
    EXPECT_EQ(onMain->dispatched.load(), 1) << "events were dispatched after the framework ended";
    EXPECT_EQ(OMTimerManager::instance(-1), nullptr);
    delete onMain;
}

// A thread that ends only after the end's wait for it, while the end is
// deleting the threads that are left: it is deleted once, by its own body.
TEST(Oxf, ZThreadEndingAfterItsWaitIsDeletedExactlyOnce) {
    if (!frameworkUp()) {
        GTEST_SKIP() << "the framework was ended earlier in this process";
    }
    Gate entered;
    Gate release;
    OMThreadHandle lateThread;
    // Registered first and never started: the end deletes it before the late
    // thread, and its destructor lets the late thread end and waits for that.
    class Earlier : public OMThread {
    public:
        Earlier(Gate& release, OMThreadHandle& late) : m_release(release), m_late(late) {}
        ~Earlier() override {
            m_release.open();
            m_late->waitEnd(20000);
        }

    private:
        Gate& m_release;
        OMThreadHandle& m_late;
    };
    new Earlier(release, lateThread);
    std::atomic<int> deleted{0};
    auto* late = new Actor(
        [&](Actor&) {
            entered.open();
            release.wait();
        },
        deleted);
    lateThread = late->getThreadHandle();
    late->startBehavior();
    late->gen(new sample::evPing(0, 0));
    ASSERT_TRUE(entered.wait());
    OXF::end(); // the late thread misses its 1000 ms
    EXPECT_TRUE(lateThread->hasEnded());
    EXPECT_EQ(deleted.load(), 1);
}

// A thread that outlasts the end fetched the timer manager before it and uses
// it afterwards; a thread waiting in OXF::delay is released.
TEST(Oxf, ZThreadOutlastingTheEndFindsTheTimerManagerEnded) {
    if (!frameworkUp()) {
        GTEST_SKIP() << "the framework was ended earlier in this process";
    }
    OMTimerManager* timers = OMTimerManager::instance(-1);
    std::promise<void> delayed;
    std::future<void> delayReturned = delayed.get_future();
    std::thread([delayed = std::move(delayed)]() mutable {
        OXF::delay(10000000);
        delayed.set_value();
    }).detach(); // a regression hangs there for good; the test fails below instead
    ASSERT_TRUE(waitFor([&] { return timers->pendingCount() == 1; }));

    Gate entered;
    std::atomic<bool> usedAfterEnd{false};
    std::atomic<int> deleted{0};
    auto* outlaster = new Actor(
        [&](Actor& self) {
            OMTimerManager* held = OMTimerManager::instance(-1);
            entered.open();
            ASSERT_TRUE(waitFor([] { return OMTimerManager::instance(-1) == nullptr; }, 20s));
            held->set(OMTimeout::create(1, &self, 0));
            held->cancel(1, &self);
            held->cancel(OMEventIdAllTimeouts, &self);
            held->raiseBusy();
            held->lowerBusy();
            held->tick();
            self.armTimeout(2, 100);
            self.disarmTimeout(2);
            usedAfterEnd = true;
        },
        deleted);
    outlaster->startBehavior();
    outlaster->gen(new sample::evPing(0, 0));
    ASSERT_TRUE(entered.wait());
    OXF::end();
    EXPECT_TRUE(usedAfterEnd.load());
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(timers->pendingCount(), 0u);
    EXPECT_EQ(delayReturned.wait_for(20s), std::future_status::ready) << "OXF::delay outlived the framework";
}

} // namespace

namespace {

// A thread object that is a part of another object: it clears its flag, so
// its owner deletes it.
class OwnedPart : public OMThread, public OMReactive {
public:
    explicit OwnedPart(std::atomic<int>& deleted) : m_deleted(deleted) {
        setDeleteAtEnd(false);
        setThread(this, 1);
    }
    ~OwnedPart() override {
        stopThread();
        ++m_deleted;
    }
    int startBehavior() override {
        const int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    int dispatchEvent(OMEventId) override {
        entered.open();
        release.wait();
        return 1;
    }
    Gate entered;
    Gate release;

private:
    std::atomic<int>& m_deleted;
};

// An active object that owns two thread parts, as a station owns its pump
// threads.
class PartOwner : public OMThread, public OMReactive {
public:
    PartOwner(std::atomic<int>& deleted, std::atomic<int>& partsDeleted)
        : first(std::make_unique<OwnedPart>(partsDeleted)), second(std::make_unique<OwnedPart>(partsDeleted)),
          m_deleted(deleted) {
        setThread(this, 1);
    }
    ~PartOwner() override {
        stopThread();
        ++m_deleted;
    }
    int startBehavior() override {
        first->startBehavior();
        second->startBehavior();
        const int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    int dispatchEvent(OMEventId) override { return 1; }
    std::unique_ptr<OwnedPart> first;
    std::unique_ptr<OwnedPart> second;

private:
    std::atomic<int>& m_deleted;
};

// The end deletes an active object whose flag is set, never a part whose
// owner deletes it: the owner's deletion (by its body at its end event) and
// a part's own end run at the same time; a part owned by the caller outlives
// the end, its loop ended.
TEST(Oxf, ZEndLeavesThreadPartsToTheirOwners) {
    if (!frameworkUp()) {
        GTEST_SKIP() << "the framework was ended earlier in this process";
    }
    std::atomic<int> ownersDeleted{0};
    std::atomic<int> partsDeleted{0};
    std::vector<OMThreadHandle> ownerThreads;
    for (int i = 0; i < 4; ++i) {
        auto* owner = new PartOwner(ownersDeleted, partsDeleted);
        owner->startBehavior();
        ownerThreads.push_back(owner->getThreadHandle());
        owner->first->release.open(); // its events pass at once
        owner->second->release.open();
        owner->first->gen(new sample::evPing(0, 0));
        owner->second->gen(new sample::evPing(0, 0));
    }
    std::atomic<int> ownDeleted{0};
    auto own = std::make_unique<OwnedPart>(ownDeleted);
    OMThreadHandle ownThread = own->getThreadHandle();
    own->startBehavior();
    own->gen(new sample::evPing(0, 0));
    ASSERT_TRUE(own->entered.wait());
    std::thread releaser([&] {
        waitFor([] { return OMThread::isFrameworkEnding(); }); // busy while the end begins
        own->release.open();
    });
    OXF::end();
    releaser.join();
    for (OMThreadHandle& handle : ownerThreads) {
        EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, 20000), 1);
    }
    EXPECT_TRUE(waitFor([&] { return ownersDeleted.load() == 4 && partsDeleted.load() == 8; }));
    EXPECT_EQ(ownersDeleted.load(), 4);
    EXPECT_EQ(partsDeleted.load(), 8);
    EXPECT_TRUE(ownThread->waitEnd(20000)) << "the end event did not end the part's loop";
    EXPECT_EQ(ownDeleted.load(), 0);
    own.reset();
    EXPECT_EQ(ownDeleted.load(), 1);
}

} // namespace
