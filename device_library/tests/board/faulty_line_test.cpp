// The device library's reads over a line that flips bits, drops bytes and
// holds replies back (board-sim's line-fault mode): a read returns its own
// device's value or fails, within the bus's time limit; once the faults stop,
// every read is right again. Inputs, channels and step counters of the same
// kind on different slaves carry different values.
#include "board_session.h"

#include "CLocalBus.h"
#include "LumAnalogInput.h"
#include "LumAnalogInputCtrl.h"
#include "LumDigitalInput.h"
#include "LumDigitalInputCtrl.h"
#include "LumAPI.h"
#include "LumStepperMotor.h"
#include "LumStepperMotorCtrl.h"

#include "COstrand.h"
#include "CStepperMotor.h"

#include "plat/debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace lumtest;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds of reads per phase: about 3400 reads, most of the time spent in the
// driver's time-outs of the attempts the faults cost.
constexpr int kRoundsPerPhase = 6;
// Eight phases: every pair of inputs differs in one of them.
constexpr int kPhases = 8;

// Input i is active in phase p by bit p % 4 of its number, inverted in the
// second half.
bool inputActive(unsigned i, int p) {
    return (((i >> (p % 4)) & 1) != 0) != (p >= 4);
}
uint16_t analogValue(unsigned i, int p) {
    return static_cast<uint16_t>(1000 + 97 * i + 3001 * p);
}
// Step counters (the board keeps them apart from the physical position).
unsigned counterValue(unsigned m, int p) {
    return 0x100000u + 0x10000u * m + 0x100u * static_cast<unsigned>(p) + 0x5Au;
}

