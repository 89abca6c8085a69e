// The serial sender over pseudo-terminals: the cable port's set-up, the
// writing of frames, and the modem dialogue and hang-up against a scripted
// modem, on the framework's main thread.
#include "ComSerialSendImpl.h"

#include "ComSerialData.h"
#include "ComSerialReceive.h"
#include "link_fakes.h"
#include "pty_peer.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"

#include "contractrecorder.h"
#include "logcapture.h"
#include "queueidle.h"

#include "oxf/OMThread.h"
#include "plat/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace linktest;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Records what the sender asks of the reader.
class FakeReceiver : public ComSerialReceive {
public:
    void startReading(plat::SerialPort* port) override {
        // The port is stored before the count goes up, so a thread that sees the new count also
        // sees the port that belongs to it.
        m_port.store(port);
        m_starts.fetch_add(1);
    }
    void setReadPaused(int flag) override {
        m_paused.store(flag);
        // The count tells a reader that was never paused from one that was paused and let go
        // again; paused() is 0 for both.
        m_pauseCalls.fetch_add(1);
    }
    plat::SerialPort* port() const { return m_port.load(); }
    int starts() const { return m_starts.load(); }
    int paused() const { return m_paused.load(); }
    int pauseCalls() const { return m_pauseCalls.load(); }

private:
    std::atomic<plat::SerialPort*> m_port{nullptr};
    std::atomic<int> m_starts{0};
    std::atomic<int> m_paused{0};
    std::atomic<int> m_pauseCalls{0};
};

// Every key of the modem ini, in its sections.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> kModemIni = {
    {"Initialization", {{"echoOffAT", "ATE0"}}},
    {"Analog",
     {{"ReqAnalogModemName", "ATI3"},
      {"AnalogModemName", "ANALOG"},
      {"AnalogATConfig", "AT&K3"},
      {"HangupModem", "ATH0"},
      {"ConfigAfterHangup", "\"ATS0=0\""}}},
    {"Digital",
     {{"ReqDigitalModemName", "ATI6"},
      {"DigitalModemName", "ISDN"},
      {"DigitalATConfig", "AT&K0"},
      {"HangupModem", "ATH"},
      {"ConfigAfterHangup", "\"ATS0=0\""}}},
    {"Common", {{"AnswerAT", "\"ATS0=1\""}}},
};

// Sent without a pause as soon as the peer has read the command line. A command without an entry
// in the script gets no answer, which is how the tests play a silent or refusing modem.
const std::vector<Piece> kOk = {{0ms, "\r\nOK\r\n"}};

// Builds a started sender with its settings and a modem ini, but leaves the port closed, so that a
// test can first set up the peer, the script and the modem mode and then call open().
class SenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFramework();
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setModemIniFileName("Modem.ini");
        writeModemIni();
        sender = std::make_unique<ComSerialSendImpl>();
        sender->startBehavior();
        sender->setConfiguration(&settings);
        // Lets whatever the start has queued run out, so that each test begins with an idle main
        // thread.
        ASSERT_TRUE(drain());
    }
    void TearDown() override {
        // The sender goes before the checks are looked at, so that a check that fails during its
        // destruction still counts against the test.
        sender.reset();
        ASSERT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }

    // "-" drops a key.
    void writeModemIni(const std::map<std::string, std::string>& changes = {}) {
        std::string text;
        for (const auto& [section, keys] : kModemIni) {
            text += "[" + section + "]\n";
            for (const auto& [key, value] : keys) {
                // Changes are keyed by section and key, such as "Analog.HangupModem", because
                // HangupModem and ConfigAfterHangup stand in two sections.
                const auto it = changes.find(section + "." + key);
                const std::string v = it != changes.end() ? it->second : value;
                if (v != "-") {
                    // Values go in as they are, quotes included. The commands with an equals sign
                    // of their own are quoted in the ini, while the tests expect them on the wire
                    // without quotes.
                    text += key + "=" + v + "\n";
                }
            }
        }
        // This path below the captured root has to match the ini path and file name that SetUp
        // puts into the settings.
        log.root().write("NAND Store/MCU/IniFiles/Modem.ini", text);
    }
    bool drain() { return sctest::drainQueue(*OMMainThread::instance(0)); }
    // Opens the port on the main thread and waits until that is done.
    void open() {
        sender->openPort();
        ASSERT_TRUE(drain());
        // PortReady only says that the initialisation has ended: the tests with a missing port or
        // a refusing modem pass here too. Whether it worked shows in the reader and the log. A
        // failed ASSERT leaves only this helper, and the test body runs on.
        ASSERT_EQ(sender->getState(), ComSerialSendImpl::State::PortReady);
    }
    // Compares whole entries, with their prefix, such as "Error: Failed to disconnect". The texts
    // from log.errors() are compared without one.
    bool logged(const std::string& entry) const {
        const auto entries = log.entries();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    FakeReceiver reader;
    std::unique_ptr<ComSerialSendImpl> sender;
};

