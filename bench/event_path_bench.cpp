// Event path: one event in flight between two threads (ping-pong), and four
// threads sending to one (fan-in), each over the framework and over a bare
// mutex + condition variable queue (the machine's hand-off limit).
#include "handoff_queue.h"
#include "lumbench.h"
#include "measure.h"
#include "samples.h"

#include <thread>
#include <vector>

namespace {

using lumbench::HandoffQueue;
using lumbench::Samples;
using lumbench::steadyNanos;

// ---- bare ping-pong ----

struct Ball {
    int64_t sentNs = 0;
    int remaining = 0; // round trips still to go; -1 ends the thread
    bool kickOff = false;
};

void BM_BarePingPong(benchmark::State& state) {
    const int roundTrips = lumbench::pick(20000, 200);
    HandoffQueue<Ball> toA;
    HandoffQueue<Ball> toB;
    HandoffQueue<int> done;
    Samples latencyA;
    Samples latencyB;

    std::thread a([&] {
        for (;;) {
            Ball ball = toA.take();
            if (ball.remaining < 0) {
                toB.put(ball);
                return;
            }
            const int64_t now = steadyNanos();
            if (!ball.kickOff) {
                latencyA.add(static_cast<double>(now - ball.sentNs));
            }
            if (ball.remaining == 0) {
                done.put(0);
            } else {
                toB.put({steadyNanos(), ball.remaining, false});
            }
        }
    });
    std::thread b([&] {
        for (;;) {
            Ball ball = toB.take();
            if (ball.remaining < 0) {
                return;
            }
            latencyB.add(static_cast<double>(steadyNanos() - ball.sentNs));
            toA.put({steadyNanos(), ball.remaining - 1, false});
        }
    });

    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        toA.put({steadyNanos(), roundTrips, true});
        done.take();
        seconds += lumbench::secondsSince(start);
        events += 2 * static_cast<int64_t>(roundTrips);
    }
    toA.put({0, -1, false});
    a.join();
    b.join();

    latencyA.append(latencyB);
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
    state.counters["p50_us"] = latencyA.percentile(50) / 1000.0;
    state.counters["p99_us"] = latencyA.percentile(99) / 1000.0;
}
BENCHMARK(BM_BarePingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- bare fan-in ----

constexpr int kSenders = 4;

void BM_BareFanIn(benchmark::State& state) {
    const int perSender = lumbench::pick(50000, 500);
    HandoffQueue<int> queue;
    HandoffQueue<int> done;
    HandoffQueue<int> go[kSenders];

    std::thread consumer([&] {
        for (;;) {
            int total = kSenders * perSender;
            bool stop = false;
            while (total > 0) {
                if (queue.take() < 0) {
                    stop = true;
                    break;
                }
                --total;
            }
            if (stop) {
                return;
            }
            done.put(0);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            while (go[s].take() >= 0) {
                for (int i = 0; i < perSender; ++i) {
                    queue.put(i);
                }
            }
        });
    }

    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (auto& g : go) {
            g.put(0);
        }
        done.take();
        seconds += lumbench::secondsSince(start);
        events += static_cast<int64_t>(kSenders) * perSender;
    }
    for (auto& g : go) {
        g.put(-1);
    }
    for (auto& t : senders) {
        t.join();
    }
    queue.put(-1);
    consumer.join();
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
}
BENCHMARK(BM_BareFanIn)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool g_figures = [] {
    lumbench::figure("ping-pong bare: events/s", "BM_BarePingPong", "events_per_s", "1/s");
    lumbench::figure("ping-pong bare: one-way p50", "BM_BarePingPong", "p50_us", "us");
    lumbench::figure("ping-pong bare: one-way p99", "BM_BarePingPong", "p99_us", "us");
    lumbench::figure("fan-in 4->1 bare: events/s", "BM_BareFanIn", "events_per_s", "1/s");
    return true;
}();

} // namespace

LUMBENCH_MAIN("event_path")
