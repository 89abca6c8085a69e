// The packet layer against a recording sender and command handler, on the
// framework's main thread: acknowledgement and delivery of the PC's frames
// (repeated, lost and corrupt ones) and the stop-and-wait sending of replies
// with its resends on the scaled clock.
#include "ComPacketIOImpl.h"

#include "ComEvents.h"
#include "link_fakes.h"

#include "contractrecorder.h"
#include "logcapture.h"
#include "queueidle.h"

#include "oxf/OMThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linktest;
using State = ComPacketIOImpl::State;

class PacketLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFramework();
        packet = std::make_unique<ComPacketIOImpl>();
        packet->startBehavior();
        ASSERT_TRUE(drain());
        ASSERT_EQ(packet->getState(), State::Unconnected);
    }
    void TearDown() override {
        packet.reset();
        plat::setTimeScaleForTest(0);
    }

    bool drain() { return sctest::drainQueue(*OMMainThread::instance(0)); }
    void connect() {
        packet->connect(&handler);
        ASSERT_TRUE(drain());
        ASSERT_EQ(packet->getState(), State::Idle);
    }
    // A frame from the PC, as the reader hands it over; handled before return.
    void fromPc(const Bytes& wire) {
        packet->frameReceived(receivedFrame(wire));
        ASSERT_TRUE(drain());
        ASSERT_TRUE(drain()); // what the frame generated in turn
    }
    void reply(const Bytes& bytes) {
        packet->sendData(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_TRUE(drain());
    }
    // The number the next data frame of the instrument gets on the wire.
    static int nextNumber(int ahead = 0) {
        return static_cast<int>((ComSerialData::getSequenceCounter() + 1 + ahead) & 0xFFFF);
    }
    bool unhandledReported(int id) const {
        for (const std::string& t : checks.texts()) {
            if (t.find("Unhandeled event, Id = " + std::to_string(id)) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    FakeSender sender;
    FakeHandler handler;
    std::unique_ptr<ComPacketIOImpl> packet;
};

TEST_F(PacketLayerTest, ConnectStoresTheHandlerAndHasThePortOpened) {
    EXPECT_EQ(sender.opens(), 0);
    connect();
    EXPECT_EQ(packet->getItsSerCmdHandler(), &handler);
    EXPECT_EQ(sender.opens(), 1);
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(PacketLayerTest, DeletionClosesTheHandlersReplyChannel) {
    handler.setItsSerCmdHandlerCbIf(packet.get());
    connect();
    packet.reset();
    // The handler goes after the packet layer: its late replies must not reach it.
    EXPECT_EQ(handler.cbIf(), nullptr);
}

TEST_F(PacketLayerTest, BeforeConnectOnlyTheConnectionIsTaken) {
    reply(hex("01 00 00 00 00 00 00 00"));
    packet->frameReceived(receivedFrame(dataFrame(5, hex("41"))));
    ASSERT_TRUE(drain());
    EXPECT_TRUE(unhandledReported(6401));
    EXPECT_TRUE(unhandledReported(6406));
    EXPECT_TRUE(sender.nothingWritten());
    EXPECT_TRUE(handler.payloads().empty());
}

TEST_F(PacketLayerTest, ConnectWithoutHandlerKeepsTheLinkDown) {
    packet->connect(nullptr);
    ASSERT_TRUE(drain());
    EXPECT_EQ(checks.texts(), (std::vector<std::string>{"Require: pCmdRec != 0"}));
    EXPECT_EQ(packet->getState(), State::Unconnected);
    EXPECT_EQ(sender.opens(), 0);
}

TEST_F(PacketLayerTest, EveryValidDataFrameIsAcknowledgedAndOnlyAnImmediateRepeatIsDropped) {
    struct Case {
        const char* name;
        std::vector<int> numbers;
        std::vector<int> delivered; // indexes into numbers
    } cases[] = {
        {"repeat of 5", {5, 5}, {0}},
        {"5, 7, 5", {5, 7, 5}, {0, 1, 2}},
        {"first frame numbered 0", {0, 0, 1}, {0, 2}},
        {"first frame numbered like the start value", {0xFFFF, 0xFFFF}, {0}},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        packet.reset();
        packet = std::make_unique<ComPacketIOImpl>();
        packet->startBehavior();
        ASSERT_TRUE(drain());
        connect();
        const std::size_t acksBefore = sender.acks().size();
        const std::size_t payloadsBefore = handler.payloads().size();
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            fromPc(dataFrame(static_cast<uint32_t>(c.numbers[i]), {0x40, static_cast<uint8_t>(i)}));
        }
        const std::vector<Bytes> acks = sender.acks();
        ASSERT_EQ(acks.size() - acksBefore, c.numbers.size());
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            EXPECT_EQ(hexText(acks[acksBefore + i]), hexText(ackFrame(c.numbers[i])));
            EXPECT_EQ(acks[acksBefore + i].size(), 15u);
        }
        std::vector<Bytes> expected;
        for (int index : c.delivered) {
            expected.push_back({0x40, static_cast<uint8_t>(index)});
        }
        const std::vector<Bytes> payloads = handler.payloads();
        EXPECT_EQ(std::vector<Bytes>(payloads.begin() + static_cast<long>(payloadsBefore), payloads.end()),
                  expected);
    }
    EXPECT_TRUE(sender.sent().empty()); // acknowledgements only, written at once
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(PacketLayerTest, CorruptOrIncompleteFramesAreDroppedSilently) {
    connect();
    Bytes badChecksum = dataFrame(3, hex("41 42"));
    badChecksum[badChecksum.size() - 3] ^= 0x01;
    Bytes lostEnd = dataFrame(4, hex("41 42"));
    lostEnd.erase(lostEnd.end() - 8, lostEnd.end() - 2); // DLE ETB and checksum lost
    for (const Bytes& wire : {badChecksum, lostEnd, hex("10 02 10 03")}) {
        fromPc(wire);
    }
    EXPECT_TRUE(sender.nothingWritten());
    EXPECT_TRUE(handler.payloads().empty());
    // The next good frame is the first delivered.
    fromPc(dataFrame(3, hex("41 42")));
    EXPECT_EQ(handler.payloads(), (std::vector<Bytes>{hex("41 42")}));
    EXPECT_EQ(sender.acks().size(), 1u);
}

TEST_F(PacketLayerTest, EmptyDataFrameIsAcknowledgedButNotHandedOn) {
    connect();
    const Bytes empty = hex("10 02 30 30 30 31 10 17 30 30 46 41 10 03");
    fromPc(empty);
    EXPECT_EQ(sender.acks(), (std::vector<Bytes>{ackFrame(1)}));
    EXPECT_TRUE(handler.payloads().empty());
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"ComPacketIOImpl: empty packet 1 dropped"}));
    // It does not count as delivered: a frame numbered 1 after it is new.
    fromPc(dataFrame(1, hex("41")));
    EXPECT_EQ(handler.payloads().size(), 1u);
}

