#pragma once
// Active objects for the benchmarks, written in the framework's statechart
// pattern: one state word, entry in enterDefaultState(), dispatch by state,
// then by event. Each has a single state Running whose transitions are
// internal (the handler runs, the state stays).
#include "oxf/OMReactive.h"
#include "oxf/OMThread.h"
#include "oxf/OXF.h"
#include "plat/clock.h"

#include "handoff_queue.h"
#include "measure.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include <mutex>

namespace lumbench {

// Brings the framework up once per process (timer manager with its 100 ms
// tick and 100 time-outs, handle closer, main loop on its own thread).
inline void startFramework() {
    static std::once_flag once;
    std::call_once(once, [] {
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        OXF::start(1);
    });
}

class BenchActive : public OMThread, public OMReactive {
public:
    enum class State { None, Running };

    BenchActive() { setThread(this, 1); }
    ~BenchActive() override { stopThread(); }

    int startBehavior() override {
        const int started = OMReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }

    void enterDefaultState() override { enterRunning(); }

    int dispatchEvent(OMEventId /*id*/) override {
        switch (m_state) {
        case State::Running:
            return onRunning();
        case State::None:
            break;
        }
        return 0;
    }

protected:
    virtual void enterRunning() { m_state = State::Running; }
    // The internal transitions of Running: 1 when one took the event.
    virtual int onRunning() { return 0; }

private:
    State m_state = State::None;
};

// ---- fan-in: counts the events and reports each full batch ----

class evItem : public OMModelEvent<9802> {};

class FanInSink : public BenchActive {
public:
    explicit FanInSink(HandoffQueue<int>& done) : m_done(done) {}
    void expect(int64_t count) { m_expected.store(count); }

protected:
    int onRunning() override {
        if (isEvent(evItem::classId)) {
            trItem();
            return 1;
        }
        return 0;
    }

private:
    void trItem() {
        if (++m_received == m_expected.load()) {
            m_received = 0;
            m_done.put(0);
        }
    }

    HandoffQueue<int>& m_done;
    std::atomic<int64_t> m_expected{0};
    int64_t m_received = 0;
};

// ---- time-outs ----

class evStop : public OMModelEvent<9811> {};

constexpr int16_t kTimeouts = 100;
constexpr uint32_t kFarMs = 60000;

// Time-out 1 has delay 0, so it comes on the next tick; on it the object
// cancels and rearms all 100 (time-outs 2..100 never come due).
class TickRearmer : public BenchActive {
public:
    explicit TickRearmer(HandoffQueue<int>& stopped) : m_stopped(stopped) {}
    static constexpr uint64_t kSampleEvery = 8;
    uint64_t ticks() const { return m_ticks.load(); }
    // Thread CPU spent in the rearms themselves (cancel and set of all 100)
    // on the ticks that were sampled, and their number.
    double rearmCpuSeconds() const { return m_rearmCpuNs.load() / 1e9; }
    uint64_t sampledTicks() const { return m_sampledTicks.load(); }

protected:
    void enterRunning() override {
        BenchActive::enterRunning();
        for (int16_t id = 1; id <= kTimeouts; ++id) {
            armTimeout(id, delayOf(id));
        }
    }
    int onRunning() override {
        if (isTimeout(1)) {
            trRearmAll();
            return 1;
        }
        if (isEvent(evStop::classId)) {
            trStop();
            return 1;
        }
        return 0;
    }

private:
    static uint32_t delayOf(int16_t id) { return id == 1 ? 0 : kFarMs; }
    void trRearmAll() {
        // The thread clock is read on one tick in kSampleEvery: its two
        // system calls would otherwise weigh on the CPU per tick.
        const bool sampled = m_ticks.load(std::memory_order_relaxed) % kSampleEvery == 0;
        const double cpu0 = sampled ? threadCpuSeconds() : 0.0;
        for (int16_t id = 1; id <= kTimeouts; ++id) {
            disarmTimeout(id);
            armTimeout(id, delayOf(id));
        }
        if (sampled) {
            m_rearmCpuNs.fetch_add(static_cast<uint64_t>((threadCpuSeconds() - cpu0) * 1e9));
            m_sampledTicks.fetch_add(1);
        }
        m_ticks.fetch_add(1);
    }
    void trStop() {
        for (int16_t id = 1; id <= kTimeouts; ++id) {
            disarmTimeout(id);
        }
        m_stopped.put(0);
    }

    HandoffQueue<int>& m_stopped;
    std::atomic<uint64_t> m_ticks{0};
    std::atomic<uint64_t> m_rearmCpuNs{0};
    std::atomic<uint64_t> m_sampledTicks{0};
};

// Starts a rearmer with the clock sped up by scale and waits past its first
// ticks (thread start, first arming, the pool's first block); null, with the
// clock back at 1, when no tick came.
inline std::unique_ptr<TickRearmer> startRearmer(HandoffQueue<int>& stopped, unsigned scale) {
    plat::setTimeScaleForTest(scale);
    auto rearmer = std::make_unique<TickRearmer>(stopped);
    rearmer->startBehavior();
    if (!waitUntil([&] { return rearmer->ticks() >= 3; })) {
        plat::setTimeScaleForTest(1);
        return nullptr;
    }
    return rearmer;
}

// Stops it (its time-outs disarmed), deletes it and puts the clock back;
// false when the stop was lost.
inline bool stopRearmer(std::unique_ptr<TickRearmer> rearmer, HandoffQueue<int>& stopped) {
    rearmer->gen(new evStop());
    const bool stoppedInTime = stopped.takeFor(kStuckLimit).has_value();
    rearmer.reset();
    plat::setTimeScaleForTest(1);
    return stoppedInTime;
}

} // namespace lumbench
