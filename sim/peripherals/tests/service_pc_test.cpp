// The service PC on its ports, against a test playing the instrument: the
// line follows the instrument's port, stop-and-wait with acknowledgements,
// repeats and resends, records decoded, and the same behind the modem.
#include "device_test_support.h"
#include "modem.h"
#include "peripheral_sim.h"
#include "service_frame.h"
#include "service_pc.h"
#include "service_records.h"

#include "plat/clock.h"
#include "plat/serial.h"

namespace periphsim {
namespace {

using namespace std::chrono_literals;

// The instrument's side of a port: writes frames and reads them back.
class InstrumentSide {
public:
    bool open(const std::string& path) { return port.openPath(path); }
    void close() { port.close(); }
    void write(const Bytes& b) { ASSERT_EQ(port.write(b.data(), b.size(), 5000), static_cast<long>(b.size())); }
    void write(const std::string& t) { write(Bytes(t.begin(), t.end())); }
    // The next frame within limit.
    std::optional<ReceivedFrame> next(std::chrono::milliseconds limit = 20s) {
        // The limit covers the whole wait. A frame completed by the last read before the deadline
        // stays in pending for the next call.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Frames already decoded go out first, oldest first, because one read can complete
            // several of them.
            if (!pending.empty()) {
                ReceivedFrame f = pending.front();
                pending.erase(pending.begin());
                return f;
            }
            uint8_t buf[512];
            // The short read time-out lets the loop look at the deadline again; a result of zero
            // or less adds no bytes.
            const long n = port.read(buf, sizeof buf, 20);
            for (long i = 0; i < n; ++i) {
                // Each byte goes both to the text and to the decoder, as modem replies and frames
                // arrive on the same port.
                text.push_back(static_cast<char>(buf[i]));
                if (auto f = decoder.add(buf[i])) {
                    pending.push_back(*f);
                }
            }
        }
        return std::nullopt;
    }
    // Reads until the text seen holds what.
    bool saw(const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The text is never cleared, so words that arrived before this call count as seen too.
        while (text.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // The frame returned here is discarded. Call saw only while no frame is expected that
            // the test still wants from next.
            next(20ms);
        }
        return text.find(what) != std::string::npos;
    }

    plat::SerialPort port;
    FrameDecoder decoder;
    std::vector<ReceivedFrame> pending;
    std::string text;
};

// Runs a modem and a service PC in one simulator within the test process, while the test itself
// plays the instrument. Either device's port can be opened: the PC's own for the cable, the
// modem's for a dialled call. The devices work alongside the test, so changes of state are awaited
// with until rather than read straight after a write.
class ServicePcBench : public ::testing::Test {
protected:
    void SetUp() override {
        auto m = std::make_unique<Modem>();
        // The raw pointer is taken before the move, which leaves m unusable. The modem must exist
        // first because the service PC is constructed with it.
        modem = m.get();
        sim.add(std::move(m));
        auto p = std::make_unique<ServicePc>(modem);
        pc = p.get();
        sim.add(std::move(p));
        std::string error;
        ASSERT_TRUE(sim.start(&error, false)) << error;
    }
    // Runs after a failed ASSERT as well, so the faster time scale of the resend test does not
    // carry over into a later test.
    void TearDown() override {
        instrument.close();
        sim.stop();
        plat::setTimeScaleForTest(0);
    }
    // Keeps only the first line of the reply; tests that need a multi-line reply call sim.control
    // directly.
    std::string control(const std::string& line) {
        std::string reply = sim.control(line);
        return reply.substr(0, reply.find('\n'));
    }
    bool until(const std::function<bool(const ServicePcState&)>& pred) {
        return pc->waitFor([&](const ServicePcState& s, const auto&) { return pred(s); }, 20s);
    }
    static Bytes record(int32_t id, const Bytes& data = {}) { return encodeRecord(id, data); }

