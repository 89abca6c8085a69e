// The measuring helpers of the benchmarks: what they report must be right
// even though no time is judged.
#include "handoff_queue.h"
#include "measure.h"
#include "pty_pair.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

struct PercentileCase {
    std::vector<double> samples;
    double p;
    double expected;
};

TEST(Percentile, NearestRank) {
    // With five samples each one covers 20 percent: p = 20 gives rank 1 and the value 1, while p =
    // 21 rounds up to rank 2 and the value 2. The last two cases show p being clamped to 100 and
    // 0, and the first that no samples give 0.
    const PercentileCase cases[] = {
        {{}, 50, 0},
        {{7}, 0, 7},
        {{7}, 99, 7},
        {{5, 1, 4, 2, 3}, 50, 3},
        {{5, 1, 4, 2, 3}, 100, 5},
        {{5, 1, 4, 2, 3}, 0, 1},
        {{5, 1, 4, 2, 3}, 20, 1},
        {{5, 1, 4, 2, 3}, 21, 2},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 90, 9},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 91, 10},
        {{3, 1, 2}, 150, 3},
        {{3, 1, 2}, -5, 1},
    };
    for (const auto& c : cases) {
        // percentile() reorders its argument, so it works on a copy and the table stays as
        // written.
        std::vector<double> copy = c.samples;
        EXPECT_EQ(lumbench::percentile(copy, c.p), c.expected) << "p=" << c.p << " n=" << c.samples.size();
    }
}

TEST(Samples, KeepUpToCapacityAlsoWhenCopied) {
    lumbench::Samples original(3);
    // Filling the vector goes through the copy constructor, which is the path under test: each
    // copy must take over the capacity of 3 as well as the contents.
    std::vector<lumbench::Samples> copies(2, original);
    for (auto& s : copies) {
        for (int i = 1; i <= 5; ++i) {
            s.add(i);
        }
        // Of the values 1 to 5 the last two are dropped, so the largest one kept is 3.
        EXPECT_EQ(s.size(), 3u);
        EXPECT_EQ(s.percentile(100), 3);
    }
    lumbench::Samples all(4);
    // The capacity of 4 takes 1, 2, 3 from the first copy and only the 1 from the second. Three of
    // these four values lie in [1, 2], hence 0.75 below.
    all.append(copies[0]);
    all.append(copies[1]);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_DOUBLE_EQ(all.fractionWithin(1, 2), 0.75);
    EXPECT_DOUBLE_EQ(all.fractionWithin(5, 9), 0.0);
    EXPECT_DOUBLE_EQ(lumbench::Samples(2).fractionWithin(0, 1), 0.0);
}

TEST(WireTime, BitsPerByteAtBaud) {
    // A 13-byte status read and its 13-byte reply at 115200 8N1.
    EXPECT_NEAR(lumbench::wireSeconds(26), 26 * 10 / 115200.0, 1e-12);
    // 11520 bytes of 10 bits are 115200 bit times, exactly one second at that rate. The next case
    // has 11 bits per byte: 960 * 11 / 9600 = 1.1 s. A baud rate of zero gives 0 instead of a
    // division by zero.
    EXPECT_NEAR(lumbench::wireSeconds(11520, 115200, 10), 1.0, 1e-12);
    EXPECT_NEAR(lumbench::wireSeconds(960, 9600, 11), 1.1, 1e-12);
    EXPECT_EQ(lumbench::wireSeconds(10, 0), 0.0);
}

TEST(ProcessMeasures, CpuGrowsWithWorkAndResidentIsReported) {
    const double before = lumbench::processCpu().total();
    const double threadBefore = lumbench::threadCpuSeconds();
    // Spin until the thread clock has moved (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // volatile keeps the compiler from removing the loop, which has no other effect and has to
    // consume CPU time.
    volatile unsigned sink = 0;
    // The loop waits for the thread clock and not for wall time, as a busy machine may give this
    // thread little CPU. The deadline ends it if that clock does not move.
    while (lumbench::threadCpuSeconds() - threadBefore < 0.02 &&
           std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 10000; ++i) {
            sink = sink + static_cast<unsigned>(i);
        }
    }
    EXPECT_GE(lumbench::threadCpuSeconds() - threadBefore, 0.02);
    EXPECT_GT(lumbench::processCpu().total(), before);

    const std::size_t resident = lumbench::residentBytes();
    EXPECT_GT(resident, 0u);
    // Touching 16 MiB shows in the resident size.
    std::vector<char> block(16 << 20);
    // One write in every 4096 bytes is enough to make each page of that size resident. The check
    // below asks for 12 of the 16 MiB, leaving room for other changes in the resident size.
    for (std::size_t i = 0; i < block.size(); i += 4096) {
        block[i] = 1;
    }
    EXPECT_GE(lumbench::residentBytes(), resident + (12u << 20));
}

