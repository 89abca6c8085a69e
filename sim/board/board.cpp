/*
 * Runs a simulated board behind pseudo-terminals and sockets. Bytes from the peer go through
 * m_hunter, which passes frame content to m_engine; the replies gather in m_pendingOut and are
 * written once m_mutex is released. A ticker thread moves m_model on between frames, and
 * publishLocked passes changes of the interrupt level to the wire and the socket server. m_mutex
 * guards this state, m_stopMutex the stop flag and m_writeMutex the output. start() opens
 * descriptors and servers before it starts the threads, and stop() joins the threads before it
 * closes the descriptors.
 */
#include "board.h"

#include "control_server.h"
#include "control_words.h"
#include "irq_server.h"

#include "plat/clock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace boardsim {

namespace {

// Raw mode turns off echo, line editing and character translation, which would otherwise change
// binary frames on their way through the terminal.
bool makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    ::cfmakeraw(&t);
    // A blocking read returns as soon as one byte is there, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Returns true once all bytes are written, and false on a zero-length write or an error other than
// the two retried below.
bool writeAllFd(int fd, const uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        // An interrupted write is tried again at once. A full buffer on the non-blocking master
        // first waits up to 100 ms for room.
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
            }
            continue;
        }
        if (w <= 0) {
            return false;
        }
        // A write may take only part of the data: after 300 of 512 bytes the next turn starts at
        // byte 300 with 212 left.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A raw pseudo-terminal, master non-blocking. We keep our own slave side
// open so that the peer may close and reopen it.
bool openPty(int& master, int& slave, std::string& path, std::string& why) {
    // On failure the descriptors opened so far stay in master and slave; start() then calls
    // stop(), which closes them. O_NOCTTY keeps the terminal from becoming the process's
    // controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until the master has been granted and unlocked, so these calls
    // come before the open below.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        why = std::string("pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    // The _r form writes into our buffer and not into one shared by the whole process.
    if (::ptsname_r(master, name, sizeof(name)) != 0) {
        why = "ptsname failed";
        return false;
    }
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !makeRaw(slave) || !makeRaw(master)) {
        why = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

} // namespace

// Simulated time counts from here, so the first reading is close to 0.
ScaledClock::ScaledClock() : m_lastReal(std::chrono::steady_clock::now()), m_lastScale(plat::timeScale()) {}

// Adds the real time since the last call, multiplied by the scale read at that call. With a scale
// of 10, 5 ms of real time give 50 ms. Because the total is a running sum, a new scale changes the
// pace from here on and does not make the clock jump.
uint64_t ScaledClock::nowMs() {
    std::lock_guard lock(m_mutex);
    auto real = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(real - m_lastReal).count();
    // Uses the old scale, so it must come before m_lastScale is renewed. The sum is kept in
    // microseconds as a double, so that fractions of a millisecond are not lost between frequent
    // calls.
    m_simUs += us * m_lastScale;
    m_lastReal = real;
    m_lastScale = plat::timeScale();
    return static_cast<uint64_t>(m_simUs / 1000.0);
}

// The initialisers read m_options because the parameter has already been moved from. The hunter's
// callback only queues replies, which keeps terminal output out of the time m_mutex is held.
// m_lineFaults gets writeOut as its own way to the terminal.
Board::Board(BoardOptions options)
    : m_options(std::move(options)),
      m_model(m_options.config, m_options.clock ? m_options.clock() : m_scaledClock.nowMs()),
      m_engine(m_model), m_hunter([this](const Bytes& content) {
          // Called under m_mutex from inject() or the reader loop.
          auto out = m_engine.handle(content);
          // The engine may give no reply to a frame; then nothing is queued.
          if (out) {
              m_pendingOut.push_back(std::move(*out));
          }
      }),
      m_lineFaults([this](const Outgoing& out) { writeOut(out); }), m_scanner(m_options.scannerConfig) {
    // publishLocked passes on changes only, so the wire needs a defined level to start from.
    if (m_options.irqWire != nullptr) {
        m_options.irqWire->setAsserted(false);
    }
}

