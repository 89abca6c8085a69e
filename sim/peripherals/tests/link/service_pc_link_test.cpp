// The service PC of peripheral-sim, run as a separate process, against the
// instrument's own link objects (the session's link, its connection and
// disconnection in the session's order, the real command handler): over the
// cable and dialling through the modem, the PC announces itself, asks the
// status, reads a file and a missing one, and gets the right answers; then
// the instrument disconnects and the PC's line drops.
#include "ComPacketIO.h"
#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSend.h"
#include "SessionServiceLink.h"

#include "link_fakes.h"
#include "session_fakes.h"

#include "ServiceRun.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "contractrecorder.h"
#include "fakedevices.h"
#include "logcapture.h"

#include "peripheral_sim_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

using linktest::pollUntil;
using linktest::runOnMainThread;
using periphsim::client::PeripheralSimProcess;

// The session as the handler drives it; only the announcement matters here.
class CountingServiceRun : public ServiceRun {
public:
    void changeWashBuffer(SessionCbif*) override {}
    void closeLid(SessionCbif*) override {}
    int addServiceStrip(const char*, const char*, int) override { return 0; }
    void openLid(SessionCbif*) override {}
    void notify() override { ++notified; }
    void rotateToHome(SessionCbif*) override {}
    void rotate(SessionCbif*) override {}
    void startServiceAnalyse(SessionCbif*) override {}
    void runCommand(SessionCbif*, SswRunCmd*) override {}
    void shake(SessionCbif*) override {}
    void stopAnalyse(SessionCbif*) override {}
    void testPrint(SessionCbif*) override {}
    void washNeedles(SessionCbif*) override {}
    std::atomic<int> notified{0};
};

std::string sampleModemIni() {
    std::ifstream in(std::filesystem::path(SAMPLE_CONFIG_DIR) / "NAND Store/MCU/IniFiles/Modem.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ServicePcOnSim : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        linktest::startFramework();
        ASSERT_TRUE(sim.started());
        sim.exportPorts();
        log.root().write("NAND Store/MCU/IniFiles/Modem.ini", sampleModemIni());
        log.root().write("NAND Store/MCU/ten.txt", "0123456789");
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setModemIniFileName("Modem.ini");
        dev.digitalInput(DI_SENSOR_DOOR_CLOSED).setActive(true);
    }
    void TearDown() override {
        disconnect();
        EXPECT_TRUE(checks.texts().empty()) << ::testing::PrintToString(checks.texts());
    }

    bool viaModem() const { return GetParam(); }

    // The session's connection, in its order, on the framework's main thread.
    void connect() {
        ASSERT_TRUE(runOnMainThread([&] {
            link.createReceiver();
            link.createSender();
            link.createPacketLayer();
            handler.reset(link.createHandler());
            handler->setSettings(&settings);
            handler->setItsServiceRun(&run);
            handler->setItsSerCmdHandlerCbIf(link.getPacketLayerCbIf());
            ComSerialSend::instance()->setConfiguration(&settings);
            link.setModemMode(viaModem() ? 1 : 0);
            ComPacketIO::instance()->connect(handler.get());
        }));
        connected = true;
        ASSERT_TRUE(pollUntil([&] { return link.getReceiver()->getState() == ComSerialReceiveImpl::State::Reading; }))
            << ::testing::PrintToString(log.entries());
    }
    // The session's disconnection: the reader stops, the port closes (the
    // modem hung up first), the objects go, the packet layer before the handler.
    void disconnect() {
        if (!connected) {
            return;
        }
        connected = false;
        link.setStopReading(1);
        ASSERT_TRUE(pollUntil([&] { return link.getStopReading() == 0; }));
        ASSERT_TRUE(runOnMainThread([&] {
            link.deleteReceiver();
            link.closeCommPort();
            link.deleteSender();
            link.deletePacketLayer();
            handler.reset();
        }));
    }

    std::string pcState() { return sim.command("pc state"); }
    bool pcStateHolds(const std::string& part) {
        return pollUntil([&] { return pcState().find(part) != std::string::npos; });
    }
    // Sends one command and waits for one more record; that record's line
    // without its frame number.
    std::string ask(const std::string& command) {
        const std::size_t before = sim.block("pc replies").size();
        const std::string queued = sim.command("pc " + command);
        EXPECT_TRUE(queued.starts_with("OK frame ")) << queued;
        std::vector<std::string> lines;
        if (!pollUntil([&] {
                lines = sim.block("pc replies");
                return lines.size() > before;
            })) {
            return "no answer to " + command + "; " + pcState();
        }
        const std::string& line = lines.at(before);
        return line.substr(line.find(' ') + 1);
    }

    PeripheralSimProcess sim;
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    sessiontest::FakeCleanSystem clean{dev.log()};
    CfgConfigHandlerImpl config;
    AppSettings settings;
    CountingServiceRun run;
    SessionServiceLink link;
    std::unique_ptr<ServiceCommandHandler> handler;
    bool connected = false;
};

TEST_P(ServicePcOnSim, AsksTheStatusReadsAFileAndIsDisconnected) {
    EXPECT_EQ(pcState().substr(0, 22), "OK line=cable up=0 in-");
    connect();
    if (viaModem()) {
        EXPECT_EQ(sim.command("modem state"), "OK model=analog echo=0 s0=1 connected=0");
        ASSERT_EQ(sim.command("pc dial"), "OK");
        ASSERT_TRUE(pcStateHolds("line=modem up=1"));
    } else {
        ASSERT_TRUE(pcStateHolds("line=cable up=1"));
    }

    EXPECT_EQ(ask("notify"), "id=9 length=0");
    EXPECT_EQ(run.notified.load(), 1);
    EXPECT_EQ(ask("door-status"), "id=27 length=8 door-closed=1 wash-buffer=1");
    EXPECT_EQ(ask("read /NAND Store/MCU/ten.txt"),
              "id=1 length=310 file name=\"/NAND Store/MCU/ten.txt\" size=10 bytes=\"0123456789\"");
    EXPECT_EQ(ask("read /NAND Store/MCU/none.txt"),
              "id=21 length=204 status code=2005 command=1 text=\"Falied to open file\"");
    // Every frame of either side acknowledged once: nothing in flight, nothing resent.
    ASSERT_TRUE(pollUntil([&] { return link.getPacketLayer()->getState() == ComPacketIOImpl::State::Idle; }));
    ASSERT_TRUE(pcStateHolds("in-flight=none queued=0 sent=4 resent=0 acks=4 received=4 repeats=0 bad=0"));

    disconnect();
    // The line drops: the port closed, or the modem hung up and stopped answering.
    ASSERT_TRUE(pcStateHolds("line=cable up=0"));
    if (viaModem()) {
        EXPECT_EQ(sim.command("modem state"), "OK model=analog echo=0 s0=0 connected=0");
    }
    EXPECT_NE(pcState().find("dropped=0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, ServicePcOnSim, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Modem" : "Cable"; });

} // namespace
