/*
 * Tests the injection of line faults into outgoing replies: a flipped bit, a lost byte, or a reply
 * held back and written later. One fixed reply is sent through the injector again and again, and
 * what leaves is compared with the original. The first test never starts the injector, so held
 * replies pile up and can be counted. The second starts it and receives held replies through the
 * writer callback, which shares its list with the test under a mutex.
 */
#include "line_faults.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace boardsim {
namespace {

using test::bytes;

// A complete encoded frame, so a fault may hit its framing as well as its content.
const Bytes kReply = encodeFrame(0x1C, 0x52, bytes("01 32 03 03 01 01"));

// Each reply as it leaves, or empty when it was held back.
std::vector<Bytes> run(LineFaults& faults, const LineFaultSettings& settings, int replies) {
    // Configuring anew restarts the random sequence, which is why two runs with equal settings can
    // be compared.
    faults.configure(settings);
    std::vector<Bytes> out;
    for (int i = 0; i < replies; ++i) {
        Outgoing o;
        // Built afresh for each pass because apply changes the chunks in place; two chunks show
        // that a fault works across a split reply.
        o.chunks = {Bytes(kReply.begin(), kReply.begin() + 5), Bytes(kReply.begin() + 5, kReply.end())};
        Bytes wire;
        if (!faults.apply(o)) {
            for (const Bytes& c : o.chunks) {
                wire.insert(wire.end(), c.begin(), c.end());
            }
        }
        out.push_back(wire);
    }
    return out;
}

// The held count drops once the writer has returned, so it lags the write itself.
bool heldDropsTo(const LineFaults& faults, uint64_t n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (faults.counters().held != n) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polling a condition
    }
    return true;
}

// Counts differing bits by XOR, so 0x52 against 0x53 gives 1. Both buffers must have the same
// length, which the caller asserts first.
int bitsChanged(const Bytes& a, const Bytes& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        n += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
    }
    return n;
}

// Tries every position, since the seed decides which byte is lost. A buffer of any other length
// matches none.
bool isWithOneByteLeftOut(const Bytes& shorter) {
    for (std::size_t i = 0; i < kReply.size(); ++i) {
        Bytes b = kReply;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(i));
        if (b == shorter) {
            return true;
        }
    }
    return false;
}

TEST(LineFaults, EachKindDoesWhatItSaysAndASeedRepeatsItsRun) {
    LineFaults faults([](const Outgoing&) {});
    for (const Bytes& w : run(faults, {true, 3, 1000, 0, 0, 150}, 50)) {
        ASSERT_EQ(w.size(), kReply.size());
        EXPECT_EQ(bitsChanged(w, kReply), 1);
    }
    for (const Bytes& w : run(faults, {true, 3, 0, 1000, 0, 150}, 50)) {
        EXPECT_TRUE(isWithOneByteLeftOut(w)) << hex(w);
    }
    for (const Bytes& w : run(faults, {true, 3, 0, 0, 1000, 150}, 5)) {
        EXPECT_TRUE(w.empty());
    }
    EXPECT_EQ(run(faults, {false, 3, 1000, 1000, 1000, 150}, 5), std::vector<Bytes>(5, kReply));
    LineFaultCounters k = faults.counters();
    // The counts add up over the runs so far; the disabled run before added nothing.
    EXPECT_EQ(k.flips, 50u);
    EXPECT_EQ(k.drops, 50u);
    EXPECT_EQ(k.late, 5u);
    EXPECT_EQ(k.held, 5u); // nothing writes them: not started

    const LineFaultSettings mixed{true, 42, 100, 100, 100, 150};
    const std::vector<Bytes> first = run(faults, mixed, 300);
    EXPECT_EQ(run(faults, mixed, 300), first);
    EXPECT_NE(run(faults, {true, 43, 100, 100, 100, 150}, 300), first);
    int clean = 0;
    for (const Bytes& w : first) {
        clean += w == kReply ? 1 : 0;
    }
    // With 100 in 1000 for each of three kinds, about 210 of 300 replies or a few more should pass
    // unchanged; the bounds are wide on purpose.
    EXPECT_GT(clean, 150);
    EXPECT_LT(clean, 300);
}

TEST(LineFaults, HeldReplyIsWrittenWhenDueAndStopDropsTheRest) {
    // Declared before the injector so that they outlive it, as its writer refers to them.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::chrono::steady_clock::time_point> written;
    LineFaults faults([&](const Outgoing&) {
        std::lock_guard lock(mutex);
        written.push_back(std::chrono::steady_clock::now());
        cv.notify_all();
    });
    faults.start();
    const auto start = std::chrono::steady_clock::now();
    run(faults, {true, 1, 0, 0, 1000, 200}, 1);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !written.empty(); }));
        EXPECT_GE(written[0] - start, std::chrono::milliseconds(200));
    }
    // Without this wait the first reply could still be counted as held and make the 3 below a 4.
    ASSERT_TRUE(heldDropsTo(faults, 0)) << faults.counters().held;
    run(faults, {true, 1, 0, 0, 1000, 10000}, 3);
    EXPECT_EQ(faults.counters().held, 3u);
    faults.stop(); // at once, not after the hold
    EXPECT_EQ(faults.counters().held, 0u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(written.size(), 1u);
}

} // namespace
} // namespace boardsim
