#pragma once
// The pattern every hand-written statechart of the system follows, on a small
// active object:
//
//   Booting --[completion] / trBooted--> Idle
//   Idle    --evGo--> Waiting                     (Idle takes evPing and stays)
//   Waiting --tm(waitMs) / trTimedOut--> Idle
//   Waiting --evStop--> Idle
//
// - One state word (enum class); enterDefaultState() enters the initial state.
// - enterX(): set the state word, run the entry actions, arm the state's
//   time-outs, and count a completion transition with incrementNullConfig().
// - exitX(): run the exit actions, then disarm the state's time-outs and
//   decrementNullConfig() for a state with a completion transition.
// - dispatchEvent(): switch on the state word; each branch tests the current
//   event (isEvent(Class::classId), isTimeout(id), isEvent(OMEventIdNull)) and
//   on a match does exit, actions (tr...), enter, and returns 1; 0 when no
//   transition takes the event.
// - The active object: OMThread part first, then the reactive part (in the
//   process code PLAReactive), binds itself to its own thread, starts that
//   thread at the end of startBehavior(), and stops it first in its
//   destructor. A passive statechart (running on another object's thread)
//   calls stopDispatching() first in its destructor instead.
// Requests from other threads only queue an event: target->gen(new evGo()).
#include "oxf/OMReactive.h"
#include "oxf/OMThread.h"
#include "plat/clock.h"
#include "plat/thread.h"

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sample {

// Event ids: package 99, indexes 1.. (package x 100 + index).
class evGo : public OMModelEvent<9901> {};
class evStop : public OMModelEvent<9902> {};
class evPing : public OMModelEvent<9903> {
public:
    evPing(int sender, int sequence) : sender(sender), sequence(sequence) {}
    int sender;
    int sequence;
};
class evThrow : public OMModelEvent<9904> {};
// Makes the handler take its time (to test deletion during a dispatch): ms,
// or with untilStop until its thread is asked to stop (ms at most).
class evSlow : public OMModelEvent<9905> {
public:
    explicit evSlow(int ms, bool untilStop = false) : ms(ms), untilStop(untilStop) {}
    int ms;
    bool untilStop;
};

// What the statechart saw: the event, the thread it ran on, the state after.
struct Dispatch {
    OMEventId id;
    uint32_t thread;
    int sender;
    int sequence;
};

class SampleStatechart : public OMThread, public OMReactive {
public:
    enum class State { None, Booting, Idle, Waiting };
    static constexpr int16_t kWaitTimeout = 1;

    explicit SampleStatechart(uint32_t waitMs = 1000) : m_waitMs(waitMs) { setThread(this, 1); }
    ~SampleStatechart() override { stopThread(); }

    int startBehavior() override {
        int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }

    // --- statechart ---
    void enterDefaultState() override {
        enterBooting();
        publish();
    }

    int dispatchEvent(OMEventId /*id*/) override {
        record();
        const int taken = takeTransition();
        publish(); // for the tests: the state once the whole step is done
        return taken;
    }

    int takeTransition() {
        switch (m_state) {
        case State::Booting:
            if (isEvent(OMEventIdNull)) {
                exitBooting();
                trBooted();
                enterIdle();
                return 1;
            }
            break;
        case State::Idle:
            if (isEvent(evGo::classId)) {
                exitIdle();
                enterWaiting();
                return 1;
            }
            if (isEvent(evPing::classId)) {
                return 1; // internal transition: no exit, no entry
            }
            if (isEvent(evThrow::classId)) {
                throw std::runtime_error("action failed");
            }
            if (isEvent(evSlow::classId)) {
                slow(*currentEventAs<evSlow>());
                std::lock_guard lock(m_mutex);
                ++m_slowDone;
                return 1;
            }
            break;
        case State::Waiting:
            if (isTimeout(kWaitTimeout)) {
                exitWaiting();
                trTimedOut();
                enterIdle();
                return 1;
            }
            if (isEvent(evStop::classId)) {
                exitWaiting();
                enterIdle();
                return 1;
            }
            break;
        case State::None:
            break;
        }
        return 0;
    }

    // --- observation from the test thread ---
    State state() {
        std::lock_guard lock(m_mutex);
        return m_observedState;
    }
    std::vector<Dispatch> dispatches() {
        std::lock_guard lock(m_mutex);
        return m_dispatches;
    }
    int timedOutCount() {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }
    uint32_t bootThread() {
        std::lock_guard lock(m_mutex);
        return m_bootThread;
    }
    int unhandledCount() const { return m_unhandled.load(); }
    int slowDoneCount() {
        std::lock_guard lock(m_mutex);
        return m_slowDone;
    }
    // Waits (real time) until pred holds; false on time-out.
    bool waitUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        return true;
    }

    // Like the reactive base of the process code: framework events (ids below 1)
    // are not reports.
    void eventNotConsumed(OMEvent* event) override {
        if (event->getId() >= 1) {
            m_unhandled.fetch_add(1);
        }
    }

private:
    void enterBooting() {
        setState(State::Booting);
        incrementNullConfig(); // Booting has a completion transition
    }
    void exitBooting() { decrementNullConfig(); }
    void enterIdle() { setState(State::Idle); }
    void exitIdle() {}
    void enterWaiting() {
        setState(State::Waiting);
        armTimeout(kWaitTimeout, m_waitMs);
    }
    void exitWaiting() { disarmTimeout(kWaitTimeout); }

    void trBooted() {
        std::lock_guard lock(m_mutex);
        m_bootThread = plat::currentThreadId();
    }
    void trTimedOut() {
        std::lock_guard lock(m_mutex);
        ++m_timedOut;
    }

    void slow(const evSlow& e) {
        if (!e.untilStop) {
            plat::sleepMs(static_cast<uint32_t>(e.ms));
            return;
        }
        const auto deadline = plat::deadlineAfter(static_cast<uint64_t>(e.ms));
        while (!plat::Thread::currentStopRequested() && std::chrono::steady_clock::now() < deadline) {
            plat::sleepMs(1);
        }
    }

    void setState(State s) { m_state = s; }
    void publish() {
        {
            std::lock_guard lock(m_mutex);
            m_observedState = m_state;
        }
        m_changed.notify_all();
    }
    void record() {
        OMEvent* e = getCurrentEvent();
        Dispatch d{e->getId(), plat::currentThreadId(), -1, -1};
        if (e->isTypeOf(evPing::classId)) {
            d.sender = static_cast<evPing*>(e)->sender;
            d.sequence = static_cast<evPing*>(e)->sequence;
        }
        {
            std::lock_guard lock(m_mutex);
            m_dispatches.push_back(d);
        }
        m_changed.notify_all();
    }

    State m_state = State::None;
    const uint32_t m_waitMs;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_observedState = State::None;
    std::vector<Dispatch> m_dispatches;
    int m_timedOut = 0;
    int m_slowDone = 0;
    uint32_t m_bootThread = 0;
    std::atomic<int> m_unhandled{0};
};

} // namespace sample
