/*
 * Runs the link and protocol layers, and the serial port below them, against a scripted slave on a
 * pseudo-terminal. A request enters the protocol layer, which connects to the slave if needed,
 * numbers the frame and retries; the link layer performs one exchange on the port. The peer
 * records the frames it receives, so the tests judge both the returned code and what was really
 * sent. Both layers are process-wide instances that find their port through an environment
 * variable, so this must be set before they are first fetched and the instances destroyed before
 * the peer goes away.
 */
#include "CLBFrame.h"
#include "CLBLinkLayer.h"
#include "CLBProtocolLayer.h"
#include "CLBSerialPort.h"
#include "plat/env.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

using peer::Bytes;
using peer::Chunk;
using peer::Frame;
using Steady = std::chrono::steady_clock;

// Returns the frame without counters, check sequence or stuffing. Request() adds these; a test
// that calls Exchange() directly has to do it itself.
CLBFrame statusRead(uint8_t address) {
    CLBFrame frame(CLBFrame::kServiceParameter, address, 0x01);
    frame.AddParameter(0x00, 2, 0);
    return frame;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_peer = std::make_unique<peer::ScriptedPeer>();
        // Must come before GetInstance(), which opens the port named here.
        plat::setEnv("LUMENO_COM6", m_peer->slavePath().c_str(), 1);
        m_protocol = CLBProtocolLayer::GetInstance();
        ASSERT_NE(m_protocol, nullptr);
        m_link = CLBLinkLayer::GetInstance();
        ASSERT_NE(m_link, nullptr);
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp(). A surviving instance would carry its
        // connections and counters, and the port of a vanished peer, into the next test.
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
        m_peer.reset();
        plat::unsetEnv("LUMENO_COM6");
    }

    // Takes the frame by value and drops the reply, for tests that care only about the result
    // code.
    MCU_RETVAL request(CLBFrame frame) {
        std::unique_ptr<CLBFrame> reply;
        return m_protocol->Request(frame, reply);
    }

    // The control bytes in order of arrival show connections (0x93), counters and resends at a
    // glance.
    std::vector<uint8_t> controls() {
        std::vector<uint8_t> out;
        for (const Frame& f : m_peer->frames()) {
            out.push_back(f.control());
        }
        return out;
    }

    std::unique_ptr<peer::ScriptedPeer> m_peer;
    // Not owned: the classes hold their instances, and TearDown() destroys them through the static
    // calls.
    CLBProtocolLayer* m_protocol = nullptr;
    CLBLinkLayer* m_link = nullptr;
};

TEST_F(LinkTest, EveryByteValuePassesBothWays) {
    // A frame's records cannot exceed 255 bytes, so the 256 values are split into four requests of
    // 16 records with 4 bytes each. Record r of a block starts at block * 64 + r * 4; block 1,
    // record 2 holds 0x48494A4B.
    for (int block = 0; block < 4; ++block) {
        CLBFrame frame(CLBFrame::kServiceParameter, 0x18, 0x31);
        std::vector<uint32_t> values;
        for (int r = 0; r < 16; ++r) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                v = v << 8 | static_cast<uint32_t>(block * 64 + r * 4 + k);
            }
            values.push_back(v);
            ASSERT_EQ(frame.AddParameter(static_cast<uint8_t>(r), 4, v), MCU_OK);
        }
        std::unique_ptr<CLBFrame> reply;
        ASSERT_EQ(m_protocol->Request(frame, reply), MCU_OK) << block;
        for (int r = 0; r < 16; ++r) {
            uint32_t v = 0;
            // The peer sends the written values back under the same indexes, which tests the
            // receiving direction.
            ASSERT_EQ(reply->GetLongValue(static_cast<uint8_t>(r), 4, v), MCU_OK);
            EXPECT_EQ(v, values[r]);
        }
    }
    // What the slave saw: the same 256 values in order.
    std::vector<Frame> frames = m_peer->frames();
    ASSERT_EQ(frames.size(), 5u);
    Bytes seen;
    // Frame 0 is the connection request, which has no records.
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].valid);
        for (const peer::Record& r : frames[i].records()) {
            seen.insert(seen.end(), r.value.begin(), r.value.end());
        }
    }
    ASSERT_EQ(seen.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST_F(LinkTest, FirstRequestConnectsAndCountersWrapAfterEight) {
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(request(statusRead(0x01)), MCU_OK) << i;
    }
    std::vector<Frame> frames = m_peer->frames();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[0].wire, (Bytes{0x7E, 0x01, 0x93, 0x8D, 0xB0, 0x7E}));
    // Each request raises both counters by one, which adds 0x22 to the control byte. The eighth
    // request has 0xFE (both 7) and the ninth is back at 0x10.
    EXPECT_EQ(controls(), (std::vector<uint8_t>{0x93, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x10}));
}

