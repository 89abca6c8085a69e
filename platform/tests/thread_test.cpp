/*
 * Checks the thread wrapper from creation to end: a thread is created suspended, starts when
 * resume brings its suspend count to zero, and reports its end through waitEnd. Threads started by
 * other means are adopted when they ask for their own object. The bodies capture locals by
 * reference, so the tests wait for the end, or for a flag, before those locals go out of scope.
 */
#include "plat/sync.h"
#include "plat/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <pthread.h>
#include <set>
#include <thread>

namespace {

TEST(Thread, DoesNotRunBeforeResume) {
    std::atomic<bool> ran{false};
    auto t = plat::Thread::create([&] { ran = true; });
    EXPECT_FALSE(t->hasStarted());
    EXPECT_FALSE(t->waitEnd(20));
    EXPECT_FALSE(ran.load());
    // The result is the suspend count before the call: 1 for a thread that has not started yet,
    // and 0 from then on.
    EXPECT_EQ(t->resume(), 1);
    EXPECT_TRUE(t->waitEnd(plat::kInfinite));
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(t->resume(), 0); // already running / ended
}

TEST(Thread, SuspendCountDelaysTheStart) {
    std::atomic<bool> ran{false};
    auto t = plat::Thread::create([&] { ran = true; });
    // The count goes from 1 to 2 here. The first resume returns 2 and leaves 1, the second returns
    // 1 and starts the thread.
    EXPECT_EQ(t->suspend(), 1);
    EXPECT_EQ(t->resume(), 2);
    EXPECT_FALSE(t->hasStarted());
    EXPECT_EQ(t->resume(), 1);
    EXPECT_TRUE(t->waitEnd(plat::kInfinite));
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(t->suspend(), -1); // no forced suspension of a started thread
}

TEST(Thread, IdsAreUniqueAndSeenFromInside) {
    std::set<uint32_t> ids;
    for (int i = 0; i < 5; ++i) {
        uint32_t inside = 0;
        auto t = plat::Thread::create([&] { inside = plat::currentThreadId(); });
        t->resume();
        ASSERT_TRUE(t->waitEnd(plat::kInfinite));
        // Reading inside is free of a race because waitEnd has already returned.
        EXPECT_EQ(inside, t->id());
        EXPECT_NE(t->id(), 0u);
        ids.insert(t->id());
    }
    ids.insert(plat::currentThreadId());
    // Five threads plus the calling one. Each handle is dropped before the next thread is created,
    // so an id must not be reused right away.
    EXPECT_EQ(ids.size(), 6u);
}

TEST(Thread, ForeignThreadsGetAnIdAndAReportedEnd) {
    std::promise<std::shared_ptr<plat::Thread>> handed;
    std::promise<void> release;
    uint32_t inside = 0;
    std::thread foreign([&] {
        inside = plat::currentThreadId();
        auto self = plat::Thread::current();
        EXPECT_TRUE(self->isAdopted());
        EXPECT_TRUE(self->isCurrent());
        EXPECT_EQ(self, plat::Thread::current());
        handed.set_value(self);
        // Keeps the foreign thread alive until the main thread has checked that its end isn't
        // reported too early.
        release.get_future().wait();
    });
    auto adopted = handed.get_future().get();
    EXPECT_EQ(adopted->id(), inside);
    EXPECT_FALSE(adopted->isCurrent());
    EXPECT_FALSE(adopted->waitEnd(0));
    release.set_value();
    // The end is reported before anyone joins the thread, so it comes from the thread's own exit.
    EXPECT_TRUE(adopted->waitEnd(plat::kInfinite));
    foreign.join();
}

TEST(Thread, StackSizeIsHonoured) {
    size_t seen = 0;
    auto t = plat::Thread::create(
        [&] {
            pthread_attr_t attr;
            // Asks for the stack the running thread really has, not for the size that was
            // requested.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &seen);
            pthread_attr_destroy(&attr);
        },
        1 << 20);
    t->resume();
    ASSERT_TRUE(t->waitEnd(plat::kInfinite));
    EXPECT_GE(seen, size_t{1} << 20);
    // The upper bound leaves room for rounding up, but would catch the common default of 8 MiB.
    EXPECT_LT(seen, size_t{2} << 20);
}

TEST(Thread, PriorityIsRecordedAndNeverFails) {
    auto t = plat::Thread::create([] {});
    EXPECT_EQ(t->priority(), plat::kNormalPriority);
    t->setPriority(1);
    EXPECT_EQ(t->priority(), 1);
    // Values above 255 are clamped, not refused.
    t->setPriority(300);
    EXPECT_EQ(t->priority(), 255);
    t->resume();
    EXPECT_TRUE(t->waitEnd(plat::kInfinite));
}

TEST(Thread, CooperativeStopRunsTheWakeHook) {
    plat::Event wake;
    std::atomic<int> loops{0};
    auto t = plat::Thread::create([&] {
        while (!plat::Thread::currentStopRequested()) {
            // This wait has no limit, so a stop request alone would never be noticed. The hook's
            // signal ends the wait, and the loop then looks at the request. If the signal comes
            // before the wait, the event keeps it.
            wake.wait(plat::kInfinite);
            ++loops;
        }
    });
    t->setWakeHook([&] { wake.signal(); });
    t->resume();
    EXPECT_FALSE(t->waitEnd(10));
    t->requestStop();
    EXPECT_TRUE(t->waitEnd(plat::kInfinite));
    EXPECT_TRUE(t->stopRequested());
    EXPECT_GE(loops.load(), 1);
}

TEST(Thread, HandleOutlivesTheThreadAndCanBeDroppedWhileRunning) {
    plat::Event go;
    std::atomic<bool> finished{false};
    {
        auto t = plat::Thread::create([&] {
            go.wait(plat::kInfinite);
            finished = true;
        });
        t->resume();
    } // dropped while running: the thread goes on, detached
    go.signal();
    // Without a handle there is no waitEnd to call, so the flag is polled for 5000 rounds of at
    // least 1 ms.
    for (int i = 0; i < 5000 && !finished; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finished.load());
}

} // namespace
