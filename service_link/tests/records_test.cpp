// Byte layouts of the service command records, against golden byte tables.
#include "CmdData.h"
#include "SerCmdRecords.h"
#include "link_bytes.h"

#include "placontract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using linktest::Bytes;
using linktest::hex;
using linktest::hexText;

namespace {

// SetUp reads the failed checks into a throwaway vector before each test, to drop what earlier
// code in the process has left. The FileCmd tests depend on this: one expects no failed check at
// all, another exactly one.
class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PLAContract::setMessageBoxMode(0);
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);
    }
    static std::vector<std::string> failedChecks() {
        std::vector<std::string> out;
        PLAContract::getFailedChecks(out);
        return out;
    }
};

Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

// Joins the parts in the order given, with nothing between them. The expected records below are
// written as header, text and zero fill, so the part sizes have to add up to the record size, such
// as 8 + 24 + 172 = 204.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Gives the characters alone, without a terminator. A field that needs one, or needs filling up,
// gets it from zeros() in the same concat().
Bytes textBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST_F(RecordsTest, CmdDataSerialisesHeaderThenData) {
    struct Case {
        int32_t id;
        Bytes data;
        std::string wire;
    };
    // Id and length are four bytes each, lowest byte first, followed by the counted data. The id
    // 0x01020304 thus goes out as 04 03 02 01 and its length of 3 as 03 00 00 00.
    const Case cases[] = {
        {9, {}, "09 00 00 00 00 00 00 00"},
        {7, {0x00}, "07 00 00 00 01 00 00 00 00"},
        {15, {0x34, 0x12}, "0F 00 00 00 02 00 00 00 34 12"},
        {-1, {0xAA}, "FF FF FF FF 01 00 00 00 AA"},
        {0x01020304, {1, 2, 3}, "04 03 02 01 03 00 00 00 01 02 03"},
    };
    for (const Case& c : cases) {
        // For the empty case data() may be null; the length of 0 that goes with it means there is
        // nothing to copy.
        const CmdData cmd(c.id, static_cast<int32_t>(c.data.size()), c.data.data());
        EXPECT_EQ(cmd.getTotalLength(), 8 + static_cast<int>(c.data.size()));
        const auto wire = cmd.serialise();
        EXPECT_EQ(hexText(wire.get(), static_cast<size_t>(cmd.getTotalLength())), c.wire) << c.id;

        const Bytes in = hex(c.wire);
        const auto parsed = CmdData::parse(in.data(), static_cast<int>(in.size()));
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->getId(), c.id);
        ASSERT_EQ(parsed->getLength(), static_cast<int32_t>(c.data.size()));
        EXPECT_EQ(Bytes(parsed->getData(), parsed->getData() + parsed->getLength()), c.data);
    }
}

TEST_F(RecordsTest, CmdDataParseRefusesWhatThePayloadDoesNotHold) {
    // Each case breaks a different bound: 7 bytes where the header takes 8, a length of 5 with
    // only 2 bytes behind it, a length that reads as -1, and one of 2147483647. Adding the 8
    // header bytes to the last would overflow an int32_t, so a bounds check must not be written as
    // that sum.
    const struct {
        std::string wire;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"09 00 00 00 00 00 00", "header cut"},
        {"01 00 00 00 05 00 00 00 41 42", "length beyond the payload"},
        {"01 00 00 00 FF FF FF FF", "negative length"},
        {"01 00 00 00 FF FF FF 7F 00", "huge length"},
    };
    for (const auto& c : cases) {
        const Bytes in = hex(c.wire);
        const uint8_t dummy = 0;
        // An empty vector may hand out a null pointer. The dummy byte gives parse a real address,
        // so that the length of 0 alone has to bring the refusal.
        EXPECT_EQ(CmdData::parse(in.empty() ? &dummy : in.data(), static_cast<int>(in.size())), nullptr)
            << c.why;
    }
    // Trailing bytes past the counted data are not part of the record.
    const Bytes longer = hex("02 00 00 00 01 00 00 00 41 42 43");
    const auto parsed = CmdData::parse(longer.data(), static_cast<int>(longer.size()));
    ASSERT_NE(parsed, nullptr);
    // The record is 9 bytes long although 11 were given, and parse accepts that. A caller that
    // minds the rest has to compare getTotalLength() with its own length, as
    // ReplyChannel::sendData does.
    EXPECT_EQ(parsed->getLength(), 1);
    EXPECT_EQ(parsed->getData()[0], 0x41);
}

