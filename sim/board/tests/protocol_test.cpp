/*
 * Checks the board's wire protocol by injecting whole request frames and comparing the bytes,
 * counters and device state that come back. The fixture gives each test a new board and a clock
 * that moves only when the test moves it. Connecting a slave starts its numbering at 0; the
 * requests after it carry counters that rise by one, and the same bytes sent again count as a
 * retry. Motor work becomes visible after the clock is moved and advance() is called. Golden
 * frames pin the exact bytes, while the other tests build their frames with the shared helpers and
 * look mainly at the info field.
 */
#include "test_support.h"

#include <gtest/gtest.h>

namespace boardsim {
namespace {

using test::bytes;
using test::connectFrame;
using test::request;

class Protocol : public ::testing::Test {
protected:
    // Members are built in declaration order and quietOptions takes the clock, so the clock must
    // stand before the board.
    test::ManualClock clock;
    Board board{test::quietOptions(clock)};

    // The reply's frame, checked for one opening flag and the size limit.
    RawFrame replyTo(const Bytes& wire) {
        Bytes out = board.inject(wire);
        EXPECT_FALSE(out.empty());
        // front() and back() below are undefined on an empty vector, so a missing reply is
        // recorded as a failure and ends here.
        if (out.empty()) {
            return {};
        }
        EXPECT_LE(out.size(), 255u);
        EXPECT_EQ(out.front(), kFlag);
        EXPECT_EQ(out.back(), kFlag);
        // The order matters: flags are cut off, then escapes undone, then decodeContent rejects a
        // bad check sequence. A failed decode still returns a blank frame, so a caller that
        // indexes info must check its size first.
        auto f = decodeContent(unstuff(std::span<const uint8_t>(out).subspan(1, out.size() - 2)));
        EXPECT_TRUE(f.has_value());
        return f.value_or(RawFrame{});
    }
    void connect(uint8_t slave) {
        // A failed ASSERT leaves only this helper; the calling test runs on with a slave that is
        // not properly connected.
        ASSERT_EQ(board.inject(connectFrame(slave)), encodeFrame(slave, 0x73, {}));
    }
};

TEST_F(Protocol, GoldenRequestsGetTheirGoldenReplies) {
    struct Case {
        const char* name;
        const char* request;
        const char* reply;
    };
    // The board's state: slave 0x14 has 0x6121 pending; motor 6 idle.
    board.pushStatus(0x14, 0x6121);
    // The cases share one board and run in order. Connecting leaves the status FIFO as it was, so
    // the read that follows still finds 0x6121.
    const Case cases[] = {
        {"connect", "7E 14 93 A4 5B 7E", "7E 14 73 AA BC 7E"},
        {"statusPops", "7E 14 10 01 01 04 00 02 00 00 B8 29 7E", "7E 14 30 01 01 04 00 02 61 21 4E D3 7E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(board.inject(bytes(c.request)), bytes(c.reply)) << c.name;
    }
    // The state read at counters 3 after a fresh connection.
    connect(0x14);
    for (unsigned k = 0; k < 3; ++k) {
        replyTo(request(0x14, k, k, bytes("01 01 04 00 02 00 00")));
    }
    // Control 0x76 holds receive counter 3 in its top three bits, the bit 0x10, and send counter 3
    // in bits 1 to 3. The reply's 0x96 keeps send counter 3 and raises the receive counter to 4.
    EXPECT_EQ(board.inject(bytes("7E 14 76 01 51 02 40 00 03 BA 7E")),
              bytes("7E 14 96 01 51 03 40 01 00 A2 E5 7E"));
}

TEST_F(Protocol, StuffedFramesBothWays) {
    connect(0x1C);
    // Analog output 0x1C index 3 value 0x7E7D at counters 1: its reply is stuffed too.
    replyTo(request(0x1C, 0, 0, bytes("01 01 04 00 02 00 00")));
    // On the wire 7E becomes 7D 5E and 7D becomes 7D 5D. The record length 04 counts the bytes
    // before stuffing, 03 02 7E 7D, although six of them travel.
    EXPECT_EQ(board.inject(bytes("7E 1C 32 01 31 04 03 02 7D 5E 7D 5D 46 CB 7E")),
              bytes("7E 1C 52 01 31 04 03 02 7D 5E 7D 5D 47 18 7E"));
    EXPECT_EQ(board.analogOutput(dev::AoWastePump), 0x7E7D);
}

TEST_F(Protocol, RetryIsServedFromTheCacheWithoutActingAgain) {
    board.pushStatus(0x15, 0x6111);
    board.pushStatus(0x15, 0x6111);
    connect(0x15);
    Bytes statusRead = bytes("7E 15 10 01 01 04 00 02 00 00 45 64 7E");
    Bytes first = board.inject(statusRead);
    Bytes again = board.inject(statusRead);
    // Both queued values are equal, so this comparison alone could not show a second pop; the
    // pending count below does.
    EXPECT_EQ(first, again);
    EXPECT_EQ(board.pendingStatus(0x15), 1u); // one pop only
    EXPECT_EQ(board.counters().retriesServed, 1u);

    // A relative step retried does not step twice.
    Bytes step =
        request(0x15, 1, 1, bytes("01 50 14 10 02 00 0A 01 01 01 11 02 00 0A 02 04 00 00 00 64 00 01 04"));
    board.inject(step);
    board.inject(step);
    clock.now += 60000;
    board.advance();
    // The step count in the request is 0x64, so the counter must stop at 100 although the frame
    // was sent twice.
    EXPECT_EQ(board.motor(dev::Pump).counter, 100u);
}

TEST_F(Protocol, FifoPopsInOrderThenZero) {
    connect(0x1D);
    board.pushStatus(0x1D, 0x6111);
    board.pushStatus(0x1D, 0x6121);
    std::vector<uint16_t> got;
    for (unsigned k = 0; k < 3; ++k) {
        RawFrame f = replyTo(request(0x1D, k, k, bytes("01 01 04 00 02 00 00")));
        // Five bytes of record head and a two-byte value, high byte first. An empty FIFO must give
        // the same seven bytes with value 0, not a shorter refusal.
        ASSERT_EQ(f.info.size(), 7u);
        got.push_back(static_cast<uint16_t>(f.info[5] << 8 | f.info[6]));
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{0x6111, 0x6121, 0x0000}));
}

TEST_F(Protocol, DroppedFramesGetNoReply) {
    struct Case {
        const char* name;
        Bytes wire;
    };
    // The first frame is the golden status read with its last check byte changed from 29 to 28.
    // The second has a valid check sequence, so only its address can make the board drop it.
    const Case cases[] = {
        {"badCheckSequence", bytes("7E 14 10 01 01 04 00 02 00 00 B8 28 7E")},
        {"unknownAddress", encodeFrame(0x22, 0x93, {})},
        {"unnumberedInit", bytes("7E 14 13 02 00 02 01 00 EA A2 7E")},
        {"tooShort", bytes("7E 14 93 7E")},
    };
    board.pushStatus(0x14, 0x6111);
    for (const auto& c : cases) {
        EXPECT_TRUE(board.inject(c.wire).empty()) << c.name;
    }
    Counters k = board.counters();
    // The short frame counts here too: between its flags stand only 14 93, which leaves no room
    // for a check sequence.
    EXPECT_EQ(k.badCheckSequence, 2u);
    EXPECT_EQ(k.unknownAddress, 1u);
    EXPECT_EQ(k.unnumbered, 1u);
    // The slave initialisation emptied the slave's status FIFO.
    EXPECT_EQ(board.pendingStatus(0x14), 0u);
}

TEST_F(Protocol, RecordsAnswerWithExactWidthsAndRefuseTheUnknown) {
    struct Case {
        const char* name;
        uint8_t slave;
        const char* info;
        const char* expected; // reply info field
    };
    board.setAnalogInput(dev::AiPlus12V, 0x1234);
    // Width 00 in a request asks for a value. The reply fills in width and value, echoes an
    // accepted write, and gives width 00 for a refused item, so a refused read looks just like its
    // request. The length byte is worked out anew: in twoRecordsInOrder the items take 3 and 6
    // bytes, hence 09.
    const Case cases[] = {
        {"motorState1", 0x18, "01 50 02 40 00", "01 50 03 40 01 00"},
        {"motorPosition4", 0x18, "01 50 02 41 00", "01 50 06 41 04 00 00 00 00"},
        {"refPosition4", 0x1C, "01 51 02 50 00", "01 51 06 50 04 00 00 00 00"},
        {"speedWrite2Echoed", 0x1D, "01 50 04 10 02 01 F4", "01 50 04 10 02 01 F4"},
        {"speedWrongWidth", 0x1D, "01 50 03 10 01 05", "01 50 02 10 00"},
        {"stateIsReadOnly", 0x1D, "01 50 03 40 01 02", "01 50 02 40 00"},
        {"unknownMotorIndex", 0x14, "01 50 02 30 00", "01 50 02 30 00"},
        {"noSecondMotorOn18", 0x18, "01 51 02 40 00", "01 51 02 40 00"},
        {"analogIn2", 0x01, "01 30 02 0E 00", "01 30 04 0E 02 12 34"},
        {"analogInIndex10Absent", 0x01, "01 30 02 10 00", "01 30 02 10 00"},
        {"digitalIn1", 0x14, "01 32 02 01 00", "01 32 03 01 01 01"},
        {"encoder4", 0x14, "01 34 02 00 00", "01 34 06 00 04 00 00 00 00"},
        {"encoderOnlyWhereWired", 0x1D, "01 34 02 00 00", "01 34 02 00 00"},
        {"aoSetupWord", 0x18, "01 31 04 10 02 46 00", "01 31 04 10 02 46 00"},
        {"unknownGroup", 0x14, "01 42 02 00 00", "01 42 02 00 00"},
        {"twoRecordsInOrder", 0x14, "01 50 04 40 00 41 00", "01 50 09 40 01 00 41 04 00 00 00 00"},
        {"version", 0x15, "01 00 02 00 00", "01 00 06 00 04 53 31 31 35"},
        {"otherService", 0x14, "03 50 02 40 00", "03 50 02 40 00"},
    };
    unsigned counters[256] = {};
    for (uint8_t s : kSlaveAddresses) {
        connect(s);
    }
    for (const auto& c : cases) {
        // Each slave numbers its own frames, so a shared counter would cause sequence errors. The
        // mask keeps the three bits the control byte has room for.
        unsigned k = counters[c.slave]++ & 7;
        RawFrame f = replyTo(request(c.slave, k, k, bytes(c.info)));
        EXPECT_EQ(f.info, bytes(c.expected)) << c.name;
        EXPECT_EQ((f.control >> 1) & 7, k) << c.name; // reply send counter = request's receive counter
    }
}

TEST_F(Protocol, StepCommandMovesAndCompletesOverTime) {
    connect(0x14);
    // Motor 6 (second motor of 0x14): speed 500, direction 1, ramp 500, 1000 steps, command 4.
    RawFrame f = replyTo(
        request(0x14, 0, 0, bytes("01 51 14 10 02 01 F4 01 01 01 11 02 01 F4 02 04 00 00 03 E8 00 01 04")));
    EXPECT_EQ(f.info, bytes("01 51 14 10 02 01 F4 01 01 01 11 02 01 F4 02 04 00 00 03 E8 00 01 04"));
    // The clock has not moved since the command, so the motor is still under way and no status is
    // queued yet.
    EXPECT_EQ(board.motor(dev::Plate).state, 2);
    EXPECT_EQ(board.pendingStatus(0x14), 0u);
    clock.now += 5000;
    board.advance();
    MotorSnapshot m = board.motor(dev::Plate);
    EXPECT_EQ(m.state, 3);
    EXPECT_EQ(m.counter, 1000u);
    EXPECT_EQ(board.pendingStatus(0x14), 1u);
    RawFrame st = replyTo(request(0x14, 1, 1, bytes("01 01 04 00 02 00 00")));
    EXPECT_EQ(st.info, bytes("01 01 04 00 02 61 21"));
}

TEST_F(Protocol, WireFaultsShapeTheReply) {
    connect(0x18);
    // This one frame serves all faults up to Noise. Once it has been handled, each further send is
    // a retry at counter 0, and the fault changes only the outgoing copy: the later clean replies
    // show that the cached one stays intact.
    Bytes statusRead = request(0x18, 0, 0, bytes("01 01 04 00 02 00 00"));
    Bytes clean = encodeFrame(0x18, 0x30, bytes("01 01 04 00 02 00 00"));

    board.injectWireFault(0x18, WireFault::Silence, 1);
    EXPECT_TRUE(board.inject(statusRead).empty());
    EXPECT_EQ(board.inject(statusRead), clean); // the retry gets the cached reply

    board.injectWireFault(0x18, WireFault::CorruptCrc, 1);
    Bytes bad = board.inject(statusRead);
    ASSERT_EQ(bad.size(), clean.size());
    EXPECT_FALSE(decodeContent(unstuff(std::span<const uint8_t>(bad).subspan(1, bad.size() - 2))));

    board.injectWireFault(0x18, WireFault::WrongCounter, 1);
    Bytes wrong = board.inject(statusRead);
    // Byte 2 is the control byte, after flag and address; its send counter should have been 0.
    EXPECT_NE((wrong[2] >> 1) & 7, 0);

    board.injectWireFault(0x18, WireFault::Truncate, 1);
    EXPECT_EQ(board.inject(statusRead).size(), 5u);

    board.injectWireFault(0x18, WireFault::Noise, 1);
    Bytes noisy = board.inject(statusRead);
    EXPECT_NE(noisy.front(), kFlag);
    EXPECT_EQ(Bytes(noisy.end() - static_cast<std::ptrdiff_t>(clean.size()), noisy.end()), clean);

    // For the next 2 frames every record is refused and nothing acts.
    board.injectWireFault(0x18, WireFault::Unsupported, 2);
    // This fault changes how a request is handled, so new requests are needed, not retries. The
    // two refused frames still use up counters 1 and 2.
    RawFrame f1 = replyTo(request(0x18, 1, 1, bytes("01 33 03 00 01 01")));
    EXPECT_EQ(f1.info, bytes("01 33 02 00 00"));
    replyTo(request(0x18, 2, 2, bytes("01 33 03 00 01 01")));
    EXPECT_FALSE(board.digitalOutputActive(dev::DoDispenseWaterValve));
    RawFrame f3 = replyTo(request(0x18, 3, 3, bytes("01 33 03 00 01 01")));
    EXPECT_EQ(f3.info, bytes("01 33 03 00 01 01"));
    EXPECT_TRUE(board.digitalOutputActive(dev::DoDispenseWaterValve));
}

// A connection reply carries no counter and no record: those faults wait
// for the numbered frames, so N of them give N faulty replies.
TEST_F(Protocol, CounterAndRecordFaultsSkipTheConnection) {
    // Set before connecting, so that the exact comparison in connect() shows the connection reply
    // untouched. The first numbered reply then uses up one fault of each kind, the second has only
    // the wrong counter left and its read is served, and the third is correct.
    board.injectWireFault(0x14, WireFault::WrongCounter, 2);
    board.injectWireFault(0x14, WireFault::Unsupported, 1);
    connect(0x14);
    const Bytes statusRead = bytes("01 01 04 00 02 00 00");
    board.pushStatus(0x14, 0x6111);
    RawFrame first = replyTo(request(0x14, 0, 0, statusRead));
    EXPECT_NE((first.control >> 1) & 7, 0);
    EXPECT_EQ(first.info, bytes("01 01 02 00 00"));
    EXPECT_EQ(board.pendingStatus(0x14), 1u) << "a refused status read pops nothing";
    RawFrame second = replyTo(request(0x14, 1, 1, statusRead));
    EXPECT_NE((second.control >> 1) & 7, 1);
    EXPECT_EQ(second.info, bytes("01 01 04 00 02 61 11"));
    RawFrame third = replyTo(request(0x14, 2, 2, statusRead));
    EXPECT_EQ((third.control >> 1) & 7, 2);
}

TEST_F(Protocol, ConnectResetsNumberingAndCache) {
    connect(0x01);
    Bytes read0 = request(0x01, 0, 0, bytes("01 30 02 0C 00"));
    board.inject(read0);
    connect(0x01);
    board.inject(read0); // counter 0 again after a connect: a new request, not a retry
    Counters k = board.counters();
    EXPECT_EQ(k.retriesServed, 0u);
    EXPECT_EQ(k.sequenceErrors, 0u);
    // One request was accepted since the connect, so counter 1 is due; 5 is neither that nor a
    // retry of 0.
    board.inject(request(0x01, 5, 5, bytes("01 30 02 0C 00")));
    EXPECT_EQ(board.counters().sequenceErrors, 1u);
}

} // namespace
} // namespace boardsim
