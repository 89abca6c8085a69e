// The 17-byte service run command: its wire layout both ways.
#include "SswRunCmd.h"

#include "contractrecorder.h"
#include "placontract.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::array<unsigned char, 17>;

// Wire layout by offset: position 0, barcode flag 1, volume 2 to 5, dispense 6, wells 7 and 8, dry
// 9, conjugate 10, OD 11, first wash 12, second wash 13 to 16. The bytes 10 00 00 00 therefore
// read as volume 16. The wells differ, 2 and 3, so swapping them would show.
TEST(SswRunCmd, ParsesEveryFieldFromItsWireBytesAndWritesThemBack) {
    const Bytes wire = {0x05, 0x01, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,
                        0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    const SswRunCmd cmd(wire.data());
    EXPECT_EQ(cmd.getPosition(), 5);
    EXPECT_EQ(cmd.getReadBarcode(), 1);
    EXPECT_EQ(cmd.getVolume(), 16);
    EXPECT_EQ(cmd.getDispense(), 1);
    EXPECT_EQ(cmd.getFromWell(), 2);
    EXPECT_EQ(cmd.getToWell(), 3);
    EXPECT_EQ(cmd.getDry(), 0);
    EXPECT_EQ(cmd.getConjugate(), 1);
    EXPECT_EQ(cmd.getMeasureOd(), 0);
    EXPECT_EQ(cmd.getWash1(), 1);
    EXPECT_EQ(cmd.getWash2(), 0);
    EXPECT_EQ(cmd.getLength(), 17);
    const auto bytes = cmd.toBytes();
    EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + 17),
              std::vector<unsigned char>(wire.begin(), wire.end()));
}

TEST(SswRunCmd, ThirtyTwoBitFieldsAreLittleEndian) {
    SswRunCmd cmd;
    EXPECT_EQ(cmd.getLength(), 17);
    cmd.setVolume(0x04030201);
    // Minus two is FE FF FF FF in two's complement with the low byte first; reading it back as -2
    // shows that the field keeps its sign.
    cmd.setWash2(-2);
    cmd.setMeasureOd(1);
    cmd.setPosition(30);
    const auto bytes = cmd.toBytes();
    const Bytes expected = {30, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 1, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + 17),
              std::vector<unsigned char>(expected.begin(), expected.end()));
    const SswRunCmd back(bytes.get());
    EXPECT_EQ(back.getVolume(), 0x04030201);
    EXPECT_EQ(back.getWash2(), -2);
}

TEST(SswRunCmd, ANullBufferIsAFailedRequireAndLeavesAllFieldsZero) {
    sctest::ContractRecorder checks;
    std::vector<std::string> reports;
    // The sink captures the local list by reference, so it is removed before the list goes out of
    // scope. The views are copied into strings because they do not own their text.
    PLAContract::setFailureSink(
        [&](std::string_view kind, std::string_view expression, std::string_view file, int) {
            reports.push_back(std::string(file) + ": " + std::string(kind) + ": " + std::string(expression));
        });
    const SswRunCmd cmd(nullptr);
    PLAContract::setFailureSink(nullptr);
    EXPECT_EQ(reports, std::vector<std::string>{"sswruncmd: Require: pBuf != NULL"});
    // The constructor returned after the failed check, so the object can still be written out, as
    // 17 zero bytes.
    const auto bytes = cmd.toBytes();
    EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + 17), std::vector<unsigned char>(17, 0));
    EXPECT_EQ(cmd.getLength(), 17);
}

} // namespace
