// The session's link over the serial link's classes: the receiver, sender
// and packet layer created as their singletons, wired and deleted one by
// one, and the handler from its factory.
#include "SessionServiceLink.h"

#include "session_fakes.h"

#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"

#include "appsettings.h"

#include "calllog.h"
#include "contractrecorder.h"
#include "logcapture.h"
#include "mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SessionServiceLinkTest, CreatesWiresAndDeletesTheSerialLinksObjects) {
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::runningMainThread();
    sctest::CallLog calls;
    std::atomic<sessiontest::FakeHandler*> alive{nullptr};
    SessionServiceLink link([&] { return new sessiontest::FakeHandler(calls, alive); });
    EXPECT_EQ(link.getStopReading(), 0); // no reader yet

    link.createReceiver();
    link.createSender();
    link.createPacketLayer();
    EXPECT_EQ(ComSerialReceive::instance(), link.getReceiver());
    EXPECT_EQ(ComSerialSend::instance(), link.getSender());
    EXPECT_EQ(ComPacketIO::instance(), link.getPacketLayer());
    EXPECT_EQ(link.getPacketLayerCbIf(), static_cast<SerCmdHandlerCbIf*>(link.getPacketLayer()));

    link.setModemMode(1);
    EXPECT_EQ(link.getSender()->getModemMode(), 1);
    link.setModemMode(0);
    EXPECT_EQ(link.getSender()->getModemMode(), 0);
    // No read loop runs, so nobody clears the stop.
    link.setStopReading(1);
    EXPECT_EQ(link.getStopReading(), 1);

    std::unique_ptr<ServiceCommandHandler> handler(link.createHandler());
    EXPECT_EQ(handler.get(), alive.load());
    handler.reset();

    link.closeCommPort();
    link.deleteReceiver();
    link.deleteSender();
    link.deletePacketLayer();
    EXPECT_EQ(checks.texts(), std::vector<std::string>{});
    EXPECT_EQ(ComSerialReceive::instance(), nullptr);
    EXPECT_EQ(ComSerialSend::instance(), nullptr);
    EXPECT_EQ(ComPacketIO::instance(), nullptr);
    EXPECT_EQ(link.getStopReading(), 0);
    EXPECT_EQ(link.getPacketLayerCbIf(), nullptr);
}

// The sender's settings and the packet layer's handler go through their
// singletons: without the object each call is a failed "Assert" and does
// nothing.
TEST(SessionServiceLinkTest, ConfiguresTheSenderAndConnectsThroughTheSingletons) {
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::runningMainThread();
    sctest::CallLog calls;
    std::atomic<sessiontest::FakeHandler*> alive{nullptr};
    sessiontest::FakeHandler handler(calls, alive);
    AppSettings settings;
    settings.setIniFilePath("/NAND Store/MCU/IniFiles");
    settings.setModemIniFileName("Modem.ini");
    SessionServiceLink link;

    link.configureSender(&settings);
    link.connectPacketLayer(&handler);
    EXPECT_EQ(checks.texts(), (std::vector<std::string>{"Assert: m_pInstance != 0", "Assert: m_pInstance != 0"}));
    checks.clear();

    link.createSender();
    link.configureSender(&settings);
    EXPECT_EQ(std::string(link.getSender()->getInitFilename().getBuffer()), "Modem.ini");
    link.deleteSender();
    EXPECT_EQ(checks.texts(), std::vector<std::string>{});
}

} // namespace
