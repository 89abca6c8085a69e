// The board as the driver's tests use it: its own pseudo-terminal, its ticker
// on the scaled real clock and the in-process interrupt line.
#include "test_support.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {
namespace {

using test::bytes;

// Fixture that runs a Board against the real clock. SetUp joins the two ends a driver would use,
// the pseudo-terminal and the interrupt line, and the tests then talk frames over the first and
// wait on the second.
class RealtimeBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the Board exists, so its ticker runs at the scaled rate from the start. The
        // scale belongs to the process, so TearDown has to put it back.
        plat::setTimeScaleForTest(100);
        BoardOptions o;
        // The Board gets a pointer to the fixture's wire, which therefore has to outlive it.
        o.irqWire = &wire;
        board = std::make_unique<Board>(o);
        std::string error;
        ASSERT_TRUE(board->start(&error)) << error;
        port = ::open(board->ptyPath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(port, 0);
        // Raw mode keeps the terminal layer from echoing, waiting for line ends or rewriting
        // control bytes, any of which would corrupt binary frames.
        termios t{};
        ::tcgetattr(port, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(port, TCSANOW, &t);
        line = plat::makeInProcessIrqLine(wire);
        ASSERT_TRUE(line->attach());
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when the port may never have been
        // opened.
        if (port >= 0) {
            ::close(port);
        }
        // The board goes first, so its ticker no longer runs when the scale and offset change
        // under it.
        board.reset();
        plat::setTimeScaleForTest(0);
        plat::setClockOffsetForTest(0);
    }

    // Writes a frame and reads one reply frame (bounded wait).
    Bytes exchange(const Bytes& frame) {
        send(frame);
        return readReply();
    }
    void send(const Bytes& frame) {
        EXPECT_EQ(::write(port, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // Reads up to the second flag; starts counting at `flags` already seen.
    Bytes readReply(int flags = 0) {
        // Bytes before the first flag are dropped, and both flags are part of the result. On a
        // timeout the partial or empty result is returned, so callers must check it.
        Bytes got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (flags < 2 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{port, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            // Reading one byte at a time leaves the bytes of a following frame in the terminal for
            // the next call.
            uint8_t b = 0;
            if (::read(port, &b, 1) == 1) {
                if (b == kFlag) {
                    ++flags;
                }
                if (flags > 0) {
                    got.push_back(b);
                }
            }
        }
        return got;
    }

    // The counter serves as both sequence numbers of the request. Callers pass 0 for the first
    // request after a connect and add one for each further request, the status reads included. In
    // the payload, 07 D0 is the 2000 steps and the 00 64 after "10 02" is the speed of 100.
    void moveRadial(unsigned counter) {
        // 2000 steps up at speed 100.
        Bytes r = exchange(
            test::request(0x18, counter, counter,
                          bytes("01 50 14 10 02 00 64 01 01 01 11 02 00 64 02 04 00 00 07 D0 00 01 04")));
        // This ASSERT leaves only the helper; the calling test carries on after the failure.
        ASSERT_FALSE(r.empty());
    }

    // Declared first and so destroyed last, after the board and the line that both use it.
    plat::IrqWire wire;
    std::unique_ptr<Board> board;
    std::unique_ptr<plat::IrqLine> line;
    int port = -1;
};

TEST_F(RealtimeBoard, MoveCompletesOnItsOwnAndRaisesTheLine) {
    ASSERT_EQ(exchange(test::connectFrame(0x18)), encodeFrame(0x18, 0x73, {}));
    // The arm's start position is not assumed to be zero, so the move is checked as a difference.
    int64_t before = board->motor(dev::RadialArm).x;
    moveRadial(0);
    EXPECT_EQ(line->wait(5000), plat::IrqWait::Signalled);
    EXPECT_EQ(board->motor(dev::RadialArm).x, before + 2000);
    // This second request carries numbers 1 and 1, so the reply's control byte is 0x52: receive
    // number 2, final bit, send number 1. The status 61 11 stands where the request had 00 00.
    EXPECT_EQ(exchange(test::request(0x18, 1, 1, bytes("01 01 04 00 02 00 00"))),
              encodeFrame(0x18, 0x52, bytes("01 01 04 00 02 61 11")));
    line->acknowledge();
    EXPECT_EQ(line->wait(20), plat::IrqWait::TimedOut);
}

TEST_F(RealtimeBoard, TickCountOffsetDoesNotDisturbTheMechanics) {
    ASSERT_EQ(exchange(test::connectFrame(0x18)), encodeFrame(0x18, 0x73, {}));
    // The cast matters, because shifting a plain int by 32 bits is undefined.
    plat::setClockOffsetForTest(int64_t{1} << 32); // a test moving the tick count near its wrap
    moveRadial(0);
    EXPECT_EQ(line->wait(5000), plat::IrqWait::Signalled);
    // From 2^32 down to -100000000 the clock jumps backwards, and the second move must still
    // finish.
    plat::setClockOffsetForTest(-100000000);
    line->acknowledge();
    // Takes the first move's status and uses up number 1, which is why the next move is sent with
    // 2.
    exchange(test::request(0x18, 1, 1, bytes("01 01 04 00 02 00 00")));
    moveRadial(2);
    EXPECT_EQ(line->wait(5000), plat::IrqWait::Signalled);
}

// Delay and gap act on the wire in real time, whatever the time scale.
TEST_F(RealtimeBoard, DelayAndGapShapeTheReplyOnTheWire) {
    ASSERT_EQ(exchange(test::connectFrame(0x18)), encodeFrame(0x18, 0x73, {}));
    const Bytes statusRead = bytes("01 01 04 00 02 00 00");

    // Injected after the connect, so the single fault falls on the status reply and not on the
    // connect reply.
    board->injectWireFault(0x18, WireFault::Delay, 1, 300);
    send(test::request(0x18, 0, 0, statusRead));
    pollfd p{port, POLLIN, 0};
    // The poll gives up after 100 ms, well inside the delay of 300.
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "a byte came before the delay";
    EXPECT_EQ(readReply(), encodeFrame(0x18, 0x30, statusRead));

    // The reply stops for longer than 10 ms before its closing flag.
    board->injectWireFault(0x18, WireFault::Gap, 1, 500);
    send(test::request(0x18, 1, 1, statusRead));
    Bytes head;
    // The first byte may take up to 5 s; after that 100 ms of silence ends the loop. The gap is
    // 500, so the loop stops inside it with time left to read the rest.
    for (int waitMs = 5000;; waitMs = 100) {
        pollfd q{port, POLLIN, 0};
        uint8_t b = 0;
        if (::poll(&q, 1, waitMs) <= 0 || ::read(port, &b, 1) != 1) {
            break; // quiet for 100 ms: inside the gap
        }
        head.push_back(b);
    }
    const Bytes whole = encodeFrame(0x18, 0x52, statusRead);
    ASSERT_FALSE(head.empty());
    // A head as long as the whole frame would mean that there was no gap.
    ASSERT_LT(head.size(), whole.size());
    EXPECT_EQ(head.front(), kFlag);
    // The opening flag is already in head, so counting starts at 1. Starting at 0 would drop the
    // bytes before the closing flag and then wait for another one.
    Bytes tail = readReply(1);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, whole);
}

// A held reply comes after its hold while the board answers other slaves.
TEST_F(RealtimeBoard, HeldReplyArrivesAfterLaterReplies) {
    ASSERT_EQ(exchange(test::connectFrame(0x18)), encodeFrame(0x18, 0x73, {}));
    ASSERT_EQ(exchange(test::connectFrame(0x1C)), encodeFrame(0x1C, 0x73, {}));
    const Bytes statusRead = bytes("01 01 04 00 02 00 00");
    // The numbers are seed, flip, drop, late and hold-ms: no flips or drops, and a late value of
    // 1000 that has to catch the one reply sent next.
    ASSERT_EQ(board->control("line-faults 9 0 0 1000 1000").rfind("line-faults=on", 0), 0u);
    send(test::request(0x18, 0, 0, statusRead));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The faults may only be switched off once the reply is held; earlier, it could still go out
    // at once.
    while (board->lineFaultCounters().held == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(board->lineFaultCounters().held, 1u);
    board->setLineFaults({});
    // Sequence numbers are kept per slave, so 0x1C starts at 0 as well. Its reply has to be the
    // first frame on the wire, ahead of the held one.
    EXPECT_EQ(exchange(test::request(0x1C, 0, 0, statusRead)), encodeFrame(0x1C, 0x30, statusRead));
    EXPECT_EQ(readReply(), encodeFrame(0x18, 0x30, statusRead));
    EXPECT_EQ(board->lineFaultCounters().late, 1u);
    EXPECT_NE(board->control("counters").find("line-late=1"), std::string::npos);
}

TEST(ControlLanguage, CommandsAnswerAndAct) {
    test::ManualClock clock;
    Board board(test::quietOptions(clock));
    struct Case {
        const char* line;
        const char* replyStart; // "OK", "ERR" or the first reply line
    };
    // The lines run in order on one board and build on each other: "di 1" reads what "set-di 1 1"
    // set, and "line-faults off" still reports the seed 7 given earlier.
    const Case cases[] = {
        {"", "ERR"},
        {"nonsense", "ERR"},
        {"set-di 1 1", "OK"},
        {"di 1", "active=1"},
        {"set-di 14 1", "ERR"},
        {"set-di 3 2", "ERR"},
        {"set-ai 13 4990", "OK"},
        {"set-ai 13 70000", "ERR"},
        {"motor 6", "counter=0 x=123456 state=0"},
        {"motor 8", "ERR"},
        {"encoder 1", "counter=0"},
        {"fault 0x14 silence 2", "OK"},
        {"fault 0x22 silence", "ERR"},
        {"fault 0x14 bogus", "ERR"},
        {"motor-fault 3 lost 120", "OK"},
        {"motor-fault 3 wobble", "ERR"},
        {"status 0x1C 0x6121", "OK"},
        {"od-table 4 1500 1000", "OK"},
        {"od-table 30 1 1", "ERR"},
        {"od-deviation 3", "OK"},
        {"od", "position=20"},
        {"bottle wb2 50", "ml=50"},
        {"bottle beer", "ERR"},
        {"lid", "position-ms=0"},
        {"hazards", "OK"},
        {"counters", "frames=0"},
        {"line-faults", "line-faults=off"},
        {"line-faults 7 20 20 30 150", "line-faults=on seed=7 flip=20 drop=20 late=30 hold-ms=150"},
        {"line-faults 7 2000 0 0", "ERR"},
        {"line-faults 7 20 20", "ERR"},
        {"line-faults off", "line-faults=off seed=7"},
        {"frames 300", "ERR"},
        {"help", "commands:"},
    };
    for (const auto& c : cases) {
        std::string reply = board.control(c.line);
        EXPECT_EQ(reply.rfind(c.replyStart, 0), 0u) << "'" << c.line << "' -> " << reply;
        // The process test's command() relies on these same endings to tell that a reply is
        // complete.
        EXPECT_TRUE(reply.ends_with("OK\n") || reply.find("ERR ") != std::string::npos) << reply;
    }
    EXPECT_TRUE(board.digitalInputActive(dev::DiWashBuffer1Level));
    // Still 4990, so the rejected 70000 left the value alone.
    EXPECT_EQ(board.withModel([](BoardModel& m) { return m.analogInput(dev::AiPlus5V); }), 4990);
    EXPECT_EQ(board.pendingStatus(0x1C), 1u);
    EXPECT_EQ(board.withModel([](BoardModel& m) { return m.nextMotorFaults(3).lostSteps; }), 120u);
    EXPECT_TRUE(board.withModel([](BoardModel& m) { return m.digitalInputActive(dev::DiWashBuffer2Level); }));
}

} // namespace
} // namespace boardsim
