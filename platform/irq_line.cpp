/*
 * Delivers a level-triggered interrupt to a waiting thread, inside the process or over a Unix
 * socket. In the process, a raised level passes the gate once and masks it; an acknowledge or
 * enable lifts the mask and delivers again if the level is still up. The wire guards that gate
 * with a mutex, so that one thread sets the level while another waits. The socket line has no
 * gate: it counts delivery bytes and sends one-byte commands. Either kind is attached before use,
 * and a wake goes ahead of a waiting delivery.
 */
#include "plat/irq_line.h"
#include "plat/env.h"

#include "plat/clock.h"
#include "plat/debug.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

// ---- IrqGate ----

bool IrqGate::evaluate() {
    // Masking together with the delivery makes a level that stays up count once: on an enabled
    // gate, setAsserted(true) twice returns true, then false.
    if (m_asserted && m_enabled && !m_masked) {
        m_masked = true;
        return true;
    }
    return false;
}

bool IrqGate::setAsserted(bool level) {
    m_asserted = level;
    return evaluate();
}

bool IrqGate::enable() {
    m_enabled = true;
    m_masked = false;
    return evaluate();
}

bool IrqGate::acknowledge() {
    m_masked = false;
    return evaluate();
}

// Level and mask stay as they are, so a level raised while disabled is remembered and delivered by
// the next enable().
void IrqGate::disable() {
    m_enabled = false;
}

// ---- IrqWire ----

void IrqWire::deliverLocked(bool delivered) {
    if (delivered) {
        m_pending = true;
        ++m_deliveries;
    }
}

void IrqWire::setAsserted(bool level) {
    bool delivered;
    {
        std::lock_guard lock(m_mutex);
        delivered = m_gate.setAsserted(level);
        deliverLocked(delivered);
    }
    if (delivered) {
        m_cv.notify_all();
    }
}

bool IrqWire::asserted() const {
    std::lock_guard lock(m_mutex);
    return m_gate.asserted();
}

uint64_t IrqWire::deliveries() const {
    std::lock_guard lock(m_mutex);
    return m_deliveries;
}

IrqGate IrqWire::gateSnapshot() const {
    std::lock_guard lock(m_mutex);
    return m_gate;
}

void IrqWire::lineEnable() {
    bool delivered;
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the gate is asked: a level still up sets the flag anew, while clearing it
        // afterwards would lose that delivery and leave the gate masked.
        m_pending = false;
        delivered = m_gate.enable();
        deliverLocked(delivered);
    }
    if (delivered) {
        m_cv.notify_all();
    }
}

// With the level still up this makes a new delivery at once, without another setAsserted().
void IrqWire::lineAcknowledge() {
    bool delivered;
    {
        std::lock_guard lock(m_mutex);
        delivered = m_gate.acknowledge();
        deliverLocked(delivered);
    }
    if (delivered) {
        m_cv.notify_all();
    }
}

void IrqWire::lineDisable() {
    std::lock_guard lock(m_mutex);
    m_gate.disable();
    // A delivery not yet taken is dropped with the disable.
    m_pending = false;
}

// The flag stays set until a wait takes it, so a wake sent before the wait begins is not lost.
void IrqWire::lineWake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_cv.notify_all();
}

IrqWait IrqWire::lineWait(int64_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_pending || m_woken; };
    if (timeoutMs < 0) {
        m_cv.wait(lock, ready);
    } else if (!m_cv.wait_until(lock, deadlineAfter(static_cast<uint64_t>(timeoutMs)), ready)) {
        return IrqWait::TimedOut;
    }
    // The wake leaves m_pending alone: with both flags set, this call returns Woken and the next
    // one Signalled.
    if (m_woken) {
        m_woken = false;
        return IrqWait::Woken;
    }
    m_pending = false;
    return IrqWait::Signalled;
}

IrqWire& defaultIrqWire() {
    static IrqWire wire;
    return wire;
}

namespace {

// Keeps only a reference, so the wire must outlive the line.
class InProcessIrqLine final : public IrqLine {
public:
    explicit InProcessIrqLine(IrqWire& wire) : m_wire(wire) {}
    bool attach() override {
        m_wire.lineEnable();
        return true;
    }
    IrqWait wait(int64_t timeoutMs) override { return m_wire.lineWait(timeoutMs); }
    void acknowledge() override { m_wire.lineAcknowledge(); }
    void disable() override { m_wire.lineDisable(); }
    void enable() override { m_wire.lineEnable(); }
    void wake() override { m_wire.lineWake(); }

private:
    IrqWire& m_wire;
};

// Socket client. The waiting thread reads the socket; the other calls only
// write one byte each. Deliveries read while disabled are dropped.
class SocketIrqLine final : public IrqLine {
public:
    explicit SocketIrqLine(std::string path) : m_path(std::move(path)) {
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~SocketIrqLine() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (m_wakeFd >= 0) {
            ::close(m_wakeFd);
        }
    }

