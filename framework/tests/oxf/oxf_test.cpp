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
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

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

// Runs after the end above when the cases share one process; alone it has a
// framework of its own.
TEST(Oxf, ZEndFromAHandlerEndsThatThreadOnceTheHandlerReturns) {
    initFramework();
    if (OMTimerManager::instance(-1) == nullptr) {
        GTEST_SKIP() << "the framework was ended earlier in this process";
    }
    class Ender : public OMThread, public OMReactive {
    public:
        explicit Ender(std::atomic<bool>& after) : m_after(after) { setThread(this, 1); }
        ~Ender() override { stopThread(); }
        int startBehavior() override {
            const int started = OMReactive::startBehavior();
            if (started != 0) {
                OMThread::start();
            }
            return started;
        }
        int dispatchEvent(OMEventId) override {
            OXF::end();
            m_after = true; // the object is still there
            return 1;
        }

    private:
        std::atomic<bool>& m_after;
    };
    std::atomic<bool> after{false};
    auto* ender = new Ender(after);
    ender->startBehavior();
    OMThreadHandle handle = ender->getThreadHandle();
    ender->gen(new sample::evPing(0, 0));
    EXPECT_EQ(OMOSFactory::instance()->waitOnThread(handle, 10000), 1); // its body deleted it
    EXPECT_TRUE(after.load());
    EXPECT_EQ(OMTimerManager::instance(-1), nullptr);
}

} // namespace