// The threads and callbacks use this object, so they must end before its members go away.
Board::~Board() {
    stop();
}

// A clock given in the options replaces the scaled one, so a caller can set the simulated time
// itself.
uint64_t Board::clockNow() const {
    return m_options.clock ? m_options.clock() : m_scaledClock.nowMs();
}

// The caller must hold m_mutex. Code that changes the model calls this afterwards, so that the
// interrupt line follows the pending status words.
void Board::publishLocked() {
    serviceScannerLocked();
    // A spurious assertion holds the line, with nothing pending, until the
    // driver's next status read, so a masked or busy line still gets it.
    if (m_spurious && m_model.statusReads() != m_spuriousMark) {
        // The mark is the read count at the time of the request: with a mark of 7, the assertion
        // lasts until the count is no longer 7.
        m_spurious = false;
    }
    bool level = m_model.anyStatusPending() || m_spurious;
    // Without a change nothing is sent, so frequent calls from the ticker do not repeat the same
    // level.
    if (level == m_published) {
        return;
    }
    m_published = level;
    if (m_options.irqWire != nullptr) {
        m_options.irqWire->setAsserted(level);
    }
    if (m_irqServer) {
        m_irqServer->setAsserted(level);
    }
}

// A second call on a running board does nothing and returns true. A failure at any step goes
// through fail, which stores the reason if the caller wants it and lets stop() undo the steps
// already done.
bool Board::start(std::string* error) {
    if (m_started) {
        return true;
    }
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        stop();
        return false;
    };
    // The reader polls one end and stop() writes to the other. Non-blocking, so that the write in
    // stop() cannot hang.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    if (m_options.pty) {
        std::string why;
        // The scanner's terminal is opened only when asked for and after the first one has
        // succeeded. Otherwise its descriptor is not set here, and the test before the scanner
        // thread starts relies on that.
        if (!openPty(m_master, m_slave, m_ptyPath, why) ||
            (m_options.scanner && !openPty(m_scanMaster, m_scanSlave, m_scanPtyPath, why))) {
            return fail(why);
        }
    }
    if (!m_options.irqSocketPath.empty()) {
        m_irqServer = std::make_unique<IrqServer>(m_options.irqSocketPath);
        std::string why;
        if (!m_irqServer->start(&why)) {
            // Dropped before fail, so that stop() does not try to stop a server that did not
            // start.
            m_irqServer.reset();
            return fail(why);
        }
    }
    if (!m_options.controlSocketPath.empty()) {
        // Each line from the control socket is answered by control(), on whatever thread the
        // server makes the call.
        m_controlServer = std::make_unique<ControlServer>(
            m_options.controlSocketPath, [this](const std::string& line) { return control(line); });
        std::string why;
        if (!m_controlServer->start(&why)) {
            m_controlServer.reset();
            return fail(why);
        }
    }
    {
        std::lock_guard lock(m_stopMutex);
        // An earlier stop() left the flag set. Without this, the ticker would end at once and the
        // pauses in writeOut would be cut short.
        m_stopping = false;
    }
    if (m_options.pty) {
        // Started before the reader, because the reader hands its replies to it.
        m_lineFaults.start();
        m_reader = std::thread([this] { readerLoop(); });
    }
    if (m_scanMaster >= 0) {
        m_scanReader = std::thread([this] { scannerLoop(); });
    }
    if (m_options.ticker) {
        m_ticker = std::thread([this] { tickerLoop(); });
    }
    // Set last: a start that fails halfway reaches stop() with this still false.
    m_started = true;
    return true;
}

