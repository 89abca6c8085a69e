/*
 * Checks the bus frame class on its own, with no port: frames built by a caller must match known
 * wire bytes, and bytes as a slave would send them must be decoded, checked and matched to their
 * request. A sent frame goes through record adding, control byte, check sequence and stuffing, in
 * that order; a received one is unstuffed on construction and loses its check sequence once that
 * is verified. Replies come from a local encoder that does its own stuffing and borrows only the
 * check sequence calculation, so a stuffing error in the class cannot cancel itself out.
 */
#include "CLBFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the frame's bytes in whatever state it is in: there is a closing flag only after
// Stuff(), and the check sequence is missing once CheckCheckSequence() has accepted a received
// frame.
Bytes wire(const CLBFrame& frame) {
    Bytes out;
    frame.CopyBytes(out);
    return out;
}

// A numbered or unnumbered request with one record, finished for the wire.
Bytes request(uint8_t service, uint8_t address, uint8_t group, uint8_t control, uint8_t index, uint8_t length,
              uint32_t value) {
    CLBFrame frame(service, address, group);
    EXPECT_EQ(frame.AddParameter(index, length, value), MCU_OK);
    // The control byte is covered by the check sequence, so it has to be set first. Stuffing comes
    // last because a check sequence byte may itself need escaping, as in the "DO 0x14 index 2" row
    // below.
    frame.SetControl(control);
    frame.AppendCheckSequence();
    frame.Stuff();
    return wire(frame);
}

Bytes connect(uint8_t address) {
    // A connection frame has no service, group, length or records: address and control are
    // followed directly by the check sequence.
    CLBFrame frame(address, CLBFrame::kControlConnect, nullptr, 0);
    frame.AppendCheckSequence();
    frame.Stuff();
    return wire(frame);
}

struct GoldenCase {
    const char* name;
    // A function rather than ready bytes, so that the frame is built, and the expectations inside
    // request() run, within the test and not during static initialisation.
    std::function<Bytes()> build;
    Bytes expected;
};

// In the numbered rows the control byte holds the receive counter in bits 5-7, a set bit 4 and the
// send counter in bits 1-3. Counters of 3 give 3 << 5 | 0x10 | 3 << 1 = 0x76. The byte after the
// group is the total size of the records: 4 for the status read, made of index, length and two
// value bytes.
const GoldenCase kGolden[] = {
    {"status read 0x14 counters 0",
     [] { return request(1, 0x14, 0x01, 0x10, 0x00, 2, 0); },
     {0x7E, 0x14, 0x10, 0x01, 0x01, 0x04, 0x00, 0x02, 0x00, 0x00, 0xB8, 0x29, 0x7E}},
    {"connect 0x14", [] { return connect(0x14); }, {0x7E, 0x14, 0x93, 0xA4, 0x5B, 0x7E}},
    {"initialise 0x14",
     [] { return request(2, 0x14, 0x00, 0x13, 0x01, 0, 0); },
     {0x7E, 0x14, 0x13, 0x02, 0x00, 0x02, 0x01, 0x00, 0xEA, 0xA2, 0x7E}},
    {"state of second motor of 0x14 counters 3",
     [] { return request(1, 0x14, 0x51, 0x76, 0x40, 0, 0); },
     {0x7E, 0x14, 0x76, 0x01, 0x51, 0x02, 0x40, 0x00, 0x03, 0xBA, 0x7E}},
    {"connect 0x01", [] { return connect(0x01); }, {0x7E, 0x01, 0x93, 0x8D, 0xB0, 0x7E}},
    {"initialise 0x1C",
     [] { return request(2, 0x1C, 0x00, 0x13, 0x01, 0, 0); },
     {0x7E, 0x1C, 0x13, 0x02, 0x00, 0x02, 0x01, 0x00, 0x06, 0x7C, 0x7E}},
    {"status read 0x15 counters 0",
     [] { return request(1, 0x15, 0x01, 0x10, 0x00, 2, 0); },
     {0x7E, 0x15, 0x10, 0x01, 0x01, 0x04, 0x00, 0x02, 0x00, 0x00, 0x45, 0x64, 0x7E}},
    {"DO 0x14 index 2 value 1 counters 2 (stuffed check sequence)",
     [] { return request(1, 0x14, 0x33, 0x54, 0x02, 1, 1); },
     {0x7E, 0x14, 0x54, 0x01, 0x33, 0x03, 0x02, 0x01, 0x01, 0x7D, 0x5E, 0x86, 0x7E}},
    {"AO 0x1C index 3 value 0x7E7D counters 1 (stuffed value)",
     [] { return request(1, 0x1C, 0x31, 0x32, 0x03, 2, 0x7E7D); },
     {0x7E, 0x1C, 0x32, 0x01, 0x31, 0x04, 0x03, 0x02, 0x7D, 0x5E, 0x7D, 0x5D, 0x46, 0xCB, 0x7E}},
};

