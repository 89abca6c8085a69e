// The hand-held barcode reader against peripheral-sim as a separate process.
#include "plat/env.h"
#include "printer_test_env.h"

#include "BarExternalBarcodeReaderCbif.h"
#include "BarExternalBarcodeReaderImpl.h"

#include "barbarcode16.h"
#include "barbarcodetext.h"

#include "peripheral_sim_client.h"
#include "plat/clock.h"
#include "plat/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace printertest;
using periphsim::client::PeripheralSimProcess;
using State = BarExternalBarcodeReaderImpl::State;

// The initialiser of a namespace-scope variable runs the registration before the tests start;
// GoogleTest takes ownership of the environment and sets it up ahead of the first test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// The user interface's side: "16 <code>" or "text <code>" per report; keeps
// the objects it is given.
class RecordingReceiver : public BarExternalBarcodeReaderCbif {
public:
    void icBarcodeTextRead(BarBarcodeText* text) override { keep("text ", text); }
    void icBarcode16Read(BarBarcode16* code) override {
        // keep() has released the mutex again before it is locked below. Calling it with the lock
        // held would deadlock, as std::mutex is not recursive.
        keep("16 ", code);
        std::lock_guard lock(m_mutex);
        m_strips.push_back(code);
    }
    std::vector<std::string> reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    // The pointers are borrowed from m_owned and stay valid as long as this receiver lives.
    std::vector<const BarBarcode16*> strips() {
        std::lock_guard lock(m_mutex);
        return m_strips;
    }
    // True when no report arrived on the given thread, which also holds when there was no report
    // at all.
    bool onlyOn(std::thread::id notThis) {
        std::lock_guard lock(m_mutex);
        return std::all_of(m_threads.begin(), m_threads.end(), [&](auto id) { return id != notThis; });
    }

private:
    // Takes ownership of the object. Text, thread and object are stored under one lock, so
    // reports() never shows a half-recorded report.
    void keep(const char* kind, ValidatedText* object) {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(kind + std::string(object->getValue().getBuffer()));
        m_threads.push_back(std::this_thread::get_id());
        m_owned.emplace_back(object);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_reports;
    std::vector<const BarBarcode16*> m_strips;
    std::vector<std::thread::id> m_threads;
    std::vector<std::unique_ptr<ValidatedText>> m_owned;
};

// A valid set of keys for the tests to alter. A nullptr value stands for a key that is absent, as
// the beeper is here.
IniLines readerIni(const char* port) {
    return {{"ComPortName", port},       {"BarcodeStartMarker", "2"}, {"BarcodeStopMarker", "3"},
            {"IllegalCodeMarker", "63"}, {"ReadPeriod", "100"},       {"BeeperIntensity", nullptr}};
}

// Joins the real reader to the simulated scanner. A test edits ini, initialise() writes it to disk
// and starts the reader, sim commands put bytes on the line, and the reader reports to gui from
// another thread. For that reason the helpers wait for a condition instead of checking it once.
class ExternalReaderOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        // The set-up's settling time and the poll period in device time.
        plat::setTimeScaleForTest(20);
        // A fatal failure here ends SetUp and keeps the test body from running without a
        // simulator.
        ASSERT_TRUE(sim.started());
        sim.exportPorts();
        env.settings.setExtBarcodeIniFileName("ExtBarcodeReader.ini");
        ini = readerIni("COM2:");
        reader.startBehavior();
    }
    void TearDown() override { plat::setTimeScaleForTest(0); }

    // Writes the file afresh on each call, so changes made to ini since the last call take effect.
    // Returns 0 on success, otherwise the error's code, with its parameters going to the two
    // optional pointers.
    int initialise(int* param1 = nullptr, int* param2 = nullptr) {
        env.writeIni("ExtBarcodeReader.ini", ini);
        return codeOf(reader.inInitialise(&env.settings), param1, param2);
    }
    bool inState(State state) {
        return waitFor([&] { return reader.receiveState() == state; });
    }
    // Until the reader has surely drained what was sent before this call.
    bool polled(unsigned passes = 3) {
        // The pass under way may have read the port just before the bytes were sent, so one more
        // count proves nothing. With a count of 7 and the default of 3, this waits for 10, which
        // includes whole passes begun after the call.
        const unsigned from = reader.pollCount();
        return waitFor([&] { return reader.pollCount() >= from + passes; });
    }
    // The bytes the reader's device took, as hex.
    std::string received() {
        std::string all;
        for (const std::string& chunk : sim.block("reader received")) {
            // The cut keeps the blank in front of the bytes, which then separates the chunks: "5
            // 0D 24" and "9 2B" join to " 0D 24 2B", and the return drops the first blank. How the
            // reader split its writes therefore does not affect the comparison.
            all += chunk.substr(chunk.find(' ')); // "<ms> 0D 24 ..."
        }
        return all.empty() ? all : all.substr(1);
    }
    // Sends a sentinel and returns the reports that came before it.
    std::vector<std::string> reportsUpToSentinel(std::size_t from) {
        // Codes are reported in the order they were sent, so once END arrives, whatever came
        // before it has been reported too. That lets a test prove that a frame produced nothing
        // without waiting for a fixed time.
        EXPECT_EQ(sim.command("reader scan END"), "OK");
        std::vector<std::string> got;
        waitFor([&] {
            got = gui.reports();
            // The size check keeps an END left by an earlier call from ending the wait at once:
            // with reports {"text END"} and from = 1, the wait goes on until a second one arrives.
            return got.size() > from && got.back() == "text END";
        });
        // The result of waitFor is not used; the last snapshot is judged here, so a timeout
        // becomes a visible mismatch in the caller's comparison.
        if (got.size() <= from || got.back() != "text END") {
            return {"sentinel missing"};
        }
        return std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(from), got.end() - 1);
    }
    // The log grows over a whole test, so callers compare counts taken before and after a step
    // rather than absolute numbers.
    std::size_t logCount(const std::string& text) {
        const std::string log = env.log();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    // Members are destroyed in reverse order: the reader goes first, then the receivers and the
    // environment, and the simulator at the far end of the port last.
    PeripheralSimProcess sim;
    PrinterEnv env;
    IniLines ini;
    // The receivers outlive the reader.
    RecordingReceiver gui;
    RecordingReceiver other;
    BarExternalBarcodeReaderImpl reader;
};

