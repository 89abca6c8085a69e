/*
 * Plays the barcode scanner on its serial line. receive() splits the incoming bytes: the two read
 * characters go to trigger(), which starts and ends a reading, and the rest build up command lines
 * that change the set-up. During a reading, platePassed() works out which items crossed the beam
 * and decode() sends their labels, at once or through a late queue that advance() empties. All
 * output collects in a buffer until takeOutput() fetches it. Times and plate positions come from
 * the caller, so advance() and platePassed() must be called as time and plate move on.
 */
#include "scanner.h"

#include "scanner_commands.h"

#include <algorithm>
#include <cctype>

namespace boardsim {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
// Counted in entries, where one receive() call or one sent frame is one entry.
constexpr std::size_t kLogLimit = 2000;
constexpr std::size_t kOutputLimit = 1 << 16; // an unread line overruns, like a UART

// Rounds down where C++ division rounds towards zero: -7 / 4 gives -2, not -1. Positions below the
// zero angle need this.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The result lies in 0 to m - 1 for a positive m: -7 modulo 4 gives 1.
int64_t floorMod(int64_t a, int64_t m) {
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// False when no character follows `from`, so a command without digits does not pass.
bool allDigits(const std::string& s, std::size_t from) {
    return from < s.size() && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isprint(c) != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            static const char* hexDigits = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hexDigits[c >> 4]);
            out.push_back(hexDigits[c & 0xF]);
        }
    }
    return out;
}

} // namespace

ScannerConfig ScannerConfig::standard() {
    ScannerConfig c;
    // After homing the plate stands 10000 steps (the rotation motor's home
    // offset) past its home window's edge, with item 0 at outer position 1.
    // The beam sits at outer position 12, so item 11 faces it at home.
    constexpr int64_t kHomeAngle = 10000;
    constexpr int64_t kItemAtBeamAtHome = 11;
    // Solves "zero angle plus 11 item pitches equals the home angle" for the zero angle, and
    // brings a negative result back into one turn.
    c.itemZeroAngle = floorMod(kHomeAngle - kItemAtBeamAtHome * (c.turn / kPlateItems), c.turn);
    return c;
}

Scanner::Scanner(ScannerConfig config)
    : m_config(config), m_stagedStart(config.defaultStartMarker), m_stagedStop(config.defaultStopMarker),
      m_startMarker(config.defaultStartMarker), m_stopMarker(config.defaultStopMarker) {}

// ---------------------------------------------------------------- input

void Scanner::receive(std::span<const uint8_t> bytes, uint64_t nowMs, int64_t plateX) {
    // Logged before anything is acted on, so the log shows the request ahead of the answer it
    // causes.
    record(true, Bytes(bytes.begin(), bytes.end()), nowMs);
    for (uint8_t c : bytes) {
        // The read characters count wherever they appear, even in the middle of a command line.
        if (c == m_config.readStart || c == m_config.readStop) {
            trigger(c, nowMs, plateX);
        } else {
            commandByte(c);
        }
    }
}

void Scanner::commandByte(uint8_t c) {
    // The first command byte after a read character opens a new set-up record. The settings and
    // markers in force stay; only the record, its errors and the configured flag start over.
    if (m_newSetup) {
        m_newSetup = false;
        m_setup.clear();
        m_lineStart.reset();
        m_errors.clear();
        m_configured = false;
    }
    if (m_line.empty() && !m_lineStart) {
        m_lineStart = m_setup.size(); // with the empty lines before it
    }
    m_setup.push_back(c);
    if (c == kCr) {
        // m_lineStart is kept here, so wake-up returns belong to the line that follows and survive
        // when "$*" cuts off what came before it.
        if (m_line.empty()) {
            return; // an empty line wakes the scanner up
        }
        std::string text;
        text.swap(m_line);
        line(text);
        // Only now, because "$*" inside line() still needs the start position.
        m_lineStart.reset();
    } else if (c != kLf) {
        m_line.push_back(static_cast<char>(c));
    }
}

// A line is a run of "$+", "$-", "$*" and commands.
void Scanner::line(const std::string& text) {
    simcommon::splitScannerLine(
        text, [&](char op) { modeSwitch(op, text); }, [&](const std::string& cmd) { command(cmd); });
}

