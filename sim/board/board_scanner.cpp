// The Board's barcode scanner: its pseudo-terminal, its calls and its part
// of the control language.
#include "board.h"
#include "control_words.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace boardsim {

namespace {

// Counted in bytes: 65536. The limit covers what waits in m_scanOut, not what the terminal itself
// already holds.
constexpr std::size_t kLineLimit = 1 << 16; // what an unread line holds before it overruns

std::string hexByte(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", v);
    return text;
}

} // namespace

// Runs under m_mutex after every step of the model: the plate's motion since
// the last step reaches the scanner, then what it sends goes to the line.
void Board::serviceScannerLocked() {
    // Taking the span also starts the next one, so a second caller elsewhere would take away
    // motion that the scanner then never sees.
    auto [lo, hi] = m_model.takePlateSpan();
    m_scanner.platePassed(lo, hi, m_model.now());
    m_scanner.advance(m_model.now());
    Bytes out = m_scanner.takeOutput();
    // A chunk goes in whole or not at all: with 65530 bytes waiting, 10 new ones would make 65540,
    // so all 10 are dropped and the older bytes stay in order.
    if (m_scanOut.size() + out.size() <= kLineLimit) {
        m_scanOut.insert(m_scanOut.end(), out.begin(), out.end());
    }
    // Without a terminal the descriptor is negative and the bytes stay queued until scannerInject
    // collects them.
    if (m_scanMaster >= 0 && !m_scanOut.empty()) {
        // Non-blocking; what does not fit now goes with the next step.
        ssize_t n = ::write(m_scanMaster, m_scanOut.data(), m_scanOut.size());
        // A short write removes just the bytes the line took; an error or a full line leaves the
        // queue as it was for the next call.
        if (n > 0) {
            m_scanOut.erase(m_scanOut.begin(), m_scanOut.begin() + n);
        }
    }
}

// Reads under the lock: the bus's reader drains the scanner's line first too,
// so a read character written before a plate move counts before the move.
void Board::scannerLoop() {
    // Waits without a timeout, so something readable on the wake pipe is what ends the thread. An
    // interrupted poll leaves the freshly built revents at 0 and so reaches the continue below.
    for (;;) {
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_scanMaster, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        bool failed = false;
        {
            // The inner scope gives m_mutex back before the back-off, so the rest of the Board is
            // not held up while this thread waits.
            std::lock_guard lock(m_mutex);
            failed = drainScannerLocked() < 0;
        }
        if (failed) {
            // We hold a slave side, so a hang-up is rare: back off instead of spinning.
            std::unique_lock lock(m_stopMutex);
            // True means that stopping was requested, even during the wait; false after 5 ms means
            // that the line is tried again.
            if (m_stopCv.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stopping; })) {
                return;
            }
        }
    }
}

// Caller holds m_mutex. Reads until the line has nothing more and returns the byte count, or -1
// when a real error comes before any byte. An error after some bytes still returns the count,
// because those bytes have been processed; a lasting error shows up on the next call. EAGAIN,
// EINTR and end of file just end the reading.
long Board::drainScannerLocked() {
    if (m_scanMaster < 0) {
        return 0;
    }
    long total = 0;
    uint8_t buf[256];
    for (;;) {
        ssize_t n = ::read(m_scanMaster, buf, sizeof(buf));
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR && total == 0) {
                return -1;
            }
            break;
        }
        // Time moves forward before each chunk is handed over, so the scanner gets the bytes with
        // the current time and the plate angle that belongs to it.
        m_model.advance(clockNow());
        publishLocked(); // the plate's motion up to now comes before these bytes
        m_scanner.receive(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)), m_model.now(),
                          m_model.axis(dev::Plate).x);
        total += n;
    }
    // Also runs when nothing was read, so output left over from an earlier step gets another
    // chance to go out.
    serviceScannerLocked();
    return total;
}

// Feeds bytes to the scanner as if they had come over the line, with the same order of steps as
// drainScannerLocked. With a terminal the answer goes there and the result is empty; without one
// the caller gets everything queued so far, which can include output from before this call.
Bytes Board::scannerInject(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    m_model.advance(clockNow());
    publishLocked();
    m_scanner.receive(bytes, m_model.now(), m_model.axis(dev::Plate).x);
    serviceScannerLocked();
    Bytes out;
    if (m_scanMaster < 0) {
        // The swap empties m_scanOut as it hands the bytes over, so no byte is returned twice.
        out.swap(m_scanOut);
    }
    return out;
}

void Board::setScannerLabel(unsigned item, ScannerLabel label) {
    // The lambda refers to the parameters of this call and moves the label out, so it has to run
    // once and before withModel returns. The scanner calls below capture by reference in the same
    // way.
    withModel([&](BoardModel&) { m_scanner.setLabel(item, std::move(label)); });
}
ScannerLabel Board::scannerLabel(unsigned item) {
    return withModel([&](BoardModel&) { return m_scanner.label(item); });
}
void Board::scannerNoRead(unsigned readings) {
    withModel([&](BoardModel&) { m_scanner.noRead(readings); });
}
void Board::scannerLateRead(uint64_t delayMs, unsigned codes) {
    withModel([&](BoardModel&) { m_scanner.lateRead(delayMs, codes); });
}
void Board::scannerGarble(unsigned codes) {
    withModel([&](BoardModel&) { m_scanner.garble(codes); });
}
void Board::scannerClearFaults() {
    withModel([&](BoardModel&) { m_scanner.clearFaults(); });
}
ScannerStatus Board::scannerStatus() {
    return withModel([&](BoardModel&) { return m_scanner.status(); });
}
std::vector<ScannerLogEntry> Board::scannerLog(std::size_t last) {
    return withModel([&](BoardModel&) { return m_scanner.log(last); });
}
int Board::scannerItem() {
    // Works from the physical position, not the step counter. After lost steps the two differ, and
    // the item in front of the reader follows the real plate.
    return withModel([&](BoardModel& m) { return m_scanner.itemAt(m.axis(dev::Plate).x); });
}