TEST_F(RecordsTest, StatusRecordOfAnUnknownCommand) {
    // The code 40000 is 0x9C40 and goes out as 40 9C 00 00, the command 33 as 21 00 00 00. The
    // text takes 24 of its 196 bytes and 172 zeros fill the rest.
    const StatusRecord status(40000, "Unknown Service Command\n", 33);
    const auto bytes = status.serialise();
    const Bytes expected =
        concat({hex("40 9C 00 00 21 00 00 00"), textBytes("Unknown Service Command\n"), zeros(172)});
    ASSERT_EQ(expected.size(), 204u);
    EXPECT_EQ(hexText(bytes.get(), 204), hexText(expected));

    // A status travels as the data of command 21, the id by which describe() in reply_channel.h
    // knows it. Its 204 bytes appear as the length CC, and the command header brings the total to
    // 212.
    const CmdData wrapped(21, StatusRecord::kSize, bytes.get());
    const auto wire = wrapped.serialise();
    EXPECT_EQ(hexText(wire.get(), 8), "15 00 00 00 CC 00 00 00");
    EXPECT_EQ(wrapped.getTotalLength(), 212);

    const StatusRecord back(bytes.get());
    EXPECT_EQ(back.getCode(), 40000);
    EXPECT_EQ(back.getCommandId(), 33);
    EXPECT_EQ(back.getText(), "Unknown Service Command\n");
}

TEST_F(RecordsTest, StatusTextIsCutToItsFieldWithoutTerminator) {
    // The cases lie around the field size of 196: 195 characters leave one zero, 196 leave none,
    // and of 200 the last four are lost.
    const struct {
        size_t length;
        size_t kept;
    } cases[] = {{0, 0}, {195, 195}, {196, 196}, {200, 196}};
    for (const auto& c : cases) {
        std::string text(c.length, 'x');
        for (size_t i = 0; i < text.size(); ++i) {
            // The running alphabet makes a shifted text or a cut in the wrong place visible, which
            // a row of equal letters would hide.
            text[i] = static_cast<char>('a' + i % 26);
        }
        const StatusRecord status(1, text.c_str(), 2);
        const auto bytes = status.serialise();
        const Bytes expected =
            concat({hex("01 00 00 00 02 00 00 00"), textBytes(text.substr(0, c.kept)), zeros(196 - c.kept)});
        EXPECT_EQ(hexText(bytes.get(), 204), hexText(expected)) << c.length;
        // With 196 characters kept, the 204 bytes end without any zero, so getText() has to stop
        // at the end of the field and not look for a terminator.
        EXPECT_EQ(StatusRecord(bytes.get()).getText(), text.substr(0, c.kept));
    }
    // A null source gives a blank record. Reply::status() relies on this when a reply holds fewer
    // than 204 bytes.
    const StatusRecord none(nullptr);
    EXPECT_EQ(none.getSize(), 204);
    EXPECT_EQ(none.getCode(), 0);
    EXPECT_EQ(none.getText(), "");
}

