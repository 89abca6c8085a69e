#pragma once
// The line-fault mode of the board-to-driver direction, for soak tests: seeded
// random bit flips, dropped bytes and replies held back, each at its own rate
// per reply. A held reply is written by a thread of its own when it is due, so
// the board goes on answering meanwhile.
#include "protocol_engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace boardsim {

struct LineFaultSettings {
    bool on = false;
    uint32_t seed = 1;
    // Parts per thousand of the replies.
    unsigned flipPerMille = 0; // one bit of one byte flipped
    unsigned dropPerMille = 0; // one byte left out
    unsigned latePerMille = 0; // the whole reply held back
    unsigned holdMs = 150;     // real milliseconds
};

struct LineFaultCounters {
    uint64_t flips = 0;
    uint64_t drops = 0;
    uint64_t late = 0;
    uint64_t held = 0; // held back now, not yet written
};

class LineFaults {
public:
    using Writer = std::function<void(const Outgoing&)>;
    explicit LineFaults(Writer writer) : m_writer(std::move(writer)) {}
    ~LineFaults() { stop(); }
    LineFaults(const LineFaults&) = delete;
    LineFaults& operator=(const LineFaults&) = delete;

    // The thread that writes held replies; stop() drops those not yet due.
    void start();
    void stop();

    // New settings restart the random sequence from their seed.
    void configure(const LineFaultSettings& settings);
    LineFaultSettings settings() const;
    LineFaultCounters counters() const;

    // One reply on its way out: may flip a bit or drop a byte of it; true
    // when it is held back (then it is written later, not by the caller).
    bool apply(Outgoing& out);

    // "line-faults" of the control language: no arguments, "off", or
    // <seed> <flip> <drop> <late> [hold-ms]. The reply ends with OK or ERR.
    std::string control(const std::vector<std::string>& args);

private:
    struct Held {
        std::chrono::steady_clock::time_point due;
        Outgoing out;
    };
    void loop();
    bool chance(unsigned perMille);
    std::size_t pick(std::size_t n);

    Writer m_writer;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    LineFaultSettings m_settings;
    LineFaultCounters m_counters;
    std::mt19937 m_random{1};
    std::deque<Held> m_held; // by due time
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace boardsim