// Also runs after a failed start, from the destructor and on a board already stopped, so each step
// first tests whether there is something to end. The order matters: signal, join, stop the
// servers, then close.
void Board::stop() {
    {
        // Setting the flag under the mutex keeps a waiting thread from testing it just before the
        // change and then missing the notification.
        std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    if (m_wakePipe[1] >= 0) {
        char c = 'q';
        // readMaster does not read this byte, so the pipe stays readable and wakes each thread
        // that polls it. The result is ignored because a full pipe wakes them as well.
        [[maybe_unused]] ssize_t w = ::write(m_wakePipe[1], &c, 1);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_scanReader.joinable()) {
        m_scanReader.join();
    }
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
    // Comes after the reader, which feeds it, has ended, and before the descriptors close, since
    // writeOut uses m_master.
    m_lineFaults.stop();
    if (m_controlServer) {
        m_controlServer->stop();
        m_controlServer.reset();
    }
    if (m_irqServer) {
        m_irqServer->stop();
        m_irqServer.reset();
    }
    // Each descriptor is set to -1 after closing, so a second stop() cannot close a number that
    // has since been given to another file.
    for (int* fd : {&m_master, &m_slave, &m_scanMaster, &m_scanSlave, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    // Must come before m_started is cleared: the wire is lowered here only for a board that had
    // fully started.
    if (m_options.irqWire != nullptr && m_started) {
        m_options.irqWire->setAsserted(false);
    }
    m_started = false;
}

// Delays and gaps are real time: they shape bytes on the wire. A stop cuts
// them short.
void Board::writeOut(const Outgoing& out) {
    // Returns true when the whole time has passed and false when a stop cut it short. The
    // predicate is checked again on each wake-up, so a spurious one does not shorten the pause.
    auto pause = [this](unsigned ms) {
        std::unique_lock lock(m_stopMutex);
        return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    };
    if (out.delayMs > 0 && !pause(out.delayMs)) {
        return;
    }
    for (std::size_t i = 0; i < out.chunks.size(); ++i) {
        // The gap lies between chunks, not before the first: three chunks with a gap of 20 ms give
        // two pauses, 40 ms in all.
        if (i > 0 && out.gapMs > 0 && !pause(out.gapMs)) {
            return;
        }
        // Held for one chunk at a time and not during the pauses, so chunks are not mixed with
        // other output and a long gap does not block another writer.
        std::lock_guard lock(m_writeMutex);
        writeAllFd(m_master, out.chunks[i].data(), out.chunks[i].size());
    }
}

// Hands what the peer writes to a pseudo-terminal's master to take, until
// the stop pipe wakes us.
void Board::readMaster(int master, const std::function<void(std::span<const uint8_t>)>& take) {
    uint8_t buf[512];
    for (;;) {
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        // Waits without a time limit, so the wake pipe is what ends an idle reader.
        int r = ::poll(fds, 2, -1);
        // An interrupted poll goes on: both revents still hold the 0 they were set to, so the loop
        // reaches the continue below and polls again.
        if (r < 0 && errno != EINTR) {
            return;
        }
        // Tested before the terminal, so a stop takes effect even while the peer keeps sending.
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        ssize_t n = ::read(master, buf, sizeof(buf));
        if (n <= 0) {
            // Nothing to read after all, or interrupted: no error, so poll again without a pause.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // Without a slave open the master reports hang-up; we hold one,
            // so this is rare: back off instead of spinning.
            std::unique_lock lock(m_stopMutex);
            // Waiting on the stop condition and not just sleeping lets a stop end the back-off
            // early.
            if (m_stopCv.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stopping; })) {
                return;
            }
            continue;
        }
        // The span points into buf, which the next read overwrites, so take must finish with it
        // before it returns.
        take(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)));
    }
}

// Each block of bytes is handled in two parts. Under m_mutex the model is brought up to date, the
// bytes are fed and the replies are taken over. Writing follows without the lock, because delays
// and gaps can last long and the ticker and control calls must go on meanwhile.
void Board::readerLoop() {
    readMaster(m_master, [this](std::span<const uint8_t> bytes) {
        std::vector<Outgoing> out;
        {
            std::lock_guard lock(m_mutex);
            // Brings the model to the current time first, so that the frame meets the state at its
            // arrival and not that of the last tick.
            m_model.advance(clockNow());
            drainScannerLocked(); // what the scanner got before this frame
            m_hunter.feed(bytes);
            // Takes the queued replies and leaves the queue empty for the next block.
            out.swap(m_pendingOut);
            for (const auto& o : out) {
                // The engine is told while the lock is still held, in queue order and before the
                // bytes go out.
                m_engine.noteWritten(o);
            }
            // A changed interrupt level is therefore published before the replies of this block
            // are written.
            publishLocked();
        }
        for (auto& o : out) {
            // When apply returns true the reply is not written here, as m_lineFaults has dealt
            // with it; otherwise it goes straight to the terminal.
            if (!m_lineFaults.apply(o)) {
                writeOut(o);
            }
        }
    });
}

