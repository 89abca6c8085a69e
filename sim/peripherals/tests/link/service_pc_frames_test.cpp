// The service PC's frames and records beside the instrument's own: what one
// side builds, the other reads.
#include "service_frame.h"
#include "service_records.h"

#include "CmdData.h"
#include "ComSerialData.h"
#include "SerCmdRecords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using periphsim::Bytes;
using periphsim::FrameDecoder;
using periphsim::FrameKind;
using periphsim::ReceivedFrame;

// Copies the whole frame, so the result does not depend on the life of the frame object, which is
// often a temporary.
Bytes wireOf(const ComSerialData& f) {
    return Bytes(f.getBuffer(), f.getBuffer() + f.getLength());
}

// Returns the last frame completed, valid or not, and nothing when the bytes complete none. The
// decoder is the caller's, so its state carries on after the call.
std::optional<ReceivedFrame> decodeAll(FrameDecoder& d, const Bytes& wire) {
    std::optional<ReceivedFrame> last;
    for (uint8_t b : wire) {
        if (auto f = d.add(b)) {
            last = f;
        }
    }
    return last;
}

TEST(ServicePcFrames, ThePcsFramesAreTheInstrumentsFramesAndBack) {
    // 10 is the byte that introduces the frame's control pairs, so the payloads put it alone, in
    // runs and before 02, 03 and 17, where it could be mistaken for the start or end of a frame.
    const Bytes payloads[] = {
        {0x09, 0, 0, 0, 0, 0, 0, 0},
        {0x10, 0x41},
        {0x10, 0x10, 0x10},
        Bytes(600, 0x10),
        {0x01, 0x10, 0x02, 0x10, 0x03, 0x10, 0x17, 0xFF},
    };
    for (const Bytes& payload : payloads) {
        SCOPED_TRACE(::testing::PrintToString(payload));
        // The instrument's encoder numbers with its own counter.
        const uint32_t before = ComSerialData::getSequenceCounter();
        // The encoder advances the counter before it uses it: FFFE here gives the frame number
        // FFFF, the highest that 16 bits hold.
        ComSerialData::setSequenceCounterForTest(0xFFFE);
        const ComSerialData theirs(payload.data(), static_cast<int>(payload.size()));
        // The counter is static and shared by every frame in the process, so it is put back for
        // the tests that follow.
        ComSerialData::setSequenceCounterForTest(before);
        EXPECT_EQ(periphsim::encodeDataFrame(0xFFFF, payload), wireOf(theirs));

        // The PC reads the instrument's frame.
        FrameDecoder d;
        const auto got = decodeAll(d, wireOf(theirs));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->valid);
        EXPECT_EQ(got->kind, FrameKind::Data);
        EXPECT_EQ(got->sequence, 0xFFFF);
        EXPECT_EQ(got->payload, payload);

        // The instrument reads the PC's.
        ComSerialData in;
        int done = 0;
        for (uint8_t b : periphsim::encodeDataFrame(0x1234, payload)) {
            done = in.addByte(b);
        }
        // done keeps the result of the last byte alone, so this checks that the frame is complete
        // exactly when its final byte arrives.
        EXPECT_EQ(done, 1);
        EXPECT_TRUE(in.isValid());
        EXPECT_FALSE(in.isAck());
        EXPECT_EQ(in.getSequenceNumber(), 0x1234);
        // The received length includes the frame's overhead, which is taken off to find the
        // payload's end.
        EXPECT_EQ(Bytes(in.getPayload(), in.getPayload() + in.getLength() - ComSerialData::kFrameOverhead), payload);
    }
}

TEST(ServicePcFrames, AcknowledgementsAgreeBothWays) {
    // Both ends of the 16-bit range, and a number whose low byte is zero.
    for (int n : {0, 1, 0x0500, 0xFFFF}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(periphsim::encodeAck(static_cast<uint16_t>(n)), wireOf(ComSerialData(n)));
        FrameDecoder d;
        const auto got = decodeAll(d, wireOf(ComSerialData(n)));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->valid);
        EXPECT_EQ(got->kind, FrameKind::Ack);
        EXPECT_EQ(got->sequence, n);
    }
    // The line's own example: the acknowledgement of number 1.
    EXPECT_EQ(periphsim::encodeAck(1),
              (Bytes{0x10, 0x02, 0x30, 0x30, 0x30, 0x31, 0x06, 0x10, 0x17, 0x30, 0x31, 0x30, 0x30, 0x10, 0x03}));
}