TEST(FrameGolden, RequestsAreByteExact) {
    for (const GoldenCase& c : kGolden) {
        EXPECT_EQ(c.build(), c.expected) << c.name;
    }
}

TEST(FrameGolden, ReceiverRestoresEveryGoldenFrame) {
    for (const GoldenCase& c : kGolden) {
        CLBFrame received(c.expected.data(), c.expected.size());
        // This call also removes the check sequence from the frame; without it the rebuilt frame
        // below would carry the old one as data.
        EXPECT_EQ(received.CheckCheckSequence(), MCU_OK) << c.name;
        // Built again from what was received, the frame is the same on the wire.
        Bytes payload = wire(received);
        // A connection frame leaves exactly three bytes here (flag, address, control), so the data
        // part below is empty. Anything shorter would make size() - 3 wrap around.
        ASSERT_GE(payload.size(), 3u) << c.name;
        EXPECT_EQ(payload[0], 0x7E);
        CLBFrame again(payload[1], payload[2], payload.data() + 3, payload.size() - 3);
        again.AppendCheckSequence();
        again.Stuff();
        EXPECT_EQ(wire(again), c.expected) << c.name;
    }
}

TEST(FrameCheckSequence, CheckValueOfTheNineDigits) {
    const char* digits = "123456789";
    // 0x906E is the well-known check value of CRC-16/X-25, which pins down polynomial, start
    // value, bit order and final inversion in one comparison.
    EXPECT_EQ(CLBFrame::CheckSequence(reinterpret_cast<const uint8_t*>(digits), 9), 0x906E);
    // Sent low byte first: address '1', control '2', data "3456789".
    CLBFrame frame('1', '2', reinterpret_cast<const uint8_t*>(digits + 2), 7);
    frame.AppendCheckSequence();
    Bytes bytes = wire(frame);
    // One flag, nine digits and two check bytes. There is no closing flag because Stuff() was not
    // called, and the opening flag is not part of the calculation.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes[10], 0x6E);
    EXPECT_EQ(bytes[11], 0x90);
}

TEST(FrameBuilding, RecordsAndLengths) {
    CLBFrame frame(1, 0x18, 0x50);
    // The empty frame already holds flag, address, control, service, group and a length byte.
    EXPECT_EQ(frame.GetCount(), 6u);
    EXPECT_EQ(frame.AddParameter(0x02, 4, 0x01020304), MCU_OK);
    EXPECT_EQ(frame.AddParameter(0x10, 2, 0xABCD1234), MCU_OK); // low 16 bits only
    EXPECT_EQ(frame.AddReadRequest(0x40), MCU_OK);
    // A refused record must leave the frame as it was: the length below is 0x0C, which is 6 + 4 +
    // 2 for the three accepted records only.
    EXPECT_EQ(frame.AddParameter(0x00, 5, 0), MCU_LB_PARAMETER_RANGE);
    EXPECT_EQ(wire(frame), (Bytes{0x7E, 0x18, 0x13, 0x01, 0x50, 0x0C, 0x02, 0x04, 0x01, 0x02, 0x03, 0x04,
                                  0x10, 0x02, 0x12, 0x34, 0x40, 0x00}));
    EXPECT_EQ(frame.GetSlaveAddress(), 0x18);
    frame.SetControl(0xBA);
    // 0xBA is binary 101 1 101 0, so the top three bits give 5.
    EXPECT_EQ(frame.GetReceiveCounter(), 5);
}

TEST(FrameBuilding, RecordLengthNeverOverflows) {
    CLBFrame frame(1, 0x18, 0x50);
    int added = 0;
    // Ends only when AddParameter refuses a record. Each takes 6 bytes (index, length, four value
    // bytes), so 42 of them make 252; one more would need 258, which the one-byte length field
    // cannot hold.
    while (frame.AddParameter(0x01, 4, 0xFFFFFFFF) == MCU_OK) {
        ++added;
    }
    EXPECT_EQ(added, 255 / 6);
    Bytes bytes = wire(frame);
    EXPECT_EQ(bytes[5], added * 6);
    EXPECT_EQ(bytes.size(), 6u + bytes[5]);
}