// Runs one command, already split into words; w must hold at least the command word. A good reply
// is the collected output followed by an OK line, while an error reply is a single ERR line
// without any collected output.
std::string Board::scannerControl(const std::vector<std::string>& w) {
    std::ostringstream out;
    auto err = [&](const std::string& why) { return "ERR " + why + "\n"; };
    auto ok = [&] { return out.str() + "OK\n"; };
    // Reads word k as a number from 0 to limit inclusive. A missing word, a bad number and one
    // over the limit all give false, and v should not be used then.
    auto num = [&](std::size_t k, unsigned long limit, unsigned long& v) {
        return k < w.size() && parseNumber(w[k], v) && v <= limit;
    };
    const std::string& cmd = w[0];
    unsigned long a = 0, b = 0;

    if (cmd == "scanner" && w.size() == 1) {
        ScannerStatus s = scannerStatus();
        // The item comes from a second call after the status was taken, so on a turning plate it
        // can be slightly newer than the other values.
        out << "configured=" << s.configured << " programming=" << s.programming << " reading=" << s.reading
            << " start-marker=" << hexByte(s.startMarker) << " stop-marker=" << hexByte(s.stopMarker)
            << " readings=" << s.readings << " codes=" << s.codesSent << " no-reads=" << s.noReads
            << " late-pending=" << s.pendingLate << " item=" << scannerItem() << "\n";
        out << "settings";
        for (const auto& [k, v] : s.settings) {
            out << " " << k << "=" << v;
        }
        out << "\nsetup " << hex(s.setup) << "\n";
        for (const auto& e : s.errors) {
            out << "error " << e << "\n";
        }
        return ok();
    }
    if (cmd == "scanner-label") {
        // The upper bound is the last valid index, and the word count is exact, so a code
        // containing a space is refused instead of being cut.
        if (!num(1, kPlateItems - 1, a) || w.size() != 3) {
            return err("usage: scanner-label <0..29> <code|unreadable|none>");
        }
        ScannerLabel l;
        // The words unreadable and none choose a kind, so neither can be set as the text of a code
        // here. For none the label stays as constructed.
        if (w[2] == "unreadable") {
            l.kind = ScannerLabel::Kind::Unreadable;
        } else if (w[2] != "none") {
            // 64 characters are accepted and 65 refused, before the scanner's label is touched.
            if (w[2].size() > 64) {
                return err("label longer than 64 characters");
            }
            l.kind = ScannerLabel::Kind::Code;
            l.code = w[2];
        }
        setScannerLabel(static_cast<unsigned>(a), l);
        return ok();
    }
    if (cmd == "scanner-labels") {
        for (unsigned i = 0; i < kPlateItems; ++i) {
            ScannerLabel l = scannerLabel(i);
            // Items without a label are left out, so a plate with no labels answers with just OK.
            if (l.kind != ScannerLabel::Kind::None) {
                out << i << " " << (l.kind == ScannerLabel::Kind::Code ? l.code : "unreadable") << "\n";
            }
        }
        return ok();
    }
    if (cmd == "scanner-fault") {
        const std::string kind = w.size() > 1 ? w[1] : "";
        // The count defaults to 1 and is overwritten when given: "late 200" means a=200, b=1, and
        // "late 200 3" means a=200, b=3. The delay has no default. A number that fails its check
        // falls through to the usage error, so no fault is set.
        b = 1;
        if (kind == "noread" && (w.size() == 2 || num(2, 1000000, b))) {
            scannerNoRead(static_cast<unsigned>(b));
        } else if (kind == "late" && num(2, 3600000, a) && (w.size() == 3 || num(3, 1000000, b))) {
            scannerLateRead(a, static_cast<unsigned>(b));
        } else if (kind == "garble" && (w.size() == 2 || num(2, 1000000, b))) {
            scannerGarble(static_cast<unsigned>(b));
        } else if (kind == "none" && w.size() == 2) {
            scannerClearFaults();
        } else {
            return err("usage: scanner-fault <noread [n]|late <ms> [n]|garble [n]|none>");
        }
        return ok();
    }
    if (cmd == "scanner-log") {
        // 20 entries unless a number up to 2000 is given; a larger one is an error and is not cut
        // down.
        unsigned long n = 20;
        if (w.size() > 1 && !num(1, 2000, n)) {
            return err("usage: scanner-log [n<=2000]");
        }
        for (const auto& e : scannerLog(n)) {
            // The mark shows the direction: ">" for bytes from the reader, "<" for bytes sent to
            // it.
            out << e.timeMs << (e.fromReader ? " > " : " < ") << hex(e.bytes) << "\n";
        }
        return ok();
    }
    return err("unknown command (try help)");
}

} // namespace boardsim
