#pragma once
// Threads in place of the device kernel's. A thread is created suspended: the
// OS thread comes into being at its first resume. Every thread, also one the
// framework did not create, has a framework-assigned 32-bit id. Priorities on
// the kernel's 0 (highest) .. 255 (lowest) scale are recorded and applied
// best-effort; a refused priority is never a failure.
//
// Forced termination does not exist: a thread is stopped cooperatively. The
// owner calls requestStop(), which sets the stop flag and runs the wake hook
// (for example to wake a queue wait); the thread's code polls
// currentStopRequested() and returns; the owner then waits for the end.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

// Framework id of the calling thread (assigned on first use, never 0).
uint32_t currentThreadId();

constexpr int kNormalPriority = 251;

class Thread : public std::enable_shared_from_this<Thread> {
public:
    using Body = std::function<void()>;

    // A suspended thread that runs body once resumed; stackSize 0 = default.
    static std::shared_ptr<Thread> create(Body body, size_t stackSize = 0);
    // The calling thread (for a thread the framework did not create, an
    // adopted object that cannot be joined but reports its end).
    static std::shared_ptr<Thread> current();

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    uint32_t id() const { return m_id; }
    bool isCurrent() const { return currentThreadId() == m_id; }
    bool isAdopted() const { return m_adopted; }

    // Kernel-style suspend count: created at 1, runs when it reaches 0.
    // Both return the previous count, or -1 on failure. A running thread
    // cannot be suspended here (no forced suspension on this platform).
    int resume();
    int suspend();
    bool hasStarted() const;
    // False when the OS refused to create the thread.
    bool startFailed() const;

    void setPriority(int priority);
    int priority() const;

    // Waits up to ms device milliseconds (kInfinite: no limit) for the end.
    bool waitEnd(uint32_t ms);
    bool hasEnded() const;

    void requestStop();
    bool stopRequested() const;
    void setWakeHook(std::function<void()> hook);
    // Stop flag of the calling thread (false for adopted threads never asked).
    static bool currentStopRequested();

private:
    struct Token {};

public:
    Thread(Token, Body body, size_t stackSize, bool adopted);

private:
    static void* trampoline(void* arg);
    void applyPriority();
    void markEnded();

    const uint32_t m_id;
    const bool m_adopted;
    Body m_body;
    size_t m_stackSize;

    mutable std::mutex m_mutex;
    std::condition_variable m_endCv;
    int m_suspendCount = 1;
    bool m_created = false; // pthread exists
    bool m_failed = false;
    bool m_ended = false;
    int m_priority = kNormalPriority;
    unsigned long m_pthread = 0;
    int m_tid = 0; // kernel tid for priorities, 0 until running
    std::function<void()> m_wakeHook;
    std::atomic<bool> m_stop{false};

    friend struct AdoptedThreadHolder;
};

} // namespace plat
