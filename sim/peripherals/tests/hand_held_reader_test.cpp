// The hand-held reader on its port: set-up messages checked and recorded,
// scans framed by the markers they set, raw bytes, a pulled cable.
#include "device_test_support.h"
#include "hand_held_reader.h"
#include "peripheral_sim.h"

#include "plat/serial.h"

namespace periphsim {
namespace {

using test::bytes;
using test::waitFor;

// Copies by the string's length, so control characters in a literal, such as \r, go to the port as
// the bytes they are.
std::vector<uint8_t> text(const std::string& t) {
    return std::vector<uint8_t>(t.begin(), t.end());
}

// The module's set-up for markers 02 and 03 and beeper 0.
const std::string kModuleSetUp = "\r$+CP0$-\r$+\rEA0102\rEA1103\rBG0\r\r$-\r";

// A fresh reader in a simulator of its own, and the module's side of its port.
class ReaderBench {
public:
    // The raw pointer is taken before the move, because afterwards the simulator holds the device
    // and the local pointer is empty. A constructor cannot use the ASSERT macros, so the outcome
    // goes into started, which a test has to check first; the module's port is opened only once
    // the simulator has started.
    ReaderBench() {
        auto device = std::make_unique<HandHeldReader>();
        reader = device.get();
        sim.add(std::move(device));
        std::string error;
        started = sim.start(&error, false) && module.openPath(reader->portPath());
    }
    ~ReaderBench() {
        module.close();
        sim.stop();
    }

    // A failed ASSERT leaves only this helper, not the test that called it. The wait compares the
    // device's total since the start with sent, so sent grows over all calls and is not the size
    // of one message.
    void send(const std::vector<uint8_t>& b) {
        ASSERT_EQ(module.write(b.data(), b.size(), 5000), static_cast<long>(b.size()));
        sent += b.size();
        ASSERT_TRUE(test::received(*reader, sent));
    }
    // What the module reads until it has n bytes.
    std::vector<uint8_t> readAtModule(std::size_t n) {
        std::vector<uint8_t> got;
        // The port may hand over the bytes in pieces, so they are gathered over several reads. The
        // result of the wait is ignored on purpose: after a timeout the caller gets the short
        // vector, and its comparison shows what did arrive. A read may also bring more than n
        // bytes, which the comparison shows too.
        waitFor([&] {
            uint8_t b[64];
            long r = module.read(b, sizeof b, 10);
            if (r > 0) {
                got.insert(got.end(), b, b + r);
            }
            return got.size() >= n;
        });
        return got;
    }
    std::vector<std::string> block(const std::string& line) {
        std::vector<std::string> lines;
        const std::string reply = sim.control(line);
        // Stops at the first empty line, which ends a block, or where no further newline is found.
        // "a\nb\n\n" gives "a" and "b": at the third newline end equals at, so the loop ends.
        for (std::size_t at = 0, end; (end = reply.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
            lines.push_back(reply.substr(at, end - at));
        }
        return lines;
    }

    // Declared before sim, which is built from its path. Members are destroyed in reverse order,
    // so the folder is removed after the simulator and the module's port are gone.
    test::RunFolder dir;
    PeripheralSim sim{dir.path()};
    HandHeldReader* reader = nullptr;
    plat::SerialPort module;
    bool started = false;
    std::size_t sent = 0;
};

// A "-" in a message's line means that the message did not set that value; the current line
// carries the last value set. In the second case the first message sets beeper 3 and the next one
// only markers, so the current line shows 00 and FF beside beeper=3.
TEST(HandHeldReaderPort, ChecksAndRecordsEachSetUpMessage) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> setup; // the setup block after the current line
        const char* current;
    } cases[] = {
        {"the module's message",
         kModuleSetUp,
         {"setup 1 bytes 0D 24 2B 43 50 30 24 2D 0D 24 2B 0D 45 41 30 31 30 32 0D 45 41 31 31 30 33 0D 42 47 30 0D "
          "0D 24 2D 0D",
          "start=02 stop=03 beeper=0 code-page=0"},
         "current start=02 stop=03 beeper=0 code-page=0"},
        {"every message begins at its wake-up CR",
         "\r$+\rEA015B\rEA115D\rBG3\r$-\r\r$+\rEA0100\rEA11FF\r$-\r",
         {"setup 1 bytes 0D 24 2B 0D 45 41 30 31 35 42 0D 45 41 31 31 35 44 0D 42 47 33 0D 24 2D 0D",
          "start=5B stop=5D beeper=3 code-page=-", "setup 2 bytes 0D 24 2B 0D 45 41 30 31 30 30 0D 45 41 31 31 46 46 0D 24 2D 0D",
          "start=00 stop=FF beeper=- code-page=-"},
         "current start=00 stop=FF beeper=3 code-page=0"},
        {"wrong commands change nothing",
         "\rEA0141\r$+\rEA015b\rBG4\rBGX\rXY\r\n$-\r$-\r",
         {"setup 1 bytes 0D 45 41 30 31 34 31 0D 24 2B 0D 45 41 30 31 35 62 0D 42 47 34 0D 42 47 58 0D 58 59 0D 0A 24 "
          "2D 0D 24 2D 0D",
          "start=- stop=- beeper=- code-page=-", "error command \"EA0141\" outside programming mode",
          "error unknown command \"EA015b\"", "error beeper 4 outside 0 to 3", "error unknown command \"BGX\"",
          "error unknown command \"XY\"", "error control byte 0A in a command line",
          "error \"$-\" outside programming mode"},
         "current start=02 stop=03 beeper=2 code-page=0"},
        {"a message without its wake-up CR that stays in programming mode",
         "$+\rBG1\rEA01",
         {"setup 1 bytes 24 2B 0D 42 47 31 0D 45 41 30 31", "start=- stop=- beeper=1 code-page=-",
          "error no wake-up CR before the first command", "error line not ended: \"EA01\"",
          "error programming mode not left"},
         "current start=02 stop=03 beeper=2 code-page=0"},
    };
    for (const Case& c : cases) {
        ReaderBench bench;
        ASSERT_TRUE(bench.started) << c.name;
        bench.send(text(c.input));
        const std::vector<std::string> lines = bench.block("setup");
        // Guards front() and begin() + 1 below, which need at least one line.
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.front(), c.current) << c.name;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.setup) << c.name;
        // The last expected line decides which answer the scan must get, so in a case that stays
        // in programming mode this error has to stay at the end of its list.
        const bool programming = c.setup.back() == "error programming mode not left";
        EXPECT_EQ(bench.sim.control("scan A"), programming ? "ERR the reader is in programming mode\n" : "OK\n")
            << c.name;
    }
}