TEST(ServicePcFrames, TheDecoderDropsJunkAndRejectsWhatTheInstrumentRejects) {
    const Bytes good = periphsim::encodeDataFrame(7, {0x1B, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* name;
        Bytes wire;
        bool valid;
    };
    Bytes badSum = good;
    // size - 3 is the last checksum digit, as the frame ends with 10 03. It is swapped for another
    // hex digit, so that only the sum is wrong and not the form.
    badSum[good.size() - 3] = good[good.size() - 3] == '0' ? '1' : '0';
    Bytes lower = periphsim::encodeDataFrame(0xAB, {0x1B, 0xFF, 0, 0, 0, 0, 0, 0});
    // Covers the four checksum digits, from size - 6 to size - 3; the closing pair and the frame
    // number stay as they were.
    for (std::size_t i = lower.size() - 6; i < lower.size() - 2; ++i) {
        lower[i] = static_cast<uint8_t>(std::tolower(lower[i]));
    }
    Bytes afterJunk{'\r', '\n', 'C', 'O', 'N', 'N', 'E', 'C', 'T', '\r', '\n', 0x10, 0x02, 0x35};
    // The start pair 10 02 of the good frame follows the unfinished 10 02 35 directly, so a
    // decoder has to begin again there.
    afterJunk.insert(afterJunk.end(), good.begin(), good.end());
    Bytes badPair = good;
    // 05 after 10 is none of the pairs a frame uses.
    badPair.insert(badPair.begin() + 8, {0x10, 0x05});
    const Case cases[] = {
        {"good", good, true},
        {"wrong checksum", badSum, false},
        {"lower-case checksum digits", lower, true},
        {"junk and a broken start before it", afterJunk, true},
        {"DLE before an unknown byte", badPair, false},
        {"no payload room", {0x10, 0x02, 0x10, 0x03}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder d;
        const auto got = decodeAll(d, c.wire);
        // A rejected frame must still be reported, with valid false, and not vanish.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->valid, c.valid);
        ComSerialData in;
        // Stops at the first completed frame, so that no later byte can alter the result compared
        // below.
        for (uint8_t b : c.wire) {
            if (in.addByte(b) == 1) {
                break;
            }
        }
        EXPECT_EQ(in.isValid(), c.valid) << "the instrument disagrees";
    }
}

TEST(ServicePcRecords, TheInstrumentsRecordsReadAsTheyWereMeant) {
    // A status record, as the handler sends it.
    const StatusRecord status(2005, "Falied to open file", 1);
    const auto statusBytes = status.serialise();
    const CmdData wrapped(21, StatusRecord::kSize, statusBytes.get());
    const auto wire = wrapped.serialise();
    const auto record = periphsim::parseRecord(Bytes(wire.get(), wire.get() + wrapped.getTotalLength()));
    ASSERT_TRUE(record.has_value());
    // The length 204 is 8 bytes ahead of the text plus the 196 of the text field.
    EXPECT_EQ(periphsim::describeRecord(*record),
              "id=21 length=204 status code=2005 command=1 text=\"Falied to open file\"");

    // A read file: the name field, then the bytes.
    const std::string name = "/NAND Store/MCU/ten.txt";
    // The length 4 counts "0", "1", the newline and the 10, without the literal's NUL. With the
    // name field of 300 this makes the 304 below.
    const FileCmd file(name.c_str(), reinterpret_cast<const uint8_t*>("01\n\x10"), 4);
    const auto fileBytes = file.serialise();
    const CmdData reply(1, file.getTotalLength(), fileBytes.get());
    const auto replyWire = reply.serialise();
    const auto fileRecord = periphsim::parseRecord(Bytes(replyWire.get(), replyWire.get() + reply.getTotalLength()));
    ASSERT_TRUE(fileRecord.has_value());
    EXPECT_EQ(periphsim::describeRecord(*fileRecord),
              "id=1 length=304 file name=\"/NAND Store/MCU/ten.txt\" size=4 bytes=\"01\\n\\x10\"");

    // The PC's command reads on the instrument's side.
    const Bytes read = periphsim::encodeRecord(1, *periphsim::readFileData(name));
    const auto theirs = CmdData::parse(read.data(), static_cast<int>(read.size()));
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->getId(), 1);
    // Reads the data as a C string, which relies on the terminator that readFileData puts after
    // the name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(theirs->getData())), name);

    // The header announces five data bytes and only two follow.
    EXPECT_FALSE(periphsim::parseRecord({0x01, 0, 0, 0, 0x05, 0, 0, 0, 1, 2}).has_value()) << "length beyond the payload";
    // 300 characters and the terminator need 301 bytes, one more than the name field has.
    EXPECT_FALSE(periphsim::readFileData(std::string(300, 'a')).has_value());
}

} // namespace
