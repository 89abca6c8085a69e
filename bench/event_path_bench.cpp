// Event path: one event in flight between two threads (ping-pong), and four
// threads sending to one (fan-in), each over the framework and over a bare
// mutex + condition variable queue (the machine's hand-off limit).
#include "framework_objects.h"
#include "handoff_queue.h"
#include "lumbench.h"
#include "measure.h"
#include "samples.h"

#include <atomic>
#include <memory>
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

// ---- framework ping-pong: two active objects, one event in flight ----

class evBall : public OMModelEvent<9801> {
public:
    evBall(int64_t sentNs, int remaining) : sentNs(sentNs), remaining(remaining) {}
    int64_t sentNs; // 0: the kick-off from the benchmark thread
    int remaining;  // round trips still to go
};

class Player : public lumbench::BenchActive {
public:
    Player(bool returns, HandoffQueue<int>& done) : m_returns(returns), m_done(done) {}
    void setPeer(Player* peer) { m_peer = peer; }
    Samples& latency() { return m_latency; }

protected:
    int onRunning() override {
        if (isEvent(evBall::classId)) {
            trBall(*currentEventAs<evBall>());
            return 1;
        }
        return 0;
    }

private:
    void trBall(const evBall& ball) {
        if (ball.sentNs != 0) {
            m_latency.add(static_cast<double>(steadyNanos() - ball.sentNs));
        }
        if (m_returns) {
            m_peer->gen(new evBall(steadyNanos(), ball.remaining - 1));
        } else if (ball.remaining == 0) {
            m_done.put(0);
        } else {
            m_peer->gen(new evBall(steadyNanos(), ball.remaining));
        }
    }

    bool m_returns;
    HandoffQueue<int>& m_done;
    Player* m_peer = nullptr;
    Samples m_latency;
};

void BM_FrameworkPingPong(benchmark::State& state) {
    lumbench::startFramework();
    const int roundTrips = lumbench::pick(20000, 200);
    HandoffQueue<int> done;
    auto a = std::make_unique<Player>(false, done);
    auto b = std::make_unique<Player>(true, done);
    a->setPeer(b.get());
    b->setPeer(a.get());
    a->startBehavior();
    b->startBehavior();

    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        a->gen(new evBall(0, roundTrips));
        if (!done.takeFor(lumbench::kStuckLimit)) {
            lumbench::fail(state, "the ball was lost");
            break;
        }
        seconds += lumbench::secondsSince(start);
        events += 2 * static_cast<int64_t>(roundTrips);
    }
    // Nothing is in flight any more: the last ball ended at a.
    Samples latency = a->latency();
    latency.append(b->latency());
    b.reset();
    a.reset();
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
    state.counters["p50_us"] = latency.percentile(50) / 1000.0;
    state.counters["p99_us"] = latency.percentile(99) / 1000.0;
}
BENCHMARK(BM_FrameworkPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- framework fan-in: four threads gen to one active object ----

void BM_FrameworkFanIn(benchmark::State& state) {
    lumbench::startFramework();
    const int perSender = lumbench::pick(50000, 500);
    HandoffQueue<int> done;
    HandoffQueue<int> go[kSenders];
    auto sink = std::make_unique<lumbench::FanInSink>(done);
    sink->expect(static_cast<int64_t>(kSenders) * perSender);
    sink->startBehavior();
    lumbench::FanInSink* target = sink.get();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            while (go[s].take() >= 0) {
                for (int i = 0; i < perSender; ++i) {
                    target->gen(new lumbench::evItem());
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
        if (!done.takeFor(lumbench::kStuckLimit)) {
            lumbench::fail(state, "events were lost");
            break;
        }
        seconds += lumbench::secondsSince(start);
        events += static_cast<int64_t>(kSenders) * perSender;
    }
    for (auto& g : go) {
        g.put(-1);
    }
    for (auto& t : senders) {
        t.join();
    }
    sink.reset();
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
}
BENCHMARK(BM_FrameworkFanIn)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool g_figures = [] {
    lumbench::figure("ping-pong bare: events/s", "BM_BarePingPong", "events_per_s", "1/s");
    lumbench::figure("ping-pong bare: one-way p50", "BM_BarePingPong", "p50_us", "us");
    lumbench::figure("ping-pong bare: one-way p99", "BM_BarePingPong", "p99_us", "us");
    lumbench::figure("ping-pong framework: events/s", "BM_FrameworkPingPong", "events_per_s", "1/s");
    lumbench::figure("ping-pong framework: one-way p50", "BM_FrameworkPingPong", "p50_us", "us");
    lumbench::figure("ping-pong framework: one-way p99", "BM_FrameworkPingPong", "p99_us", "us");
    lumbench::ratio("ping-pong events/s framework / bare", "BM_FrameworkPingPong", "events_per_s",
                    "BM_BarePingPong", "events_per_s");
    lumbench::ratio("ping-pong p99 framework / bare", "BM_FrameworkPingPong", "p99_us", "BM_BarePingPong",
                    "p99_us");
    lumbench::figure("fan-in 4->1 bare: events/s", "BM_BareFanIn", "events_per_s", "1/s");
    lumbench::figure("fan-in 4->1 framework: events/s", "BM_FrameworkFanIn", "events_per_s", "1/s");
    lumbench::ratio("fan-in events/s framework / bare", "BM_FrameworkFanIn", "events_per_s", "BM_BareFanIn",
                    "events_per_s");
    return true;
}();

} // namespace

LUMBENCH_MAIN("event_path")
