// The service link's modem on its port: the AT dialogue, the identities of
// the two models, answering a call, data passing, the escape and hang-ups.
#include "device_test_support.h"
#include "modem.h"
#include "peripheral_sim.h"

#include "plat/serial.h"

#include <thread>

namespace periphsim {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

std::vector<uint8_t> text(const std::string& t) {
    return std::vector<uint8_t>(t.begin(), t.end());
}

// A fresh modem in a simulator of its own, and the module's side of its port.
class ModemBench {
public:
    ModemBench() {
        auto device = std::make_unique<Modem>();
        modem = device.get();
        sim.add(std::move(device));
        std::string error;
        started = sim.start(&error, false) && module.openPath(modem->portPath());
    }
    ~ModemBench() {
        module.close();
        sim.stop();
    }
    void write(const std::string& t) {
        const auto b = text(t);
        ASSERT_EQ(module.write(b.data(), b.size(), 5000), static_cast<long>(b.size()));
    }
    // What the modem sent until it went quiet for a moment after `until` arrived.
    std::string readUntil(const std::string& until) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            uint8_t buf[256];
            const long n = module.read(buf, sizeof buf, 100);
            if (n > 0) {
                got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            }
        }
        return got;
    }
    // The reply to one command line (ended by CR alone, as a modem takes it).
    std::string command(const std::string& line, const std::string& until = "OK\r\n") {
        write(line + "\r");
        return readUntil(until);
    }
    // A control command's one-line reply, without its line end.
    std::string control(const std::string& line) {
        std::string reply = sim.control(line);
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        return reply;
    }

    test::RunFolder folder;
    PeripheralSim sim{folder.path()};
    Modem* modem = nullptr;
    plat::SerialPort module;
    bool started = false;
};

TEST(Modem, EchoesUntilEchoOffAndAnswersCommandsVerbose) {
    ModemBench b;
    ASSERT_TRUE(b.started);
    EXPECT_EQ(b.command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(b.command("ATE0"), "ATE0\r\r\nOK\r\n");
    b.write("\n"); // a line feed after the echo-off: ignored, not echoed
    EXPECT_EQ(b.command("AT&K3"), "\r\nOK\r\n");
    EXPECT_EQ(b.command("HELLO", "ERROR\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(b.command("ATS0=x", "ERROR\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(b.command("ATS0=2"), "\r\nOK\r\n");
    const ModemState s = b.modem->state();
    EXPECT_FALSE(s.echo);
    EXPECT_EQ(s.autoAnswer, 2);
    EXPECT_EQ(s.commands, (std::vector<std::string>{"AT", "ATE0", "AT&K3", "HELLO", "ATS0=x", "ATS0=2"}));
    EXPECT_EQ(b.control("modem state"), "OK model=analog echo=0 s0=2 connected=0");
}

TEST(Modem, IdentityFollowsTheModelAndASilentModemSaysNothing) {
    ModemBench b;
    ASSERT_TRUE(b.started);
    b.command("ATE0");
    EXPECT_EQ(b.command("ATI3"), std::string("\r\n") + Modem::kAnalogIdentity + "\r\n\r\nOK\r\n");
    EXPECT_EQ(b.control("modem model isdn"), "OK");
    EXPECT_EQ(b.command("ATI3"), std::string("\r\n") + Modem::kIsdnIdentity + "\r\n\r\nOK\r\n");
    EXPECT_EQ(b.control("modem model silent"), "OK");
    b.write("ATI3\r");
    uint8_t c = 0;
    EXPECT_EQ(b.module.read(&c, 1, 500), 0);
    EXPECT_EQ(b.control("modem model fax"), "ERR usage: model analog|isdn|silent");
}

TEST(Modem, CallIsAnsweredOnlyInAnswerModeThenDataPassesBothWays) {
    ModemBench b;
    ASSERT_TRUE(b.started);
    b.command("ATE0");
    EXPECT_EQ(b.control("modem call"), "ERR the modem does not answer (S0=0)");
    EXPECT_EQ(b.readUntil("RING\r\n"), "\r\nRING\r\n");
    b.command("ATS0=1");
    EXPECT_EQ(b.control("modem call"), "OK");
    EXPECT_EQ(b.readUntil("CONNECT 115200\r\n"), "\r\nRING\r\n\r\nCONNECT 115200\r\n");
    EXPECT_EQ(b.control("modem send 10 02 41"), "OK");
    EXPECT_EQ(b.readUntil("A"), "\x10\x02"
                                "A");
    b.write("AT+x\r\n"); // data now, not a command
    ASSERT_TRUE(waitFor([&] { return b.control("modem data") == "OK 41 54 2B 78 0D 0A"; }));
    EXPECT_EQ(b.control("modem data"), "OK");
    EXPECT_EQ(b.modem->state().commands.size(), 2u);
}

TEST(Modem, EscapeAfterSilenceReturnsToCommandModeAndHangUpEndsTheCall) {
    ModemBench b;
    ASSERT_TRUE(b.started);
    b.command("ATE0");
    b.command("ATS0=1");
    ASSERT_EQ(b.control("modem call"), "OK");
    b.readUntil("CONNECT 115200\r\n");
    b.write("a+++"); // no silence before it: data
    ASSERT_TRUE(waitFor([&] { return b.modem->takeData() == text("a+++"); }));
    std::this_thread::sleep_for(Modem::kGuardTime + 100ms); // the guard time the escape needs
    b.write("+++");
    EXPECT_EQ(b.readUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_FALSE(b.modem->state().connected);
    EXPECT_EQ(b.command("ATH0"), "\r\nOK\r\n");
    // The PC side's hang-up while connected.
    ASSERT_EQ(b.control("modem call"), "OK");
    b.readUntil("CONNECT 115200\r\n");
    EXPECT_EQ(b.control("modem hangup"), "OK");
    EXPECT_EQ(b.readUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(b.control("modem hangup"), "ERR not connected");
    EXPECT_EQ(b.control("modem send 41"), "ERR not connected");
}

} // namespace
} // namespace periphsim
