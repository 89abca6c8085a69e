/*
 * Spoils board replies with faults drawn from a seeded random sequence. The sender passes each
 * reply to apply(), which changes its bytes in place and then either leaves the writing to the
 * caller or moves the reply into a queue sorted by due time. loop(), on its own thread, writes the
 * queued replies through m_writer. One mutex guards the settings, counters, random generator and
 * queue, and it is released during a write. Held replies only go out while the thread begun by
 * start() is running.
 */
#include "line_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace boardsim {

namespace {

// Base 0 lets strtoul take decimal, 0x hex and 0-led octal, so "0x10" gives 16. The empty string
// is refused first, because strtoul would stop at its terminator and the end test would pass with
// 0.
bool parse(const std::string& s, unsigned long limit, unsigned long& out) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && out <= limit;
}

// Byte i of the reply, counted over its chunks.
uint8_t* byteAt(Outgoing& out, std::size_t i, std::size_t* chunk = nullptr) {
    // With chunks of 3 and 4 bytes, i = 5 skips the first chunk, becomes 2 and lands on the third
    // byte of the second.
    for (std::size_t c = 0; c < out.chunks.size(); ++c) {
        if (i < out.chunks[c].size()) {
            if (chunk != nullptr) {
                *chunk = c;
            }
            return out.chunks[c].data() + i;
        }
        i -= out.chunks[c].size();
    }
    return nullptr;
}

std::size_t size(const Outgoing& out) {
    std::size_t n = 0;
    for (const auto& c : out.chunks) {
        n += c.size();
    }
    return n;
}

} // namespace

void LineFaults::start() {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable()) {
        return;
    }
    m_stopping = false;
    m_thread = std::thread([this] { loop(); });
}

void LineFaults::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_held.clear();
        m_counters.held = 0;
    }
    m_cv.notify_all();
    // Joined without the mutex, since loop() must take it again to see m_stopping and leave.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LineFaults::configure(const LineFaultSettings& settings) {
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_random.seed(settings.seed);
}

LineFaultSettings LineFaults::settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

LineFaultCounters LineFaults::counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

bool LineFaults::chance(unsigned perMille) {
    // The draw is 0 to 999, so a rate of 0 never hits and 1000 always does.
    return std::uniform_int_distribution<unsigned>(0, 999)(m_random) < perMille;
}

std::size_t LineFaults::pick(std::size_t n) {
    // n must not be 0, or n - 1 wraps round; apply() turns empty replies away before it draws.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
}

bool LineFaults::apply(Outgoing& out) {
    std::unique_lock lock(m_mutex);
    if (!m_settings.on || size(out) == 0) {
        return false;
    }
    // Every draw is made for every reply, so one seed gives one sequence.
    const bool flip = chance(m_settings.flipPerMille);
    const std::size_t flipAt = pick(size(out));
    const unsigned bit = static_cast<unsigned>(pick(8));
    const bool drop = chance(m_settings.dropPerMille);
    const std::size_t dropAt = pick(size(out));
    const bool late = chance(m_settings.latePerMille);
    if (flip) {
        *byteAt(out, flipAt) ^= static_cast<uint8_t>(1u << bit);
        ++m_counters.flips;
    }
    std::size_t chunk = 0;
    if (drop && size(out) > 0) {
        uint8_t* p = byteAt(out, std::min(dropAt, size(out) - 1), &chunk);
        out.chunks[chunk].erase(out.chunks[chunk].begin() + (p - out.chunks[chunk].data()));
        ++m_counters.drops;
    }
    if (!late) {
        return false;
    }
    ++m_counters.late;
    ++m_counters.held;
    Held held{std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.holdMs), std::move(out)};
    // A reply due at the same time as another goes in behind it. The search is needed because
    // holdMs may have been lowered since the last reply was queued.
    auto at = std::upper_bound(m_held.begin(), m_held.end(), held.due,
                               [](auto due, const Held& h) { return due < h.due; });
    m_held.insert(at, std::move(held));
    lock.unlock();
    m_cv.notify_all();
    return true;
}

void LineFaults::loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_held.empty()) {
            // Waking for no reason does no harm: the loop tests everything again.
            m_cv.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_held.front().due) {
            m_cv.wait_until(lock, m_held.front().due);
            continue;
        }
        Outgoing out = std::move(m_held.front().out);
        m_held.pop_front();
        // Written without the lock, so apply() and the status calls need not wait for the line.
        lock.unlock();
        m_writer(out);
        lock.lock();
        // stop() may have set the count to 0 during the write; going below that would wrap the
        // unsigned value.
        if (m_counters.held > 0) {
            --m_counters.held;
        }
    }
}

std::string LineFaults::control(const std::vector<std::string>& args) {
    std::ostringstream out;
    if (args.size() == 1 && args[0] == "off") {
        // Seed and rates are kept, so the report below still shows them.
        LineFaultSettings s = settings();
        s.on = false;
        configure(s);
    } else if (!args.empty()) {
        unsigned long seed = 0, flip = 0, drop = 0, late = 0, hold = 150;
        if (args.size() < 4 || args.size() > 5 || !parse(args[0], 0xFFFFFFFF, seed) ||
            !parse(args[1], 1000, flip) || !parse(args[2], 1000, drop) || !parse(args[3], 1000, late) ||
            (args.size() == 5 && !parse(args[4], 10000, hold))) {
            return "ERR usage: line-faults [off | <seed> <flip> <drop> <late> [hold-ms]] (rates per mille)\n";
        }
        configure({true, static_cast<uint32_t>(seed), static_cast<unsigned>(flip), static_cast<unsigned>(drop),
                   static_cast<unsigned>(late), static_cast<unsigned>(hold)});
    }
    const LineFaultSettings s = settings();
    const LineFaultCounters k = counters();
    out << "line-faults=" << (s.on ? "on" : "off") << " seed=" << s.seed << " flip=" << s.flipPerMille
        << " drop=" << s.dropPerMille << " late=" << s.latePerMille << " hold-ms=" << s.holdMs
        << " flips=" << k.flips << " drops=" << k.drops << " late-replies=" << k.late << " held=" << k.held
        << "\nOK\n";
    return out.str();
}

} // namespace boardsim
