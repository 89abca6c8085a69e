// The service command handler behind the whole link over a pseudo-terminal
// cable, connected and disconnected as the session does it, against a
// scripted service PC that acknowledges every reply.
#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"
#include "SerCmdFileRead.h"
#include "SerCmdHandlerImplWinCE.h"
#include "SerCmdRecords.h"

#include "CalibrateODImpl.h"
#include "CalibrateSystemImpl.h"

#include "link_fakes.h"
#include "pty_peer.h"

#include "session_fakes.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "contractrecorder.h"
#include "fakedevices.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

using namespace linktest;

// The link's objects are created and deleted on the framework's main thread through
// runOnMainThread, while the test body plays the PC on its own thread. Commands go out with
// fromPc(); replies() polls the cable until enough answers have come and acknowledges them as it
// reads.
class HandlerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFramework();
        ASSERT_TRUE(pc.ok());
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setModemIniFileName("Modem.ini");
        settings.setProcessFilePath("/NAND Store/MCU/Process Files");
        std::filesystem::create_directories(log.root().path() / "NAND Store/MCU/Process Files");
        // Order matters: the handler has its settings and reply interface, and the sender its
        // configuration, before connect() joins the packet layer to the handler.
        ASSERT_TRUE(runOnMainThread([&] {
            reader = new ComSerialReceiveImpl();
            reader->startBehavior();
            sender = new ComSerialSendImpl();
            sender->startBehavior();
            packet = new ComPacketIOImpl();
            packet->startBehavior();
            handler = new SerCmdHandlerImplWinCE();
            handler->startBehavior();
            handler->setSettings(&settings);
            handler->setItsSerCmdHandlerCbIf(packet);
            sender->setConfiguration(&settings);
            sender->setModemMode(0);
            packet->connect(handler);
        }));
        // Waiting here makes sure that a test's first command meets a running reader.
        ASSERT_TRUE(pollUntil([&] { return reader->getState() == ComSerialReceiveImpl::State::Reading; }));
    }
    void TearDown() override {
        // Disconnecting first brings contract failures raised on the way down into the check
        // below. A test that provokes failures on purpose has to clear the recorder itself.
        disconnect();
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }
    // The session's disconnection, in its order: the packet layer goes before the handler.
    void disconnect() {
        // Null when SetUp failed before creating the objects, since gtest still runs TearDown
        // then, and after an earlier call from the test body.
        if (reader == nullptr) {
            return;
        }
        // The reader confirms the request by setting the flag back to 0. Deleting it before that
        // would take the object away from under its running thread.
        reader->setStopReading(1);
        ASSERT_TRUE(pollUntil([&] { return reader->getStopReading() == 0; }));
        ASSERT_TRUE(runOnMainThread([&] {
            delete reader;
            // The port is closed between the reader's deletion and the sender's own; 0 means
            // success.
            EXPECT_EQ(sender->prCloseCommPort(), 0);
            delete sender;
            delete packet;
            delete handler;
        }));
        // Marks the link as gone, so that TearDown does not delete the objects a second time.
        reader = nullptr;
    }

    // The data frames from the instrument so far, each acknowledged once.
    std::vector<Bytes> payloadsFromInstrument() {
        // The list is rebuilt from the whole received stream on each call, so a reply keeps its
        // index as more come in. m_acked persists between calls and stops a number from being
        // acknowledged again.
        std::vector<Bytes> payloads;
        auto frame = std::make_unique<ComSerialData>();
        for (uint8_t b : pc.received()) {
            if (frame->addByte(b) == 1) {
                // The instrument's acknowledgements of the PC's commands arrive in the same stream
                // and are not replies.
                if (frame->isValid() && !frame->isAck() && !frame->isResendRequest()) {
                    const int n = frame->getLength() - ComSerialData::kFrameOverhead;
                    payloads.emplace_back(frame->getPayload(), frame->getPayload() + n);
                    const int number = frame->getSequenceNumber();
                    if (m_acked.insert(number).second) {
                        pc.send(ackFrame(number));
                    }
                }
                // The frame is complete, valid or not, so the next byte starts a fresh object.
                frame = std::make_unique<ComSerialData>();
            }
        }
        return payloads;
    }
    // Waits until n replies came; their payloads.
    std::vector<Bytes> replies(std::size_t n) {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. On a
        // timeout the shorter list is returned, so the caller has to check its size or use at().
        std::vector<Bytes> got;
        EXPECT_TRUE(pollUntil([&] {
            got = payloadsFromInstrument();
            return got.size() >= n;
        }));
        return got;
    }
    void fromPc(int number, const Bytes& payload) {
        pc.send(dataFrame(static_cast<uint32_t>(number), payload));
    }

    // Members are built in this order: clean takes dev's log, so dev must stand before it. The
    // link's objects are raw pointers because disconnect() deletes them on the main thread in a
    // set sequence.
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    sessiontest::FakeCleanSystem clean{dev.log()};
    CfgConfigHandlerImpl config;
    AppSettings settings;
    PtyPeer pc{"COM4"};
    ComSerialReceiveImpl* reader = nullptr;
    ComSerialSendImpl* sender = nullptr;
    ComPacketIOImpl* packet = nullptr;
    SerCmdHandlerImplWinCE* handler = nullptr;
    std::set<int> m_acked;
};

} // namespace