TEST_F(SenderTest, CablePortIsSetUpAndHandedToTheReader) {
    // The peer has to exist before open(), since its constructor sets the variable that maps COM4
    // to the pseudo-terminal.
    PtyPeer pc("COM4");
    ASSERT_TRUE(pc.ok());
    open();
    ASSERT_EQ(reader.starts(), 1);
    ASSERT_NE(reader.port(), nullptr);
    EXPECT_EQ(reader.port(), sender->getPortHandle());
    const plat::LineSettings& line = reader.port()->settings();
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.dataBits, 8u);
    EXPECT_EQ(line.parity, plat::Parity::None);
    EXPECT_EQ(line.stopBits, 1u);
    EXPECT_TRUE(line.hardwareFlowControl);
    EXPECT_EQ(reader.pauseCalls(), 0); // no modem: the reader is never paused
    // On a cable nothing is written at opening; the AT dialogue belongs to the modem mode alone.
    EXPECT_TRUE(pc.received().empty());
    EXPECT_EQ(sender->prCloseCommPort(), 0);
    EXPECT_EQ(sender->getPortHandle(), nullptr);
}

TEST_F(SenderTest, CablePortThatCannotBeOpenedIsLoggedAndTheReaderNeverStarts) {
    // With no peer alive and the variable gone, the name leads to no device.
    plat::unsetEnv("LUMENO_COM4");
    open();
    EXPECT_EQ(log.errors(), (Texts{"Failed to open Comport"}));
    EXPECT_EQ(reader.starts(), 0);
    // The data frames that follow go nowhere and harm nothing.
    const Bytes p{0x41};
    ComSerialData frame(p.data(), 1);
    sender->send(&frame);
    ASSERT_TRUE(drain());
}

TEST_F(SenderTest, ModemPortThatCannotBeOpenedEndsTheInitialisationWithTheReaderPaused) {
    // The modem is expected on COM7, while the cable tests use COM4.
    plat::unsetEnv("LUMENO_COM7");
    sender->setModemMode(1);
    open();
    EXPECT_EQ(log.errors(), (Texts{"Failed to open Comport"}));
    EXPECT_EQ(reader.starts(), 0);
    // The pause is asked for even though the port never opened, and it is not taken back.
    EXPECT_EQ(reader.paused(), 1);
}