TEST_F(LinkTest, WrongCounterResendsTheSameBytesThenReconnects) {
    // Connects and uses up counter 0, so the next request goes out with counter 1, control 0x32.
    ASSERT_EQ(request(statusRead(0x15)), MCU_OK);
    m_peer->clearFrames();
    m_peer->setScript([](const Frame& f) -> std::vector<Chunk> {
        if (f.control() == 0x93) {
            return peer::wellBehaved(f);
        }
        // The correct send counter of the reply equals the request's receive counter; this is one
        // more, modulo 8. For 0x32 it is 2 instead of 1.
        int wrong = ((f.control() >> 5) + 1) & 7;
        return {{peer::encode(peer::replyBody(f, {{0x00, {0x00, 0x00}}}, wrong))}};
    });
    EXPECT_EQ(request(statusRead(0x15)), MCU_LB_SYNC);
    std::vector<Frame> frames = m_peer->frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].control(), 0x32);
    EXPECT_EQ(frames[1].wire, frames[0].wire);
    EXPECT_EQ(frames[2].wire, frames[0].wire);

    m_peer->setScript(peer::wellBehaved);
    m_peer->clearFrames();
    EXPECT_EQ(request(statusRead(0x15)), MCU_OK);
    // The failed request dropped the connection, so the next one connects anew and counts from 0.
    EXPECT_EQ(controls(), (std::vector<uint8_t>{0x93, 0x10}));
}

// A status read's reply as another slave would send it, same counter.
Bytes otherSlavesReply(const Frame& f, uint8_t other) {
    Frame copy = f;
    // Byte 0 of the body is the address. The rest, including the counter, still fits the request,
    // so only the address tells the reply apart.
    copy.body[0] = other;
    return peer::encode(peer::replyBody(copy, {{0x00, {0x61, 0x11}}}));
}

TEST_F(LinkTest, StaleFramesAreDroppedAndTheWindowStaysOpenForTheReply) {
    ASSERT_EQ(request(statusRead(0x14)), MCU_OK);
    m_peer->clearFrames();
    const auto pause = std::chrono::milliseconds(30);
    m_peer->setScript([pause](const Frame& f) -> std::vector<Chunk> {
        const int counter = (f.control() >> 5) & 7;
        // Four frames arrive for one request: another slave's reply, the slave's own reply with
        // the previous counter ((1 + 7) & 7 = 0), a late connection reply, and finally the real
        // one. Each carries different content, so 0x1234 proves which was taken.
        return {{otherSlavesReply(f, 0x15)},
                {peer::encode(peer::replyBody(f, {{0x00, {0x61, 0x21}}}, (counter + 7) & 7)), pause},
                {peer::encode({0x14, 0x73}), pause},
                {peer::encode(peer::replyBody(f, {{0x00, {0x12, 0x34}}})), pause}};
    });
    std::unique_ptr<CLBFrame> reply;
    CLBFrame frame = statusRead(0x14);
    ASSERT_EQ(m_protocol->Request(frame, reply), MCU_OK);
    uint16_t status = 0;
    EXPECT_EQ(reply->GetWordValue(0x00, 2, status), MCU_OK);
    EXPECT_EQ(status, 0x1234);
    // One frame means that the stale ones caused no resend.
    EXPECT_EQ(m_peer->frames().size(), 1u);

    // Without the slave's own reply every attempt ends unanswered.
    m_peer->clearFrames();
    m_peer->setScript([](const Frame& f) { return std::vector<Chunk>{{otherSlavesReply(f, 0x15)}}; });
    EXPECT_EQ(request(statusRead(0x14)), MCU_LB_RECEIVE);
    EXPECT_EQ(m_peer->frames().size(), 3u);
}

