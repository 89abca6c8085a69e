// The whole link over a pseudo-terminal cable, built and torn down as the
// session does it: reader, sender and packet layer with a command handler
// that answers at once, against a scripted service PC.
#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"

#include "link_fakes.h"
#include "pty_peer.h"

#include "SerCmdHandlerCbIf.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"

#include "contractrecorder.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace linktest;
using State = ComPacketIOImpl::State;

// Answers every command at once through the reply channel: 15 and the
// command's bytes.
class AnsweringHandler : public FakeHandler {
public:
    void receiveCommand(const uint8_t* pData, int length) override {
        FakeHandler::receiveCommand(pData, length);
        // 0x5A after the command's bytes pads a reply to its size (as a
        // file's content).
        Bytes reply(std::max(static_cast<std::size_t>(length) + 1, m_replySize.load()), 0x5A);
        reply[0] = 0x15;
        for (int i = 0; i < length; ++i) {
            reply[static_cast<std::size_t>(i) + 1] = pData[i];
        }
        m_channel->sendData(reply.data(), static_cast<int>(reply.size()));
    }
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) override { m_channel = pCbIf; }
    // Replies padded to this many bytes.
    void setReplySize(std::size_t n) { m_replySize.store(n); }

private:
    SerCmdHandlerCbIf* m_channel = nullptr;
    std::atomic<std::size_t> m_replySize{0}; // set by the test, read on the main thread
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFramework();
        plat::setTimeScaleForTest(100); // the 5000 ms resend in 50 ms
        ASSERT_TRUE(pc.ok());
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setModemIniFileName("Modem.ini");
        // The session's connection, in its order.
        reader = new ComSerialReceiveImpl();
        reader->startBehavior();
        sender = new ComSerialSendImpl();
        sender->startBehavior();
        packet = new ComPacketIOImpl();
        packet->startBehavior();
        handler.setItsSerCmdHandlerCbIf(packet);
        sender->setConfiguration(&settings);
        sender->setModemMode(0);
        packet->connect(&handler);
        ASSERT_TRUE(pollUntil([&] { return reader->getState() == ComSerialReceiveImpl::State::Reading; }));
    }
    void TearDown() override {
        disconnect();
        plat::setTimeScaleForTest(0);
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }
    // The session's disconnection, in its order.
    void disconnect() {
        if (reader == nullptr) {
            return;
        }
        reader->setStopReading(1);
        ASSERT_TRUE(pollUntil([&] { return reader->getStopReading() == 0; }));
        ASSERT_TRUE(runOnMainThread([&] {
            delete reader;
            EXPECT_EQ(sender->prCloseCommPort(), 0);
            delete sender;
            delete packet;
        }));
        reader = nullptr;
    }
    // What the PC got from offset on, as frames (stuffed wire bytes).
    Bytes pcGotSince(std::size_t offset) {
        const Bytes got = pc.received();
        return Bytes(got.begin() + static_cast<long>(std::min(offset, got.size())), got.end());
    }
    // Waits for the wire bytes from offset on; the offset after them.
    std::size_t expectFromInstrument(const Bytes& wire, std::size_t offset) {
        EXPECT_TRUE(pc.waitForBytes([&](const Bytes& got) { return got.size() >= offset + wire.size(); }));
        const Bytes got = pcGotSince(offset);
        const Bytes head(got.begin(), got.begin() + static_cast<long>(std::min(wire.size(), got.size())));
        EXPECT_EQ(hexText(head), hexText(wire));
        return offset + wire.size();
    }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    PtyPeer pc{"COM4"};
    AnsweringHandler handler;
    ComSerialReceiveImpl* reader = nullptr;
    ComSerialSendImpl* sender = nullptr;
    ComPacketIOImpl* packet = nullptr;
};