TEST_F(SenderTest, DataFramesAreWrittenInOrderAndAcknowledgementsAtOnce) {
    PtyPeer pc("COM4");
    open();
    const Bytes a = dataFrame(0x51, hex("01 10 02"));
    const Bytes b = dataFrame(0x52, hex("03"));
    // The sender writes its own copy of a frame: the caller's may go at once.
    MainThreadBlocker blocker;
    // With the main thread held, the two data frames can only queue. Their originals are deleted
    // before it runs again, so a sender that kept the callers' pointers would read freed memory.
    ASSERT_TRUE(blocker.hold());
    // The next two frames built from data take the numbers 0x51 and 0x52, matching the expected a
    // and b. Another data frame built in between would shift them.
    ComSerialData::setSequenceCounterForTest(0x50);
    auto sa = std::make_unique<ComSerialData>(hex("01 10 02").data(), 3);
    auto sb = std::make_unique<ComSerialData>(hex("03").data(), 1);
    sender->send(sa.get());
    sa.reset();
    sender->send(sb.get());
    sb.reset();
    sender->writeFrame(ComSerialData(0x77)); // on this thread, ahead of the queued ones
    // These bytes have to come while the main thread is still held, which shows that writeFrame
    // does not wait behind the queue.
    ASSERT_TRUE(pc.waitForBytes([](const Bytes& got) { return got.size() >= 15; }));
    blocker.release();
    Bytes expected = ackFrame(0x77);
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    ASSERT_TRUE(pc.waitForBytes([&](const Bytes& got) { return got.size() >= expected.size(); }));
    EXPECT_EQ(hexText(pc.received()), hexText(expected));
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(SenderTest, WhileWritesAreBlockedNothingIsWritten) {
    PtyPeer pc("COM4");
    open();
    sender->setWritesBlocked(1);
    ComSerialData frame(hex("41").data(), 1);
    sender->send(&frame);
    sender->writeFrame(ComSerialData(3));
    // The queued frame has to meet the block. Without this drain it could still be waiting when
    // the block is lifted, and would then be written.
    ASSERT_TRUE(drain());
    sender->setWritesBlocked(0);
    sender->writeFrame(ComSerialData(4)); // the marker that the line is quiet before it
    ASSERT_TRUE(pc.waitForBytes([](const Bytes& got) { return got.size() >= 15; }));
    // Only the marker arrives: frames that meet the block are dropped and not kept for later.
    EXPECT_EQ(pc.received(), ackFrame(4));
}

// ---------------------------------------------------------------- the modem

class ModemTest : public SenderTest {
protected:
    void SetUp() override {
        SenderTest::SetUp();
        // The mode has to be set before open(). The modem member already exists by now, so COM7 is
        // mapped.
        sender->setModemMode(1);
    }
    // Compares the whole dialogue, so an extra, missing or misplaced command fails. The two
    // hang-up commands are checked because the sender takes them from the ini while initialising
    // and needs them later, when it hangs up.
    void expectConfigured(const Texts& commands, const char* hangup, const char* afterHangup) {
        EXPECT_EQ(modem.lineTexts(), commands);
        EXPECT_EQ(reader.starts(), 1);
        EXPECT_EQ(reader.port(), sender->getPortHandle());
        // The reader was paused for the dialogue, in which the sender reads the answers from the
        // port itself, and has to be let go at the end.
        EXPECT_EQ(reader.paused(), 0);
        EXPECT_EQ(std::string(sender->getHangupModem().getBuffer()), hangup);
        EXPECT_EQ(std::string(sender->getConfigAfterHangup().getBuffer()), afterHangup);
    }
    void expectNotStarted() {
        EXPECT_EQ(reader.starts(), 0);
        EXPECT_EQ(reader.paused(), 1); // stays paused: the port is the sender's
    }

    PtyPeer modem{"COM7"};
};

TEST_F(ModemTest, AnalogModemIsConfiguredAndPutIntoAnswerMode) {
    // The peer looks up each command line exactly as received. The answer to ATI3 holds the
    // configured name ANALOG amid other text, so the name is searched for and not compared with a
    // whole line.
    modem.setScript({{"ATE0", kOk},
                     {"ATI3", {{0ms, "\r\nLUMSIM ANALOG 56K\r\n\r\nOK\r\n"}}},
                     {"AT&K3", kOk},
                     {"ATS0=1", kOk}});
    open();
    expectConfigured({"ATE0", "ATI3", "AT&K3", "ATS0=1"}, "ATH0", "ATS0=0");
    EXPECT_TRUE(logged("DevInfo: Found analog modem"));
    EXPECT_TRUE(logged("DevInfo: analog modem configured"));
    EXPECT_TRUE(log.errors().empty()) << ::testing::PrintToString(log.errors());
    // Every command went with CR LF.
    const Bytes received = modem.received();
    const std::string wire(received.begin(), received.end());
    EXPECT_EQ(wire, "ATE0\r\nATI3\r\nAT&K3\r\nATS0=1\r\n");
}

TEST_F(ModemTest, ModemSilentOnTheAnalogRequestIsTriedAsIsdn) {
    // ATI3 has no entry, so the modem stays silent on it and the sender moves on to ATI6 once its
    // wait is over.
    modem.setScript({{"ATE0", kOk},
                     {"ATI6", {{0ms, "\r\nLUMSIM ISDN TA\r\n\r\nOK\r\n"}}},
                     {"AT&K0", kOk},
                     {"ATS0=1", kOk}});
    open();
    // ATH in place of ATH0 shows that the hang-up command came from the Digital section.
    expectConfigured({"ATE0", "ATI3", "ATI6", "AT&K0", "ATS0=1"}, "ATH", "ATS0=0");
    EXPECT_TRUE(logged("DevInfo: Found ISDN modem"));
    EXPECT_TRUE(logged("DevInfo: ISDN modem configured"));
    // The analog wait ran out on the way. A line is stamped when the modem
    // reads it, maybe well after its writing: the wait is measured from the
    // stamp of ATE0, taken before the OK that lets ATI3 go out.
    EXPECT_EQ(log.errors(), (Texts{"Failed to found expected modem response command on sent AT command"}));
    const auto lines = modem.lines();
    EXPECT_GE(lines[2].at - lines[0].at, 1000ms);
}

TEST_F(ModemTest, NoCarrierOnTheAnalogRequestCountsAsAnAnalogModem) {
    modem.setScript(
        {{"ATE0", kOk}, {"ATI3", {{0ms, "\r\nNO CARRIER\r\n"}}}, {"AT&K3", kOk}, {"ATS0=1", kOk}});
    open();
    // ATI6 is missing from the commands: NO CARRIER settles the question without a second request.
    expectConfigured({"ATE0", "ATI3", "AT&K3", "ATS0=1"}, "ATH0", "ATS0=0");
}

TEST_F(ModemTest, NameArrivingInPiecesKeepsTheWaitAlive) {
    // The name is complete only after three pauses of 500 ms and is split inside the word, so the
    // sender has to search the text gathered so far and not each piece. No OK follows it; the name
    // alone is enough.
    modem.setScript({{"ATE0", kOk},
                     {"ATI3", {{500ms, "\r\nLUMSIM AN"}, {500ms, "AL"}, {500ms, "OG 56K\r\n"}}},
                     {"AT&K3", kOk},
                     {"ATS0=1", kOk}});
    open();
    expectConfigured({"ATE0", "ATI3", "AT&K3", "ATS0=1"}, "ATH0", "ATS0=0");
}

TEST_F(ModemTest, FailuresEndTheInitialisationWithTheReaderNotStarted) {
    // Each case stops the dialogue one step further on. Later failures log twice, first the
    // missing answer and then the step that failed; with neither name found there are two failed
    // searches and then the closing entry.
    struct Case {
        const char* name;
        std::map<std::string, std::string> ini;
        Script script;
        Texts commands;
        Texts errors;
    } cases[] = {
        {"echoOffAT missing", {{"Initialization.echoOffAT", "-"}}, {}, {}, {}},
        {"no OK to the echo-off", {}, {}, {"ATE0"}, {"Failed to get modem response (OK) on sent AT command"}},
        {"OK broken by a repeated letter",
         {},
         {{"ATE0", {{0ms, "OOK"}}}},
         {"ATE0"},
         {"Failed to get modem response (OK) on sent AT command"}},
        {"neither name",
         {},
         {{"ATE0", kOk}, {"ATI3", {{0ms, "\r\nOTHER\r\n"}}}, {"ATI6", {{0ms, "\r\nOTHER\r\n"}}}},
         {"ATE0", "ATI3", "ATI6"},
         {"Failed to found expected modem response command on sent AT command",
          "Failed to found expected modem response command on sent AT command", "Failed to found modem"}},
        {"analog configuration refused",
         {},
         {{"ATE0", kOk}, {"ATI3", {{0ms, "\r\nANALOG\r\n"}}}},
         {"ATE0", "ATI3", "AT&K3"},
         {"Failed to get modem response (OK) on sent AT command", "Failed to Set analog modem settings"}},
        {"answer mode refused",
         {},
         {{"ATE0", kOk}, {"ATI3", {{0ms, "\r\nANALOG\r\n"}}}, {"AT&K3", kOk}},
         {"ATE0", "ATI3", "AT&K3", "ATS0=1"},
         {"Failed to get modem response (OK) on sent AT command", "Failed to Set modem settings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ini has to be in place before the sender of this case reads it.
        writeModemIni(c.ini);
        modem.setScript(c.script);
        modem.clear();
        // Assigning alone would build the new sender while the old one still lives; the reset
        // makes sure that only one exists at a time.
        sender.reset();
        sender = std::make_unique<ComSerialSendImpl>();
        sender->startBehavior();
        sender->setConfiguration(&settings);
        sender->setModemMode(1);
        // The log runs through all the cases, so only the entries added from here on belong to
        // this one.
        const auto before = log.errors().size();
        open();
        EXPECT_EQ(modem.lineTexts(), c.commands);
        const Texts errors = log.errors();
        EXPECT_EQ(Texts(errors.begin() + static_cast<long>(before), errors.end()), c.errors);
        // The fake reader is shared by the cases and never reset: a start in one case would make
        // all the following ones fail as well.
        expectNotStarted();
    }
}

TEST_F(ModemTest, MissingConfigurationIsReportedAndTheDialogueGoesOn) {
    // The missing digital name is reported although the modem turns out to be analog. The missing
    // hang-up command leaves an empty text, which the sender has to cope with when it hangs up.
    writeModemIni({{"Digital.DigitalModemName", "-"}, {"Analog.HangupModem", "-"}});
    modem.setScript({{"ATE0", kOk}, {"ATI3", {{0ms, "\r\nANALOG\r\n"}}}, {"AT&K3", kOk}, {"ATS0=1", kOk}});
    open();
    expectConfigured({"ATE0", "ATI3", "AT&K3", "ATS0=1"}, "", "ATS0=0");
    EXPECT_TRUE(logged("DevInfo: One or several AT config command could not be found in modem.ini"));
    EXPECT_TRUE(
        logged("DevInfo: One or several AT hangup commands could not be found (or was empty)in modem.ini"));
}

TEST_F(ModemTest, HangUpEscapesAfterTheGuardTimeThenHangsUpAndReconfigures) {
    // The escape is sent without a line end; PtyPeer takes the third plus as the end of the line
    // and can so answer it.
    modem.setScript({{"ATE0", kOk},
                     {"ATI3", {{0ms, "\r\nANALOG\r\n"}}},
                     {"AT&K3", kOk},
                     {"ATS0=1", kOk},
                     {"+++", kOk},
                     {"ATH0", kOk},
                     {"ATS0=0", kOk}});
    open();
    sender->writeFrame(ComSerialData(9)); // the last byte before the hang-up
    ASSERT_TRUE(modem.waitForSequence(ackFrame(9)));
    // Read only after the frame has arrived, so the 1500 ms below are quiet line and do not
    // include the frame's own way.
    const auto lastWrite = std::chrono::steady_clock::now();
    EXPECT_EQ(sender->prCloseCommPort(), 0);
    const Texts lines = modem.lineTexts();
    ASSERT_GE(lines.size(), 3u);
    // The bytes of the frame do not show up in front of the escape, because PtyPeer cuts the line
    // down to "+++".
    EXPECT_EQ(Texts(lines.end() - 3, lines.end()), (Texts{"+++", "ATH0", "ATS0=0"}));
    EXPECT_GE(modem.lines()[lines.size() - 3].at - lastWrite, 1500ms);
    EXPECT_TRUE(logged("Info: Modem Disconnected"));
    // Closing the port lifts the block on writes again, whereas hangUpModem alone leaves it in
    // place, as the next test shows.
    EXPECT_EQ(sender->getWritesBlocked(), 0);
    EXPECT_EQ(sender->getPortHandle(), nullptr);
}

TEST_F(ModemTest, HangUpWithoutHangUpCommandGoesOnWithTheAfterHangUpCommand) {
    writeModemIni({{"Analog.HangupModem", "-"}});
    modem.setScript({{"ATE0", kOk},
                     {"ATI3", {{0ms, "\r\nANALOG\r\n"}}},
                     {"AT&K3", kOk},
                     {"ATS0=1", kOk},
                     {"+++", kOk},
                     {"ATS0=0", kOk}});
    open();
    // Called directly, without closing the port, so that the state after the hang-up can be looked
    // at. The dialogue is over when it returns.
    sender->hangUpModem();
    // Meanwhile no frame gets out.
    EXPECT_EQ(sender->getWritesBlocked(), 1);
    sender->writeFrame(ComSerialData(10));
    const Texts lines = modem.lineTexts();
    EXPECT_EQ(Texts(lines.end() - 2, lines.end()), (Texts{"+++", "ATS0=0"}));
    EXPECT_TRUE(logged("Info: m_hangupModem empty"));
    EXPECT_TRUE(logged("Info: Modem Disconnected"));
    const Bytes got = modem.received();
    // These are the last 11 bytes: 3 for the escape, 6 for the command and 2 for CR LF. Had frame
    // 10 got out, its bytes would stand behind them.
    EXPECT_EQ(std::string(got.end() - 11, got.end()), "+++ATS0=0\r\n");
    sender->prCloseCommPort();
}

TEST_F(ModemTest, FailedHangUpIsLoggedAndThePortStillCloses) {
    // Nothing is scripted for the escape or the hang-up command, so the modem stays silent on
    // both.
    modem.setScript({{"ATE0", kOk}, {"ATI3", {{0ms, "\r\nANALOG\r\n"}}}, {"AT&K3", kOk}, {"ATS0=1", kOk}});
    open();
    sender->prCloseCommPort();
    EXPECT_TRUE(logged("Error: Failed to disconnect"));
    EXPECT_FALSE(logged("Info: Modem Disconnected"));
    // ATH0 goes out although the escape got no OK, but without an answer to ATH0 the command for
    // after the hang-up is not sent.
    EXPECT_EQ(modem.lineTexts().back(), "ATH0");
    EXPECT_EQ(sender->getPortHandle(), nullptr);
}

} // namespace