TEST_F(HandlerLinkTest, CommandsAreAnsweredFromTheMainThreadAndTheFileReader) {
    std::ofstream(log.root().path() / "NAND Store/MCU/ten.txt", std::ios::binary) << "0123456789";
    dev.digitalInput(DI_SENSOR_DOOR_CLOSED).setActive(true);
    // Payload header: command 1 and data length 0x17 = 23, both 32-bit little-endian. The 23
    // characters of the name follow without a terminator.
    Bytes readFile = hex("01 00 00 00 17 00 00 00");
    const std::string name = "/NAND Store/MCU/ten.txt";
    readFile.insert(readFile.end(), name.begin(), name.end());
    fromPc(0x0101, readFile);
    auto got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    // 318 is 8 header bytes plus 310 (0x136) of data. The data is a 300-byte field and then the
    // file's 10 bytes, which therefore begin at 308.
    ASSERT_EQ(got[0].size(), 318u);
    EXPECT_EQ(hexText(Bytes(got[0].begin(), got[0].begin() + 8)), "01 00 00 00 36 01 00 00");
    EXPECT_EQ(std::string(got[0].begin() + 308, got[0].end()), "0123456789");

    fromPc(0x0102, hex("1B 00 00 00 00 00 00 00"));
    // replies() counts from the start of the test, so the second answer needs 2 here and index 1
    // below.
    got = replies(2);
    EXPECT_EQ(hexText(got.at(1)), "1B 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00");

    // 0x22 = 34 is an unknown command. The status that answers it names command 33, not the 34
    // that was sent.
    fromPc(0x0103, hex("22 00 00 00 00 00 00 00"));
    got = replies(3);
    const StatusRecord status(got.at(2).data() + 8);
    EXPECT_EQ(status.getCode(), 40000);
    EXPECT_EQ(status.getCommandId(), 33);
    checks.clear(); // the unknown command's failed check
}

TEST_F(HandlerLinkTest, DisconnectionWhileTheFileReaderWorksSendsNothingAfterThePacketLayer) {
    for (int i = 0; i < 5; ++i) {
        std::ofstream(log.root().path() / ("NAND Store/MCU/Process Files/p" + std::to_string(i) + ".ini"))
            << "x";
    }
    // Several deletions queued on the file reader's thread, then the link goes.
    for (int i = 0; i < 4; ++i) {
        fromPc(0x0200 + i, hex("03 00 00 00 00 00 00 00"));
    }
    // One reply proves that the deletions have begun; others may still be queued or running when
    // disconnect() removes the packet layer.
    ASSERT_TRUE(pollUntil([&] { return !replies(1).empty(); }));
    disconnect();
    checks.clear();
}