// Settings and markers exist twice. "$+" copies the ones in force to the staged set, commands
// change only that set, and "$-" puts it in force.
void Scanner::modeSwitch(char op, const std::string& text) {
    if (op == '+') {
        if (!m_programming) { // "$+" inside programming mode changes nothing
            m_programming = true;
            m_staged = m_applied;
            m_stagedStart = m_startMarker;
            m_stagedStop = m_stopMarker;
        }
    } else if (op == '-') {
        if (!m_programming) {
            setupError("\"$-\" outside programming mode");
            return;
        }
        m_programming = false;
        m_applied = m_staged;
        m_startMarker = m_stagedStart;
        m_stopMarker = m_stagedStop;
        // Errors do not stop the settings from being applied; they only keep the scanner from
        // counting as configured.
        m_configured = m_errors.empty();
    } else if (op == '*') {
        if (!m_programming) {
            setupError("\"$*\" outside programming mode");
            return;
        }
        // Back to the defaults at once; programming mode ends, and
        // the set-up begins afresh with this line.
        m_setup.erase(m_setup.begin(),
                      m_setup.begin() + static_cast<std::ptrdiff_t>(m_lineStart.value_or(0)));
        // What came before this line has been erased, so the line now begins at 0, and a second
        // "$*" in it erases nothing more.
        m_lineStart = 0;
        m_errors.clear();
        resetStaged();
        m_programming = false;
        m_applied = m_staged;
        m_startMarker = m_stagedStart;
        m_stopMarker = m_stagedStop;
        m_configured = m_errors.empty();
    } else {
        setupError("unknown escape in line \"" + printable(text) + "\"");
    }
}

void Scanner::command(const std::string& cmd) {
    if (!m_programming) {
        setupError("command \"" + printable(cmd) + "\" outside programming mode");
        return;
    }
    // Marker commands are tried first and set a staged marker, which takes effect with "$-".
    if (auto marker = simcommon::frameMarkerCommand(cmd)) {
        (marker->start ? m_stagedStart : m_stagedStop) = marker->value;
        return;
    }
    // One-digit settings (code page, beeper, auto-trigger) and the two-digit
    // interface setting.
    const std::string name = cmd.substr(0, std::min<std::size_t>(2, cmd.size()));
    // The length test fixes the number of digits: "BK1" stores "1" under BK, while "BK12" is
    // reported as unknown. Repeating a command replaces its value.
    if (((name == "CP" || name == "BK" || name == "AZ") && cmd.size() == 3 && allDigits(cmd, 2)) ||
        (name == "AI" && cmd.size() == 4 && allDigits(cmd, 2))) {
        m_staged[name] = cmd.substr(2);
        return;
    }
    setupError("unknown command \"" + printable(cmd) + "\"");
}

void Scanner::resetStaged() {
    m_staged.clear();
    m_stagedStart = m_config.defaultStartMarker;
    m_stagedStop = m_config.defaultStopMarker;
}

void Scanner::setupError(const std::string& why) {
    m_errors.push_back(why);
    m_configured = false;
}

void Scanner::trigger(uint8_t c, uint64_t nowMs, int64_t plateX) {
    // The errors noted below stay visible in status() until the next command byte clears them.
    m_newSetup = true;
    if (!m_line.empty()) {
        setupError("read character inside the command line \"" + printable(m_line) + "\"");
        m_line.clear();
    }
    if (m_programming) {
        setupError("read character in programming mode");
        return;
    }
    if (c == m_config.readStart) {
        // A second start begins the reading afresh.
        m_reading = true;
        m_decoded.fill(false);
        m_anyDecoded = false;
        // Decided once at the start, so noRead() called during a reading only affects later ones.
        // A repeated start uses up another count.
        m_blind = m_noReadLeft > 0;
        if (m_blind) {
            --m_noReadLeft;
        }
        ++m_readings;
        // A label already under the beam is read at once, without the plate moving. The flags
        // above must be reset first.
        platePassed(plateX, plateX, nowMs);
        return;
    }
    if (!m_reading) {
        return;
    }
    m_reading = false;
    // A code still waiting in the late queue counts as decoded, so no no-read message is sent for
    // that reading.
    if (!m_anyDecoded) {
        ++m_noReads;
        send({m_startMarker, m_config.noRead, m_stopMarker}, nowMs);
    }
}

// ---------------------------------------------------------------- labels

void Scanner::platePassed(int64_t lo, int64_t hi, uint64_t nowMs) {
    if (!m_reading) {
        return;
    }
    // The direction of travel does not matter.
    if (lo > hi) {
        std::swap(lo, hi);
    }
    // The loop starts at the first centre at or above lo - w, by division rounded up. With zero
    // angle 0, pitch 100, w = 10 and a move from 195 to 320, it starts at 284 / 100 = 2 and visits
    // items 2 and 3.
    const int64_t w = m_config.readHalfWidth;
    // Item centres lie at itemZeroAngle + n * pitch.
    for (int64_t n = floorDiv(lo - w - m_config.itemZeroAngle + pitch() - 1, pitch());
         m_config.itemZeroAngle + n * pitch() <= hi + w; ++n) {
        const unsigned item = static_cast<unsigned>(floorMod(n, kPlateItems));
        // Each item is tried once per reading, even if the plate swings back over it.
        if (!m_decoded[item]) {
            m_decoded[item] = true;
            decode(item, nowMs);
        }
    }
}

