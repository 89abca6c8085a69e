#include "oxf/NTOS.h"

#include "plat/clock.h"
#include "plat/sync.h"

#include <algorithm>
#include <atomic>

namespace {
// A far call is still looked at this often (device ms), so that a change
// of the clock's speed in between cannot make it late by much.
constexpr uint64_t kLongestSleepMs = 1000;
} // namespace

struct NTTimer::State {
    std::recursive_mutex callLock; // held around every callback
    OMOSTimerCallback callback = nullptr;
    void* param = nullptr;
    uint32_t periodMs = 0;
    std::atomic<bool> stop{false};
    plat::Event wake{false, false}; // cuts the sleep short (stop, or an earlier call)
    std::mutex dueLock;
    uint64_t dueMs = 0; // device time of the next call; kNoCall: none
};

NTTimer::NTTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param, bool idle)
    : m_state(std::allocate_shared<State>(OMAllocator<State>())) {
    m_state->callback = callback;
    m_state->param = param;
    m_state->periodMs = periodMs;
    m_state->dueMs = plat::steadyMs() + periodMs;
    std::shared_ptr<State> state = m_state;
    m_thread = plat::Thread::create([state] {
        while (!state->stop.load()) {
            if (state->periodMs == 0) {
                plat::yieldThread();
            } else {
                uint64_t due;
                {
                    std::lock_guard lock(state->dueLock);
                    due = state->dueMs;
                }
                const uint64_t now = plat::steadyMs();
                if (due > now) {
                    const uint64_t sleep = std::min(due - now, kLongestSleepMs);
                    state->wake.wait(due == kNoCall ? plat::kInfinite : static_cast<uint32_t>(sleep));
                    continue; // looks at the stop and the due time again
                }
                std::lock_guard lock(state->dueLock);
                if (state->dueMs == due) {
                    // The next point of the grid after now (a late thread
                    // skips the points it missed).
                    const uint64_t missed = (now - due) / state->periodMs;
                    state->dueMs = due + (missed + 1) * state->periodMs;
                }
            }
            std::lock_guard lock(state->callLock);
            if (state->stop.load() || state->callback == nullptr) {
                break;
            }
            state->callback(state->param);
        }
    });
    m_threadId = m_thread->id();
    if (idle) {
        m_thread->setPriority(247);
    }
    m_thread->resume();
}

void NTTimer::callAt(uint64_t atMs) {
    {
        std::lock_guard lock(m_state->dueLock);
        m_state->dueMs = atMs;
    }
    if (!m_thread || !m_thread->isCurrent()) {
        m_state->wake.signal();
    }
}

NTTimer::~NTTimer() {
    m_state->stop.store(true);
    m_state->wake.signal();
    {
        // Waits for a callback in progress (on the timer's own thread the
        // lock is already ours): none runs after this block.
        std::lock_guard lock(m_state->callLock);
        m_state->callback = nullptr;
        m_state->param = nullptr;
    }
    if (m_thread && !m_thread->isCurrent()) {
        NTOSFactory::instance()->waitOnThread(m_thread, 1000);
    }
    m_thread.reset();
}