// Pins both the refusal and the order of the checks. Missing values win over ranges, then come the
// beeper, the markers and the period, and a row with several bad values shows which is found
// first. A ReadPeriod of 2147483647 gives the same message as an absent key, whereas -1 is a range
// error.
TEST_F(ExternalReaderOnSim, RefusesABadIniBeforeThePortIsOpened) {
    const char* missing = "Could not find value in section Initializations in file ExtBarcodeReader.ini";
    struct Case {
        IniLines changes;
        const char* expected;
    } cases[] = {
        {{{"ComPortName", nullptr}}, missing},
        // The empty port name is found before any range.
        {{{"ComPortName", ""}, {"BarcodeStartMarker", "256"}, {"BeeperIntensity", "4"}}, missing},
        {{{"BarcodeStartMarker", nullptr}}, missing},
        {{{"BarcodeStopMarker", nullptr}}, missing},
        {{{"IllegalCodeMarker", nullptr}}, missing},
        {{{"ReadPeriod", nullptr}}, missing},
        {{{"ReadPeriod", "2147483647"}}, missing},
        {{{"BeeperIntensity", "4"}}, "Illegal beeper intensity for the bar code reader"},
        // The beeper comes before the markers.
        {{{"BeeperIntensity", "-1"}, {"BarcodeStartMarker", "256"}},
         "Illegal beeper intensity for the bar code reader"},
        {{{"BarcodeStartMarker", "-1"}}, "Illegal start marker for the bar code reader"},
        {{{"BarcodeStopMarker", "256"}, {"IllegalCodeMarker", "-1"}},
         "Illegal stop marker for the bar code reader"},
        {{{"IllegalCodeMarker", "256"}}, "Illegal code marker for the bar code reader"},
        {{{"ReadPeriod", "-1"}}, "Illegal read period for the bar code reader"},
    };
    const char* messages[] = {missing,
                              "Illegal beeper intensity for the bar code reader",
                              "Illegal start marker for the bar code reader",
                              "Illegal stop marker for the bar code reader",
                              "Illegal code marker for the bar code reader",
                              "Illegal read period for the bar code reader"};
    for (const Case& c : cases) {
        // Each row starts from the valid settings again, so its changes are the only thing wrong.
        ini = readerIni("COM2:");
        std::string name;
        for (const auto& [key, value] : c.changes) {
            setKey(ini, key, value);
            name += key + "=" + (value ? value : "(absent)") + " ";
        }
        // Counts taken before the call separate this row's messages from those logged by earlier
        // rows.
        std::map<std::string, std::size_t> before;
        for (const char* m : messages) {
            before[m] = logCount(m);
        }
        // Starting from -1 makes sure that the 1 and 0 expected below were written by the call.
        int p1 = -1;
        int p2 = -1;
        EXPECT_EQ(initialise(&p1, &p2), 14000) << name;
        EXPECT_EQ(p1, 1);
        EXPECT_EQ(p2, 0);
        for (const char* m : messages) {
            EXPECT_EQ(logCount(m) - before[m], m == c.expected ? 1u : 0u) << name << ": " << m;
        }
        EXPECT_FALSE(reader.isComPortOpen()) << name;
        EXPECT_EQ(reader.receiveState(), State::NotReceiving) << name;
    }
    EXPECT_EQ(received(), ""); // nothing reached the scanner
    // The file name is kept even though each initialise above was refused.
    EXPECT_EQ(reader.getInitFilename(), OMString("ExtBarcodeReader.ini"));
    EXPECT_EQ(BarExternalBarcodeReader::instance(), &reader);
}