TEST(HandHeldReaderPort, FramesScansWithTheCurrentMarkers) {
    ReaderBench bench;
    ASSERT_TRUE(bench.started);
    PeripheralSim& sim = bench.sim;
    EXPECT_EQ(sim.control("scan AB"), "OK\n"); // the factory markers
    EXPECT_EQ(bench.readAtModule(4), bytes("02 41 42 03"));
    bench.send(text("\r$+\rEA015B\rEA115D\r$-\r"));
    // Two blanks go in and one comes out: the expected bytes hold a single 20 between "P-00" and
    // "42".
    EXPECT_EQ(sim.control("scan P-00  42"), "OK\n");
    EXPECT_EQ(sim.control("scan-unreadable"), "OK\n");
    EXPECT_EQ(sim.control("raw 41 0x02 ff"), "OK\n");
    // Fifteen bytes from three commands: nine for the scan with its markers 5B and 5D, three for
    // the unreadable code, sent as "?" (3F) between the same markers, and three raw bytes, which
    // get no markers.
    EXPECT_EQ(bench.readAtModule(15), bytes("5B 50 2D 30 30 20 34 32 5D 5B 3F 5D 41 02 FF"));
    EXPECT_EQ(sim.control("scan"), "ERR usage: scan <code>\n");
    EXPECT_EQ(sim.control("raw 1FF"), "ERR usage: raw <hex bytes>\n");

    EXPECT_EQ(sim.control("unplug"), "OK\n");
    uint8_t b = 0;
    EXPECT_EQ(bench.module.read(&b, 1, 1000), -1); // a pulled cable
    EXPECT_EQ(sim.control("scan A"), "ERR the reader is unplugged\n");
    EXPECT_EQ(sim.control("replug"), "OK\n");
    // The read on the open port has failed, so the module closes it and opens the path anew after
    // the replug.
    bench.module.close();
    ASSERT_TRUE(bench.module.openPath(bench.reader->portPath()));
    EXPECT_EQ(sim.control("scan C"), "OK\n");
    EXPECT_EQ(bench.readAtModule(3), bytes("5B 43 5D")); // the reader kept its settings
}

} // namespace
} // namespace periphsim