TEST_F(LinkTest, StaleFramesDoNotHoldTheWindowOpenPastItsLimit) {
    ASSERT_EQ(request(statusRead(0x14)), MCU_OK);
    // Another slave's replies, each well within a byte's time-out of the
    // last, for longer than an exchange may take.
    m_peer->setScript([](const Frame& f) {
        std::vector<Chunk> flood;
        // 250 replies at 20 ms intervals keep the line busy for about 5 seconds.
        for (int i = 0; i < 250; ++i) {
            flood.push_back({otherSlavesReply(f, 0x15), std::chrono::milliseconds(20)});
        }
        return flood;
    });
    CLBFrame frame = statusRead(0x14);
    // Exchange() is called directly to time a single attempt without the protocol layer's retries.
    // Counter 0 was used by the first request, hence 0x32.
    frame.SetControl(0x32);
    frame.AppendCheckSequence();
    frame.Stuff();
    std::unique_ptr<CLBFrame> reply;
    const auto start = Steady::now();
    EXPECT_EQ(m_link->Exchange(frame, reply), MCU_LB_RECEIVE);
    EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(CLBLinkLayer::kExchangeLimitMs));
    EXPECT_EQ(reply, nullptr);
}

TEST_F(LinkTest, NoiseBeforeTheFlagIsSkipped) {
    m_peer->setScript([](const Frame& f) -> std::vector<Chunk> {
        // The noise holds no 0x7E, as that would count as the start of a frame. It does hold an
        // escape byte and the XON and XOFF characters, and it precedes the connection reply as
        // well as the status reply.
        std::vector<Chunk> out{{{0x00, 0x55, 0xFF, 0x7D, 0x13}},
                               {{0x11, 0x5E}, std::chrono::milliseconds(20)},
                               {{0xAA}, std::chrono::milliseconds(20)}};
        for (Chunk& c : peer::wellBehaved(f)) {
            out.push_back(c);
        }
        return out;
    });
    EXPECT_EQ(request(statusRead(0x14)), MCU_OK);
    EXPECT_EQ(controls(), (std::vector<uint8_t>{0x93, 0x10}));
}

TEST_F(LinkTest, ReplyCutShortOrWithAGapIsAPortError) {
    ASSERT_EQ(request(statusRead(0x14)), MCU_OK);
    auto exchange = [&] {
        CLBFrame frame = statusRead(0x14);
        frame.SetControl(0x10);
        frame.AppendCheckSequence();
        frame.Stuff();
        std::unique_ptr<CLBFrame> reply;
        MCU_RETVAL result = m_link->Exchange(frame, reply);
        // A reply is handed over exactly when the exchange succeeds.
        EXPECT_EQ(reply == nullptr, result != MCU_OK);
        // A reply put together from stale bytes would fail its check.
        return result == MCU_OK ? reply->CheckCheckSequence() : result;
    };
    auto cutShort = [](const Frame& f) {
        Bytes r = peer::wellBehaved(f)[0].bytes;
        return std::vector<Chunk>{{Bytes(r.begin(), r.begin() + 5)}};
    };
    m_peer->setScript(cutShort);
    EXPECT_EQ(exchange(), MCU_LB_COM_PORT) << "stops after 5 bytes";

    // A pause longer than a byte's time-out: the rest of the reply comes only
    // after the driver has given up, and the next exchange discards it.
    std::promise<void> gaveUp;
    std::shared_future<void> gate = gaveUp.get_future().share();
    // The second part waits for the gate and not for a fixed time, so the test does not depend on
    // how long the driver takes to give up.
    m_peer->setScript([gate](const Frame& f) {
        Bytes r = peer::wellBehaved(f)[0].bytes;
        return std::vector<Chunk>{{Bytes(r.begin(), r.begin() + 6)},
                                  {Bytes(r.begin() + 6, r.end()), {}, gate}};
    });
    EXPECT_EQ(exchange(), MCU_LB_COM_PORT) << "gap";
    m_peer->setScript(peer::wellBehaved);
    gaveUp.set_value();
    // Makes sure the late bytes are queued at the port before the next exchange starts, so that it
    // really has something to discard.
    ASSERT_TRUE(m_peer->waitForQueued(1));
    EXPECT_EQ(exchange(), MCU_OK) << "after the gap";

    // Through the protocol layer: three attempts, then the connection is dropped.
    m_peer->clearFrames();
    m_peer->setScript(cutShort);
    EXPECT_EQ(request(statusRead(0x14)), MCU_LB_COM_PORT);
    EXPECT_EQ(m_peer->frames().size(), 3u);
    // The slave was connected before, so its entry remains and is only marked as disconnected. A
    // slave that has not connected yet gets no entry, as the next two tests show.
    EXPECT_FALSE(m_protocol->FindConnection(0x14)->IsConnected());
}

