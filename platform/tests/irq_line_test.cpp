/*
 * Tests the interrupt gate on its own first, then the two lines that hand deliveries to a waiting
 * thread: one driven in process through a wire, one through a Unix socket. The gate table feeds
 * actions into a fresh gate and compares the delivery result of each. The line tests attach first,
 * then raise, wait, acknowledge or disable, and read the outcome from the wait result. A delivery
 * masks the line until it is acknowledged, and an acknowledge or enable delivers again if the
 * level is still asserted. The socket tests play the board themselves through a small peer.
 */
#include "plat/irq_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <ostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using plat::IrqGate;
using plat::IrqWait;

// One step of the gate: an action and whether it delivers.
struct GateStep {
    // Assert and Lower set the level, the others act on the gate. The gate's disable gives no
    // result, so a Disable step has to be tabled with delivers false.
    enum Op { Assert, Lower, Enable, Ack, Disable } op;
    bool delivers;
};

// The name becomes part of the test name, so it may hold only letters and digits and must be
// unique in the table.
struct GateCase {
    const char* name;
    std::vector<GateStep> steps;
};

// Lets GoogleTest print the case by name in its output instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GateCase& c) {
    return os << c.name;
}

class IrqGateTable : public ::testing::TestWithParam<GateCase> {};

// The steps of a case share one gate, so each expectation depends on the steps before it.
TEST_P(IrqGateTable, DeliversExactlyAsTabled) {
    IrqGate gate;
    int n = 0;
    for (const auto& s : GetParam().steps) {
        bool d = false;
        switch (s.op) {
        case GateStep::Assert:
            d = gate.setAsserted(true);
            break;
        case GateStep::Lower:
            d = gate.setAsserted(false);
            break;
        case GateStep::Enable:
            d = gate.enable();
            break;
        case GateStep::Ack:
            d = gate.acknowledge();
            break;
        case GateStep::Disable:
            gate.disable();
            break;
        }
        // Goes on after a mismatch, so one run shows each step that differs. Steps are counted
        // from 0.
        EXPECT_EQ(d, s.delivers) << "step " << n;
        ++n;
    }
}

