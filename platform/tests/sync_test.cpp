/*
 * Checks the event, mutex and semaphore, first on one thread and then with threads racing each
 * other. Waits report kWaitObject0 when they succeed and kWaitTimeout when they give up, and a
 * limit of 0 only looks at the present state. Tests that need a certain order between threads
 * force it with promises, joins or a turn counter rather than with sleeps. The racing tests repeat
 * thousands of rounds, because a lost or doubled signal shows up only in rare interleavings.
 */
#include "plat/clock.h"
#include "plat/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Event, AutoResetLetsExactlyOneWaitPassPerSignal) {
    // The first argument selects manual reset, the second the initial state. The default
    // constructor used further down gives an unset event that resets itself.
    plat::Event e(false, false);
    e.signal();
    EXPECT_EQ(e.wait(0), plat::kWaitObject0);
    EXPECT_EQ(e.wait(0), plat::kWaitTimeout);
}

TEST(Event, WaitZeroOnUnsetFlagTimesOutAtOnce) {
    plat::Event e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.wait(0), plat::kWaitTimeout);
    EXPECT_EQ(e.wait(20), plat::kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, plat::realDuration(20));
}

TEST(Event, ResetClearsAndManualResetStaysSignalled) {
    // This event starts signalled, so without the reset the wait below would succeed.
    plat::Event autoEvent(false, true);
    autoEvent.reset();
    EXPECT_EQ(autoEvent.wait(0), plat::kWaitTimeout);

    plat::Event manual(true, false);
    manual.signal();
    EXPECT_EQ(manual.wait(0), plat::kWaitObject0);
    // The second wait passes as well because waiting doesn't consume a manual-reset signal; only
    // reset does.
    EXPECT_EQ(manual.wait(0), plat::kWaitObject0);
    manual.reset();
    EXPECT_EQ(manual.wait(0), plat::kWaitTimeout);
}

TEST(Event, InfiniteWaitReturnsWhenAnotherThreadSignals) {
    plat::Event e;
    auto waiter = std::async(std::launch::async, [&] { return e.wait(plat::kInfinite); });
    // Proves that the waiter is still blocked before the signal. A wait that returned at once
    // would otherwise go unnoticed.
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    e.signal();
    EXPECT_EQ(waiter.get(), plat::kWaitObject0);
}

TEST(Event, ManualResetReleasesAllWaiters) {
    plat::Event e(true, false);
    std::atomic<int> passed{0};
    // A thread may reach its wait only after the signal. It still passes, because the event stays
    // set. The comparison adds 1 for a successful wait and 0 otherwise.
    std::thread a([&] { passed += e.wait(plat::kInfinite) == plat::kWaitObject0; });
    std::thread b([&] { passed += e.wait(plat::kInfinite) == plat::kWaitObject0; });
    e.signal();
    a.join();
    b.join();
    EXPECT_EQ(passed, 2);
}

// Two threads hand a turn back and forth: a lost wake-up leaves one of them
// waiting (the wait's limit fails the test), a doubled one lets a wait pass
// without its turn.
TEST(Event, AutoResetHandOffBetweenThreadsLosesAndDoublesNoSignal) {
    plat::Event ping;
    plat::Event pong;
    constexpr int kRounds = 20000;
    std::atomic<int> turn{0};
    std::atomic<bool> failed{false};
    std::thread other([&] {
        for (int i = 0; i < kRounds && !failed; ++i) {
            // In round 0 the main thread stores 1 and signals ping; this thread must see 1, stores
            // 2 and signals pong. Round 1 uses 3 and 4. Any other value means that a wait passed
            // out of turn.
            if (ping.wait(10000) != plat::kWaitObject0 || turn.load() != 2 * i + 1) {
                failed = true;
            }
            // Runs after a failure too, so that the main thread is released from its wait on pong
            // and sees the flag.
            turn.store(2 * i + 2);
            pong.signal();
        }
    });
    for (int i = 0; i < kRounds && !failed; ++i) {
        turn.store(2 * i + 1);
        ping.signal();
        if (pong.wait(10000) != plat::kWaitObject0 || turn.load() != 2 * i + 2) {
            failed = true;
            // The other thread may be waiting on ping. This extra signal lets it notice the
            // failure now, so that the join doesn't have to sit out the 10 seconds.
            ping.signal();
        }
    }
    other.join();
    EXPECT_FALSE(failed.load());
    // A signal left over in either event would have been one too many.
    EXPECT_EQ(ping.wait(0), plat::kWaitTimeout);
    EXPECT_EQ(pong.wait(0), plat::kWaitTimeout);
}

