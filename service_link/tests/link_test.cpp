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
        Bytes reply{0x15};
        reply.insert(reply.end(), pData, pData + length);
        m_channel->sendData(reply.data(), static_cast<int>(reply.size()));
    }
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) override { m_channel = pCbIf; }

private:
    SerCmdHandlerCbIf* m_channel = nullptr;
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

} // namespace