TEST_F(LinkTest, SilentSlaveFailsAfterThreeConnectionAttempts) {
    m_peer->setScript([](const Frame&) { return std::vector<Chunk>{}; });
    auto start = Steady::now();
    EXPECT_EQ(request(statusRead(0x1D)), MCU_LB_RECEIVE);
    // Each of the three attempts has to wait out the full first-byte time-out.
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(3 * CLBLinkLayer::kFirstByteTimeoutMs));
    EXPECT_EQ(controls(), (std::vector<uint8_t>{0x93, 0x93, 0x93}));
    EXPECT_EQ(m_protocol->FindConnection(0x1D), nullptr);
}

TEST_F(LinkTest, ConnectionWithBadCheckSequenceCreatesNoEntry) {
    m_peer->setScript([](const Frame& f) {
        return std::vector<Chunk>{{peer::encode({f.address(), 0x73}, true)}};
    });
    EXPECT_EQ(request(statusRead(0x1C)), MCU_LB_CRC);
    EXPECT_EQ(m_peer->frames().size(), 3u);
    EXPECT_EQ(m_protocol->FindConnection(0x1C), nullptr);
}

TEST_F(LinkTest, ReplyWithoutClosingFlagIsCutAt255Bytes) {
    m_peer->setScript([](const Frame& f) -> std::vector<Chunk> {
        // The connection is answered properly, so that the failure belongs to the numbered
        // request.
        if (f.control() == 0x93) {
            return peer::wellBehaved(f);
        }
        Bytes endless{0x7E};
        // 401 bytes without a closing flag. What was collected up to the limit is passed on as a
        // frame and fails its check sequence.
        endless.insert(endless.end(), 400, 0x55);
        return {{endless}};
    });
    std::unique_ptr<CLBFrame> reply;
    CLBFrame frame = statusRead(0x18);
    EXPECT_EQ(m_protocol->Request(frame, reply), MCU_LB_CRC);
}

TEST_F(LinkTest, SeventhSlaveDoesNotOverflowTheTable) {
    const uint8_t addresses[] = {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15};
    for (uint8_t a : addresses) {
        ASSERT_EQ(request(statusRead(a)), MCU_OK);
    }
    // The table has room for six slaves; the seventh is refused without displacing any of them.
    EXPECT_EQ(request(statusRead(0x22)), MCU_LB_SLAVE_RANGE);
    EXPECT_EQ(m_protocol->FindConnection(0x22), nullptr);
    for (uint8_t a : addresses) {
        EXPECT_TRUE(m_protocol->FindConnection(a)->IsConnected());
        EXPECT_EQ(request(statusRead(a)), MCU_OK);
    }
}

