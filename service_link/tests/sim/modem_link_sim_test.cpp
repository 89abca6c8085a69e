// The whole link through the modem of peripheral-sim, run as a separate
// process, with the sample tree's modem ini: the analog and the ISDN modem
// are found and put into answer mode, the service PC calls, a command and
// its answer travel as acknowledged frames, and the disconnection hangs the
// modem up.
#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"

#include "link_fakes.h"

#include "SerCmdHandlerCbIf.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"

#include "contractrecorder.h"
#include "logcapture.h"

#include "peripheral_sim_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace linktest;
using periphsim::client::PeripheralSimProcess;

// Answers each command with 0x15 followed by the command's own bytes, so 09 00 becomes 15 09 00.
// The test can thus tell the answer from an echo of the command.
class AnsweringHandler : public FakeHandler {
public:
    void receiveCommand(const uint8_t* pData, int length) override {
        // The base class records the payload, which is what waitForPayloads() and payloads() look
        // at later.
        FakeHandler::receiveCommand(pData, length);
        Bytes reply{0x15};
        reply.insert(reply.end(), pData, pData + length);
        m_channel->sendData(reply.data(), static_cast<int>(reply.size()));
    }
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) override { m_channel = pCbIf; }

private:
    // Not owned, and null until the packet layer is set; that has to happen before a command can
    // arrive.
    SerCmdHandlerCbIf* m_channel = nullptr;
};

std::string sampleModemIni() {
    // Binary mode keeps the line ends as they are in the sample. A file that cannot be opened
    // gives an empty text, which SetUp() catches.
    std::ifstream in(std::filesystem::path(SAMPLE_CONFIG_DIR) / "NAND Store/MCU/IniFiles/Modem.ini",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ModemLinkOnSim : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        startFramework();
        ASSERT_TRUE(sim.started());
        sim.exportPorts();
        const std::string ini = sampleModemIni();
        ASSERT_FALSE(ini.empty());
        // Placed under the log capture's root at the same directory and name that the settings get
        // below.
        log.root().write("NAND Store/MCU/IniFiles/Modem.ini", ini);
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setModemIniFileName("Modem.ini");
        ASSERT_EQ(sim.command(std::string("modem model ") + GetParam()), "OK");
    }
    void TearDown() override {
        // Runs even when an ASSERT has ended the test body early, so failed contracts are reported
        // in that case too.
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }

    // What the instrument sent to the PC since the last look, as hex.
    std::string fromInstrument() {
        const std::string reply = sim.command("modem data");
        // Cuts the three characters of "OK " off the reply: "OK 15 09" gives "15 09", and a bare
        // "OK" gives an empty text.
        return reply.size() > 3 ? reply.substr(3) : std::string();
    }
    // Collects the instrument's bytes until they hold the wanted ones.
    bool waitFromInstrument(const Bytes& wanted, std::string& seen) {
        const std::string text = hexText(wanted);
        return pollUntil([&] {
            const std::string more = fromInstrument();
            if (!more.empty()) {
                // The joining space keeps the hex format, so bytes split over two looks still
                // match: "15" and "09 00" become "15 09 00". The caller keeps seen between waits,
                // because one look may already hold bytes that the next wait wants.
                seen += (seen.empty() ? "" : " ") + more;
            }
            return seen.find(text) != std::string::npos;
        });
    }
    void pcSends(const Bytes& wire) { ASSERT_EQ(sim.command("modem send " + hexText(wire)), "OK"); }

    PeripheralSimProcess sim;
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    AnsweringHandler handler;
};

TEST_P(ModemLinkOnSim, CallCommandAnswerAndHangUp) {
    // The session's connection, in its order.
    auto* reader = new ComSerialReceiveImpl();
    reader->startBehavior();
    auto* sender = new ComSerialSendImpl();
    sender->startBehavior();
    auto* packet = new ComPacketIOImpl();
    packet->startBehavior();
    // Set before connect(), so that the handler has its channel when the first command comes in.
    handler.setItsSerCmdHandlerCbIf(packet);
    sender->setConfiguration(&settings);
    sender->setModemMode(1);
    packet->connect(&handler);
    ASSERT_TRUE(pollUntil([&] { return reader->getState() == ComSerialReceiveImpl::State::Reading; }))
        << ::testing::PrintToString(log.entries());
    // Register S0 at 1 makes the modem answer at the first ring; nobody has called yet, so
    // connected is still 0.
    EXPECT_EQ(sim.command("modem state"), std::string("OK model=") + GetParam() + " echo=0 s0=1 connected=0");
    const bool isdn = std::string(GetParam()) == "isdn";
    const auto entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        isdn ? "DevInfo: Found ISDN modem" : "DevInfo: Found analog modem"),
              entries.end());

    // The PC dials in; the modem's messages go to the reader as junk.
    ASSERT_EQ(sim.command("modem call"), "OK");
    const Bytes command = hex("09 00 00 00 00 00 00 00");
    // Read before the command goes out, because the answer takes the next number from this shared
    // counter. The mask wraps it to 16 bits: after 0xFFFF comes 0.
    const int number = static_cast<int>((ComSerialData::getSequenceCounter() + 1) & 0xFFFF); // of the answer
    pcSends(dataFrame(0x0500, command));
    std::string seen;
    ASSERT_TRUE(waitFromInstrument(ackFrame(0x0500), seen)) << seen;
    ASSERT_TRUE(handler.waitForPayloads(1));
    EXPECT_EQ(handler.payloads(), std::vector<Bytes>{command});
    ASSERT_TRUE(
        waitFromInstrument(dataFrame(static_cast<uint32_t>(number), hex("15 09 00 00 00 00 00 00 00")), seen))
        << seen;
    // The packet layer waits for this acknowledgement of its answer before it returns to Idle.
    pcSends(ackFrame(number));
    ASSERT_TRUE(pollUntil([&] { return packet->getState() == ComPacketIOImpl::State::Idle; }));

    // The session's disconnection.
    reader->setStopReading(1);
    // The reader clears the flag itself when its loop has ended; only then may it be deleted.
    ASSERT_TRUE(pollUntil([&] { return reader->getStopReading() == 0; }));
    ASSERT_TRUE(runOnMainThread([&] {
        delete reader;
        // Has to precede the sender's deletion, and hangs the modem up, as the AT commands checked
        // below show.
        EXPECT_EQ(sender->prCloseCommPort(), 0);
        delete sender;
        delete packet;
    }));
    EXPECT_EQ(sim.command("modem state"), std::string("OK model=") + GetParam() + " echo=0 s0=0 connected=0");
    const std::vector<std::string> at = sim.block("modem at");
    // Guards the end() - 2 below, which would otherwise point before the first element.
    ASSERT_GE(at.size(), 2u);
    // Order matters: first the hang-up, then automatic answering off, which is the s0=0 seen in
    // the state above.
    EXPECT_EQ(std::vector<std::string>(at.end() - 2, at.end()),
              (std::vector<std::string>{"\"ATH0\"", "\"ATS0=0\""}));
    const auto after = log.entries();
    EXPECT_NE(std::find(after.begin(), after.end(), "Info: Modem Disconnected"), after.end());
}

// Each model gets its own fixture, and with it a fresh simulator process.
INSTANTIATE_TEST_SUITE_P(Models, ModemLinkOnSim, ::testing::Values("analog", "isdn"));

} // namespace