// Moves the model on while no frames arrive. Each pass advances to the current clock and not by a
// fixed step, so a late pass catches up in one go.
void Board::tickerLoop() {
    std::unique_lock stopLock(m_stopMutex);
    while (!m_stopping) {
        // Released during the model work, since stop() and the pauses in writeOut need this mutex
        // and should not wait for the model.
        stopLock.unlock();
        {
            std::lock_guard lock(m_mutex);
            m_model.advance(clockNow());
            publishLocked();
        }
        stopLock.lock();
        // Waits about 1 ms of real time, or less when a stop arrives. The lock is held again on
        // return, as the loop condition needs it.
        m_stopCv.wait_for(stopLock, std::chrono::milliseconds(1), [this] { return m_stopping; });
    }
}

// Feeds bytes without a terminal and returns the replies joined together: chunks of 3 and 5 bytes
// come back as 8 bytes. Delays, gaps and line faults are not applied here, because they act on the
// way to the terminal.
Bytes Board::inject(const Bytes& wire) {
    std::vector<Outgoing> out;
    {
        std::lock_guard lock(m_mutex);
        m_model.advance(clockNow());
        m_hunter.feed(wire);
        out.swap(m_pendingOut);
        for (const auto& o : out) {
            m_engine.noteWritten(o);
        }
        publishLocked();
    }
    Bytes all;
    for (const auto& o : out) {
        for (const auto& c : o.chunks) {
            all.insert(all.end(), c.begin(), c.end());
        }
    }
    return all;
}

// Does by hand what one ticker pass does, for a board whose options leave the ticker off.
void Board::advance() {
    std::lock_guard lock(m_mutex);
    m_model.advance(clockNow());
    publishLocked();
}

// ---------------------------------------------------------------- control calls