    test::RunFolder folder;
    PeripheralSim sim{folder.path()};
    Modem* modem = nullptr;
    ServicePc* pc = nullptr;
    InstrumentSide instrument;
};

TEST_F(ServicePcBench, SendsOnlyWhileTheInstrumentHoldsItsPortAndGivesUpWhenItCloses) {
    // The frame gets its number when it is queued, not when it is sent: the state below still
    // shows sent=0.
    EXPECT_EQ(control("pc door-status"), "OK frame 0001");
    EXPECT_EQ(control("pc state"),
              "OK line=cable up=0 in-flight=none queued=1 sent=0 resent=0 acks=0 received=0 repeats=0 bad=0 dropped=0");

    ASSERT_TRUE(instrument.open(pc->portPath()));
    auto f = instrument.next();
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->valid);
    EXPECT_EQ(f->sequence, 1);
    EXPECT_EQ(f->payload, record(27));
    instrument.write(encodeAck(1));
    // Waits until the PC has processed the acknowledgement, so that the next frame is not held
    // back behind this one.
    ASSERT_TRUE(until([](const ServicePcState& s) { return s.acks == 1 && !s.inFlight; }));

    // Unacknowledged when the instrument closes its port: given up.
    EXPECT_EQ(control("pc read /NAND Store/MCU/ten.txt"), "OK frame 0002");
    f = instrument.next();
    ASSERT_TRUE(f.has_value());
    // The file name travels with a terminating zero byte, which is part of the record's data.
    Bytes name{'/', 'N', 'A', 'N', 'D', ' ', 'S', 't', 'o', 'r', 'e', '/', 'M', 'C', 'U', '/', 't', 'e', 'n', '.',
               't', 'x', 't', 0};
    EXPECT_EQ(f->payload, record(1, name));
    // Frame 0002 is still unacknowledged, so this one remains in the queue and is never read here.
    EXPECT_EQ(control("pc notify"), "OK frame 0003");
    instrument.close();
    ASSERT_TRUE(until([](const ServicePcState& s) { return !s.lineUp; }));
    const ServicePcState s = pc->state();
    // Two frames are lost: 0002 in flight and 0003 still queued.
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_FALSE(s.inFlight.has_value());
    EXPECT_EQ(s.queued, 0u);
}

TEST_F(ServicePcBench, AcknowledgesEveryDataFrameAndTakesARepeatOfTheLastOnlyOnce) {
    ASSERT_TRUE(instrument.open(pc->portPath()));
    ASSERT_TRUE(until([](const ServicePcState& s) { return s.lineUp; }));
    // Two 32-bit numbers, low byte first: 1 and 2, shown below as door-closed=1 and wash-buffer=2.
    const Bytes door = record(27, {1, 0, 0, 0, 2, 0, 0, 0});
    const Bytes nine = record(9);
    instrument.write(encodeDataFrame(5, door));
    // Same number as the frame just before it, so it is acknowledged but not recorded again.
    instrument.write(encodeDataFrame(5, door));
    instrument.write(encodeDataFrame(7, nine));
    // Number 5 again, but the last frame was 7, so it counts as new. That makes three received and
    // one repeat, with four acknowledgements.
    instrument.write(encodeDataFrame(5, door));
    Bytes bad = encodeDataFrame(8, nine);
    // One flipped bit makes the frame invalid.
    bad[bad.size() - 3] ^= 1;
    instrument.write(bad);
    for (int n : {5, 5, 7, 5}) {
        const auto f = instrument.next();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->kind, FrameKind::Ack);
        EXPECT_EQ(f->sequence, n);
    }
    // Waiting for the bad count first ensures that the silence checked next is not just a frame
    // the PC has yet to handle.
    ASSERT_TRUE(until([](const ServicePcState& s) { return s.bad == 1; }));
    EXPECT_FALSE(instrument.next(300ms).has_value()) << "a bad frame is not acknowledged";
    const ServicePcState s = pc->state();
    EXPECT_EQ(s.received, 3u);
    EXPECT_EQ(s.repeats, 1u);
    // The last, empty entry becomes the blank line that ends the reply.
    std::vector<std::string> lines = {"frame=0005 id=27 length=8 door-closed=1 wash-buffer=2",
                                      "frame=0007 id=9 length=0",
                                      "frame=0005 id=27 length=8 door-closed=1 wash-buffer=2", ""};
    std::string expected;
    for (const auto& l : lines) {
        expected += l + "\n";
    }
    EXPECT_EQ(sim.control("pc replies"), expected);
}