TEST_F(RecordsTest, ODResultRecordSamplesFirstThenCutOffs) {
    int32_t samples[30] = {};
    int32_t cutOffs[30] = {};
    samples[0] = 1250;
    cutOffs[0] = 500;
    samples[29] = 999000;
    cutOffs[29] = -1;
    const ODResultRecord record(samples, cutOffs);
    ASSERT_EQ(record.getSize(), 240);
    // Sample i lies at 4 * i and cut-off i at 120 + 4 * i. Only entries 0 and 29 are set, so the
    // 28 between them make 112 zeros and both ends of each table are pinned. 1250 is 0x4E2, hence
    // E2 04 00 00.
    const Bytes expected = concat({hex("E2 04 00 00"), zeros(112), hex("58 3E 0F 00"), hex("F4 01 00 00"),
                                   zeros(112), hex("FF FF FF FF")});
    ASSERT_EQ(expected.size(), 240u);
    EXPECT_EQ(hexText(record.getBytes(), 240), hexText(expected));

    // Reads from the golden bytes and not from the record built above, so that a mistake made
    // alike in writing and reading cannot cancel out.
    const ODResultRecord back(expected.data());
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(back.getSample(i), samples[i]) << i;
        EXPECT_EQ(back.getCutOff(i), cutOffs[i]) << i;
    }
    // Only four values are set here, yet all 240 bytes are compared: a default record must start
    // with every other entry at zero.
    ODResultRecord set;
    set.setSample(0, 1250);
    set.setCutOff(0, 500);
    set.setSample(29, 999000);
    set.setCutOff(29, -1);
    EXPECT_EQ(hexText(set.getBytes(), 240), hexText(expected));
}

TEST_F(RecordsTest, StripResultRecordLayout) {
    // Three numbers of four bytes and a barcode field of 17 make 29 bytes. A shorter barcode is
    // filled up with zeros; the one of 20 characters is cut after the G (47) and leaves no room
    // for a terminator.
    const struct {
        int32_t sample, cutOff;
        const char* barcode;
        std::string wire;
    } cases[] = {
        {999000, 999000, "ABCD123",
         "58 3E 0F 00 58 3E 0F 00 00 00 00 00 41 42 43 44 31 32 33 00 00 00 00 00 00 00 00 00 00"},
        {0, 0, "", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {1235, 500, "0123456789ABCDEFGHIJ",
         "D3 04 00 00 F4 01 00 00 00 00 00 00 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 47"},
    };
    for (const auto& c : cases) {
        const StripResultRecord record(c.sample, c.cutOff, 0, c.barcode);
        uint8_t out[29];
        // The fill shows up as EE in the comparison wherever serialise leaves a byte unwritten,
        // the zeros behind a short barcode included.
        std::memset(out, 0xEE, sizeof out);
        record.serialise(out);
        EXPECT_EQ(hexText(out, 29), c.wire) << c.barcode;
        const StripResultRecord back(out);
        EXPECT_EQ(back.getODSample(), c.sample);
        EXPECT_EQ(back.getCutOff(), c.cutOff);
        EXPECT_EQ(back.getReserved(), 0);
        EXPECT_EQ(back.getBarcode(), std::string(c.barcode).substr(0, 17));
    }
}

TEST_F(RecordsTest, FileCmdNameFieldThenContent) {
    // The zero in the middle shows that the content goes by its length and does not end at a
    // terminator, unlike the name.
    const uint8_t content[] = {'a', 'b', 0, 'c'};
    const FileCmd cmd(OMString("x.ini"), content, 4);
    ASSERT_EQ(cmd.getTotalLength(), 304);
    const auto bytes = cmd.serialise();
    const Bytes expected = concat({textBytes("x.ini"), zeros(295), hex("61 62 00 63")});
    EXPECT_EQ(hexText(bytes.get(), 304), hexText(expected));

    const auto back = FileCmd::parse(304, expected.data());
    // FileCmd::parse takes the length first and the bytes second, the other way round from
    // CmdData::parse and ServiceStripCmd::parse.
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->getName(), "x.ini");
    ASSERT_EQ(back->getLength(), 4);
    EXPECT_EQ(std::memcmp(back->getData(), content, 4), 0);

    // Exactly the name field: an empty file.
    const auto empty = FileCmd::parse(300, expected.data());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getLength(), 0);
    EXPECT_TRUE(failedChecks().empty());
}

