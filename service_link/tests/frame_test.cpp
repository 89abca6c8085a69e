// The service link's frame: golden frames byte for byte, the sequence
// counter, the receive side's assembly and validation.
#include "ComSerialData.h"

#include "link_bytes.h"

#include "contractrecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace linktest;
using Texts = std::vector<std::string>;

// Feeds bytes to a receive buffer; the results of addByte, one per byte.
std::vector<int> feed(ComSerialData& frame, const Bytes& bytes) {
    // One result per byte lets a test see at which byte the frame became complete. Callers that
    // want just the end state ignore the vector, and back() needs at least one byte fed.
    std::vector<int> results;
    for (uint8_t b : bytes) {
        results.push_back(frame.addByte(b));
    }
    return results;
}

// The sequence counter is static in ComSerialData, so a value set by one test would leak into the
// next. gtest builds a new fixture per test: saved takes the counter at construction, and TearDown
// puts it back even after a fatal assertion. The recorder collects contract failures, which the
// tests compare by text.
class FrameTest : public ::testing::Test {
protected:
    void TearDown() override { ComSerialData::setSequenceCounterForTest(saved); }
    const uint32_t saved = ComSerialData::getSequenceCounter();
    sctest::ContractRecorder checks;
};

// One frame for both directions: the build test makes wire from the other fields, the decode test
// recovers them from wire. Byte strings are hex text, and payload is the content before DLE
// doubling. An acknowledgement's 06 byte comes from the ack flag, not from payload.
struct Golden {
    const char* name;
    bool ack;
    uint32_t sequence; // the frame's number (data frames: the counter before is one less)
    const char* payload;
    const char* wire;
};

// Wire layout: 10 02, four hex digits of the number, the payload with each 10 doubled, 10 17, four
// checksum digits, 10 03. The checksum adds the bytes from 10 02 through 10 17, a doubled 10
// counting once. For data 2 that is 0x12 + 0xC2 + 0x10 + 0x41 + 0x27 = 0x14C, sent as 30 31 34 43.
const Golden kGolden[] = {
    {"ack of 1", true, 1, "", "10 02 30 30 30 31 06 10 17 30 31 30 30 10 03"},
    {"ack of FFFF", true, 0xFFFF, "", "10 02 46 46 46 46 06 10 17 30 31 35 37 10 03"},
    {"data 2, one DLE", false, 2, "10 41", "10 02 30 30 30 32 10 10 41 10 17 30 31 34 43 10 03"},
    {"data 3, DLEs only", false, 3, "10 10 10",
     "10 02 30 30 30 33 10 10 10 10 10 10 10 17 30 31 32 43 10 03"},
    {"data 1A2B, status header", false, 0x1A2B, "15 00 00 00 00 00 00 00",
     "10 02 31 41 32 42 15 00 00 00 00 00 00 00 10 17 30 31 33 34 10 03"},
    {"data 0 after the wrap", false, 0x10000, "01", "10 02 30 30 30 30 01 10 17 30 30 46 41 10 03"},
};

TEST_F(FrameTest, GoldenFramesAreBuiltByteForByte) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        const Bytes payload = hex(g.payload);
        // A data frame raises the counter before taking its number, so presetting one less yields
        // g.sequence. In the last row 0xFFFF becomes 0x10000, of which the wire carries 0000.
        ComSerialData::setSequenceCounterForTest(g.sequence - 1);
        // The constructor decides the kind: a single int makes an acknowledgement of that number,
        // a pointer with a length makes a data frame.
        std::unique_ptr<ComSerialData> frame =
            g.ack ? std::make_unique<ComSerialData>(static_cast<int>(g.sequence))
                  : std::make_unique<ComSerialData>(payload.data(), static_cast<int>(payload.size()));
        EXPECT_EQ(hexText(bytesOf(*frame)), g.wire);
        EXPECT_EQ(frame->getCapacity(), frame->getLength());
        // An acknowledgement leaves the counter alone.
        EXPECT_EQ(ComSerialData::getSequenceCounter(), g.ack ? g.sequence - 1 : g.sequence);
    }
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(FrameTest, GoldenFramesAreDecodedWithTheirKindNumberAndPayload) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        ComSerialData frame;
        const Bytes wire = hex(g.wire);
        const std::vector<int> results = feed(frame, wire);
        // addByte answers 0 until the 03 after the closing 10, and 1 on that byte. A frame ended
        // too early, inside the payload, would show here as a 1 in the wrong place.
        std::vector<int> expected(wire.size(), 0);
        expected.back() = 1;
        EXPECT_EQ(results, expected);
        EXPECT_TRUE(frame.isValid());
        EXPECT_EQ(frame.isAck(), g.ack);
        EXPECT_FALSE(frame.isResendRequest());
        // Four hex digits hold 16 bits, so 0x10000 comes back as 0.
        EXPECT_EQ(frame.getSequenceNumber(), static_cast<int>(g.sequence & 0xFFFF));
        const Bytes payload = g.ack ? Bytes{ComSerialData::ACK} : hex(g.payload);
        // 14 bytes surround the payload: 2 start, 4 number, 2 before the checksum, 4 checksum, 2
        // end. Doubled DLEs are stored once, so the 20 wire bytes of data 3 become 3 + 14 = 17.
        ASSERT_EQ(frame.getLength(), static_cast<int>(payload.size()) + 14);
        EXPECT_EQ(hexText(frame.getPayload(), payload.size()), hexText(payload));
        // Both checksum walks agree on the same frame.
        EXPECT_EQ(frame.checksum(false),
                  ComSerialData::hexToInt(frame.getBuffer() + frame.getLength() - 6, 4));
    }
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(FrameTest, ChecksumCountsEveryDoubledDleOnceAndWrapsAt16Bits) {
    // The payload adds 300 * 255 = 76500; the start, the digits FFFF and 10 17 add 0x12 + 0x118 +
    // 0x27 = 337. The sum 76837 less 65536 is 11301, or 0x2C25, the digits expected below.
    const Bytes payload(300, 0xFF); // 76500 + the header: wraps
    ComSerialData::setSequenceCounterForTest(0xFFFE);
    const ComSerialData sent(payload.data(), static_cast<int>(payload.size()));
    const Bytes wire = bytesOf(sent);
    EXPECT_EQ(hexText(Bytes(wire.end() - 6, wire.end())), "32 43 32 35 10 03"); // "2C25"
    EXPECT_EQ(sent.getSequenceNumber(), 0xFFFF);
}