TEST_F(ServicePcBench, OneFrameInFlightResentAtOnceOnAnotherNumbersAcknowledgement) {
    ASSERT_TRUE(instrument.open(pc->portPath()));
    EXPECT_EQ(control("pc send 15"), "OK frame 0001");
    // The id is decimal and the data hex: record 31 with the bytes 0x10 and 0x27.
    EXPECT_EQ(control("pc send 31 10 27"), "OK frame 0002");
    const auto first = instrument.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, record(15));
    EXPECT_FALSE(instrument.next(300ms).has_value()) << "the second waits for the first's acknowledgement";

    // An acknowledgement of another number: the same frame again, long before its time-out.
    instrument.write(encodeAck(0x0777));
    // Half the resend time as the limit tells a resend triggered by the wrong number from one
    // caused by the time-out.
    auto again = instrument.next(std::chrono::milliseconds(ServicePc::kResendMs / 2));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->sequence, 1);
    EXPECT_EQ(again->payload, record(15));
    instrument.write(encodeAck(1));
    const auto second = instrument.next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->sequence, 2);
    EXPECT_EQ(second->payload, record(31, {0x10, 0x27}));
    instrument.write(encodeAck(2));
    // The acknowledgement with the wrong number is counted too: 0x0777, 1 and 2 make three.
    ASSERT_TRUE(until([](const ServicePcState& s) { return s.acks == 3 && !s.inFlight; }));
    EXPECT_EQ(pc->state().resent, 1u);

    EXPECT_EQ(control("pc send 6"),
              "ERR a payload beginning with 06 or 16 is taken for an acknowledgement or a resend request");
    EXPECT_EQ(control("pc send x1"), "ERR usage: send <id> [hex data]");
}

TEST_F(ServicePcBench, ResendsTheSameFrameUntilAcknowledged) {
    plat::setTimeScaleForTest(50); // the resend wait passes 50 times faster
    ASSERT_TRUE(instrument.open(pc->portPath()));
    EXPECT_EQ(control("pc notify"), "OK frame 0001");
    std::vector<ReceivedFrame> seen;
    // Nothing is acknowledged in this loop, so the first sending is followed by two resends of the
    // same frame.
    for (int i = 0; i < 3; ++i) {
        auto f = instrument.next();
        ASSERT_TRUE(f.has_value());
        seen.push_back(*f);
    }
    for (const ReceivedFrame& f : seen) {
        EXPECT_EQ(f.sequence, 1);
        EXPECT_EQ(f.payload, record(9));
    }
    instrument.write(encodeAck(1));
    ASSERT_TRUE(until([](const ServicePcState& s) { return !s.inFlight; }));
    // At least two, because a further resend may go out before the acknowledgement is handled.
    EXPECT_GE(pc->state().resent, 2u);
}

TEST_F(ServicePcBench, DialsThroughTheModemAndTalksThroughIt) {
    ASSERT_TRUE(instrument.open(modem->portPath()));
    EXPECT_EQ(control("pc dial"), "ERR the modem does not answer (S0=0)");
    // Two command lines in one write; the first turns the echo off, the second makes the modem
    // answer calls.
    instrument.write("ATE0\rATS0=1\r");
    // The two replies follow each other directly only if the second command was not echoed.
    ASSERT_TRUE(instrument.saw("OK\r\n\r\nOK\r\n"));
    EXPECT_EQ(control("pc dial"), "OK");
    ASSERT_TRUE(instrument.saw("CONNECT 115200"));
    // The line counts as up once the call is connected, and nothing has been queued or sent yet.
    EXPECT_EQ(control("pc state"),
              "OK line=modem up=1 in-flight=none queued=0 sent=0 resent=0 acks=0 received=0 repeats=0 bad=0 dropped=0");

    EXPECT_EQ(control("pc door-status"), "OK frame 0001");
    const auto f = instrument.next();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->payload, record(27));
    instrument.write(encodeAck(1));
    // Door value 0 and wash buffer value 1, again as 32-bit numbers with the low byte first.
    instrument.write(encodeDataFrame(0x10, record(27, {0, 0, 0, 0, 1, 0, 0, 0})));
    const auto ack = instrument.next();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->kind, FrameKind::Ack);
    EXPECT_EQ(ack->sequence, 0x10);
    ASSERT_TRUE(until([](const ServicePcState& s) { return s.received == 1 && s.acks == 1; }));
    EXPECT_EQ(sim.control("pc replies"), "frame=0010 id=27 length=8 door-closed=0 wash-buffer=1\n\n");

    EXPECT_EQ(control("pc hangup"), "OK");
    ASSERT_TRUE(instrument.saw("NO CARRIER"));
    // Hanging up also takes the PC off the modem line, which is why a second hang-up is refused.
    EXPECT_EQ(pc->state().viaModem, false);
    EXPECT_EQ(control("pc hangup"), "ERR not dialled in");
}

} // namespace
} // namespace periphsim
