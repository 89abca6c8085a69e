/*
 * Checks the frame codec at each of its steps, from the check sequence to whole frames. A table of
 * known frames is run both ways: encoded and compared with the wire bytes, then fed to a
 * FrameHunter, unstuffed and decoded back to the same fields. The remaining tests cover damaged,
 * noisy, split and overlong input.
 */
#include "frame_codec.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace boardsim {
namespace {

using test::bytes;

TEST(Crc16X25, CheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    // 0x906E is the published check value of CRC-16/X-25 for these nine digits; the size leaves
    // out the terminating zero.
    EXPECT_EQ(crc16x25({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}), 0x906E);
}

// One frame in both forms. info is the plain payload as hex text, while wire has the flags, the
// check sequence and the stuffing: a payload of 7E 7D appears there as 7D 5E 7D 5D.
struct Golden {
    const char* name;
    uint8_t address;
    uint8_t control;
    const char* info;
    const char* wire;
};

// Frames both sides of the bus must agree on byte for byte.
const Golden kGolden[] = {
    {"statusRead14", 0x14, 0x10, "01 01 04 00 02 00 00", "7E 14 10 01 01 04 00 02 00 00 B8 29 7E"},
    {"connect14", 0x14, 0x93, "", "7E 14 93 A4 5B 7E"},
    {"init14", 0x14, 0x13, "02 00 02 01 00", "7E 14 13 02 00 02 01 00 EA A2 7E"},
    {"stateRead14m2", 0x14, 0x76, "01 51 02 40 00", "7E 14 76 01 51 02 40 00 03 BA 7E"},
    {"connect01", 0x01, 0x93, "", "7E 01 93 8D B0 7E"},
    {"init1C", 0x1C, 0x13, "02 00 02 01 00", "7E 1C 13 02 00 02 01 00 06 7C 7E"},
    {"statusRead15", 0x15, 0x10, "01 01 04 00 02 00 00", "7E 15 10 01 01 04 00 02 00 00 45 64 7E"},
    {"doWriteStuffedCrc", 0x14, 0x54, "01 33 03 02 01 01", "7E 14 54 01 33 03 02 01 01 7D 5E 86 7E"},
    {"aoWriteStuffedValue", 0x1C, 0x32, "01 31 04 03 02 7E 7D",
     "7E 1C 32 01 31 04 03 02 7D 5E 7D 5D 46 CB 7E"},
    {"connectReply14", 0x14, 0x73, "", "7E 14 73 AA BC 7E"},
};

class GoldenFrames : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenFrames, EncodeAndDecodeByteExact) {
    const Golden& g = GetParam();
    Bytes info = bytes(g.info);
    Bytes wire = bytes(g.wire);
    EXPECT_EQ(encodeFrame(g.address, g.control, info), wire);

    // The hunter hands over the content between the flags; decoding restores it.
    std::vector<Bytes> seen;
    FrameHunter hunter([&](const Bytes& c) { seen.push_back(c); });
    hunter.feed(wire);
    ASSERT_EQ(seen.size(), 1u);
    // The hunter's content is still stuffed, so unstuff has to come before decodeContent, which
    // checks the sequence over the plain bytes.
    auto f = decodeContent(unstuff(seen[0]));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->address, g.address);
    EXPECT_EQ(f->control, g.control);
    EXPECT_EQ(f->info, info);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, GoldenFrames, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDecode, RejectsShortAndCorrupt) {
    DecodeError e{};
    // Address, control and two check bytes make four the minimum; three are too few to check at
    // all.
    EXPECT_FALSE(decodeContent(bytes("14 93 A4"), &e));
    EXPECT_EQ(e, DecodeError::TooShort);
    // The valid connect frame ends in 5B, so a wrong last byte is enough to reject it.
    EXPECT_FALSE(decodeContent(bytes("14 93 A4 5C"), &e));
    EXPECT_EQ(e, DecodeError::BadCheckSequence);
}

TEST(Unstuff, OnlyTheTwoEscapesAreUndone) {
    EXPECT_EQ(unstuff(bytes("7D 5E 7D 5D")), bytes("7E 7D"));
    // Any other byte after 7D stays as it is.
    EXPECT_EQ(unstuff(bytes("7D 31 7D")), bytes("7D 31 7D"));
}

TEST(FrameHunter, SkipsNoiseAndEmptyFramesAndSplitsBackToBack) {
    std::vector<Bytes> seen;
    FrameHunter hunter([&](const Bytes& c) { seen.push_back(c); });
    // 11 13 00 comes before any flag and makes up the three discarded bytes. The second frame
    // breaks off after 01 93, so the hunter has to keep its state until the next feed.
    hunter.feed(bytes("11 13 00 7E 7E 14 93 A4 5B 7E 7E 01 93"));
    hunter.feed(bytes("8D B0 7E"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], bytes("14 93 A4 5B"));
    EXPECT_EQ(seen[1], bytes("01 93 8D B0"));
    EXPECT_EQ(hunter.discarded(), 3u);
}

TEST(FrameHunter, DropsOverlongContent) {
    std::vector<Bytes> seen;
    // With a limit of 8 the nine bytes 01 to 09 are dropped. The flag that ends them also opens
    // the next frame, which must still come through.
    FrameHunter hunter([&](const Bytes& c) { seen.push_back(c); }, 8);
    hunter.feed(bytes("7E 01 02 03 04 05 06 07 08 09 7E 14 93 A4 5B 7E"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], bytes("14 93 A4 5B"));
}

} // namespace
} // namespace boardsim