using S = GateStep;
// In maskedUntilAcknowledged the first Assert delivers and masks, the second Assert gives nothing,
// and the Ack delivers because the level is still high. With a Lower before the Ack there is
// nothing to deliver, but the Ack still lifts the mask, so the next Assert delivers.
INSTANTIATE_TEST_SUITE_P(
    Cases, IrqGateTable,
    ::testing::Values(
        GateCase{"assertedWhileDisabledWaitsForEnable", {{S::Assert, false}, {S::Enable, true}}},
        GateCase{"enabledThenAsserted", {{S::Enable, false}, {S::Assert, true}}},
        GateCase{"maskedUntilAcknowledged",
                 {{S::Enable, false}, {S::Assert, true}, {S::Assert, false}, {S::Ack, true}}},
        GateCase{
            "ackWhenLoweredDeliversNothing",
            {{S::Enable, false}, {S::Assert, true}, {S::Lower, false}, {S::Ack, false}, {S::Assert, true}}},
        GateCase{"disableIsSticky",
                 {{S::Enable, false},
                  {S::Disable, false},
                  {S::Assert, false},
                  {S::Ack, false},
                  {S::Enable, true}}},
        GateCase{"disabledWhileMaskedAckDoesNotDeliver",
                 {{S::Enable, false}, {S::Assert, true}, {S::Disable, false}, {S::Ack, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IrqWire, WaitTimesOutWithoutDelivery) {
    plat::IrqWire wire;
    auto line = plat::makeInProcessIrqLine(wire);
    ASSERT_TRUE(line->attach());
    EXPECT_EQ(line->wait(20), IrqWait::TimedOut);
}

TEST(IrqWire, DeliveryReachesAWaiterOnAnotherThread) {
    plat::IrqWire wire;
    auto line = plat::makeInProcessIrqLine(wire);
    ASSERT_TRUE(line->attach());
    // The assert may come before or after the other thread begins to wait. Both orders must give
    // Signalled, since a delivery not yet taken stays pending.
    auto waiter = std::async(std::launch::async, [&] { return line->wait(5000); });
    wire.setAsserted(true);
    EXPECT_EQ(waiter.get(), IrqWait::Signalled);
    // Masked: no second delivery until the acknowledge.
    EXPECT_EQ(line->wait(10), IrqWait::TimedOut);
    // The level was never lowered, so the acknowledge itself causes the second delivery, and the
    // wire counts 2.
    line->acknowledge();
    EXPECT_EQ(line->wait(1000), IrqWait::Signalled);
    EXPECT_EQ(wire.deliveries(), 2u);
}

TEST(IrqWire, DeliveryPendingAtDisableIsDropped) {
    plat::IrqWire wire;
    auto line = plat::makeInProcessIrqLine(wire);
    ASSERT_TRUE(line->attach());
    wire.setAsserted(true); // delivered, not yet taken
    // Takes back the pending delivery, so the wait below times out. The acknowledge after it
    // delivers nothing either, because the line is still disabled.
    line->disable();
    EXPECT_EQ(line->wait(10), IrqWait::TimedOut);
    line->acknowledge();
    EXPECT_EQ(line->wait(10), IrqWait::TimedOut);
    // The wire is still asserted, so enabling delivers without a new edge.
    line->enable();
    EXPECT_EQ(line->wait(1000), IrqWait::Signalled);
}

TEST(IrqWire, WakeEndsAnEndlessWait) {
    plat::IrqWire wire;
    auto line = plat::makeInProcessIrqLine(wire);
    ASSERT_TRUE(line->attach());
    auto waiter = std::async(std::launch::async, [&] { return line->wait(plat::IrqLine::kInfinite); });
    // May run before the waiter has entered its wait. The wake has to be kept until then, or the
    // endless wait would never return and get() would hang.
    line->wake();
    EXPECT_EQ(waiter.get(), IrqWait::Woken);
}

// A minimal board side of the socket protocol for the client tests.
class SocketPeer {
public:
    // The process id in the path keeps parallel test processes apart, and the unlink clears a
    // socket left by an earlier run, on which bind would fail. Failures are reported with EXPECT
    // because a constructor cannot use ASSERT, which returns.
    SocketPeer() {
        path_ =
            (std::filesystem::temp_directory_path() / ("irq-test-" + std::to_string(::getpid()) + ".sock"))
                .string();
        ::unlink(path_.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed and one byte is held back, so the path stays terminated even if it
        // is cut.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(listenFd_, 1), 0);
    }
    ~SocketPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    void accept() { fd_ = ::accept(listenFd_, nullptr, nullptr); }
    void send(char c) { ASSERT_EQ(::write(fd_, &c, 1), 1); }
    char receive() {
        char c = 0;
        EXPECT_EQ(::read(fd_, &c, 1), 1);
        return c;
    }
    // Resets the descriptor so the destructor does not close it a second time.
    void hangUp() {
        ::close(fd_);
        fd_ = -1;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listenFd_ = -1;
    int fd_ = -1;
};

TEST(SocketIrqLine, SpeaksTheByteProtocol) {
    SocketPeer peer;
    auto line = plat::makeSocketIrqLine(peer.path());
    ASSERT_TRUE(line->attach()); // connect queues in the backlog
    // Blocks until a client has connected, so on this single thread it must follow attach().
    peer.accept();
    EXPECT_EQ(peer.receive(), 'E');
    peer.send('I');
    EXPECT_EQ(line->wait(5000), IrqWait::Signalled);
    line->acknowledge();
    EXPECT_EQ(peer.receive(), 'A');
    line->disable();
    EXPECT_EQ(peer.receive(), 'D');
    // An "I" that was in flight when the line was disabled is ignored.
    peer.send('I');
    // A short wait is enough here, as the byte is already in the socket when it begins.
    EXPECT_EQ(line->wait(50), IrqWait::TimedOut);
    line->enable();
    EXPECT_EQ(peer.receive(), 'E');
    peer.send('I');
    EXPECT_EQ(line->wait(5000), IrqWait::Signalled);
}

TEST(SocketIrqLine, WakeAndHangUpNeverSpin) {
    SocketPeer peer;
    auto line = plat::makeSocketIrqLine(peer.path());
    ASSERT_TRUE(line->attach());
    peer.accept();
    EXPECT_EQ(peer.receive(), 'E');
    peer.hangUp();
    // The line is dead: waits end by time-out or wake, never signalled.
    EXPECT_EQ(line->wait(30), IrqWait::TimedOut);
    // On a closed connection a read returns at once with end of file. The wait must not take that
    // for a signal, and must still react to wake().
    auto waiter = std::async(std::launch::async, [&] { return line->wait(plat::IrqLine::kInfinite); });
    line->wake();
    EXPECT_EQ(waiter.get(), IrqWait::Woken);
}

TEST(SocketIrqLine, AttachFailsWithoutBoard) {
    auto line = plat::makeSocketIrqLine("/nonexistent/dir/irq.sock");
    EXPECT_FALSE(line->attach());
}

} // namespace