// The ini gives the markers in decimal while the simulator lists them in hex, so 91 and 93 must
// come back as 5B and 5D, and 0 and 255 as 00 and FF, the ends of the allowed range.
TEST_F(ExternalReaderOnSim, SendsTheSetUpMessageByteForByte) {
    struct Case {
        const char* start;
        const char* stop;
        const char* beeper; // nullptr: absent
        const char* bytes;
        const char* current;
    } cases[] = {
        {"2", "3", nullptr,
         "0D 24 2B 43 50 30 24 2D 0D 24 2B 0D 45 41 30 31 30 32 0D 45 41 31 31 30 33 0D 42 47 30 0D 0D 24 2D "
         "0D",
         "current start=02 stop=03 beeper=0 code-page=0"},
        {"0", "255", "3",
         "0D 24 2B 43 50 30 24 2D 0D 24 2B 0D 45 41 30 31 30 30 0D 45 41 31 31 46 46 0D 42 47 33 0D 0D 24 2D "
         "0D",
         "current start=00 stop=FF beeper=3 code-page=0"},
        {"91", "93", "1",
         "0D 24 2B 43 50 30 24 2D 0D 24 2B 0D 45 41 30 31 35 42 0D 45 41 31 31 35 44 0D 42 47 31 0D 0D 24 2D "
         "0D",
         "current start=5B stop=5D beeper=1 code-page=0"},
        // An absent beeper keeps the last one.
        {"2", "3", nullptr,
         "0D 24 2B 43 50 30 24 2D 0D 24 2B 0D 45 41 30 31 30 32 0D 45 41 31 31 30 33 0D 42 47 31 0D 0D 24 2D "
         "0D",
         "current start=02 stop=03 beeper=1 code-page=0"},
    };
    // The rows share one reader and their order matters: the last row has no beeper key and
    // expects the 1 that the third row set.
    for (const Case& c : cases) {
        setKey(ini, "BarcodeStartMarker", c.start);
        setKey(ini, "BarcodeStopMarker", c.stop);
        setKey(ini, "BeeperIntensity", c.beeper);
        ASSERT_EQ(initialise(), 0) << c.bytes << env.log();
        EXPECT_TRUE(inState(State::Receiving));
        EXPECT_EQ(received(), c.bytes);
        const std::vector<std::string> setup = sim.block("reader setup");
        // Fatal, because the next line indexes the list.
        ASSERT_EQ(setup.size(), 3u) << c.bytes; // current, one message, what it set: no errors
        EXPECT_EQ(setup[0], c.current);
        // Stops the reader and waits for it before clearing the simulator's record, so the next
        // row's bytes and set-up lines are counted from nothing.
        reader.inDeinitialise();
        ASSERT_TRUE(inState(State::NotReceiving));
        ASSERT_EQ(sim.command("reader clear"), "OK");
    }
}

