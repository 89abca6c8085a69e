// The link objects as the session creates, wires and deletes them through
// ServiceLinkImpl, over a pseudo-terminal cable with a scripted service PC.
#include "ServiceLinkImpl.h"

#include "ComPacketIO.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSend.h"
#include "SerCmdHandlerImplWinCE.h"

#include "link_fakes.h"
#include "pty_peer.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "contractrecorder.h"
#include "fakedevices.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace linktest;

// Plays the session's part around one ServiceLinkImpl. Members are destroyed in reverse order, so
// link goes before the pseudo-terminal, the settings and the recorders it works with.
class ServiceLinkImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFramework();
        ASSERT_TRUE(pc.ok());
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setModemIniFileName("Modem.ini");
    }
    // The session's connection, in its order, on its thread.
    void connect() {
        ASSERT_TRUE(runOnMainThread([&] {
            link.createReceiver();
            link.createSender();
            link.createPacketLayer();
            handler = link.createHandler();
            handler->setSettings(&settings);
            handler->setItsSerCmdHandlerCbIf(link.getPacketLayerCbIf());
            ComSerialSend::instance()->setConfiguration(&settings);
            link.setModemMode(0);
            // Comes last, when sender and handler are configured, because commands can reach the
            // handler from here on.
            ComPacketIO::instance()->connect(handler);
        }));
        // The port is opened and handed to the reader on the main thread.
        auto* reader = dynamic_cast<ComSerialReceiveImpl*>(ComSerialReceive::instance());
        // The cast gives null for a missing instance as well as for another type, so the poll
        // below never dereferences null.
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(pollUntil([&] { return reader->getState() == ComSerialReceiveImpl::State::Reading; }));
    }
    // The session's disconnection, in its order.
    void disconnect() {
        link.setStopReading(1);
        // The reader resets the flag to 0 once it has stopped; deleting it earlier would take the
        // object away from a running read.
        ASSERT_TRUE(pollUntil([&] { return link.getStopReading() == 0; }));
        ASSERT_TRUE(runOnMainThread([&] {
            link.deleteReceiver();
            // The port is closed while the sender still exists, because closing it is the sender's
            // work, prCloseCommPort().
            link.closeCommPort();
            link.deleteSender();
            link.deletePacketLayer();
            delete handler;
            handler = nullptr;
        }));
    }
    // The payload of the first data frame from the instrument.
    Bytes firstReply() {
        Bytes payload;
        // Each call parses got from its first byte with a new frame, so a frame cut off at the end
        // is tried again as a whole. EXPECT is used because ASSERT cannot return from a function
        // with a result; a timeout gives an empty payload.
        EXPECT_TRUE(pc.waitForBytes([&](const Bytes& got) {
            auto frame = std::make_unique<ComSerialData>();
            for (uint8_t b : got) {
                if (frame->addByte(b) == 1) {
                    // Passes over acknowledgements, since the instrument acknowledges the command
                    // as well as answering it.
                    if (frame->isValid() && !frame->isAck()) {
                        const int n = frame->getLength() - ComSerialData::kFrameOverhead;
                        payload.assign(frame->getPayload(), frame->getPayload() + n);
                        return true;
                    }
                    frame = std::make_unique<ComSerialData>();
                }
            }
            return false;
        }));
        return payload;
    }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    PtyPeer pc{"COM4"};
    ServiceLinkImpl link;
    ServiceCommandHandler* handler = nullptr;
};

} // namespace

TEST_F(ServiceLinkImplTest, ConnectedHandlerAnswersThePcAndEverythingGoesAtTheDisconnection) {
    // The value comes back low byte first: 0x0102 ends the answer as 02 01.
    dev.analogInput(AI_SENSOR_CLIMA_TEMP_LEVEL).setValue(0x0102);
    connect();
    ASSERT_NE(dynamic_cast<SerCmdHandlerImplWinCE*>(handler), nullptr);
    pc.send(dataFrame(0x0301, hex("0F 00 00 00 00 00 00 00")));
    EXPECT_EQ(hexText(firstReply()), "0F 00 00 00 02 00 00 00 02 01");
    disconnect();
    // Checked after disconnect(), so that contracts failing during the deletions count too.
    EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
}

TEST_F(ServiceLinkImplTest, WithoutAReceiverTheStopIsAtOnceDone) {
    link.setStopReading(1);
    EXPECT_EQ(link.getStopReading(), 0);
    EXPECT_TRUE(checks.texts().empty());
}