namespace {

// Thread parts of the link that count their deletions.
std::atomic<int> g_readersDeleted{0};
// Atomic because a part may be deleted on a thread other than the one that reads the counts.
std::atomic<int> g_odCalibrationsDeleted{0};
std::atomic<int> g_plateCalibrationsDeleted{0};

// The base destructor is virtual, as override demands, so a delete through a ComSerialReceiveImpl
// pointer is counted too.
class CountedReceiver : public ComSerialReceiveImpl {
public:
    ~CountedReceiver() override { ++g_readersDeleted; }
};
class CountedOdCalibration : public CalibrateODImpl {
public:
    ~CountedOdCalibration() override { ++g_odCalibrationsDeleted; }
};
class CountedPlateCalibration : public CalibrateSystemImpl {
public:
    ~CountedPlateCalibration() override { ++g_plateCalibrationsDeleted; }
};

// The framework's end while the PC is connected: the reader, the file reader
// and the calibrations are parts of the link's objects, which delete them
// afterwards, each once (a second deletion is what AddressSanitizer sees).
// In a process of its own: the framework ends only once.
void endTheFrameworkWhileConnected() {
    // The exit code tells the parent how far this got: 2 no pseudo-terminal, 3 no connection, 4 a
    // part deleted by the framework's end, 5 a part not deleted exactly once by its owner, 0
    // success.
    startFramework();
    sctest::LogCapture log;
    sctest::FakeDevices dev;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    settings.setIniFilePath("/NAND Store/MCU/IniFiles");
    settings.setModemIniFileName("Modem.ini");
    settings.setProcessFilePath("/NAND Store/MCU/Process Files");
    std::filesystem::create_directories(log.root().path() / "NAND Store/MCU/Process Files");
    PtyPeer pc{"COM4"};
    if (!pc.ok()) {
        std::_Exit(2);
    }
    ComSerialReceiveImpl* reader = nullptr;
    ComSerialSendImpl* sender = nullptr;
    ComPacketIOImpl* packet = nullptr;
    SerCmdHandlerImplWinCE* handler = nullptr;
    const bool connected = runOnMainThread([&] {
        reader = new CountedReceiver();
        reader->startBehavior();
        sender = new ComSerialSendImpl();
        sender->startBehavior();
        packet = new ComPacketIOImpl();
        packet->startBehavior();
        // The calibrations are handed over as unique_ptr, which makes the handler their owner and
        // its deletion the one that must raise both counters.
        handler = new SerCmdHandlerImplWinCE(std::make_unique<CountedOdCalibration>(),
                                             std::make_unique<CountedPlateCalibration>());
        handler->startBehavior();
        handler->setSettings(&settings);
        handler->setItsSerCmdHandlerCbIf(packet);
        sender->setConfiguration(&settings);
        sender->setModemMode(0);
        packet->connect(handler);
    });
    if (!connected || !pollUntil([&] { return reader->getState() == ComSerialReceiveImpl::State::Reading; })) {
        std::_Exit(3);
    }
    g_frameworkStarted.store(false);
    OXF::end();
    // The counts are read before the owners delete anything, so a nonzero one points to the
    // framework's end.
    if (g_readersDeleted.load() != 0 || g_odCalibrationsDeleted.load() != 0 ||
        g_plateCalibrationsDeleted.load() != 0) {
        std::_Exit(4); // the end deleted a part of another object
    }
    // The owners delete their parts, as the session's disconnection does.
    reader->setStopReading(1);
    // These deletions run on the calling thread, unlike those in the fixture's disconnect(),
    // because the framework has already ended.
    delete reader;
    sender->prCloseCommPort();
    delete sender;
    delete packet;
    delete handler;
    // _Exit runs no destructors of locals or statics, which would otherwise act after the
    // framework's end.
    std::_Exit(g_readersDeleted.load() == 1 && g_odCalibrationsDeleted.load() == 1 &&
                       g_plateCalibrationsDeleted.load() == 1
                   ? 0
                   : 5);
}

TEST(FrameworkEndWithThePcConnected, EachThreadPartIsDeletedOnceByItsOwner) {
    // The threadsafe style runs the test binary anew for the child instead of just forking, so the
    // child starts its own framework even if earlier tests have started one in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endTheFrameworkWhileConnected(), ::testing::ExitedWithCode(0), "");
}

} // namespace