TEST_F(ExternalReaderOnSim, RoutesEachCompletedCodeByItsKind) {
    // Markers of its own: the scanner frames with them only once programmed.
    setKey(ini, "BarcodeStartMarker", "91"); // '['
    setKey(ini, "BarcodeStopMarker", "93");  // ']'
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    // The second registration replaces the first, and the null one is caught by a check and
    // changes nothing: the reports below must all reach gui and none may reach other.
    reader.inRegisterCaller(&other);
    reader.inRegisterCaller(&gui); // replaces the first
    reader.inRegisterCaller(nullptr);
    EXPECT_EQ(env.checks.take(), std::vector<std::string>{"pCaller!=NULL"});
    reader.inSetBarcodeReaderActive(true);

    struct Case {
        std::vector<std::string> commands;
        std::vector<std::string> reports;
    } cases[] = {
        {{"scan AB12507325400042"}, {"16 AB12507325400042"}},
        {{"scan AB1250732540004"}, {"text AB1250732540004"}},   // 15 characters
        {{"scan AB12513325400042"}, {"text AB12513325400042"}}, // month 13
        {{"scan P-0042 Smith"}, {"text P-0042 Smith"}},
        {{"scan-unreadable"}, {}},
        {{"raw 5B 5D"}, {}},                                   // an empty frame
        {{"raw 58 59 0D 5B 41 42 5D"}, {"text AB"}},           // garbage before the start marker
        {{"raw 41 42 5D"}, {"text AB"}},                       // no start marker: collected all the same
        {{"raw 5B 41 42 5B 43 44 45 5D"}, {"text CDE"}},       // a restart in the middle
        {{"raw 5B 41 5D 5B 42 43 5D"}, {"text A", "text BC"}}, // two codes in one read
        {{"raw 5B 41 5D 42 5D"}, {"text A", "text B"}},        // a fresh assembler after each code
        {{"raw 5B 41", "raw 42 5D"}, {"text AB"}},             // one code over two writes
    };
    for (const Case& c : cases) {
        // Taken before the commands are sent, so the comparison sees this row's reports only and
        // not those of earlier rows or their sentinels.
        const std::size_t from = gui.reports().size();
        for (const std::string& command : c.commands) {
            ASSERT_EQ(sim.command("reader " + command), "OK") << command;
        }
        // For the rows that expect no report, the sentinel arriving alone is the proof that the
        // frame was dropped and that the reader still accepts the next code.
        EXPECT_EQ(reportsUpToSentinel(from), c.reports) << c.commands.front();
    }
    const std::vector<const BarBarcode16*> strips = gui.strips();
    // Only the first row may produce a BarBarcode16. The 15-character code and the one with month
    // 13 have to arrive as plain text instead.
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0]->getTestCode(), OMString("AB12"));
    EXPECT_EQ(strips[0]->getSerialNumber(), 42);
    // Reports are delivered on a thread other than the one that called initialise, so a receiver
    // has to do its own locking.
    EXPECT_TRUE(gui.onlyOn(std::this_thread::get_id()));
    EXPECT_TRUE(other.reports().empty());
}