void Scanner::decode(unsigned item, uint64_t nowMs) {
    const ScannerLabel& l = m_labels[item];
    if (l.kind != ScannerLabel::Kind::Code) {
        return; // nothing there, or nothing to make of it
    }
    // Placed before m_anyDecoded is set, so a blind reading ends with the no-read message.
    if (m_blind) {
        return; // this reading misses every label
    }
    m_anyDecoded = true;
    std::string code = l.code;
    if (m_garbleLeft > 0 && !code.empty()) {
        --m_garbleLeft;
        // Only the last character changes and the length stays: "AB12" is sent as "AB1#".
        code.back() = '#';
    }
    Bytes frame(code.size() + 2);
    frame.front() = m_startMarker;
    std::copy(code.begin(), code.end(), frame.begin() + 1);
    frame.back() = m_stopMarker;
    if (m_lateLeft > 0) {
        // The frame is complete at this point and keeps its markers even if new ones are applied
        // before it is due.
        --m_lateLeft;
        m_late.push_back({nowMs + m_lateMs, std::move(frame)});
        return;
    }
    send(frame, nowMs);
    ++m_codesSent;
}

// Rounds to the nearest item centre and returns -1 if that lies beyond the read width. With zero
// angle 0, pitch 100 and width 10, 295 gives item 3, and 250 gives -1.
int Scanner::itemAt(int64_t x) const {
    const int64_t rel = floorMod(x - m_config.itemZeroAngle, m_config.turn);
    const int64_t n = (rel + pitch() / 2) / pitch();
    const int64_t off = rel - n * pitch();
    if (off > m_config.readHalfWidth || -off > m_config.readHalfWidth) {
        return -1;
    }
    // Just short of a full turn the rounding gives kPlateItems, which is item 0 again.
    return static_cast<int>(n % kPlateItems);
}

// An item already passed in the current reading is not tried again, so its new label shows from
// the next reading on.
void Scanner::setLabel(unsigned item, ScannerLabel label) {
    m_labels.at(item) = std::move(label);
}

// ---------------------------------------------------------------- knobs

void Scanner::noRead(unsigned readings) {
    m_noReadLeft = readings;
}

void Scanner::lateRead(uint64_t delayMs, unsigned codes) {
    m_lateMs = delayMs;
    m_lateLeft = codes;
}

void Scanner::garble(unsigned codes) {
    m_garbleLeft = codes;
}

// Stops further faults only; codes already in the late queue still go out when due.
void Scanner::clearFaults() {
    m_noReadLeft = m_lateLeft = m_garbleLeft = 0;
}

// ---------------------------------------------------------------- output

void Scanner::advance(uint64_t nowMs) {
    // Only the front is looked at, so codes leave in the order they were decoded even if
    // lateRead() has shortened the delay since.
    while (!m_late.empty() && m_late.front().dueMs <= nowMs) {
        // Logged with the due time, so the log does not depend on how often advance() is called.
        send(m_late.front().frame, m_late.front().dueMs);
        ++m_codesSent;
        m_late.pop_front();
    }
}

void Scanner::send(const Bytes& frame, uint64_t nowMs) {
    record(false, frame, nowMs);
    // A frame that does not fit is dropped whole, never in part, but it still shows in the log.
    if (m_output.size() + frame.size() <= kOutputLimit) {
        m_output.insert(m_output.end(), frame.begin(), frame.end());
    }
}

Bytes Scanner::takeOutput() {
    Bytes out;
    out.swap(m_output);
    return out;
}

void Scanner::record(bool fromReader, Bytes bytes, uint64_t nowMs) {
    m_log.push_back({nowMs, fromReader, std::move(bytes)});
    if (m_log.size() > kLogLimit) {
        m_log.pop_front();
    }
}

ScannerStatus Scanner::status() const {
    ScannerStatus s;
    s.configured = m_configured;
    s.programming = m_programming;
    s.reading = m_reading;
    s.startMarker = m_startMarker;
    s.stopMarker = m_stopMarker;
    s.settings = m_applied;
    s.errors = m_errors;
    s.setup = m_setup;
    s.readings = m_readings;
    s.codesSent = m_codesSent;
    s.noReads = m_noReads;
    s.pendingLate = m_late.size();
    return s;
}

std::vector<ScannerLogEntry> Scanner::log(std::size_t last) const {
    // With 10 entries and last = 3 the copy starts at entry 7; asking for more than there are
    // gives the whole log.
    std::size_t from = m_log.size() > last ? m_log.size() - last : 0;
    return {m_log.begin() + static_cast<std::ptrdiff_t>(from), m_log.end()};
}

} // namespace boardsim