TEST_F(RecordsTest, FileCmdRefusesACutOrUnterminatedNameField) {
    const Bytes shortField = concat({textBytes("a.ini"), zeros(10)});
    EXPECT_EQ(FileCmd::parse(static_cast<int32_t>(shortField.size()), shortField.data()), nullptr);
    // The full 300 bytes are there but none of them is zero, so a name read from them would run
    // past the field.
    const Bytes unterminated(300, 'n');
    EXPECT_EQ(FileCmd::parse(300, unterminated.data()), nullptr);
    // Bytes after the terminator inside the field do not join the name.
    Bytes trailing = concat({textBytes("a.ini"), zeros(1), textBytes("junk"), zeros(290)});
    const auto cmd = FileCmd::parse(300, trailing.data());
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(cmd->getName(), "a.ini");
    // The field is written anew from the name, with zeros behind it: the junk that was parsed does
    // not come out again.
    const auto again = cmd->serialise();
    EXPECT_EQ(hexText(again.get(), 300), hexText(concat({textBytes("a.ini"), zeros(295)})));
}

TEST_F(RecordsTest, FileCmdWithATooLongNameFailsTheCheckAndKeepsATerminator) {
    const std::string name(300, 'q');
    const FileCmd cmd(OMString(name.c_str()), nullptr, 0);
    const auto checks = failedChecks();
    ASSERT_EQ(checks.size(), 1u);
    // The check is known by the text of its condition, so rewording that condition or renaming the
    // parameter in FileCmd breaks this test.
    EXPECT_NE(checks[0].find("fileName.GetLength()<300"), std::string::npos);
    // The failed check does not stop the construction. Of the 300 characters 299 are kept, which
    // leaves byte 299 of the field for the zero.
    EXPECT_EQ(std::string(cmd.getName()), name.substr(0, 299));
    const auto bytes = cmd.serialise();
    EXPECT_EQ(bytes[299], 0);
}

TEST_F(RecordsTest, ServiceStripCmdMaskThenDescription) {
    // The mask is always 30 characters with no separator behind it; the description starts at byte
    // 30.
    const std::string mask = "1" + std::string(29, '0');
    const std::string description = "[Parameters]\nShake=1\n";
    const Bytes data = concat({textBytes(mask), textBytes(description)});
    const auto cmd = ServiceStripCmd::parse(data.data(), static_cast<int32_t>(data.size()));
    ASSERT_NE(cmd, nullptr);
    // Neither part ends in a zero within the data, so the strings are built with explicit lengths.
    EXPECT_EQ(std::string(cmd->getMask(), 30), mask);
    EXPECT_EQ(cmd->getMask()[0], '1');
    EXPECT_EQ(cmd->getDataLength(), static_cast<int32_t>(description.size()));
    EXPECT_EQ(std::string(cmd->getData(), static_cast<size_t>(cmd->getDataLength())), description);
    EXPECT_EQ(cmd->getTotalSize(), static_cast<int32_t>(data.size()));

    // Thirty bytes are the least that is accepted, giving an empty description; with 29 the mask
    // itself is cut.
    const auto maskOnly = ServiceStripCmd::parse(data.data(), 30);
    ASSERT_NE(maskOnly, nullptr);
    EXPECT_EQ(maskOnly->getDataLength(), 0);
    EXPECT_EQ(ServiceStripCmd::parse(data.data(), 29), nullptr);
}

TEST_F(RecordsTest, DoorCleanStatusLayout) {
    // The door comes first and the wash buffer second; the pair 0 and 1 would show them swapped.
    // The wash buffer is a number and not a flag, since 2 has to survive as well.
    const struct {
        int32_t door, wash;
        std::string wire;
    } cases[] = {
        {1, 1, "01 00 00 00 01 00 00 00"},
        {0, 1, "00 00 00 00 01 00 00 00"},
        {0, 2, "00 00 00 00 02 00 00 00"},
    };
    for (const auto& c : cases) {
        DoorCleanStatus status;
        EXPECT_EQ(status.getSize(), 8);
        status.setDoorClosed(c.door);
        status.setWashBuffer(c.wash);
        const auto bytes = status.serialise();
        EXPECT_EQ(hexText(bytes.get(), 8), c.wire);
        const DoorCleanStatus back(bytes.get());
        EXPECT_EQ(back.getDoorClosed(), c.door);
        EXPECT_EQ(back.getWashBuffer(), c.wash);
    }
}