// Activity is judged when a code completes, not when its characters arrive. In 02 58 03 59 the X
// completes while inactive and is lost; the Y after the stop marker stays in the assembler and
// leads the next code.
TEST_F(ExternalReaderOnSim, DropsCodesWhileInactive) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    reader.inRegisterCaller(&gui);
    // Inactive from the start: the code goes, and so does what it had collected.
    ASSERT_EQ(sim.command("reader raw 02 58 03 59"), "OK");
    // The bytes must be processed while the reader is still inactive. Without this wait,
    // activation could overtake them and the X would be reported.
    ASSERT_TRUE(polled());
    reader.inSetBarcodeReaderActive(true);
    ASSERT_EQ(sim.command("reader raw 5A 03"), "OK"); // Y from before, then Z
    EXPECT_EQ(reportsUpToSentinel(0), std::vector<std::string>{"text YZ"});

    reader.inSetBarcodeReaderActive(false);
    ASSERT_EQ(sim.command("reader scan AB12507325400042"), "OK");
    ASSERT_TRUE(polled());
    reader.inSetBarcodeReaderActive(true);
    // Two reports exist by now, "text YZ" and its sentinel, so counting starts at 2 and nothing
    // but the new sentinel may follow.
    EXPECT_EQ(reportsUpToSentinel(2), std::vector<std::string>{});
}

TEST_F(ExternalReaderOnSim, DeinitialiseClosesThePortAndInitialiseOpensItAgain) {
    reader.inRegisterCaller(&gui);
    reader.inSetBarcodeReaderActive(true);
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    plat::SerialPort probe;
    // The failed open shows that the reader holds the port exclusively, which gives the successful
    // open after deinitialise its meaning.
    EXPECT_FALSE(probe.open("COM2:")); // held by the reader

    reader.inDeinitialise();
    // The loop has closed the port by the time the call returns.
    EXPECT_FALSE(reader.isComPortOpen());
    EXPECT_EQ(reader.getReceiving(), 0);
    EXPECT_TRUE(inState(State::NotReceiving));
    EXPECT_TRUE(probe.open("COM2:"));
    // The probe must let go of the port, or the initialise that follows could not open it.
    probe.close();

    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    // A second initialise while receiving ends the running loop first.
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    EXPECT_EQ(reportsUpToSentinel(0), std::vector<std::string>{});
    // One line for the current settings plus two for each of the three set-up messages, the
    // message and what it set: 1 + 3 * 2 = 7. The simulator is not cleared between the calls, so
    // the lines add up.
    EXPECT_EQ(sim.block("reader setup").size(), 1u + 3 * 2); // three messages
    EXPECT_TRUE(env.checks.take().empty());
}

TEST_F(ExternalReaderOnSim, APulledCableKeepsTheLoopToItsPeriod) {
    reader.inRegisterCaller(&gui);
    reader.inSetBarcodeReaderActive(true);
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    ASSERT_EQ(sim.command("reader unplug"), "OK");

    // Lets a few passes go by after the cable is pulled, so the measurement below covers only
    // passes without a device.
    ASSERT_TRUE(polled());
    // The time is read before the count, so the measured span cannot come out shorter than the
    // passes it covers.
    const uint64_t t0 = plat::nowMs();
    const unsigned p0 = reader.pollCount();
    // The first of the ten counts may fall right after the start, with its pause already over.
    // Only nine full periods are certain, hence 9 * 100 ms as the lower bound.
    ASSERT_TRUE(polled(10));
    // At least nine whole read periods of 100 ms: no pass runs without its pause.
    EXPECT_GE(plat::nowMs() - t0, 9u * 100u) << reader.pollCount() - p0 << " passes";

    reader.inDeinitialise();
    EXPECT_FALSE(reader.isComPortOpen());
    EXPECT_TRUE(inState(State::NotReceiving));
    // After the cable is back, an ordinary initialise must be enough to read again, and the time
    // without a device must have left no stray report.
    ASSERT_EQ(sim.command("reader replug"), "OK");
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(inState(State::Receiving));
    EXPECT_EQ(reportsUpToSentinel(0), std::vector<std::string>{});
}