void Board::setDigitalInput(unsigned i, bool active) {
    withModel([&](BoardModel& m) { m.setDigitalInput(i, active); });
}
void Board::releaseDigitalInput(unsigned i) {
    withModel([&](BoardModel& m) { m.releaseDigitalInput(i); });
}
void Board::setAnalogInput(unsigned i, uint16_t value) {
    withModel([&](BoardModel& m) { m.setAnalogInput(i, value); });
}
MotorSnapshot Board::motor(unsigned m) {
    return withModel([&](BoardModel& model) {
        const AxisState& a = model.axis(m);
        // A negative input number means that the axis has no home input; the snapshot then reports
        // the sensor as inactive.
        int home = model.config().axes[m].homeInput;
        return MotorSnapshot{a.counter,
                             a.x,
                             a.state,
                             a.refSetup,
                             a.refPosition,
                             a.moving,
                             home >= 0 ? model.digitalInputActive(static_cast<unsigned>(home)) : false};
    });
}
uint32_t Board::encoder(unsigned e) {
    return withModel([&](BoardModel& m) { return m.encoderCounter(e); });
}
std::vector<OutputEvent> Board::analogOutputHistory(unsigned i) {
    return withModel([&](BoardModel& m) { return m.aoHistory(i); });
}
std::vector<OutputEvent> Board::digitalOutputHistory(unsigned i) {
    return withModel([&](BoardModel& m) { return m.doHistory(i); });
}
uint16_t Board::analogOutput(unsigned i) {
    return withModel([&](BoardModel& m) { return m.analogOutput(i); });
}
bool Board::digitalOutputActive(unsigned i) {
    return withModel([&](BoardModel& m) { return m.digitalOutputActive(i); });
}
bool Board::digitalInputActive(unsigned i) {
    return withModel([&](BoardModel& m) { return m.digitalInputActive(i); });
}
// Changes the engine and not the model, so it takes the lock itself and need not publish: the
// interrupt level does not depend on wire faults.
void Board::injectWireFault(uint8_t slave, WireFault fault, unsigned frames, unsigned arg) {
    std::lock_guard lock(m_mutex);
    m_engine.injectFault(slave, fault, frames, arg);
}
void Board::pushStatus(uint8_t slave, uint16_t word) {
    withModel([&](BoardModel& m) { m.pushStatus(slave, word); });
}
void Board::spuriousInterrupt() {
    std::lock_guard lock(m_mutex);
    m_spurious = true;
    // Remembers the current read count. publishLocked finds it unchanged and raises the line; a
    // later status read makes the two differ and ends the assertion.
    m_spuriousMark = m_model.statusReads();
    publishLocked();
}
void Board::setMotorFaults(unsigned motor, const MotorFaults& faults) {
    // Replaces the whole set for this motor. To add one fault, read the set first, as the
    // motor-fault command does.
    withModel([&](BoardModel& m) { m.nextMotorFaults(motor) = faults; });
}
void Board::setOdTable(unsigned position, OdTableEntry entry) {
    withModel([&](BoardModel& m) { m.setOdTable(position, entry); });
}
void Board::setOdDeviationOnce(unsigned deviation) {
    withModel([&](BoardModel& m) { m.setOdDeviationOnce(deviation); });
}
void Board::setOdNoCompletionOnce() {
    withModel([&](BoardModel& m) { m.setOdNoCompletionOnce(); });
}
std::vector<Hazard> Board::hazards() {
    return withModel([&](BoardModel& m) { return m.hazards(); });
}
void Board::clearHazards() {
    withModel([&](BoardModel& m) { m.clearHazards(); });
}
Counters Board::counters() {
    std::lock_guard lock(m_mutex);
    return m_engine.counters();
}
std::vector<FrameRecord> Board::frames(std::size_t last) {
    std::lock_guard lock(m_mutex);
    const auto& all = m_engine.frames();
    // Asking for more than there is gives all of them and avoids an unsigned underflow: of 50
    // records the last 20 start at index 30.
    std::size_t from = all.size() > last ? all.size() - last : 0;
    // A copy made under the lock, so the caller can go through it while new frames are recorded.
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}
std::size_t Board::pendingStatus(uint8_t slave) {
    return withModel([&](BoardModel& m) { return m.pendingCount(slave); });
}
// Gives the level last published and does not work it out anew.
bool Board::lineAsserted() {
    std::lock_guard lock(m_mutex);
    return m_published;
}

// ---------------------------------------------------------------- control language

namespace {

// Plain text that control() only prints, so a new or changed command has to be entered here as
// well.
const char* kHelp =
    "commands: help | frames [n] | counters | set-di <i> <0|1> | release-di <i> | set-ai <i> <v> |\n"
    "  motor <m> | encoder <e> | ao <i> | do <i> | di <i> | fault <slave> <kind> [frames] [arg] |\n"
    "  motor-fault <m> <lost <n>|stall|overcurrent|nocompletion> | status <slave> <word> |\n"
    "  spurious | od-table <pos> <result1> <result2> | od-deviation <d> | od-silent | od |\n"
    "  bottle <wb1|wb2|water|waste> [ml] | lid | climate | hazards | clear-hazards | busy |\n"
    "  scanner | scanner-label <item> <code|unreadable|none> | scanner-labels |\n"
    "  scanner-fault <noread [n]|late <ms> [n]|garble [n]|none> | scanner-log [n] |\n"
    "  line-faults [off | <seed> <flip> <drop> <late> [hold-ms]] (replies per mille)\n"
    "fault kinds: silence delay crc counter truncate noise gap unsupported\n";

} // namespace