TEST_F(FrameTest, SequenceCounterNumbersDataFramesFromOneAndWrapsOnTheWire) {
    ComSerialData::setSequenceCounterForTest(0);
    const Bytes p{0x41};
    EXPECT_EQ(ComSerialData(p.data(), 1).getSequenceNumber(), 1);
    EXPECT_EQ(ComSerialData(p.data(), 1).getSequenceNumber(), 2);
    // From here the number on the wire wraps from FFFF to 0000, which makes 0 a legal number for a
    // data frame.
    ComSerialData::setSequenceCounterForTest(0xFFFE);
    EXPECT_EQ(ComSerialData(p.data(), 1).getSequenceNumber(), 0xFFFF);
    EXPECT_EQ(ComSerialData(p.data(), 1).getSequenceNumber(), 0x0000);
    EXPECT_EQ(ComSerialData::getSequenceCounter(), 0x10000u); // the counter itself goes on
}

TEST_F(FrameTest, CopyHoldsTheSameBytes) {
    const Bytes p = hex("10 41");
    const ComSerialData original(p.data(), 2);
    const ComSerialData copy(original);
    EXPECT_EQ(bytesOf(copy), bytesOf(original));
    // Equal bytes in different buffers show a deep copy, so neither object depends on the other's
    // lifetime.
    EXPECT_NE(copy.getBuffer(), original.getBuffer());
    EXPECT_EQ(copy.getDleSeen(), 0);
}

TEST_F(FrameTest, JunkBeforeAFrameIsDiscardedByItsStart) {
    ComSerialData frame;
    // A modem's connect message, longer than the first buffer, then a frame.
    std::string junk = "\r\nCONNECT 115200/V42bis\r\n";
    Bytes bytes(junk.begin(), junk.end());
    const Bytes wire = hex("10 02 30 30 30 32 10 10 41 10 17 30 31 34 43 10 03");
    bytes.insert(bytes.end(), wire.begin(), wire.end());
    // The 10 02 after 25 junk bytes has to restart assembly, since the fields of a frame are found
    // by their distance from its first byte.
    feed(frame, bytes);
    EXPECT_TRUE(frame.isValid());
    // Received bytes are held with the doubling removed: 10 10 41 on the wire is 10 41 here.
    EXPECT_EQ(hexText(bytesOf(frame)), "10 02 30 30 30 32 10 41 10 17 30 31 34 43 10 03");
    EXPECT_GE(frame.getCapacity(), frame.getLength());
}

TEST_F(FrameTest, DleBeforeAnUnknownByteIsAProtocolErrorAndAssemblyGoesOn) {
    ComSerialData frame;
    feed(frame, hex("10 02 30 30 30 32 10 05"));
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: ComSerialData: Data protocol error"}));
    // The DLE stays, the 0x05 is dropped.
    EXPECT_EQ(hexText(bytesOf(frame)), "10 02 30 30 30 32 10");
    // The 10 kept from the bad pair counts as one payload byte, so the sum is still 0x14C and the
    // frame is accepted.
    EXPECT_EQ(feed(frame, hex("41 10 17 30 31 34 43 10 03")).back(), 1);
    EXPECT_EQ(hexText(bytesOf(frame)), "10 02 30 30 30 32 10 41 10 17 30 31 34 43 10 03");
    EXPECT_TRUE(frame.isValid()); // by chance the same bytes as a stuffed 10 41
}

struct Received {
    const char* name;
    const char* wire;
    bool valid;
};