TEST_F(PacketLayerTest, RepliesGoOutOneAtATimeEachAfterTheAcknowledgementOfTheOneBefore) {
    connect();
    const int first = nextNumber();
    reply(hex("02 00 00 00 00 00 00 00"));
    reply(hex("03 00 00 00 00 00 00 00"));
    ASSERT_EQ(sender.sent().size(), 1u); // the second waits
    EXPECT_EQ(packet->getState(), State::WaitingForAck);
    EXPECT_EQ(packet->queuedFrames(), 2u);
    const std::vector<Bytes> firstSent = sender.sent();
    EXPECT_EQ(hexText(firstSent[0]),
              hexText(dataFrame(static_cast<uint32_t>(first), hex("02 00 00 00 00 00 00 00"))));

    fromPc(ackFrame(first));
    ASSERT_EQ(sender.sent().size(), 2u);
    EXPECT_EQ(hexText(sender.sent()[1]),
              hexText(dataFrame(static_cast<uint32_t>(first + 1), hex("03 00 00 00 00 00 00 00"))));
    EXPECT_EQ(packet->getState(), State::WaitingForAck);

    fromPc(ackFrame(first + 1));
    EXPECT_EQ(packet->getState(), State::Idle);
    EXPECT_EQ(packet->queuedFrames(), 0u);
    EXPECT_EQ(sender.sent().size(), 2u);
    // A late acknowledgement while idle changes nothing and is no report.
    fromPc(ackFrame(first + 1));
    EXPECT_EQ(packet->getState(), State::Idle);
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(PacketLayerTest, WrongAcknowledgementOrResendRequestSendsTheFrameInFlightAgainAtOnce) {
    connect();
    const int n = nextNumber();
    reply(hex("04 00 00 00 00 00 00 00"));
    fromPc(ackFrame(n + 7));
    fromPc(dataFrame(0x20, hex("16"))); // a resend request of the PC
    const std::vector<Bytes> sent = sender.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[2], sent[0]);
    EXPECT_TRUE(sender.acks().empty()); // neither is acknowledged
    fromPc(ackFrame(n));
    EXPECT_EQ(packet->getState(), State::Idle);
}

