// Time-outs: 100 pending time-outs on one object, all cancelled and rearmed
// every tick (CPU per tick, in spans that take turns with a bare thread
// waking at the same rate, the machine's own limit), and the lateness of
// time-outs at real speed against their due time (the distribution) beside
// that of a bare sleep_until with the same delays.
#include "framework_objects.h"
#include "handoff_queue.h"
#include "lumbench.h"
#include "measure.h"
#include "samples.h"

#include "oxf/OMTimerManager.h"
#include "plat/clock.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kTickMs = 100;
constexpr int kTickSlackMs = 2;
// Time-outs in flight in the lateness runs, each rearmed with a new delay.
constexpr int kLatenessTimers = 50;
constexpr uint32_t kMaxDelayMs = 1000;
// The tick-cost runs speed the clock up so that many ticks fit in a short run.
constexpr unsigned kTickCostScale = 10;

double latenessSeconds() {
    return lumbench::pick(5.0, 0.3);
}
double tickCostSeconds() {
    return lumbench::pick(3.0, 0.2);
}

// Delays spread over 0..kMaxDelayMs, the same sequence for every run.
class DelaySequence {
public:
    explicit DelaySequence(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
    uint32_t next() {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % (kMaxDelayMs + 1);
    }

private:
    uint32_t m_state;
};

void reportLateness(benchmark::State& state, lumbench::Samples& lateMs) {
    state.counters["samples"] = static_cast<double>(lateMs.size());
    state.counters["late_min_ms"] = lateMs.percentile(0);
    state.counters["late_p50_ms"] = lateMs.percentile(50);
    state.counters["late_p99_ms"] = lateMs.percentile(99);
    state.counters["late_max_ms"] = lateMs.percentile(100);
}

// ---- bare: sleep_until with the same delays ----

void BM_BareSleepLateness(benchmark::State& state) {
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(latenessSeconds());
        std::vector<lumbench::Samples> perThread(kLatenessTimers, lumbench::Samples(4096));
        std::vector<std::thread> threads;
        for (int t = 0; t < kLatenessTimers; ++t) {
            threads.emplace_back([&, t] {
                DelaySequence delays(static_cast<uint32_t>(t));
                while (std::chrono::steady_clock::now() < end) {
                    const auto due =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(delays.next());
                    std::this_thread::sleep_until(due);
                    const auto late = std::chrono::steady_clock::now() - due;
                    perThread[static_cast<std::size_t>(t)].add(
                        std::chrono::duration<double, std::milli>(late).count());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        lumbench::Samples all(1 << 16);
        for (auto& s : perThread) {
            all.append(s);
        }
        reportLateness(state, all);
    }
}
BENCHMARK(BM_BareSleepLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- tick cost: the bare wake-up and the framework's rearm tick, alternately ----

// A bare thread waking at the tick rate of the framework runs, taking a lock
// on each wake-up: CPU per wake-up over one span.
double bareTickSpan(double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> ticks{0};
    std::mutex lock;
    const auto period = std::chrono::microseconds(kTickMs * 1000 / kTickCostScale);
    const lumbench::CpuTimes cpu0 = lumbench::processCpu();
    std::thread ticker([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            next += period;
            std::this_thread::sleep_until(next);
            std::lock_guard guard(lock);
            ticks.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    ticker.join();
    const double cpu = lumbench::processCpu().total() - cpu0.total();
    return cpu * 1e6 / static_cast<double>(std::max<uint64_t>(ticks.load(), 1));
}

struct RearmSpan {
    bool ok = false;
    double cpuUsPerTick = 0;
    double cpuUsPerRearm = 0;
};

// 100 time-outs cancelled and rearmed on every tick by one object: process
// CPU per tick over one span, and the thread CPU of one rearm.
RearmSpan rearmTickSpan(benchmark::State& state, double seconds) {
    RearmSpan span;
    lumbench::HandoffQueue<int> stopped;
    auto rearmer = lumbench::startRearmer(stopped, kTickCostScale);
    if (!rearmer) {
        lumbench::fail(state, "no tick came");
        return span;
    }
    const uint64_t ticks0 = rearmer->ticks();
    const double rearmCpu0 = rearmer->rearmCpuSeconds();
    const uint64_t sampled0 = rearmer->sampledTicks();
    const lumbench::CpuTimes cpu0 = lumbench::processCpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = lumbench::processCpu().total() - cpu0.total();
    const uint64_t ticks = rearmer->ticks() - ticks0;
    const double rearmCpu = rearmer->rearmCpuSeconds() - rearmCpu0;
    const uint64_t sampled = rearmer->sampledTicks() - sampled0;
    if (!lumbench::stopRearmer(std::move(rearmer), stopped)) {
        lumbench::fail(state, "the stop was lost");
        return span;
    }
    span.ok = true;
    span.cpuUsPerTick = cpu * 1e6 / static_cast<double>(std::max<uint64_t>(ticks, 1));
    span.cpuUsPerRearm = rearmCpu * 1e6 / static_cast<double>(std::max<uint64_t>(sampled, 1) * lumbench::kTimeouts);
    return span;
}

// The machine's wake-up cost drifts with its load: bare and framework spans
// take turns, and each figure is the median of its spans.
void BM_RearmTickAgainstBare(benchmark::State& state) {
    lumbench::startFramework();
    const int spans = lumbench::pick(6, 1);
    const double seconds = tickCostSeconds() / spans;
    for (auto _ : state) {
        lumbench::Samples bare(static_cast<std::size_t>(spans));
        lumbench::Samples tick(static_cast<std::size_t>(spans));
        lumbench::Samples rearm(static_cast<std::size_t>(spans));
        for (int i = 0; i < spans; ++i) {
            bare.add(bareTickSpan(seconds));
            const RearmSpan span = rearmTickSpan(state, seconds);
            if (!span.ok) {
                return;
            }
            tick.add(span.cpuUsPerTick);
            rearm.add(span.cpuUsPerRearm);
        }
        state.counters["spans"] = spans;
        state.counters["bare_cpu_us_per_tick"] = bare.percentile(50);
        state.counters["cpu_us_per_tick"] = tick.percentile(50);
        state.counters["cpu_us_per_rearm"] = rearm.percentile(50);
    }
}
BENCHMARK(BM_RearmTickAgainstBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- framework: lateness of time-outs at real speed ----

// kLatenessTimers time-outs in flight, each rearmed with the next delay when
// it comes; lateness = arrival - (arming + delay). Rearmed right after the
// tick that brought it, a time-out comes 0 to 100 ms late (its due time is
// rounded up to a tick); only the first arming falls anywhere in a tick.
class LatenessProbe : public lumbench::BenchActive {
public:
    explicit LatenessProbe(lumbench::HandoffQueue<int>& stopped) : m_stopped(stopped) {}
    lumbench::Samples& lateMs() { return m_late; }

protected:
    void enterRunning() override {
        BenchActive::enterRunning();
        for (int16_t id = 1; id <= kLatenessTimers; ++id) {
            arm(id);
        }
    }
    int onRunning() override {
        for (int16_t id = 1; id <= kLatenessTimers; ++id) {
            if (isTimeout(id)) {
                trArrived(id);
                return 1;
            }
        }
        if (isEvent(lumbench::evStop::classId)) {
            trStop();
            return 1;
        }
        return 0;
    }

private:
    void arm(int16_t id) {
        Pending& p = m_pending[static_cast<std::size_t>(id)];
        const uint32_t delay = m_delays.next();
        p.dueNs = lumbench::steadyNanos() + static_cast<int64_t>(delay) * 1000000;
        armTimeout(id, delay);
    }
    void trArrived(int16_t id) {
        const int64_t late = lumbench::steadyNanos() - m_pending[static_cast<std::size_t>(id)].dueNs;
        m_late.add(static_cast<double>(late) / 1e6);
        arm(id);
    }
    void trStop() {
        for (int16_t id = 1; id <= kLatenessTimers; ++id) {
            disarmTimeout(id);
        }
        m_stopped.put(0);
    }

    struct Pending {
        int64_t dueNs = 0;
    };
    lumbench::HandoffQueue<int>& m_stopped;
    std::array<Pending, kLatenessTimers + 1> m_pending{};
    DelaySequence m_delays{7};
    lumbench::Samples m_late{1 << 16};
};

void BM_FrameworkTimeoutLateness(benchmark::State& state) {
    lumbench::startFramework();
    for (auto _ : state) {
        plat::setTimeScaleForTest(1);
        lumbench::HandoffQueue<int> stopped;
        auto probe = std::make_unique<LatenessProbe>(stopped);
        probe->startBehavior();
        std::this_thread::sleep_for(std::chrono::duration<double>(latenessSeconds()));
        probe->gen(new lumbench::evStop());
        if (!stopped.takeFor(lumbench::kStuckLimit)) {
            lumbench::fail(state, "the stop was lost");
        }
        lumbench::Samples late = probe->lateMs();
        probe.reset();
        reportLateness(state, late);
        // A tick comes 100 ms after the last one plus its wake-up and work.
        state.counters["within_tick_percent"] =
            late.fractionWithin(-(kTickMs + kTickSlackMs), kTickMs + kTickSlackMs) * 100.0;
    }
}
BENCHMARK(BM_FrameworkTimeoutLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool g_figures = [] {
    lumbench::figure("bare tick thread: CPU per wake-up (median of spans)", "BM_RearmTickAgainstBare",
                     "bare_cpu_us_per_tick", "us");
    lumbench::figure("100 time-outs rearmed per tick: CPU per tick (median of spans)", "BM_RearmTickAgainstBare",
                     "cpu_us_per_tick", "us");
    lumbench::ratio("rearm tick CPU / bare wake-up CPU", "BM_RearmTickAgainstBare", "cpu_us_per_tick",
                    "BM_RearmTickAgainstBare", "bare_cpu_us_per_tick");
    lumbench::figure("one time-out rearm (cancel + set): thread CPU", "BM_RearmTickAgainstBare",
                     "cpu_us_per_rearm", "us");
    lumbench::ratio("one rearm's CPU / bare wake-up CPU", "BM_RearmTickAgainstBare", "cpu_us_per_rearm",
                    "BM_RearmTickAgainstBare", "bare_cpu_us_per_tick");
    lumbench::figure("bare and framework spans, each", "BM_RearmTickAgainstBare", "spans", "");
    lumbench::figure("time-out lateness (arrival - arming - delay) min", "BM_FrameworkTimeoutLateness",
                     "late_min_ms", "ms");
    lumbench::figure("time-out lateness p50", "BM_FrameworkTimeoutLateness", "late_p50_ms", "ms");
    lumbench::figure("time-out lateness p99", "BM_FrameworkTimeoutLateness", "late_p99_ms", "ms");
    lumbench::figure("time-out lateness max", "BM_FrameworkTimeoutLateness", "late_max_ms", "ms");
    lumbench::figure("time-outs within one tick (+2 ms) of due", "BM_FrameworkTimeoutLateness",
                     "within_tick_percent", "%");
    lumbench::figure("time-out lateness samples", "BM_FrameworkTimeoutLateness", "samples", "");
    lumbench::figure("bare sleep_until lateness p50", "BM_BareSleepLateness", "late_p50_ms", "ms");
    lumbench::figure("bare sleep_until lateness p99", "BM_BareSleepLateness", "late_p99_ms", "ms");
    lumbench::figure("bare sleep_until lateness max", "BM_BareSleepLateness", "late_max_ms", "ms");
    return true;
}();

} // namespace

LUMBENCH_MAIN("timeouts")
