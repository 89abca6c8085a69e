#pragma once
// The controller board's interrupt line, as the driver's interrupt thread sees
// it: attach, wait (with time-out), acknowledge, disable, enable, and a wake
// for a cooperative stop.
//
// The line is level-like: the board keeps it asserted while any status word is
// pending. It is delivered once when asserted, enabled and not masked, and is
// then masked until acknowledged; after the acknowledge it is delivered again
// while still asserted. Disable is sticky until the next enable.
//
// Backends: in-process (an IrqWire that tests or the in-process board
// simulator raise and lower) and a Unix-domain socket served by the board
// simulator (LUMENO_IRQ_SOCKET): the board sends "I" on delivery, the line
// sends "E" (enable), "A" (acknowledge) and "D" (disable).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

// The delivery rule shared by every backend. Not thread-safe on its own.
class IrqGate {
public:
    // Each returns true when the line is delivered now (it is then masked).
    bool setAsserted(bool level);
    bool enable(); // attach afresh: enabled and unmasked
    bool acknowledge();
    void disable();

    bool asserted() const { return m_asserted; }
    bool enabled() const { return m_enabled; }
    bool masked() const { return m_masked; }

private:
    bool evaluate();
    bool m_asserted = false;
    bool m_enabled = false;
    bool m_masked = false;
};

enum class IrqWait {
    Signalled, // the line was delivered
    TimedOut,
    Woken, // wake() was called
};

class IrqLine {
public:
    static constexpr int64_t kInfinite = -1;

    virtual ~IrqLine() = default;
    // Binds the line and enables it. False when the line cannot be reached.
    virtual bool attach() = 0;
    // Waits for a delivery, at most timeoutMs device milliseconds
    // (kInfinite: no time-out). A wake() makes the current or the next wait
    // return Woken. A line whose peer went away never signals again.
    virtual IrqWait wait(int64_t timeoutMs) = 0;
    virtual void acknowledge() = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;
    virtual void wake() = 0;
};

// The board side of an in-process line. Thread-safe.
class IrqWire {
public:
    void setAsserted(bool level);
    bool asserted() const;
    // How often the line was delivered since construction.
    uint64_t deliveries() const;

    // Line side (used by the in-process IrqLine).
    void lineEnable();
    void lineAcknowledge();
    void lineDisable();
    void lineWake();
    IrqWait lineWait(int64_t timeoutMs);

    IrqGate gateSnapshot() const;

private:
    void deliverLocked(bool delivered);
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    IrqGate m_gate;
    bool m_pending = false; // a delivery not yet taken by a wait
    bool m_woken = false;
    uint64_t m_deliveries = 0;
};

// The process-wide wire that openIrqLine() uses without LUMENO_IRQ_SOCKET.
IrqWire& defaultIrqWire();

std::unique_ptr<IrqLine> makeInProcessIrqLine(IrqWire& wire);
std::unique_ptr<IrqLine> makeSocketIrqLine(std::string socketPath);
// LUMENO_IRQ_SOCKET when set (and not empty), otherwise the default wire.
std::unique_ptr<IrqLine> openIrqLine();

} // namespace plat
