// The session's link over the serial link's classes: the receiver, sender
// and packet layer created as their singletons, wired and deleted one by
// one, and the handler from its factory.
#include "SessionServiceLink.h"

#include "session_fakes.h"

#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"

#include "calllog.h"
#include "contractrecorder.h"
#include "logcapture.h"
#include "mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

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

} // namespace
