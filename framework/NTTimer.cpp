#include "oxf/NTOS.h"

#include "plat/clock.h"

#include <atomic>

struct NTTimer::State {
    std::recursive_mutex callLock; // held around every callback
    OMOSTimerCallback callback = nullptr;
    void* param = nullptr;
    uint32_t periodMs = 0;
    std::atomic<bool> stop{false};
    plat::Event wake{true, false}; // cuts the sleep short when stopping
};

NTTimer::NTTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param, bool idle)
    : m_state(std::allocate_shared<State>(OMAllocator<State>())) {
    m_state->callback = callback;
    m_state->param = param;
    m_state->periodMs = periodMs;
    std::shared_ptr<State> state = m_state;
    m_thread = plat::Thread::create([state] {
        while (!state->stop.load()) {
            if (state->periodMs == 0) {
                plat::yieldThread();
            } else {
                state->wake.wait(state->periodMs);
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