TEST_F(LinkTest, UnnumberedFrameGoesOutOnceAndTouchesNoCounter) {
    CLBFrame init(CLBFrame::kServiceInitialise, 0x14, 0x00);
    init.AddReadRequest(0x01);
    EXPECT_EQ(m_protocol->SendUnnumbered(init), MCU_OK);
    // An unnumbered frame gets no reply to wait for, so the test waits until the peer has seen it.
    ASSERT_TRUE(m_peer->waitForFrames(1));
    EXPECT_EQ(m_peer->frames()[0].wire,
              (Bytes{0x7E, 0x14, 0x13, 0x02, 0x00, 0x02, 0x01, 0x00, 0xEA, 0xA2, 0x7E}));
    EXPECT_EQ(m_protocol->FindConnection(0x14), nullptr);
    EXPECT_EQ(request(statusRead(0x14)), MCU_OK);
    // The later request still connects first and starts at counter 0.
    EXPECT_EQ(controls(), (std::vector<uint8_t>{0x13, 0x93, 0x10}));
}

TEST_F(LinkTest, TwoThreadsNeverInterleaveFrames) {
    constexpr int kPerThread = 40;
    // Each thread has its own failure count, read only after join(), so the counts need no lock.
    auto worker = [&](uint8_t address, int* failures) {
        for (int i = 0; i < kPerThread; ++i) {
            if (request(statusRead(address)) != MCU_OK) {
                ++*failures;
            }
        }
    };
    int failuresA = 0;
    int failuresB = 0;
    std::thread a(worker, 0x1C, &failuresA);
    std::thread b(worker, 0x1D, &failuresB);
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
    std::vector<Frame> frames = m_peer->frames();
    // Two connections and 2 * 40 requests make 82; a higher number would mean that an exchange was
    // disturbed and repeated.
    EXPECT_EQ(frames.size(), 2u + 2 * kPerThread);
    for (const Frame& f : frames) {
        EXPECT_TRUE(f.valid);
    }
}

TEST_F(LinkTest, BabblingLineEndsTheExchange) {
    ASSERT_EQ(request(statusRead(0x14)), MCU_OK);
    m_peer->setScript([](const Frame&) { return std::vector<Chunk>{}; });
    m_peer->babble(true);
    CLBFrame frame = statusRead(0x14);
    frame.SetControl(0x32);
    frame.AppendCheckSequence();
    frame.Stuff();
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = m_link->Exchange(frame, reply);
    // Either error will do here: what matters is that the exchange returns although the line does
    // not fall silent.
    EXPECT_TRUE(result == MCU_LB_COM_PORT || result == MCU_LB_RECEIVE) << result;
    m_peer->babble(false);
}

TEST_F(LinkTest, HangUpFailsTheExchange) {
    ASSERT_EQ(request(statusRead(0x14)), MCU_OK);
    m_peer->hangUp();
    EXPECT_NE(request(statusRead(0x14)), MCU_OK);
}

// Stands outside the fixture because it needs to start without a port. A failed GetInstance() must
// not be remembered, or the second attempt could not succeed.
TEST(LinkInstance, MissingPortGivesNullAndTheNextCallRetries) {
    plat::unsetEnv("LUMENO_COM6");
    EXPECT_EQ(CLBLinkLayer::GetInstance(), nullptr);
    EXPECT_EQ(CLBProtocolLayer::GetInstance(), nullptr);
    peer::ScriptedPeer slave;
    plat::setEnv("LUMENO_COM6", slave.slavePath().c_str(), 1);
    EXPECT_NE(CLBProtocolLayer::GetInstance(), nullptr);
    // The instances are destroyed before the local peer leaves its scope.
    CLBProtocolLayer::DestroyForTest();
    CLBLinkLayer::DestroyForTest();
    plat::unsetEnv("LUMENO_COM6");
}

TEST(SlaveConnection, CountersAndConnection) {
    CLBSlaveConnection c;
    EXPECT_FALSE(c.IsConnected());
    // Ten calls return 0 to 7, then 0 and 1, which leaves 2 as the next value.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(c.NextSendCounter(), i % 8);
    }
    EXPECT_EQ(c.NextReceiveCounter(), 0);
    c.SetConnected(0);
    // Marking the slave as disconnected keeps the counters; only SetConnected(1) below sets both
    // back to 0.
    EXPECT_EQ(c.NextSendCounter(), 2);
    c.SetConnected(1);
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.NextSendCounter(), 0);
    EXPECT_EQ(c.NextReceiveCounter(), 0);
}