// Accepts a text only if the whole of it is one number. The output may be changed even when the
// result is false.
bool parseNumber(const std::string& s, unsigned long& out) {
    // strtoul would turn an empty text into 0 with no error, and the test at the end would accept
    // it.
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so an old value would look like an
    // error.
    errno = 0;
    // Base 0 lets the prefix decide: "0x1F" is 31, and "010" is octal and gives 8.
    out = std::strtoul(s.c_str(), &end, 0); // 0x.. accepted
    // The end pointer must have reached the terminator: "12x" stops at the x and is refused.
    return errno == 0 && end != nullptr && *end == '\0';
}

namespace {

// Names must match exactly, in lower case; any other gives no value, which the caller answers with
// the usage line.
std::optional<Bottle> bottleFromName(const std::string& s) {
    if (s == "wb1") {
        return Bottle::WashBuffer1;
    }
    if (s == "wb2") {
        return Bottle::WashBuffer2;
    }
    if (s == "water") {
        return Bottle::Water;
    }
    if (s == "waste") {
        return Bottle::Waste;
    }
    return std::nullopt;
}

} // namespace

// Carries out one command line and returns the answer as text. Data lines come first and the last
// line is OK or ERR with a reason, so a client can tell where the answer ends. Each branch checks
// its words before it acts, then returns.
std::string Board::control(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) {
        w.push_back(t);
    }
    std::ostringstream out;
    // Both helpers put the collected output in front of the closing line, so branches write to out
    // first and call one of them last.
    auto err = [&](const std::string& why) { return out.str() + "ERR " + why + "\n"; };
    auto ok = [&] { return out.str() + "OK\n"; };
    // Word k must exist, be a number and not exceed the limit, which is itself allowed. The words
    // are counted from 0 with the command name, so the first argument is word 1.
    auto num = [&](std::size_t k, unsigned long limit, unsigned long& v) {
        return k < w.size() && parseNumber(w[k], v) && v <= limit;
    };
    if (w.empty()) {
        return err("empty command");
    }
    const std::string& cmd = w[0];
    unsigned long a = 0, b = 0, c = 0;
    // Catches each command that begins with this word, such as scanner-label, so a new one with
    // this prefix has to be handled in scannerControl.
    if (cmd.starts_with("scanner")) {
        return scannerControl(w);
    }

    if (cmd == "help") {
        out << kHelp;
        return ok();
    }
    if (cmd == "frames") {
        // The default of 20 stays when no number is given; otherwise num overwrites it.
        unsigned long n = 20;
        if (w.size() > 1 && !num(1, 200, n)) {
            return err("usage: frames [n<=200]");
        }
        for (const auto& f : frames(n)) {
            // The sign shows the direction: > for a frame from the driver, < for one from the
            // board.
            out << f.timeMs << (f.fromDriver ? " > " : " < ") << hex(f.bytes) << "\n";
        }
        return ok();
    }
    if (cmd == "counters") {
        Counters k = counters();
        out << "frames=" << k.framesSeen << " bad-crc=" << k.badCheckSequence
            << " unknown-address=" << k.unknownAddress << " malformed=" << k.malformed
            << " connects=" << k.connects << " unnumbered=" << k.unnumbered << " numbered=" << k.numbered
            << " retries=" << k.retriesServed << " sequence-errors=" << k.sequenceErrors
            << " replies=" << k.repliesSent << " faults=" << k.faultsApplied;
        LineFaultCounters line = lineFaultCounters();
        out << " line-flips=" << line.flips << " line-drops=" << line.drops << " line-late=" << line.late << "\n";
        return ok();
    }
    if (cmd == "line-faults") {
        // Passes on the words after the command name and returns the answer as it is, without
        // adding a closing line here.
        return m_lineFaults.control({w.begin() + 1, w.end()});
    }
    if (cmd == "set-di") {
        // The limit is inclusive, hence the count minus one: with 14 inputs, index 13 is the last
        // one accepted.
        if (!num(1, kDigitalInputCount - 1, a) || !num(2, 1, b)) {
            return err("usage: set-di <0..13> <0|1>");
        }
        setDigitalInput(static_cast<unsigned>(a), b != 0);
        return ok();
    }
    if (cmd == "release-di") {
        if (!num(1, kDigitalInputCount - 1, a)) {
            return err("usage: release-di <0..13>");
        }
        releaseDigitalInput(static_cast<unsigned>(a));
        return ok();
    }
    if (cmd == "set-ai") {
        if (!num(1, kAnalogInputCount - 1, a) || !num(2, 65535, b)) {
            return err("usage: set-ai <0..18> <0..65535>");
        }
        setAnalogInput(static_cast<unsigned>(a), static_cast<uint16_t>(b));
        return ok();
    }
    if (cmd == "busy") {
        // Simulated ms: each motor moving, each analog output on, the OD module measuring.
        withModel([&](BoardModel& m) {
            for (unsigned i = 0; i < kMotorCount; ++i) {
                out << (i ? " " : "") << "motor" << i << "=" << m.motorBusyMs(i);
            }
            for (unsigned i = 0; i < kAnalogOutputCount; ++i) {
                out << " ao" << i << "=" << m.outputOnMs(i);
            }
            out << " od=" << m.odBusyMs() << " now=" << m.now() << "\n";
        });
        return ok();
    }
    if (cmd == "motor") {
        if (!num(1, kMotorCount - 1, a)) {
            return err("usage: motor <0..7>");
        }
        MotorSnapshot s = motor(static_cast<unsigned>(a));
        // The conversion to unsigned prints the number; a byte-sized type would otherwise come out
        // as a character.
        out << "counter=" << s.counter << " x=" << s.x << " state=" << unsigned(s.state)
            << " ref-setup=" << unsigned(s.refSetup) << " ref-position=" << s.refPosition
            << " moving=" << s.moving << " home=" << s.sensor << "\n";
        return ok();
    }
    if (cmd == "encoder") {
        if (!num(1, kEncoderCount - 1, a)) {
            return err("usage: encoder <0..1>");
        }
        out << "counter=" << encoder(static_cast<unsigned>(a)) << "\n";
        return ok();
    }
    // Both commands share one form of answer: the present value first, then one line per history
    // entry with its time and value.
    if (cmd == "ao" || cmd == "do") {
        bool analog = cmd == "ao";
        if (!num(1, (analog ? kAnalogOutputCount : kDigitalOutputCount) - 1, a)) {
            return err("usage: " + cmd + " <index>");
        }
        unsigned i = static_cast<unsigned>(a);
        out << "value=" << (analog ? analogOutput(i) : unsigned(digitalOutputActive(i))) << "\n";
        // Both calls return a vector by value, and the loop keeps that temporary alive until it
        // ends.
        for (const auto& e : analog ? analogOutputHistory(i) : digitalOutputHistory(i)) {
            out << e.timeMs << " " << e.value << "\n";
        }
        return ok();
    }
    if (cmd == "di") {
        if (!num(1, kDigitalInputCount - 1, a)) {
            return err("usage: di <0..13>");
        }
        out << "active=" << digitalInputActive(static_cast<unsigned>(a)) << "\n";
        return ok();
    }
    if (cmd == "fault") {
        // The word count is tested before w[2] is used; a missing or unknown kind both give no
        // value and lead to the usage line.
        auto kind = w.size() > 2 ? wireFaultFromName(w[2]) : std::nullopt;
        // The limit of 255 is checked before the cast to uint8_t, as 257 would otherwise turn into
        // 1.
        if (!num(1, 255, a) || !isSlave(static_cast<uint8_t>(a)) || !kind) {
            return err("usage: fault <slave> <silence|delay|crc|counter|truncate|noise|gap|unsupported> "
                       "[frames] [arg]");
        }
        // Without further words the fault applies to one frame with argument 0.
        b = 1;
        if (w.size() > 3 && !num(3, 1000000, b)) {
            return err("bad frame count");
        }
        if (w.size() > 4 && !num(4, 10000, c)) {
            return err("bad argument");
        }
        injectWireFault(static_cast<uint8_t>(a), *kind, static_cast<unsigned>(b), static_cast<unsigned>(c));
        return ok();
    }
    if (cmd == "motor-fault") {
        if (!num(1, kMotorCount - 1, a) || w.size() < 3) {
            return err("usage: motor-fault <m> <lost <n>|stall|overcurrent|nocompletion>");
        }
        // Starts from the faults already set for the motor, so commands add up: "motor-fault 2
        // stall" and then "motor-fault 2 lost 5" ask for both.
        MotorFaults f = withModel([&](BoardModel& m) { return m.nextMotorFaults(static_cast<unsigned>(a)); });
        if (w[2] == "lost" && num(3, 16777215, b)) {
            f.lostSteps = static_cast<uint32_t>(b);
        } else if (w[2] == "stall") {
            f.stall = true;
        } else if (w[2] == "overcurrent") {
            f.overCurrent = true;
        } else if (w[2] == "nocompletion") {
            f.noCompletion = true;
        } else {
            return err("unknown motor fault");
        }
        setMotorFaults(static_cast<unsigned>(a), f);
        return ok();
    }
    if (cmd == "status") {
        // As with fault, the range is tested before the values are narrowed to 8 and 16 bits.
        if (!num(1, 255, a) || !isSlave(static_cast<uint8_t>(a)) || !num(2, 65535, b)) {
            return err("usage: status <slave> <word>");
        }
        pushStatus(static_cast<uint8_t>(a), static_cast<uint16_t>(b));
        return ok();
    }
    if (cmd == "spurious") {
        spuriousInterrupt();
        return ok();
    }
    if (cmd == "od-table") {
        if (!num(1, 29, a) || !num(2, 65535, b) || !num(3, 65535, c)) {
            return err("usage: od-table <0..29> <result1> <result2>");
        }
        setOdTable(static_cast<unsigned>(a), {static_cast<uint16_t>(b), static_cast<uint16_t>(c)});
        return ok();
    }
    if (cmd == "od-deviation") {
        if (!num(1, 15, a)) {
            return err("usage: od-deviation <1..15>");
        }
        setOdDeviationOnce(static_cast<unsigned>(a));
        return ok();
    }
    if (cmd == "od") {
        out << "position=" << withModel([](BoardModel& m) { return m.odPositionAtReader(); }) << "\n";
        return ok();
    }
    if (cmd == "od-silent") {
        setOdNoCompletionOnce();
        return ok();
    }
    if (cmd == "bottle") {
        auto which = w.size() > 1 ? bottleFromName(w[1]) : std::nullopt;
        if (!which) {
            return err("usage: bottle <wb1|wb2|water|waste> [ml]");
        }
        // With a volume the command sets it first; the line below then reads the value back from
        // the model, so both forms give the same answer. "bottle water" alone just reads.
        if (w.size() > 2) {
            if (!num(2, 100000, a)) {
                return err("bad volume");
            }
            withModel([&](BoardModel& m) { m.setBottle(*which, static_cast<double>(a)); });
        }
        out << "ml=" << withModel([&](BoardModel& m) { return m.bottle(*which); }) << "\n";
        return ok();
    }
    if (cmd == "lid") {
        out << "position-ms=" << withModel([](BoardModel& m) { return m.lidPosition(); }) << "\n";
        return ok();
    }
    if (cmd == "climate") {
        out << "milli-c=" << withModel([](BoardModel& m) { return m.climateMilliC(); }) << "\n";
        return ok();
    }
    if (cmd == "hazards") {
        // The loop runs over the copy that hazards() returns, so a hazard recorded meanwhile does
        // not disturb it.
        for (const auto& h : hazards()) {
            out << h.timeMs << " " << hazardName(h.kind) << " " << h.text << "\n";
        }
        return ok();
    }
    if (cmd == "clear-hazards") {
        clearHazards();
        return ok();
    }
    // Each branch above returns, so this line is reached only when no command matched.
    return err("unknown command (try help)");
}

} // namespace boardsim
