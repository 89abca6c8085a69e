// Idle cost: 20 active objects that wait for events that never come, for 10 s
// of real time. What the process spends then should be the framework's 100 ms
// tick and nothing else; beside it the same number of bare std::threads
// blocked on condition variables plus one bare thread ticking every 100 ms
// (the machine's cost of an idle tick).
#include "framework_objects.h"
#include "lumbench.h"
#include "measure.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kObjects = 20;
constexpr int kTickMs = 100;

double idleSeconds() {
    return lumbench::pick(10.0, 0.3);
}

// Sleeps the measuring thread for the idle span and reports what the
// process spent meanwhile.
void measureIdle(benchmark::State& state, std::size_t residentBefore, std::size_t residentAfter) {
    const double span = idleSeconds();
    const lumbench::CpuTimes cpu0 = lumbench::processCpu();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    const double seconds = lumbench::secondsSince(start);
    const lumbench::CpuTimes cpu1 = lumbench::processCpu();
    const double cpu = cpu1.total() - cpu0.total();
    const double ticks = seconds * 1000.0 / kTickMs;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_user_ms"] = (cpu1.userSeconds - cpu0.userSeconds) * 1000.0;
    state.counters["cpu_system_ms"] = (cpu1.systemSeconds - cpu0.systemSeconds) * 1000.0;
    state.counters["cpu_percent"] = cpu / seconds * 100.0;
    state.counters["cpu_us_per_tick"] = cpu * 1e6 / ticks;
    state.counters["rss_kib_per_object"] =
        (static_cast<double>(residentAfter) - static_cast<double>(residentBefore)) / 1024.0 / kObjects;
}

// ---- bare: threads on condition variables, one sleeping tick thread ----

struct BareIdle {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::vector<std::thread> waiters;
    std::thread ticker;
    uint64_t ticks = 0;

    void startWaiters() {
        for (int i = 0; i < kObjects; ++i) {
            waiters.emplace_back([this] {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop; });
            });
        }
    }
    void startTicker() {
        ticker = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (;;) {
                next += std::chrono::milliseconds(kTickMs);
                std::this_thread::sleep_until(next);
                std::lock_guard lock(mutex);
                if (stop) {
                    return;
                }
                ++ticks;
            }
        });
    }
    ~BareIdle() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (auto& t : waiters) {
            t.join();
        }
        if (ticker.joinable()) {
            ticker.join();
        }
    }
};

void BM_BareIdle(benchmark::State& state) {
    for (auto _ : state) {
        auto idle = std::make_unique<BareIdle>();
        idle->startTicker();
        const std::size_t before = lumbench::residentBytes();
        idle->startWaiters();
        const std::size_t after = lumbench::residentBytes();
        measureIdle(state, before, after);
    }
}
BENCHMARK(BM_BareIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- framework: 20 idle active objects beside the running framework ----

void BM_FrameworkIdle(benchmark::State& state) {
    lumbench::startFramework();
    for (auto _ : state) {
        const std::size_t before = lumbench::residentBytes();
        std::vector<std::unique_ptr<lumbench::BenchActive>> objects;
        for (int i = 0; i < kObjects; ++i) {
            objects.push_back(std::make_unique<lumbench::BenchActive>());
            objects.back()->startBehavior();
        }
        // Let the threads reach their wait before the measured span.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t after = lumbench::residentBytes();
        measureIdle(state, before, after);
        objects.clear();
    }
}
BENCHMARK(BM_FrameworkIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool g_figures = [] {
    lumbench::figure("idle bare 20 threads + tick: process CPU", "BM_BareIdle", "cpu_ms", "ms");
    lumbench::figure("idle bare: CPU per 100 ms tick", "BM_BareIdle", "cpu_us_per_tick", "us");
    lumbench::figure("idle bare: resident memory per thread", "BM_BareIdle", "rss_kib_per_object", "KiB");
    lumbench::figure("idle framework 20 objects: process CPU", "BM_FrameworkIdle", "cpu_ms", "ms");
    lumbench::figure("idle framework: user CPU", "BM_FrameworkIdle", "cpu_user_ms", "ms");
    lumbench::figure("idle framework: system CPU", "BM_FrameworkIdle", "cpu_system_ms", "ms");
    lumbench::figure("idle framework: CPU per 100 ms tick", "BM_FrameworkIdle", "cpu_us_per_tick", "us");
    lumbench::figure("idle framework: resident memory per active object", "BM_FrameworkIdle",
                     "rss_kib_per_object", "KiB");
    lumbench::ratio("idle CPU framework / bare", "BM_FrameworkIdle", "cpu_ms", "BM_BareIdle", "cpu_ms");
    lumbench::ratio("resident memory per object framework / bare thread", "BM_FrameworkIdle",
                    "rss_kib_per_object", "BM_BareIdle", "rss_kib_per_object");
    return true;
}();

} // namespace

LUMBENCH_MAIN("idle")
