#include "queueidle.h"

#include "oxf/OMEvent.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace sctest {

namespace {

struct ProbeState {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
};

// Addressed to no object: the loop takes it in its turn and destroys it
// without a dispatch. Destroying it is the signal.
class ProbeEvent : public OMEvent {
public:
    explicit ProbeEvent(std::shared_ptr<ProbeState> state) : m_state(std::move(state)) {}
    void destroy() override {
        std::shared_ptr<ProbeState> state = std::move(m_state);
        delete this;
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->reached.notify_all();
    }

private:
    std::shared_ptr<ProbeState> m_state;
};

std::shared_ptr<ProbeState> post(OMThread& thread) {
    auto state = std::make_shared<ProbeState>();
    auto* probe = new ProbeEvent(state);
    if (thread.queueEvent(probe) == 0) {
        probe->destroy(); // refused: nothing to wait for, and the result says so
        return nullptr;
    }
    return state;
}

bool await(const std::shared_ptr<ProbeState>& state, std::chrono::steady_clock::time_point deadline) {
    if (!state) {
        return false;
    }
    std::unique_lock lock(state->mutex);
    return state->reached.wait_until(lock, deadline, [&] { return state->done; });
}

} // namespace

bool drainQueue(OMThread& thread, std::chrono::milliseconds limit) {
    return await(post(thread), std::chrono::steady_clock::now() + limit);
}

bool waitForIdle(std::initializer_list<OMThread*> threads, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Anything queued or being handled when the round begins is handled
        // before its thread's probe, and counted; so a round without a count
        // began with nothing to do, and nothing can have been sent since.
        const uint64_t before = PLAReactive::handledEventCount();
        std::vector<std::shared_ptr<ProbeState>> probes;
        for (OMThread* thread : threads) {
            probes.push_back(post(*thread));
        }
        for (const auto& probe : probes) {
            if (!await(probe, deadline)) {
                return false;
            }
        }
        if (PLAReactive::handledEventCount() == before) {
            return true;
        }
    }
}

} // namespace sctest