    bool attach() override {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (m_path.size() >= sizeof(addr.sun_path)) {
                ::close(fd);
                return false;
            }
            std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                debugPrint("irq line: cannot connect to %s: %s\n", m_path.c_str(), std::strerror(errno));
                ::close(fd);
                return false;
            }
            // Stored only once connected, so a failed attach leaves -1 and can be tried again.
            m_fd = fd;
        }
        m_disabled = false;
        return sendLocked('E');
    }

    IrqWait wait(int64_t timeoutMs) override {
        auto deadline = timeoutMs < 0 ? std::chrono::steady_clock::time_point::max()
                                      : deadlineAfter(static_cast<uint64_t>(timeoutMs));
        // Each round checks for a wake, then for a counted delivery, and only then sleeps; what
        // poll finds is returned by a later round. The mutex is free during the poll, so other
        // threads can send commands.
        for (;;) {
            if (takeWake()) {
                return IrqWait::Woken;
            }
            {
                std::lock_guard lock(m_mutex);
                if (m_delivered > 0) {
                    --m_delivered;
                    return IrqWait::Signalled;
                }
            }
            int pollMs = -1;
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0) {
                    return IrqWait::TimedOut;
                }
                // Capped to fit poll's int; the deadline stays, so a wait of 2500000 ms polls for
                // 1000000 twice and then for the rest.
                pollMs = static_cast<int>(left > 1000000 ? 1000000 : left);
            }
            pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
            int n = 1;
            int fd = currentFd();
            // A closed socket would make every poll return at once, so a dead one is left out and
            // the loop sleeps on the wake descriptor alone.
            if (fd >= 0 && !m_dead.load()) {
                fds[1].fd = fd;
                n = 2;
            }
            int r = ::poll(fds, n, pollMs);
            if (r < 0 && errno != EINTR) {
                return IrqWait::TimedOut;
            }
            if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                std::lock_guard lock(m_mutex);
                readAvailableLocked();
            }
        }
    }

    void acknowledge() override {
        std::lock_guard lock(m_mutex);
        sendLocked('A');
    }
    void disable() override {
        std::lock_guard lock(m_mutex);
        // Set before the read below, so that delivery bytes still in the socket are drained
        // uncounted; the reset then drops those counted earlier.
        m_disabled = true;
        sendLocked('D');
        readAvailableLocked();
        m_delivered = 0;
    }
    void enable() override {
        std::lock_guard lock(m_mutex);
        m_disabled = false;
        sendLocked('E');
    }
    void wake() override {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof(one));
    }

private:
    int currentFd() {
        std::lock_guard lock(m_mutex);
        return m_fd;
    }

    // The read resets the eventfd's counter to 0, so three wakes before one wait give a single
    // Woken.
    bool takeWake() {
        uint64_t value = 0;
        return ::read(m_wakeFd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
    }

    bool sendLocked(char c) {
        if (m_fd < 0 || m_dead.load()) {
            return false;
        }
        return ::send(m_fd, &c, 1, MSG_NOSIGNAL) == 1;
    }

    // Reads what is waiting without blocking; counts deliveries.
    void readAvailableLocked() {
        if (m_fd < 0 || m_dead.load()) {
            return;
        }
        char buf[64];
        for (;;) {
            ssize_t r = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (r > 0) {
                for (ssize_t i = 0; i < r; ++i) {
                    // Deliveries add up here instead of merging into one flag: two 'I' bytes let
                    // two waits return Signalled.
                    if (buf[i] == 'I' && !m_disabled) {
                        ++m_delivered;
                    }
                }
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                debugPrint("irq line: board went away\n");
                m_dead.store(true);
            }
            return;
        }
    }

    std::string m_path;
    std::mutex m_mutex;
    int m_fd = -1;
    int m_wakeFd = -1;
    bool m_disabled = true;
    unsigned m_delivered = 0;
    // Atomic because wait() reads it without the mutex. Nothing here resets it, so a later
    // attach() does not reconnect.
    std::atomic<bool> m_dead{false};
};

} // namespace

std::unique_ptr<IrqLine> makeInProcessIrqLine(IrqWire& wire) {
    return std::make_unique<InProcessIrqLine>(wire);
}

std::unique_ptr<IrqLine> makeSocketIrqLine(std::string socketPath) {
    return std::make_unique<SocketIrqLine>(std::move(socketPath));
}

// Only chooses the kind of line; a socket that cannot be reached shows up in attach(), not here.
std::unique_ptr<IrqLine> openIrqLine() {
    const std::string path = getEnvOr("LUMENO_IRQ_SOCKET", "");
    if (!path.empty()) {
        return makeSocketIrqLine(path);
    }
    return makeInProcessIrqLine(defaultIrqWire());
}

} // namespace plat