TEST_F(LinkTest, CommandIsAcknowledgedHandledAndAnsweredUntilThePcAcknowledges) {
    const Bytes command = hex("09 00 00 00 00 00 00 00");
    // Taken before the command goes out: the answer may be framed before send returns.
    const int reply = static_cast<int>((ComSerialData::getSequenceCounter() + 1) & 0xFFFF);
    pc.send(dataFrame(0x0100, command));
    Bytes answer{0x15};
    answer.insert(answer.end(), command.begin(), command.end());
    std::size_t at = expectFromInstrument(ackFrame(0x0100), 0);
    at = expectFromInstrument(dataFrame(static_cast<uint32_t>(reply), answer), at);
    EXPECT_EQ(handler.payloads(), std::vector<Bytes>{command});
    // The PC's acknowledgement is lost: the same frame comes again.
    at = expectFromInstrument(dataFrame(static_cast<uint32_t>(reply), answer), at);
    pc.send(ackFrame(reply));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == State::Idle; }));
}

TEST_F(LinkTest, RepeatedCommandIsAcknowledgedAgainButHandledOnce) {
    const Bytes command = hex("0A 00 00 00 00 00 00 00");
    const Bytes frame = dataFrame(0x0200, command);
    Bytes twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    pc.send(twice);
    ASSERT_TRUE(handler.waitForPayloads(1));
    // Two acknowledgements of 0200 come, one reply between or after them.
    ASSERT_TRUE(pc.waitForBytes([&](const Bytes& got) {
        const Bytes ack = ackFrame(0x0200);
        int n = 0;
        for (std::size_t i = 0; i + ack.size() <= got.size(); ++i) {
            n += std::equal(ack.begin(), ack.end(), got.begin() + static_cast<long>(i)) ? 1 : 0;
        }
        return n == 2;
    }));
    EXPECT_EQ(handler.payloads().size(), 1u);
}

TEST_F(LinkTest, CorruptCommandIsNeitherAcknowledgedNorHandled) {
    Bytes frame = dataFrame(0x0300, hex("0B 00 00 00 00 00 00 00"));
    frame[frame.size() - 4] ^= 0x01; // a checksum digit
    pc.send(frame);
    pc.send(dataFrame(0x0301, hex("0C 00 00 00 00 00 00 00"))); // the marker that the first was taken
    ASSERT_TRUE(handler.waitForPayloads(1));
    EXPECT_EQ(handler.payloads(), std::vector<Bytes>{hex("0C 00 00 00 00 00 00 00")});
    std::size_t at = 0;
    ASSERT_TRUE(pc.waitForSequence(ackFrame(0x0301), &at));
    EXPECT_EQ(at, 0u); // nothing before it
}

TEST_F(LinkTest, ResendRequestOfThePcBringsTheReplyAgainAtOnce) {
    plat::setTimeScaleForTest(1); // no resend of its own meanwhile
    const int reply = static_cast<int>((ComSerialData::getSequenceCounter() + 1) & 0xFFFF);
    pc.send(dataFrame(0x0400, hex("0D 00 00 00 00 00 00 00")));
    Bytes answer = hex("15 0D 00 00 00 00 00 00 00");
    std::size_t at = expectFromInstrument(ackFrame(0x0400), 0);
    at = expectFromInstrument(dataFrame(static_cast<uint32_t>(reply), answer), at);
    pc.send(dataFrame(0x0401, hex("16")));
    at = expectFromInstrument(dataFrame(static_cast<uint32_t>(reply), answer), at);
    pc.send(ackFrame(reply));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == State::Idle; }));
}

// How often a data frame of the instrument with this number came whole.
std::size_t framesNumbered(const Bytes& got, const Bytes& wire) {
    std::size_t count = 0;
    for (auto it = std::search(got.begin(), got.end(), wire.begin(), wire.end()); it != got.end();
         it = std::search(it + 1, got.end(), wire.begin(), wire.end())) {
        ++count;
    }
    return count;
}

