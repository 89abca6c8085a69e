/*
 * Tests how waiting status words drive the board's interrupt line, first inside the process and
 * then over a Unix socket. The fixture joins a board and a line through one shared wire: a pushed
 * word, a finished move or a spurious interrupt raises it, the line delivers once and stays masked
 * until acknowledged, and status reads lower the wire again. Those reads use per-slave frame
 * counters that a service thread and the test share under a mutex. The last test has no board and
 * talks to the server in single letters.
 */
#include "irq_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace boardsim {
namespace {

using test::bytes;
using test::request;

class BoardInterrupt : public ::testing::Test {
protected:
    // The board and the line are built from the clock and the wire, so these two must be declared
    // first.
    test::ManualClock clock;
    plat::IrqWire wire;
    Board board{test::quietOptions(clock, &wire)};
    std::unique_ptr<plat::IrqLine> line = plat::makeInProcessIrqLine(wire);
    std::mutex counterMutex;
    unsigned counters[256] = {};

    // Polls one slave as a driver would and returns its status word, 0 when nothing is pending and
    // 0xFFFF when the answer can't be decoded. The first poll of a slave connects it; after that
    // the frame number runs 0 to 7 and wraps, so the ninth request carries 0 again.
    uint16_t readStatus(uint8_t slave) {
        unsigned k;
        {
            std::lock_guard lock(counterMutex);
            if (counters[slave] == 0) {
                board.inject(test::connectFrame(slave));
            }
            k = counters[slave]++ & 7;
        }
        Bytes out = board.inject(request(slave, k, k, bytes("01 01 04 00 02 00 00")));
        auto f = decodeContent(unstuff(std::span<const uint8_t>(out).subspan(1, out.size() - 2)));
        return f ? static_cast<uint16_t>(f->info[5] << 8 | f->info[6]) : 0xFFFF;
    }
};

TEST_F(BoardInterrupt, LineFollowsThePendingStatusWords) {
    ASSERT_TRUE(line->attach());
    EXPECT_FALSE(wire.asserted());
    board.pushStatus(0x1C, 0x6111);
    EXPECT_TRUE(wire.asserted());
    EXPECT_EQ(line->wait(1000), plat::IrqWait::Signalled);
    board.pushStatus(0x15, 0x6111);
    line->acknowledge(); // still asserted: delivered again
    EXPECT_EQ(line->wait(1000), plat::IrqWait::Signalled);
    EXPECT_EQ(readStatus(0x1C), 0x6111);
    // The word of 0x15 is still waiting, so emptying one slave must not lower the wire.
    EXPECT_TRUE(wire.asserted());
    EXPECT_EQ(readStatus(0x15), 0x6111);
    EXPECT_FALSE(wire.asserted());
    line->acknowledge();
    EXPECT_EQ(line->wait(20), plat::IrqWait::TimedOut);
}

// A spurious assertion stays up, with nothing pending, until a status read;
// a line that is masked at the time gets it after its acknowledge.
TEST_F(BoardInterrupt, SpuriousInterruptHoldsTheLineUntilAStatusRead) {
    ASSERT_TRUE(line->attach());
    board.spuriousInterrupt();
    EXPECT_EQ(line->wait(1000), plat::IrqWait::Signalled);
    EXPECT_TRUE(wire.asserted());
    EXPECT_EQ(readStatus(0x14), 0);
    EXPECT_FALSE(wire.asserted());
    line->acknowledge();
    EXPECT_EQ(line->wait(20), plat::IrqWait::TimedOut);

    // Masked by a real completion still in service.
    board.pushStatus(0x1C, 0x6111);
    EXPECT_EQ(line->wait(1000), plat::IrqWait::Signalled);
    EXPECT_EQ(readStatus(0x1C), 0x6111);
    // The wire rises while the line is still masked by the completion, so the delivery has to come
    // from the acknowledge below.
    board.spuriousInterrupt();
    line->acknowledge();
    EXPECT_EQ(line->wait(1000), plat::IrqWait::Signalled);
    EXPECT_EQ(readStatus(0x1D), 0);
    line->acknowledge();
    EXPECT_EQ(line->wait(20), plat::IrqWait::TimedOut);
    // Two spurious interrupts and one completion; the timed-out waits add nothing.
    EXPECT_EQ(wire.deliveries(), 3u);
}

// A driver-like service thread: one completion per interrupt, acknowledge,
// again while the line stays asserted. Two completions on two slaves must
// both reach their waiters.
TEST_F(BoardInterrupt, TwoCompletionsOnTwoSlavesBothReachTheirWaiters) {
    ASSERT_TRUE(line->attach());
    std::promise<uint16_t> radial, wash1;
    auto radialDone = radial.get_future();
    auto wash1Done = wash1.get_future();
    std::thread isr([&] {
        line->acknowledge();
        bool gotRadial = false, gotWash1 = false;
        while (!(gotRadial && gotWash1)) {
            if (line->wait(10000) != plat::IrqWait::Signalled) {
                break;
            }
            // One word is taken per interrupt. If the radial word is found, the other slave is
            // left unread, and the acknowledge brings a new delivery for it while the wire is
            // still up.
            if (!gotRadial) {
                if (uint16_t w = readStatus(0x18); w != 0) {
                    radial.set_value(w);
                    gotRadial = true;
                    line->acknowledge();
                    continue;
                }
            }
            if (!gotWash1) {
                if (uint16_t w = readStatus(0x1D); w != 0) {
                    wash1.set_value(w);
                    gotWash1 = true;
                }
            }
            line->acknowledge();
        }
    });
    // Radial arm 200 steps up, wash station 1 Z 300 steps down.
    const Bytes step200 = bytes("01 50 14 10 02 00 64 01 01 01 11 02 00 64 02 04 00 00 00 C8 00 01 04");
    // Differs from the frame above only in the step count: 00 00 00 C8 is 200, 00 00 01 2C is 300.
    const Bytes step300 = bytes("01 50 14 10 02 00 64 01 01 01 11 02 00 64 02 04 00 00 01 2C 00 01 04");
    unsigned k18, k1D;
    {
        // Connecting here and taking number 0 of both slaves makes the service thread go on with
        // 1. If it found a counter at 0, it would connect the slave a second time.
        std::lock_guard lock(counterMutex);
        board.inject(test::connectFrame(0x18));
        board.inject(test::connectFrame(0x1D));
        k18 = counters[0x18]++;
        k1D = counters[0x1D]++;
    }
    board.inject(request(0x18, k18, k18, step200));
    board.inject(request(0x1D, k1D, k1D, step300));
    // One jump of the clock finishes both moves, so both words can be pending together.
    clock.now += 10000;
    board.advance();
    ASSERT_EQ(radialDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(wash1Done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(radialDone.get(), 0x6111);
    EXPECT_EQ(wash1Done.get(), 0x6111);
    isr.join();
    EXPECT_FALSE(wire.asserted());
}

// The board's side of the socket line, byte by byte: one "I" per delivery,
// masked until "A", nothing while disabled, again after "E" while asserted.
TEST(IrqServerLine, DeliversByTheGateRulesPerConnection) {
    // The process id keeps test processes running side by side off each other's socket.
    const std::string path = "/tmp/boardsim-irq-test-" + std::to_string(::getpid()) + ".sock";
    IrqServer server(path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    auto say = [fd](char c) { ASSERT_EQ(::send(fd, &c, 1, MSG_NOSIGNAL), 1); };
    // Deliveries seen within the wait; a short wait for "none".
    auto heard = [fd](int waitMs) {
        unsigned n = 0;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char buf[16];
            ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
            if (r <= 0) {
                break;
            }
            n += static_cast<unsigned>(std::count(buf, buf + r, 'I'));
            // After the first bytes a short wait is enough to catch a surplus delivery, without
            // sitting out the full 5 s.
            waitMs = 50;
        }
        return n;
    };

    server.setAsserted(true);
    EXPECT_EQ(heard(50), 0u) << "not enabled yet";
    say('E');
    EXPECT_EQ(heard(5000), 1u) << "enabled while asserted";
    server.setAsserted(true); // still masked
    EXPECT_EQ(heard(50), 0u);
    say('D');
    say('A'); // unmasked, but the disable is sticky
    EXPECT_EQ(heard(50), 0u);
    say('E');
    EXPECT_EQ(heard(5000), 1u) << "enabled again while asserted";
    // Lowered before the unmask, so that the "A" finds nothing to deliver.
    server.setAsserted(false);
    say('A');
    EXPECT_EQ(heard(50), 0u) << "lowered: nothing to deliver";
    server.setAsserted(true);
    EXPECT_EQ(heard(5000), 1u);
    ::close(fd);
    server.stop();
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file is removed";
}

} // namespace
} // namespace boardsim