TEST_F(PacketLayerTest, ResendRequestWhileNothingIsInFlightIsNotConsumed) {
    connect();
    fromPc(dataFrame(0x21, hex("16")));
    EXPECT_TRUE(unhandledReported(6405));
    EXPECT_TRUE(sender.nothingWritten());
    EXPECT_EQ(packet->getState(), State::Idle);
}

class PacketLayerResendTest : public PacketLayerTest {
protected:
    void SetUp() override {
        plat::setTimeScaleForTest(100); // 5000 ms in 50 ms
        PacketLayerTest::SetUp();
    }
};

TEST_F(PacketLayerResendTest, UnacknowledgedFrameGoesOutAgainEvery5000MsUnchanged) {
    connect();
    reply(hex("05 00 00 00 01 00 00 00 10"));
    ASSERT_TRUE(sender.waitForSent(4));
    const std::vector<Written> w = sender.sentWithTimes();
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(w[i].bytes, w[0].bytes);
        EXPECT_GE(w[i].atMs - w[i - 1].atMs, ComPacketIOImpl::kResendMs - kTickMs); // to the tick
    }
    EXPECT_EQ(packet->queuedFrames(), 1u);
}

TEST_F(PacketLayerResendTest, FrameFromThePcPostponesTheNextResend) {
    connect();
    const int n = nextNumber();
    reply(hex("06 01 00 00 00 00 00 00"));
    ASSERT_TRUE(sender.waitForSent(1));
    // About half-way to the resend (a loaded machine may sleep past it), a
    // command from the PC; the first send after it comes a whole delay later
    // (to the tick), not on the time-out armed by the send before it.
    plat::sleepMs(ComPacketIOImpl::kResendMs / 2);
    const uint64_t arrivedAt = plat::nowMs();
    fromPc(dataFrame(0x30, hex("41")));
    const std::size_t before = sender.sent().size();
    ASSERT_TRUE(sender.waitForSent(before + 1));
    const uint64_t resentAt = sender.sentWithTimes()[before].atMs;
    EXPECT_GE(static_cast<int64_t>(resentAt - arrivedAt),
              static_cast<int64_t>(ComPacketIOImpl::kResendMs - kTickMs));
    fromPc(ackFrame(n));
    EXPECT_EQ(packet->getState(), State::Idle);
}

