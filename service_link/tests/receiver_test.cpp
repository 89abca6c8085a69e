// The serial receiver on its own thread over a pseudo-terminal: frames
// handed over as they complete, junk, pausing, and stopping while idle and
// during a burst.
#include "ComSerialReceiveImpl.h"

#include "ComPacketIO.h"
#include "ComSerialData.h"
#include "link_fakes.h"
#include "pty_peer.h"

#include "contractrecorder.h"

#include "plat/serial.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace linktest;
using namespace std::chrono_literals;

// Takes the frames the reader hands over, with the thread it ran on.
class FakePacketIO : public ComPacketIO, public Recorder {
public:
    void frameReceived(ComSerialData* pData) override {
        std::unique_ptr<ComSerialData> frame(pData);
        Bytes b = bytesOf(*frame);
        const bool valid = frame->isValid();
        record([&] { m_frames.push_back({b, valid, std::this_thread::get_id()}); });
    }
    void connect(SerCmdHandler*) override {}

    struct Frame {
        Bytes bytes; // de-stuffed
        bool valid;
        std::thread::id thread;
    };
    std::vector<Frame> frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    bool waitForFrames(std::size_t n, std::chrono::milliseconds limit = 20s) {
        return waitUntil([&] { return m_frames.size() >= n; }, limit);
    }

private:
    std::vector<Frame> m_frames;
};

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFramework();
        ASSERT_TRUE(pc.ok());
        ASSERT_TRUE(port.open("COM4:"));
        reader = std::make_unique<ComSerialReceiveImpl>();
        reader->startBehavior();
    }
    void TearDown() override {
        reader.reset();
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }
    void start() {
        reader->startReading(&port);
        ASSERT_TRUE(waitFor([&] { return reader->getState() == ComSerialReceiveImpl::State::Reading; }));
    }
    // The stop as the session asks for it: set, then wait for the loop to clear it.
    bool stop() {
        reader->setStopReading(1);
        return waitFor([&] { return reader->getStopReading() == 0; });
    }
    template <class Pred>
    bool waitFor(Pred pred) {
        return pollUntil(pred);
    }
    static Bytes destuffed(uint32_t sequence, const Bytes& payload) {
        std::unique_ptr<ComSerialData> f(receivedFrame(dataFrame(sequence, payload)));
        return bytesOf(*f);
    }

    sctest::ContractRecorder checks;
    PtyPeer pc{"COM4"};
    plat::SerialPort port;
    FakePacketIO packet;
    std::unique_ptr<ComSerialReceiveImpl> reader;
};

TEST_F(ReceiverTest, FramesBackToBackAreHandedOverInOrderOnTheReadersThread) {
    start();
    Bytes wire = dataFrame(1, hex("41 10 42"));
    const Bytes second = dataFrame(2, hex("43"));
    wire.insert(wire.end(), second.begin(), second.end());
    pc.send(wire);
    ASSERT_TRUE(packet.waitForFrames(2));
    const auto frames = packet.frames();
    EXPECT_EQ(frames[0].bytes, destuffed(1, hex("41 10 42")));
    EXPECT_EQ(frames[1].bytes, destuffed(2, hex("43")));
    EXPECT_TRUE(frames[0].valid && frames[1].valid);
    EXPECT_NE(frames[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(stop());
}

TEST_F(ReceiverTest, JunkBeforeAFrameIsDroppedAndInvalidFramesAreHandedOnUnchecked) {
    start();
    pc.send(std::string("\r\nRING\r\n\r\nCONNECT 115200\r\n"));
    Bytes corrupt = dataFrame(3, hex("44"));
    corrupt[7] ^= 0x01;
    pc.send(corrupt);
    pc.send(dataFrame(4, hex("45")));
    ASSERT_TRUE(packet.waitForFrames(2));
    const auto frames = packet.frames();
    EXPECT_FALSE(frames[0].valid);
    EXPECT_EQ(frames[1].bytes, destuffed(4, hex("45")));
    EXPECT_TRUE(frames[1].valid);
}

TEST_F(ReceiverTest, StopWhileIdleEndsTheLoopAndClearsTheFlag) {
    start();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s); // within a poll, generously
    // Nothing is read any more.
    pc.send(dataFrame(5, hex("46")));
    uint8_t b = 0;
    EXPECT_EQ(port.read(&b, 1, 2000), 1);
    EXPECT_TRUE(packet.frames().empty());
}

TEST_F(ReceiverTest, StopDuringABurstLeavesThePartialFrameUnhandedOver) {
    start();
    Bytes half = dataFrame(6, Bytes(40, 0x47));
    half.resize(half.size() / 2);
    pc.send(half);
    // Wait until the reader has taken the bytes: the port runs dry.
    ASSERT_TRUE(waitFor([&] { return port.inputCount() == 0; }));
    ASSERT_TRUE(stop());
    pc.send(Bytes(half.size() + 20, 0x47)); // the rest and more: nobody completes it
    EXPECT_TRUE(packet.frames().empty());
}

TEST_F(ReceiverTest, WhilePausedBytesStayInThePort) {
    reader->setReadPaused(1);
    start();
    const Bytes wire = dataFrame(7, hex("48"));
    pc.send(wire);
    ASSERT_TRUE(waitFor([&] { return port.inputCount() == static_cast<long>(wire.size()); }));
    EXPECT_TRUE(packet.frames().empty());
    reader->setReadPaused(0);
    ASSERT_TRUE(packet.waitForFrames(1));
    EXPECT_EQ(packet.frames()[0].bytes, destuffed(7, hex("48")));
}

TEST_F(ReceiverTest, DeletionWhileReadingEndsTheThread) {
    start();
    pc.send(dataFrame(8, hex("49")));
    ASSERT_TRUE(packet.waitForFrames(1));
    reader.reset(); // returns once the loop and the thread have ended
    // The port is nobody's now: what comes stays in it.
    pc.send(hex("4A"));
    uint8_t b = 0;
    EXPECT_EQ(port.read(&b, 1, 2000), 1);
    EXPECT_EQ(b, 0x4A);
    EXPECT_EQ(packet.frames().size(), 1u);
}

} // namespace