// Some sums by hand: 014c equals 014C since letter case is ignored; G0FA reads as 00FA, the true
// sum for number 0 and payload 01; an empty payload with number 1 gives 0x12 + 0xC1 + 0x27 = 0xFA.
// Start and end alone are 4 bytes, less than the 14 of complete framing.
const Received kReceived[] = {
    {"lower-case checksum digits", "10 02 30 30 30 32 10 10 41 10 17 30 31 34 63 10 03", true},
    {"wrong checksum", "10 02 30 30 30 32 10 10 41 10 17 30 31 34 44 10 03", false},
    {"checksum digit not hex counts as 0", "10 02 30 30 30 30 01 10 17 47 30 46 41 10 03", true},
    {"start and end only", "10 02 10 03", false},
    {"empty payload", "10 02 30 30 30 31 10 17 30 30 46 41 10 03", true},
    {"missing ETB", "10 02 30 30 30 31 41 42 30 30 46 39 10 03", false},
    {"not begun with DLE STX", "41 10 03", false},
};

TEST_F(FrameTest, ReceivedFramesAreCheckedForFramingAndChecksum) {
    for (const Received& r : kReceived) {
        SCOPED_TRACE(r.name);
        ComSerialData frame;
        feed(frame, hex(r.wire));
        EXPECT_EQ(frame.isValid(), r.valid);
    }
    // A non-hex digit: 'G' counts as 0, so "0G00" reads 0x0000.
    ComSerialData zero;
    feed(zero, hex("10 02 30 30 30 30 10 17 30 47 30 30 10 03"));
    // checksum(false) adds up to and including 10 17 and leaves the digits out, giving 0xF9 here
    // whatever they say.
    EXPECT_EQ(zero.checksum(false), 0x10 + 0x02 + 4 * 0x30 + 0x10 + 0x17);
    EXPECT_EQ(ComSerialData::hexToInt(reinterpret_cast<const uint8_t*>("0G00"), 4), 0);
    EXPECT_EQ(ComSerialData::hexToInt(reinterpret_cast<const uint8_t*>("fF0a"), 4), 0xFF0A);
}

// A 06 or 16 decides the kind when it comes first in the payload; in 41 06 the 06 is plain data.
// Further bytes do not change the kind, so a data payload that begins with 06 is taken as an
// acknowledgement.
TEST_F(FrameTest, FrameKindIsTheFirstPayloadByteAlone) {
    struct Case {
        const char* payload;
        bool ack;
        bool resend;
    } cases[] = {
        {"06 41 42", true, false}, {"16", false, true}, {"16 06", false, true}, {"41 06", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        ComSerialData frame;
        feed(frame, dataFrame(9, hex(c.payload)));
        ASSERT_TRUE(frame.isValid());
        EXPECT_EQ(frame.isAck(), c.ack);
        EXPECT_EQ(frame.isResendRequest(), c.resend);
    }
}

TEST_F(FrameTest, EmptyPayloadHasNoPayload) {
    ComSerialData frame;
    feed(frame, hex("10 02 30 30 30 31 10 17 30 30 46 41 10 03"));
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(frame.getLength(), 14);
    EXPECT_EQ(frame.getPayload(), nullptr);
    // The text starts filled to prove that getPayloadString clears its argument when there is
    // nothing to copy.
    OMString text("x");
    frame.getPayloadString(text);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(FrameTest, PayloadTextEndsAtAZeroByte) {
    ComSerialData frame;
    feed(frame, dataFrame(4, hex("41 42 00 43")));
    OMString text;
    frame.getPayloadString(text);
    // The text form stops at the 00 and loses the 43. Binary content has to be read through
    // getPayload with the length, here 18 - 14 = 4 bytes.
    EXPECT_EQ(std::string(text.getBuffer()), "AB");
    EXPECT_EQ(frame.getLength(), 18); // unchanged
}

TEST_F(FrameTest, EndlessBytesWithoutAFrameDoNotGrowTheBufferWithoutBound) {
    ComSerialData frame;
    // Ten bytes go beyond the limit, yet the contract failure below must appear once, not again
    // for the surplus bytes.
    for (int i = 0; i < ComSerialData::kMaxReceiveLength + 10; ++i) {
        frame.addByte(0x41);
    }
    EXPECT_LE(frame.getCapacity(), 2 * ComSerialData::kMaxReceiveLength);
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: ComSerialData: Frame too long"}));
    // A frame after the flood is assembled as usual.
    feed(frame, hex("10 02 30 30 30 32 10 10 41 10 17 30 31 34 43 10 03"));
    EXPECT_TRUE(frame.isValid());
}

TEST_F(FrameTest, DataFrameWithoutPayloadIsARequireFailure) {
    // The failed requirement is recorded and construction goes on, leaving a frame of the bare 14
    // framing bytes.
    const ComSerialData frame(nullptr, 0);
    EXPECT_EQ(checks.texts().size(), 1u);
    EXPECT_EQ(frame.getLength(), 14);
}

} // namespace