TEST_F(PacketLayerResendTest, LostAcknowledgementInEitherDirectionEndsWithOneDeliveryAndOneRemoval) {
    connect();
    // The PC's command; the instrument's acknowledgement is lost, so the PC
    // sends it again: acknowledged again, not delivered twice.
    fromPc(dataFrame(0x40, hex("07 00 00 00 00 00 00 00")));
    fromPc(dataFrame(0x40, hex("07 00 00 00 00 00 00 00")));
    EXPECT_EQ(handler.payloads().size(), 1u);
    EXPECT_EQ(sender.acks().size(), 2u);
    // The reply; the PC's acknowledgement is lost, so the reply goes again.
    const int n = nextNumber();
    reply(hex("07 00 00 00 00 00 00 00"));
    ASSERT_TRUE(sender.waitForSent(2));
    fromPc(ackFrame(n));
    EXPECT_EQ(packet->getState(), State::Idle);
    EXPECT_EQ(packet->queuedFrames(), 0u);
}

TEST_F(PacketLayerResendTest, RepliesFromManyThreadsAreAllSentOnceAcknowledged) {
    connect();
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                const Bytes b{0x30, static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
                packet->sendData(b.data(), static_cast<int>(b.size()));
            }
        });
    }
    // The PC acknowledges each new frame it sees; resends of one already
    // acknowledged are not new.
    std::vector<Bytes> distinct;
    int lastAcked = -1;
    while (distinct.size() < kThreads * kEach) {
        Bytes last;
        ASSERT_TRUE(sender.waitForLastSent([&](const Bytes& b) { return numberOf(b) != lastAcked; }, &last));
        distinct.push_back(last);
        lastAcked = numberOf(last);
        packet->frameReceived(receivedFrame(ackFrame(lastAcked)));
    }
    for (auto& t : threads) {
        t.join();
    }
    // The last acknowledgement becomes an event of its own first.
    EXPECT_TRUE(pollUntil([&] { return packet->getState() == State::Idle; }));
    // Every reply once, each thread's in its order.
    std::vector<int> nextOf(kThreads, 0);
    for (const Bytes& wire : distinct) {
        ComSerialData frame;
        for (uint8_t b : wire) {
            frame.addByte(b);
        }
        const uint8_t* p = frame.getPayload();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[2], nextOf[p[1]]++);
    }
    EXPECT_EQ(nextOf, std::vector<int>(kThreads, kEach));
}

TEST_F(PacketLayerResendTest, DeletionEndsTheResendsAndFreesTheQueue) {
    connect();
    reply(hex("08 00 00 00 00 00 00 00"));
    reply(hex("09 00 00 00 00 00 00 00"));
    ASSERT_TRUE(sender.waitForSent(2));
    packet.reset();
    const std::size_t n = sender.sent().size();
    plat::sleepMs(3 * ComPacketIOImpl::kResendMs); // no time-out may come now: none to wait for
    EXPECT_EQ(sender.sent().size(), n);
}

// A PC that floods resend requests while the frame in flight is still on
// its way gets no further copy of it: the sender holds one transmission at
// most, whatever it is asked.
TEST_F(PacketLayerTest, ResendRequestsWhileTheFrameIsOnItsWayAddNoCopy) {
    connect();
    const int n = nextNumber();
    reply(Bytes(4000, 0x31));
    ASSERT_EQ(sender.sent().size(), 1u);
    sender.setPendingFrames(1); // the line is stuck
    for (int i = 0; i < 300; ++i) {
        packet->frameReceived(receivedFrame(dataFrame(0x100 + static_cast<uint32_t>(i), hex("16"))));
    }
    ASSERT_TRUE(drain());
    ASSERT_TRUE(drain());
    EXPECT_EQ(sender.sent().size(), 1u);
    EXPECT_EQ(packet->queuedFrames(), 1u);
    EXPECT_EQ(packet->getState(), State::WaitingForAck);
    // Once written, a request brings it again.
    sender.setPendingFrames(0);
    fromPc(dataFrame(0x200, hex("16")));
    EXPECT_EQ(sender.sent().size(), 2u);
    fromPc(ackFrame(n));
    EXPECT_EQ(packet->getState(), State::Idle);
    EXPECT_TRUE(checks.texts().empty());
}