// A PC that stops reading and floods resend requests while a long reply is
// on its way: the reply is written once, the sender holds one transmission
// at most, and the main thread stays free meanwhile.
TEST_F(LinkTest, ResendFloodOnAStalledLineSendsTheReplyOnce) {
    plat::setTimeScaleForTest(1); // no resend of its own meanwhile
    handler.setReplySize(256 * 1024);
    const uint32_t reply = (ComSerialData::getSequenceCounter() + 1) & 0xFFFF;
    pc.setHold(true);
    pc.send(dataFrame(0x0500, hex("01 02")));
    ASSERT_TRUE(handler.waitForPayloads(1));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == State::WaitingForAck && sender->pendingFrames() == 1; }));

    MainThreadProbe probe;
    for (uint32_t i = 0; i < 300; ++i) {
        pc.send(dataFrame(0x0600 + i, hex("16")));
    }
    // A command behind them: once it is delivered, every request was taken.
    pc.send(dataFrame(0x0700, hex("03")));
    ASSERT_TRUE(handler.waitForPayloads(2));
    EXPECT_LE(sender->pendingFrames(), 1);
    // The reply in flight and the one behind it (handed over right after).
    EXPECT_TRUE(pollUntil([&] { return packet->queuedReplies() == 2; }));
    probe.stop();
    EXPECT_LT(probe.longest(), linktest::kMainThreadHeld);

    pc.setHold(false);
    Bytes answer = hex("15 01 02");
    answer.resize(256 * 1024, 0x5A);
    const Bytes wire = dataFrame(reply, answer);
    // The acknowledgements of both commands and the reply, once.
    const std::size_t once = 2 * ackFrame(0).size() + wire.size();
    ASSERT_TRUE(pc.waitForBytes([&](const Bytes& got) { return got.size() >= once; }, std::chrono::seconds(60)));
    pc.send(ackFrame(static_cast<int>(reply)));
    Bytes second = hex("15 03");
    second.resize(256 * 1024, 0x5A);
    const Bytes secondWire = dataFrame(reply + 1, second);
    ASSERT_TRUE(pc.waitForBytes([&](const Bytes& got) { return got.size() >= once + secondWire.size(); },
                                std::chrono::seconds(60)));
    const Bytes got = pc.received();
    EXPECT_EQ(got.size(), once + secondWire.size());
    EXPECT_EQ(framesNumbered(got, wire), 1u);
    EXPECT_EQ(framesNumbered(got, secondWire), 1u);
    pc.send(ackFrame(static_cast<int>(reply + 1)));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == State::Idle; }));
    EXPECT_TRUE(log.errors().empty()) << ::testing::PrintToString(log.errors());
}

// A 200 kB reply at 115200 baud needs some 17 s on the wire: it arrives
// whole, once.
TEST_F(LinkTest, LongReplyAtTheLinesBaudRateArrivesWhole) {
    plat::setTimeScaleForTest(1);
    constexpr std::size_t kReply = 200 * 1000;
    handler.setReplySize(kReply);
    pc.setReadRate(ComSerialSendImpl::kBaudRate / 10);
    const uint32_t reply = (ComSerialData::getSequenceCounter() + 1) & 0xFFFF;
    const auto start = std::chrono::steady_clock::now();
    pc.send(dataFrame(0x0800, hex("01")));
    Bytes answer = hex("15 01");
    answer.resize(kReply, 0x5A);
    const Bytes wire = dataFrame(reply, answer);
    const std::size_t whole = ackFrame(0).size() + wire.size();
    ASSERT_TRUE(pc.waitForBytes([&](const Bytes& got) { return got.size() >= whole; }, std::chrono::seconds(90)));
    // The peer kept the line's pace (else the test shows nothing).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    pc.send(ackFrame(static_cast<int>(reply)));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == State::Idle; }));
    const Bytes got = pc.received();
    EXPECT_EQ(got.size(), whole);
    EXPECT_EQ(framesNumbered(got, wire), 1u);
    EXPECT_TRUE(log.errors().empty()) << ::testing::PrintToString(log.errors());
}

} // namespace