TEST(HandoffQueue, PingPongKeepsOrderAcrossThreads) {
    lumbench::HandoffQueue<int> toPeer;
    lumbench::HandoffQueue<int> back;
    // The peer adds one to each value and sends it back, so 1000 rounds starting from 0 end at
    // 1000. A negative value tells it to finish, which is why -1 is sent before the join.
    std::thread peer([&] {
        for (;;) {
            int v = toPeer.take();
            if (v < 0) {
                return;
            }
            back.put(v + 1);
        }
    });
    int value = 0;
    for (int i = 0; i < 1000; ++i) {
        toPeer.put(value);
        value = back.take();
    }
    toPeer.put(-1);
    peer.join();
    EXPECT_EQ(value, 1000);
}

TEST(HandoffQueue, TakeForGivesUpOnlyWhenNothingComes) {
    lumbench::HandoffQueue<int> queue;
    EXPECT_FALSE(queue.takeFor(std::chrono::milliseconds(10)).has_value());
    std::thread sender([&] { queue.put(42); });
    // It does not matter whether the sender puts the value before or after this wait begins: the
    // condition looks at the queue itself, so an early notification is not lost.
    std::optional<int> got = queue.takeFor(std::chrono::seconds(10));
    sender.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 42);
}

TEST(WaitUntil, ReturnsWhenThePredicateHoldsOrTheLimitPasses) {
    std::atomic<int> n{0};
    std::thread bumper([&] {
        for (int i = 0; i < 5; ++i) {
            n.fetch_add(1);
        }
    });
    // The predicate is polled, so it must stay true once reached; the counter stops at 5 and does.
    EXPECT_TRUE(lumbench::waitUntil([&] { return n.load() == 5; }, std::chrono::seconds(10)));
    bumper.join();
    EXPECT_FALSE(lumbench::waitUntil([] { return false; }, std::chrono::milliseconds(5)));
}

TEST(HandoffQueue, FanInDeliversEverySenderInOrder) {
    lumbench::HandoffQueue<std::pair<int, int>> queue;
    constexpr int kSenders = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                queue.put({s, i});
            }
        });
    }
    // Items of different senders may interleave freely, but each sender's own must arrive in
    // ascending order. next holds the number expected from each sender, so a lost, repeated or
    // reordered item shows up at once.
    int next[kSenders] = {};
    for (int n = 0; n < kSenders * kEach; ++n) {
        auto [s, i] = queue.take();
        ASSERT_EQ(i, next[s]) << "sender " << s;
        ++next[s];
    }
    for (auto& t : senders) {
        t.join();
    }
}

TEST(PtyPair, RawRoundTripCarriesFlagAndControlBytes) {
    lumbench::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.open(&error)) << error;
    EXPECT_FALSE(pty.slavePath().empty());
    // Bytes a cooked terminal would eat or translate.
    const std::vector<uint8_t> request = {0x7E, 0x14, 0x10, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x7D, 0x7E};
    const std::vector<uint8_t> reply = {0x7E, 0x14, 0x00, 0x04, 0x1A, 0x7F, 0x7E};
    // The thread plays the far side on the master: it takes the whole request, compares it and
    // only then replies.
    std::thread board([&] {
        std::vector<uint8_t> got(request.size());
        ASSERT_TRUE(lumbench::readExactly(pty.master(), got.data(), got.size(), 2000));
        EXPECT_EQ(got, request);
        ASSERT_TRUE(lumbench::writeAll(pty.master(), reply.data(), reply.size()));
    });
    ASSERT_TRUE(lumbench::writeAll(pty.slave(), request.data(), request.size()));
    std::vector<uint8_t> got(reply.size());
    // EXPECT is used here instead of ASSERT so that a failed read still reaches the join.
    EXPECT_TRUE(lumbench::readExactly(pty.slave(), got.data(), got.size(), 2000));
    board.join();
    EXPECT_EQ(got, reply);
}

TEST(PtyPair, ReadTimesOutWhenNothingComes) {
    lumbench::PtyPair pty;
    ASSERT_TRUE(pty.open());
    uint8_t byte = 0;
    // Nothing is written to the master, so the poll runs out after 20 ms and the read reports
    // failure without blocking.
    EXPECT_FALSE(lumbench::readExactly(pty.slave(), &byte, 1, 20));
}

} // namespace