// Waits with short limits race the signals: each signal lets exactly one
// wait pass, also one that gives up just as the signal comes.
TEST(Event, ShortWaitsRacingSignalsTakeEachSignalOnce) {
    plat::Event e;
    constexpr int kSignals = 3000;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            // The limit of 1 makes many waits expire close to a signal, which is the race under
            // test.
            if (e.wait(1) == plat::kWaitObject0) {
                ++taken;
            }
        }
    });
    bool lost = false;
    for (int i = 0; i < kSignals && !lost; ++i) {
        e.signal();
        const auto limit = std::chrono::steady_clock::now() + 10s;
        // The next signal must wait until this one is taken. An auto-reset event remembers only
        // one signal, so two in a row could merge and look like a loss.
        while (taken.load() < i + 1 && !lost) {
            lost = std::chrono::steady_clock::now() > limit;
            std::this_thread::yield();
        }
        // More than i + 1 would mean that one signal let two waits pass.
        EXPECT_EQ(taken.load(), i + 1);
    }
    stop = true;
    waiter.join();
    EXPECT_FALSE(lost);
    EXPECT_EQ(taken.load(), kSignals);
}

// The waiter ends the event's life as soon as its wait returns, while the
// signaller may still be in its signal.
TEST(Event, AWaiterMayDestroyTheEventRightAfterItsWait) {
    for (int i = 0; i < 2000; ++i) {
        auto e = std::make_unique<plat::Event>();
        // The thread gets the plain pointer because the owner may be emptied while signal is still
        // running.
        plat::Event* raw = e.get();
        std::thread signaller([raw] { raw->signal(); });
        EXPECT_EQ(e->wait(10000), plat::kWaitObject0);
        // This resets the unique_ptr and so destroys the event; it is not the event's own reset.
        e.reset();
        signaller.join();
    }
}

TEST(Mutex, IsRecursiveForItsOwner) {
    plat::Mutex m;
    m.lock();
    // The owner gets a second level, so two unlocks are needed before the mutex is free.
    EXPECT_TRUE(m.tryLock());
    EXPECT_TRUE(m.ownedByCurrentThread());
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.ownedByCurrentThread());
    EXPECT_FALSE(m.unlock()); // not owned any more
}

TEST(Mutex, SecondThreadBlocksUntilBothUnlocks) {
    plat::Mutex m;
    m.lock();
    m.lock();
    std::atomic<bool> got{false};
    std::promise<void> tried;
    std::thread other([&] {
        // Must be tried while the main thread still holds the mutex. The promise holds back the
        // first unlock until this attempt is over.
        EXPECT_FALSE(m.tryLock());
        tried.set_value();
        m.lock();
        got = true;
        EXPECT_TRUE(m.unlock());
    });
    tried.get_future().wait();
    EXPECT_TRUE(m.unlock());
    // No race here: the main thread still owns one level, so the other thread can't have passed
    // its lock.
    EXPECT_FALSE(got.load()); // one level still held
    EXPECT_TRUE(m.unlock());
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(Mutex, ForeignUnlockReturnsFalseAndChangesNothing) {
    plat::Mutex m;
    m.lock();
    // Both flags start as true, so the checks pass only if the other thread really stored false.
    bool foreign = true;
    bool couldLock = true;
    std::thread other([&] {
        foreign = m.unlock();
        couldLock = m.tryLock();
    });
    other.join();
    EXPECT_FALSE(foreign);
    EXPECT_FALSE(couldLock);
    EXPECT_TRUE(m.ownedByCurrentThread());
    EXPECT_TRUE(m.unlock());
}

TEST(Mutex, TimedLockGivesUp) {
    plat::Mutex m;
    m.lock();
    // The attempt needs a second thread, since the owner would just lock one level deeper.
    std::thread other([&] { EXPECT_FALSE(m.lockFor(10)); });
    other.join();
    EXPECT_TRUE(m.unlock());
}

TEST(Semaphore, CountsAndRefusesToPassItsMaximum) {
    // Starts at 1 with a maximum of 2. One release makes 2, the next is refused and leaves the
    // count alone, two waits bring it to 0 and the third times out.
    plat::Semaphore s(1, 2);
    EXPECT_TRUE(s.release());
    EXPECT_FALSE(s.release()); // would be 3
    EXPECT_EQ(s.count(), 2u);
    EXPECT_EQ(s.wait(0), plat::kWaitObject0);
    EXPECT_EQ(s.wait(0), plat::kWaitObject0);
    EXPECT_EQ(s.wait(0), plat::kWaitTimeout);
    // It doesn't matter whether the wait or the release comes first, as the count keeps the
    // release.
    auto waiter = std::async(std::launch::async, [&] { return s.wait(plat::kInfinite); });
    EXPECT_TRUE(s.release());
    EXPECT_EQ(waiter.get(), plat::kWaitObject0);
}

} // namespace