// A pseudo-terminal that takes no more: the module's writes run out of time.
class FullPort {
public:
    // Opens a pseudo-terminal pair and fills it from the slave side, while nothing reads the
    // master. A step that fails returns early with m_full still false, so the user has to check
    // full() first.
    FullPort() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            return;
        }
        m_path = name;
        // O_NONBLOCK makes a write to a full terminal return at once; without it the fill loop
        // would hang. O_NOCTTY keeps the terminal from becoming the controlling one of the test
        // process.
        m_filler = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (m_filler < 0 || ::tcgetattr(m_filler, &tio) != 0) {
            return;
        }
        ::cfmakeraw(&tio);
        ::tcsetattr(m_filler, TCSANOW, &tio);
        // Full once the port stays unwritable after the master's side took its share.
        const std::vector<char> chunk(4096, 'x');
        for (int round = 0; round < 1000; ++round) {
            // Ends when write() returns -1 because there is no room left for now.
            while (::write(m_filler, chunk.data(), chunk.size()) > 0) {
            }
            pollfd writable{m_filler, POLLOUT, 0};
            // A result of 0 means that 200 ms passed without room. If the port becomes writable
            // sooner, the kernel has moved bytes towards the master and another round has to fill
            // the gap; the limit of 1000 rounds keeps the loop finite.
            if (::poll(&writable, 1, 200) == 0) {
                m_full = true;
                break;
            }
        }
    }
    // Both descriptors stay open until here. The unread master holds the data back, so the port
    // remains full for the whole test. Descriptors that were never opened are still -1 and are
    // skipped.
    ~FullPort() {
        for (int fd : {m_filler, m_master}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    const std::string& path() const { return m_path; }
    bool full() const { return m_full; }

private:
    bool m_full = false;
    int m_master = -1;
    int m_filler = -1;
    std::string m_path;
};

// Tells two failures apart: a port that cannot be opened gives 14001, while one that opens but
// takes no bytes gives 14000 and must be closed again. In neither case may the read loop start.
TEST_F(ExternalReaderOnSim, APortThatFailsStartsNoLoop) {
    FullPort full;
    ASSERT_TRUE(full.full());
    // COM8 now leads to the full terminal, and COM9 is left without a device.
    plat::setEnv("LUMENO_COM8", full.path().c_str(), 1);
    plat::unsetEnv("LUMENO_COM9");
    struct Case {
        const char* port;
        int code;
        std::vector<const char*> log;
    } cases[] = {
        {"COM9:", 14001, {"Failed to open Comport", "Could not initialize COM port"}},
        {"unplugged", 14001, {"Failed to open Comport", "Could not initialize COM port"}},
        {"COM8:", 14000, {"Failed to write all data to COM port", "Could not initialize bar code reader"}},
    };
    for (const Case& c : cases) {
        // "unplugged" is a mark for this loop and not a port name: the row uses COM2: with the
        // cable pulled.
        const bool unplugged = std::string(c.port) == "unplugged";
        if (unplugged) {
            ASSERT_EQ(sim.command("reader unplug"), "OK");
        }
        setKey(ini, "ComPortName", unplugged ? "COM2:" : c.port);
        std::vector<std::size_t> before;
        for (const char* line : c.log) {
            before.push_back(logCount(line));
        }
        EXPECT_EQ(initialise(), c.code) << c.port;
        for (std::size_t i = 0; i < c.log.size(); ++i) {
            EXPECT_EQ(logCount(c.log[i]), before[i] + 1) << c.port << ": " << c.log[i];
        }
        EXPECT_FALSE(reader.isComPortOpen()) << c.port;
        EXPECT_EQ(reader.receiveState(), State::NotReceiving) << c.port;
        // Still 0 after each row, so no loop has made even one pass since the reader was created.
        EXPECT_EQ(reader.pollCount(), 0u) << c.port;
        if (unplugged) {
            // Puts the cable back, as the last initialise of this test needs COM2: to work.
            ASSERT_EQ(sim.command("reader replug"), "OK");
        }
    }
    // The environment belongs to the whole process, so the entry is removed before it can reach
    // other tests.
    plat::unsetEnv("LUMENO_COM8");

    // A name longer than nine characters is kept whole, not cut to a port.
    setKey(ini, "ComPortName", "COM2:-but-longer");
    // Cut after the colon, the name would be the valid COM2: and the call would return 0. The
    // 14001 shows that the full name was used.
    EXPECT_EQ(initialise(), 14001);
    EXPECT_EQ(reader.getComPortName(), L"COM2:-but-longer");
    // The port itself still opens once named properly.
    setKey(ini, "ComPortName", "COM2:");
    EXPECT_EQ(initialise(), 0) << env.log();
    EXPECT_TRUE(inState(State::Receiving));
}

} // namespace