// A reply, as a slave would send it, with stuffing.
struct Record {
    uint8_t index;
    Bytes value;
};

// Address to last record byte, to a frame on the wire.
Bytes onWire(Bytes body, bool badCheckSequence = false) {
    uint16_t fcs = CLBFrame::CheckSequence(body.data(), body.size());
    if (badCheckSequence) {
        // Flips one bit of the high byte before stuffing, so the frame keeps its flags and escapes
        // and is wrong in its check sequence alone.
        fcs ^= 0x0100;
    }
    body.push_back(static_cast<uint8_t>(fcs));
    body.push_back(static_cast<uint8_t>(fcs >> 8));
    Bytes out{0x7E};
    for (uint8_t b : body) {
        if (b == 0x7E || b == 0x7D) {
            out.push_back(0x7D);
            out.push_back(b == 0x7E ? 0x5E : 0x5D);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x7E);
    return out;
}

Bytes body(uint8_t address, uint8_t control, uint8_t service, uint8_t group, const std::vector<Record>& records,
           int forceLength = -1) {
    // A forceLength of 0 or more replaces the length byte but leaves the records untouched. Since
    // the check sequence is calculated afterwards over the false length, such a frame passes that
    // check and must be caught by the reply check.
    Bytes out{address, control, service, group};
    size_t length = 0;
    for (const Record& r : records) {
        length += r.value.size() + 2;
    }
    out.push_back(static_cast<uint8_t>(forceLength >= 0 ? forceLength : static_cast<int>(length)));
    for (const Record& r : records) {
        out.push_back(r.index);
        out.push_back(static_cast<uint8_t>(r.value.size()));
        out.insert(out.end(), r.value.begin(), r.value.end());
    }
    return out;
}

// Service 0x01 and group 0x30 are those of requestWithReceiveCounter(), so the two can be checked
// against each other.
Bytes reply(uint8_t address, uint8_t control, const std::vector<Record>& records, int forceLength = -1) {
    return onWire(body(address, control, 0x01, 0x30, records, forceLength));
}

CLBFrame requestWithReceiveCounter(uint8_t counter) {
    CLBFrame frame(1, 0x14, 0x30);
    frame.AddReadRequest(0x40);
    // Only the receive counter is filled in, because that is what the reply's send counter is
    // compared with. Counter 3 gives 0x60 | 0x10 = 0x70.
    frame.SetControl(static_cast<uint8_t>(counter << 5 | 0x10));
    return frame;
}

// One row of the reply table. The check field is used only when crc is MCU_OK; in the other rows
// it is a filler.
struct ReplyCase {
    const char* name;
    Bytes bytes;
    uint8_t requestReceiveCounter;
    MCU_RETVAL crc;
    MCU_RETVAL check;
};

// Reply control with send counter s: bits 1-3.
constexpr uint8_t ctl(uint8_t s) {
    // Send counter 3 gives 0x06 | 0x10 = 0x16. The receive bits stay 0.
    return static_cast<uint8_t>(s << 1 | 0x10);
}

// A record with no value bytes is how a slave reports an unsupported parameter, wherever it stands
// in the reply. The last two rows break the length in opposite directions: 9 claimed for 3 record
// bytes, and 3 claimed for a record that takes 4.
const ReplyCase kReplies[] = {
    {"four bytes", {0x7E, 0x14, 0x10, 0x01, 0x7E}, 0, MCU_LB_CRC, MCU_OK},
    {"nothing but flags", {0x7E, 0x7E}, 0, MCU_LB_CRC, MCU_OK},
    {"bad check sequence",
     {0x7E, 0x14, 0x10, 0x01, 0x30, 0x03, 0x40, 0x01, 0x02, 0x00, 0x00, 0x7E},
     0,
     MCU_LB_CRC,
     MCU_OK},
    {"one record", reply(0x14, ctl(0), {{0x40, {0x02}}}), 0, MCU_OK, MCU_OK},
    {"short reply: only record unsupported", reply(0x14, ctl(0), {{0x40, {}}}), 0, MCU_OK,
     MCU_LB_UNSUPPORTED},
    {"L = 0", reply(0x14, ctl(0), {{0x40, {0x02}}}, 0), 0, MCU_OK, MCU_LB_FRAME_ERROR},
    {"send counter 2 to receive counter 3", reply(0x14, ctl(2), {{0x40, {0x02}}}), 3, MCU_OK, MCU_LB_SYNC},
    {"counters 3 match", reply(0x14, ctl(3), {{0x40, {0x02}}}), 3, MCU_OK, MCU_OK},
    {"two records", reply(0x14, ctl(0), {{0x40, {0x02}}, {0x41, {1, 2, 3, 4}}}), 0, MCU_OK, MCU_OK},
    {"unsupported last of two", reply(0x14, ctl(0), {{0x40, {0x02}}, {0x41, {}}}), 0, MCU_OK,
     MCU_LB_UNSUPPORTED},
    {"unsupported first of two", reply(0x14, ctl(0), {{0x40, {}}, {0x41, {9}}}), 0, MCU_OK,
     MCU_LB_UNSUPPORTED},
    {"L beyond the frame", reply(0x14, ctl(0), {{0x40, {0x02}}}, 9), 0, MCU_OK, MCU_LB_FRAME_ERROR},
    {"record beyond L", reply(0x14, ctl(0), {{0x40, {0x02, 0x03}}}, 3), 0, MCU_OK, MCU_LB_FRAME_ERROR},
};

TEST(FrameReplyCheck, Table) {
    for (const ReplyCase& c : kReplies) {
        CLBFrame frame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(frame.CheckCheckSequence(), c.crc) << c.name;
        // CheckReply works on a frame whose check sequence has been verified and removed, so it is
        // skipped for rows that fail earlier.
        if (c.crc == MCU_OK) {
            EXPECT_EQ(frame.CheckReply(requestWithReceiveCounter(c.requestReceiveCounter)), c.check)
                << c.name;
        }
    }
}

// The request as a slave reads it: its wire bytes unstuffed, without the
// check sequence.
CLBFrame asSent(CLBFrame request) {
    // The parameter is a copy, so the caller's frame is not sealed by this.
    request.AppendCheckSequence();
    request.Stuff();
    Bytes bytes = wire(request);
    CLBFrame sent(bytes.data(), bytes.size());
    // Needed for its effect as well as its result: it strips the two check bytes.
    EXPECT_EQ(sent.CheckCheckSequence(), MCU_OK);
    return sent;
}

struct MatchCase {
    const char* name;
    Bytes frame;
    CLBFrame::Match match;
};

TEST(FrameMatch, OnlyTheSlavesAnswerToTheRequestIsItsReply) {
    // Read of input index 3 of slave 0x1C, receive counter 3: control 0x7E,
    // stuffed on the wire.
    CLBFrame read(1, 0x1C, 0x32);
    read.AddReadRequest(0x03);
    // 0x7E is receive counter 3 with send counter 7 (0x60 | 0x10 | 0x0E), chosen so that the
    // request itself contains a byte that has to be escaped.
    read.SetControl(0x7E);
    const CLBFrame sentRead = asSent(read);
    ASSERT_EQ(sentRead.GetReceiveCounter(), 3);
    using M = CLBFrame::Match;
    // Damaged or malformed frames count as the reply, so that the later checks can report what is
    // wrong with them; the row with the bad check sequence even carries a foreign address. Stale
    // is for intact frames that answer something else, and OtherCounter for the right answer with
    // the wrong send counter.
    const MatchCase numbered[] = {
        {"its reply", onWire(body(0x1C, ctl(3), 1, 0x32, {{0x03, {1}}})), M::Reply},
        {"its reply, parameter unsupported", onWire(body(0x1C, ctl(3), 1, 0x32, {{0x03, {}}})), M::Reply},
        {"malformed (L = 0): left to the reply check", onWire(body(0x1C, ctl(3), 1, 0x32, {{0x03, {1}}}, 0)),
         M::Reply},
        {"bad check sequence: nothing to tell by", onWire(body(0x18, ctl(3), 1, 0x32, {{0x03, {1}}}), true),
         M::Reply},
        {"too short for a check sequence", {0x7E, 0x1C, 0x16, 0x7E}, M::Reply},
        {"another slave, same counter", onWire(body(0x18, ctl(3), 1, 0x32, {{0x03, {0}}})), M::Stale},
        {"another group", onWire(body(0x1C, ctl(3), 1, 0x30, {{0x03, {0, 1}}})), M::Stale},
        {"another service", onWire(body(0x1C, ctl(3), 2, 0x32, {{0x03, {1}}})), M::Stale},
        {"another parameter", onWire(body(0x1C, ctl(3), 1, 0x32, {{0x02, {1}}})), M::Stale},
        {"more parameters", onWire(body(0x1C, ctl(3), 1, 0x32, {{0x03, {1}}, {0x04, {1}}})), M::Stale},
        {"a connection reply", onWire({0x1C, 0x73}), M::Stale},
        {"header only", onWire({0x1C, ctl(3), 0x01}), M::Stale},
        {"another counter", onWire(body(0x1C, ctl(2), 1, 0x32, {{0x03, {1}}})), M::OtherCounter},
    };
    for (const MatchCase& c : numbered) {
        // The received frame is matched with its check sequence still attached, unlike sentRead,
        // from which asSent() removed it.
        CLBFrame frame(c.frame.data(), c.frame.size());
        EXPECT_EQ(frame.MatchRequest(sentRead), c.match) << c.name;
    }

    // A connection reply is just address and 0x73, with no counter or records, so the address
    // alone decides whose it is.
    const CLBFrame sentConnect = asSent(CLBFrame(0x1C, CLBFrame::kControlConnect, nullptr, 0));
    const MatchCase connection[] = {
        {"its connection reply", onWire({0x1C, 0x73}), M::Reply},
        {"another slave's connection reply", onWire({0x15, 0x73}), M::Stale},
        {"a numbered reply of the slave", onWire(body(0x1C, ctl(0), 1, 0x32, {{0x03, {1}}})), M::Stale},
    };
    for (const MatchCase& c : connection) {
        CLBFrame frame(c.frame.data(), c.frame.size());
        EXPECT_EQ(frame.MatchRequest(sentConnect), c.match) << c.name;
    }
}

class FrameValues : public ::testing::Test {
protected:
    CLBFrame checked(const Bytes& bytes) {
        CLBFrame frame(bytes.data(), bytes.size());
        // Not an ASSERT, because GoogleTest's fatal assertions can be used only in functions that
        // return void.
        EXPECT_EQ(frame.CheckCheckSequence(), MCU_OK);
        return frame;
    }
};

TEST_F(FrameValues, GettersReadMostSignificantByteFirst) {
    CLBFrame frame = checked(reply(0x14, ctl(0),
                                   {{0x40, {0x7E}},
                                    {0x00, {0x61, 0x21}},
                                    {0x41, {0xFF, 0xFF, 0xFF, 0xFE}},
                                    {0x50, {0x01, 0x02, 0x03}},
                                    {0x01, {'V', '1', '.', '2'}}}));
    size_t position = 0;
    EXPECT_EQ(frame.FindParameter(0x41, position), MCU_OK);
    // Offset of the record's index byte in the unstuffed frame: 6 header bytes, 3 for record 0x40
    // and 4 for record 0x00, so 13. The 0x7E value counts once although it took two bytes on the
    // wire.
    EXPECT_EQ(position, 6u + 3 + 4);
    uint8_t b = 0;
    EXPECT_EQ(frame.GetByteValue(0x40, 1, b), MCU_OK);
    EXPECT_EQ(b, 0x7E);
    uint16_t w = 0;
    EXPECT_EQ(frame.GetWordValue(0x00, 2, w), MCU_OK);
    EXPECT_EQ(w, 0x6121);
    uint32_t l = 0;
    EXPECT_EQ(frame.GetLongValue(0x41, 4, l), MCU_OK);
    EXPECT_EQ(l, 0xFFFFFFFEu);
    EXPECT_EQ(frame.GetLongValue(0x50, 3, l), MCU_OK);
    EXPECT_EQ(l, 0x010203u);
    char text[8];
    EXPECT_EQ(frame.GetTextValue(0x01, text, sizeof text), MCU_OK);
    EXPECT_STREQ(text, "V1.2");
    // With room for 3 the text is cut to two characters and the terminator.
    EXPECT_EQ(frame.GetTextValue(0x01, text, 3), MCU_OK);
    EXPECT_STREQ(text, "V1");
}

TEST_F(FrameValues, WidthRecordAndLengthErrors) {
    CLBFrame frame = checked(reply(0x14, ctl(0), {{0x40, {}}, {0x41, {0x00, 0x10}}, {0x42, {0x05}}}));
    // Recognisable start values, compared again at the end to show that a failing getter leaves
    // its output alone.
    uint8_t b = 0xAA;
    uint16_t w = 0xAAAA;
    uint32_t l = 0xAAAAAAAA;
    // The width is judged separately from the record: these indexes exist, but a byte must be
    // asked for with 1, a word with 2, and a long does not accept 2.
    EXPECT_EQ(frame.GetByteValue(0x42, 2, b), MCU_LB_PARAMETER_RANGE);
    EXPECT_EQ(frame.GetWordValue(0x41, 3, w), MCU_LB_PARAMETER_RANGE);
    EXPECT_EQ(frame.GetLongValue(0x41, 2, l), MCU_LB_PARAMETER_RANGE);
    EXPECT_EQ(frame.GetByteValue(0x43, 1, b), MCU_LB_INDEX_NOT_FOUND);
    EXPECT_EQ(frame.GetByteValue(0x40, 1, b), MCU_LB_UNSUPPORTED);
    // Shorter than the asked width: unsupported, nothing read past the record.
    EXPECT_EQ(frame.GetLongValue(0x41, 4, l), MCU_LB_UNSUPPORTED);
    EXPECT_EQ(frame.GetWordValue(0x42, 2, w), MCU_LB_UNSUPPORTED);
    EXPECT_EQ(b, 0xAA);
    EXPECT_EQ(w, 0xAAAA);
    EXPECT_EQ(l, 0xAAAAAAAAu);
    char text[4] = "xyz";
    EXPECT_EQ(frame.GetTextValue(0x40, text, sizeof text), MCU_LB_UNSUPPORTED);
    EXPECT_EQ(frame.GetTextValue(0x42, text, 0), MCU_LB_STRING_SHORT);
    EXPECT_STREQ(text, "xyz");
}

TEST_F(FrameValues, RecordRunningPastTheFrameIsNotFound) {
    // The length byte of the last record claims more bytes than the frame has.
    Bytes body{0x14, 0x10, 0x01, 0x30, 0x05, 0x40, 0x01, 0x02, 0x41, 0xF0};
    uint16_t fcs = CLBFrame::CheckSequence(body.data(), body.size());
    Bytes bytes{0x7E};
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(static_cast<uint8_t>(fcs));
    bytes.push_back(static_cast<uint8_t>(fcs >> 8));
    bytes.push_back(0x7E);
    CLBFrame frame = checked(bytes);
    size_t position = 0;
    // A broken record does not hide the intact one in front of it.
    EXPECT_EQ(frame.FindParameter(0x40, position), MCU_OK);
    EXPECT_EQ(frame.FindParameter(0x41, position), MCU_LB_INDEX_NOT_FOUND);
    uint32_t l = 0;
    EXPECT_EQ(frame.GetLongValue(0x41, 4, l), MCU_LB_INDEX_NOT_FOUND);
    EXPECT_EQ(frame.CheckReply(requestWithReceiveCounter(0)), MCU_LB_FRAME_ERROR);
}

TEST(FrameUnstuff, OnlyTheTwoEscapesAreRestored) {
    // 7D 5E -> 7E, 7D 5D -> 7D, 7D 31 stays as it is.
    Bytes bytes{0x7E, 0x14, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x31, 0x7E};
    // The constructor also drops the closing flag but keeps the opening one, hence six bytes from
    // nine.
    CLBFrame frame(bytes.data(), bytes.size());
    EXPECT_EQ(wire(frame), (Bytes{0x7E, 0x14, 0x7E, 0x7D, 0x7D, 0x31}));
    // An escape right before the closing flag is kept.
    Bytes tail{0x7E, 0x14, 0x7D, 0x7E};
    CLBFrame cut(tail.data(), tail.size());
    EXPECT_EQ(wire(cut), (Bytes{0x7E, 0x14, 0x7D}));
    // No bytes at all is valid input: the frame is empty and fails its check sequence.
    CLBFrame empty(nullptr, 0);
    EXPECT_EQ(empty.GetCount(), 0u);
    EXPECT_EQ(empty.CheckCheckSequence(), MCU_LB_CRC);
}

} // namespace