// The interrupt thread's status reads, as its debug output names them: a
// word read from a slave that another slave was given.
class StatusWitness {
public:
    StatusWitness() {
        plat::setDebugCapture([this](std::string_view text) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_text += text;
        });
    }
    ~StatusWitness() { plat::setDebugCapture(nullptr); }
    // Words pushed to slave k of the table are 0x5A00 | k.
    static uint16_t wordFor(unsigned k) { return static_cast<uint16_t>(0x5A00 | k); }

    // "LB ClearLBStatus: Got status %x from slave %d" (or "from OD module",
    // slave 0x01 read again): the words read, and those read from a slave
    // they were not given to.
    std::pair<int, std::string> check() {
        std::lock_guard<std::mutex> g(m_mutex);
        static const std::string kGot = "Got status ";
        int words = 0;
        std::string wrong;
        for (size_t at = m_text.find(kGot); at != std::string::npos; at = m_text.find(kGot, at + 1)) {
            std::istringstream in(m_text.substr(at + kGot.size(), 32));
            unsigned word = 0;
            std::string from;
            std::string whom;
            unsigned slave = 0;
            in >> std::hex >> word >> from >> whom;
            if (whom == "slave") {
                in >> std::dec >> slave;
            }
            if (word == 0) {
                continue;
            }
            ++words;
            if (word != wordFor(slave)) {
                wrong += m_text.substr(at, m_text.find('\n', at) - at) + "\n";
            }
        }
        return {words, wrong};
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

class FaultyLine : public ::testing::Test {
protected:
    void SetUp() override {
        BoardSession& s = session();
        ASSERT_EQ(s.startError(), "");
        ASSERT_EQ(s.initialiseResult(), LUM_OK) << s.logText();
        s.control("clear-hazards");
    }
    static BoardSession& session() { return BoardSession::get(); }

    // Sets the phase's inputs on the board, and the motors' step counters
    // through the controller access library (a write on the faulty line is
    // repeated until it is answered).
    void preparePhase(int p) {
        for (unsigned i = 0; i < MAX_NO_DIGITAL_INPUT; ++i) {
            session().control("set-di " + std::to_string(i) + " " + (inputActive(i, p) ? "1" : "0"));
        }
        for (unsigned i = 1; i < MAX_NO_ANALOG_INPUT; ++i) {
            session().control("set-ai " + std::to_string(i) + " " + std::to_string(analogValue(i, p)));
        }
        for (unsigned m = 0; m < MAX_NO_STEPPER_MOTOR; ++m) {
            CStepperMotor* motor = LumAPI::instance()->getOstrand()->getStepperMotor(static_cast<unsigned char>(m));
            ASSERT_NE(motor, nullptr);
            for (int tries = 0; motor->setPosition(counterValue(m, p)) != MCU_OK && tries < 20; ++tries) {
            }
            ASSERT_EQ(session().fields("motor " + std::to_string(m))["counter"], counterValue(m, p));
        }
    }

    // Waits until the board has written every reply it held back.
    bool heldRepliesWritten() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (session().control("line-faults").find(" held=0") == std::string::npos) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    struct Tally {
        int ok = 0;
        int failed = 0;
        std::string wrong;
        std::chrono::milliseconds longest{0};
    };

    // One read of every input, analog channel (the climate temperature, which
    // the board's model drives, aside) and motor step counter.
    void readAll(int p, Tally& t) {
        auto timed = [&](const std::string& what, auto read, auto expected) {
            const auto start = Clock::now();
            decltype(expected) value{};
            const LUM_RETVAL r = read(value);
            t.longest = std::max(t.longest,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
            if (r != LUM_OK) {
                ++t.failed;
            } else if (value != expected) {
                std::ostringstream o;
                o << what << " in phase " << p << ": " << value << " instead of " << expected << "\n";
                t.wrong += o.str();
            } else {
                ++t.ok;
            }
        };
        auto input = [&](unsigned i) {
            LumDigitalInput* d = LumDigitalInputCtrl::instance()->getDigitalInput(static_cast<DIGITAL_INPUT>(i));
            timed("DI " + std::to_string(i), [&](bool& v) { return d->getActive(v); }, inputActive(i, p));
        };
        auto counter = [&](unsigned m) {
            LumStepperMotor* motor = LumStepperMotorCtrl::instance()->getMotor(static_cast<STEPPER_MOTOR>(m));
            timed("SM " + std::to_string(m), [&](unsigned int& v) { return motor->getPosition(v); },
                  static_cast<unsigned int>(counterValue(m, p)));
        };
        for (unsigned i = 0; i < MAX_NO_DIGITAL_INPUT; ++i) {
            input(i);
        }
        for (unsigned m = 0; m < MAX_NO_STEPPER_MOTOR; ++m) {
            counter(m);
        }
        for (unsigned i = 1; i < MAX_NO_ANALOG_INPUT; ++i) {
            LumAnalogInput* a = LumAnalogInputCtrl::instance()->getAnalogInput(static_cast<ANALOG_INPUT>(i));
            timed("AI " + std::to_string(i), [&](unsigned short& v) { return a->getValue(v); },
                  static_cast<unsigned short>(analogValue(i, p)));
        }
        // The first motors' counters and the inputs of index 0, each on five
        // slaves under the same group and index, are read more often: where a
        // late reply lands on a namesake of another slave.
        for (int again = 0; again < 3; ++again) {
            for (unsigned m : {0u, 1u, 3u, 5u, 7u}) {
                counter(m);
            }
            for (unsigned i : {0u, 1u, 3u, 7u, 9u}) {
                input(i);
            }
        }
    }
};

} // namespace

TEST_F(FaultyLine, ReadsReturnTheirOwnValueOrFailAndAreRightOnceTheFaultsStop) {
    StatusWitness witness;
    // Bit flips, dropped bytes and replies held back past the driver's
    // first-byte time-out, a few percent of the replies each.
    ASSERT_EQ(session().control("line-faults 20250719 10 10 60 150").rfind("line-faults=on", 0), 0u);
    Tally quiet;
    Tally busy;
    for (int p = 0; p < kPhases; ++p) {
        ASSERT_NO_FATAL_FAILURE(preparePhase(p));
        // A reply of the last phase still held back carries that phase's
        // value; one whose counter matches a read of the same device cannot be
        // told from its answer, so the phase starts once none is left.
        ASSERT_TRUE(heldRepliesWritten());
        for (int round = 0; round < kRoundsPerPhase; ++round) {
            // In every second phase the interrupt thread reads status words
            // beside the reads: one word for one slave per round.
            if (p % 2 == 1) {
                const unsigned k = static_cast<unsigned>(round) % CLocalBus::kSlaves;
                const unsigned address[] = {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15};
                session().control("status " + std::to_string(address[k]) + " " +
                                  std::to_string(StatusWitness::wordFor(k)));
            }
            readAll(p, p % 2 == 1 ? busy : quiet);
        }
    }
    EXPECT_EQ(quiet.wrong + busy.wrong, "");
    // Each request ends within its attempts' limit (the reads beside the
    // interrupt thread may first wait for its requests).
    EXPECT_LE(quiet.longest.count(), CLocalBus::kRequestTimeLimitMs);
    EXPECT_GT(quiet.ok + busy.ok, 2 * (quiet.failed + busy.failed)) << "the retries carry most reads through a few percent of faults";
    const std::string line = session().control("line-faults");
    for (const char* kind : {" flips=0 ", " drops=0 ", " late-replies=0 "}) {
        EXPECT_EQ(line.find(kind), std::string::npos) << line;
    }
    auto [words, wrongWords] = witness.check();
    EXPECT_GT(words, 0);
    EXPECT_EQ(wrongWords, "");

    // The faults stop; replies still held back arrive late, then the line is clean.
    session().control("line-faults off");
    ASSERT_TRUE(heldRepliesWritten());
    Tally clean;
    for (int p = 0; p < 2; ++p) {
        ASSERT_NO_FATAL_FAILURE(preparePhase(p));
        readAll(p, clean);
    }
    EXPECT_EQ(clean.wrong, "");
    EXPECT_EQ(clean.failed, 0);
    EXPECT_EQ(session().hazards(), "");
}