// The port on its own.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This peer answers nothing, so the port receives only what a test injects.
        m_peer = std::make_unique<peer::ScriptedPeer>([](const Frame&) { return std::vector<Chunk>{}; });
        plat::setEnv("LUMENO_COM6", m_peer->slavePath().c_str(), 1);
        ASSERT_TRUE(m_port.Open(6));
    }
    void TearDown() override {
        m_port.Close();
        m_peer.reset();
        plat::unsetEnv("LUMENO_COM6");
    }
    std::unique_ptr<peer::ScriptedPeer> m_peer;
    CLBSerialPort m_port;
};

TEST_F(SerialPortTest, BusPortSettings) {
    EXPECT_EQ(m_port.GetSettings().baudRate, 115200u);
    EXPECT_FALSE(m_port.GetSettings().ctsOutputFlow);
    EXPECT_FALSE(m_port.GetSettings().rtsHandshake);
    EXPECT_FALSE(m_port.GetSettings().xonXoffInput);
    EXPECT_EQ(m_port.GetTimeouts().readTotalConstant, 3000u);
    EXPECT_EQ(m_port.GetTimeouts().writeTotalConstant, 300u);
    CLBSerialPort other;
    EXPECT_FALSE(other.Open(6)); // exclusive
    EXPECT_FALSE(other.Open(10));
    EXPECT_FALSE(other.Open(-1));
}

TEST_F(SerialPortTest, ReadTimesOutOnASilentLineAndTerminatesWhatItRead) {
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    auto start = Steady::now();
    EXPECT_FALSE(m_port.Read(buffer, 1, 100));
    // A failed read must have waited its full time-out, and the value given to Read() replaces the
    // default of 3000 ms in the port's settings.
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(m_port.GetTimeouts().readTotalConstant, 100u);

    // These are the XOFF and XON characters, which must arrive as ordinary data.
    m_peer->inject({0x13, 0x11});
    EXPECT_TRUE(m_port.Read(buffer, 2, 60000));
    EXPECT_EQ(buffer[0], 0x13);
    EXPECT_EQ(buffer[1], 0x11);
    // Read() writes a 0 after the bytes it was asked for, so a buffer needs room for one more than
    // the count. The last 0xAA shows that nothing beyond that is touched.
    EXPECT_EQ(buffer[2], 0x00);
    EXPECT_EQ(buffer[3], 0xAA);
}

TEST_F(SerialPortTest, DrainEmptiesTheQueue) {
    EXPECT_TRUE(m_port.Drain());
    m_peer->inject(Bytes(20, 0x42));
    // Two bytes for a read of one, because of the terminating 0.
    uint8_t first[2];
    ASSERT_TRUE(m_port.Read(first, 1, 1000)); // the bytes have arrived
    EXPECT_TRUE(m_port.Drain());
    EXPECT_TRUE(m_port.IsInputEmpty());
}

TEST_F(SerialPortTest, DrainIsBoundedAndFailsOnAClosedPort) {
    // More bytes wait than one drain may discard (and fewer than the kernel's
    // line buffer holds, so that all of them are queued before it starts): it
    // gives up with the rest still queued.
    constexpr long kQueued = CLBSerialPort::kDrainMaxBytes + 1000;
    static_assert(kQueued < 4095, "a pseudo-terminal's line buffer holds 4095 bytes");
    m_peer->inject(Bytes(kQueued, 0x55));
    ASSERT_TRUE(m_peer->waitForQueued(kQueued));
    EXPECT_FALSE(m_port.Drain());
    // At most kDrainMaxBytes may be gone, so at least 1000 bytes are left.
    EXPECT_GE(m_peer->queuedAtPort(), kQueued - static_cast<long>(CLBSerialPort::kDrainMaxBytes));
    EXPECT_FALSE(m_port.IsInputEmpty());

    m_port.Close();
    EXPECT_FALSE(m_port.Drain());
    // On a closed port the answer is false as well, so false does not prove that bytes are
    // waiting.
    EXPECT_FALSE(m_port.IsInputEmpty());
}

} // namespace