// Replies that the PC never acknowledges are bounded in number and bytes;
// those beyond are dropped with a log line, and the link goes on.
TEST_F(PacketLayerTest, UnacknowledgedRepliesAreBounded) {
    connect();
    const int first = nextNumber();
    const Bytes big(100 * 1024, 0x01);
    std::thread replies([&] {
        for (int i = 0; i < 200; ++i) {
            packet->sendData(big.data(), static_cast<int>(big.size()));
        }
    });
    replies.join();
    ASSERT_TRUE(drain());
    const int taken = ComPacketIOImpl::kMaxQueuedBytes / static_cast<int64_t>(big.size());
    EXPECT_EQ(packet->queuedReplies(), taken);
    EXPECT_EQ(packet->queuedFrames(), static_cast<size_t>(taken));
    EXPECT_LE(packet->queuedBytes(), ComPacketIOImpl::kMaxQueuedBytes);
    EXPECT_EQ(sender.sent().size(), 1u);
    int dropped = 0;
    for (const std::string& e : log.errors()) {
        dropped += e.rfind("ComPacketIOImpl: send queue full", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(dropped, 200 - taken);
    // Acknowledged, the next goes and a new reply finds room again.
    fromPc(ackFrame(first));
    EXPECT_EQ(packet->queuedReplies(), taken - 1);
    reply(hex("01"));
    EXPECT_EQ(packet->queuedReplies(), taken);
    fromPc(ackFrame(first + 1));
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(PacketLayerResendTest, FrameNeverAcknowledgedIsGivenUpAndTheLinkReportedDown) {
    std::atomic<int> downs{0};
    packet->setLinkDownHandler([&] { downs.fetch_add(1); });
    packet->setMaxFailedTransmissions(3);
    connect();
    reply(hex("0A 00 00 00 00 00 00 00"));
    reply(hex("0B 00 00 00 00 00 00 00"));
    ASSERT_TRUE(pollUntil([&] { return downs.load() == 1; }));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == State::Idle; }));
    EXPECT_EQ(sender.sent().size(), 3u); // the first and two resends
    EXPECT_EQ(packet->queuedFrames(), 0u);
    EXPECT_EQ(packet->queuedReplies(), 0);
    bool logged = false;
    for (const std::string& e : log.errors()) {
        logged = logged || e.find("not acknowledged after 3 transmissions, link down") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // The link stays usable for what the session does next.
    reply(hex("0C"));
    EXPECT_EQ(packet->getState(), State::WaitingForAck);
    EXPECT_EQ(downs.load(), 1);
}

// A time-out while the frame is still being written (a long frame at the
// line's pace) sends no copy and counts no failure.
TEST_F(PacketLayerResendTest, TimeOutsWhileTheFrameIsWrittenWaitForIt) {
    std::atomic<int> downs{0};
    packet->setLinkDownHandler([&] { downs.fetch_add(1); });
    packet->setMaxFailedTransmissions(2);
    connect();
    sender.setPendingFrames(0);
    reply(hex("0D"));
    sender.setPendingFrames(1);
    // Many resend times pass meanwhile.
    const uint64_t until = plat::nowMs() + 6 * ComPacketIOImpl::kResendMs;
    ASSERT_TRUE(pollUntil([&] { return plat::nowMs() > until; }));
    EXPECT_EQ(sender.sent().size(), 1u);
    EXPECT_EQ(downs.load(), 0);
    EXPECT_EQ(packet->queuedFrames(), 1u);
    sender.setPendingFrames(0);
    ASSERT_TRUE(sender.waitForSent(2)); // written and not acknowledged: resent
}

} // namespace
