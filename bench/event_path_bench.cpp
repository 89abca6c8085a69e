// Event path: one event in flight between two threads (ping-pong, also with
// both threads on one core, where the hand-off costs no cross-core wake-up),
// and four or sixteen threads sending to one (fan-in), each over the
// framework and over a bare mutex + condition variable queue (the machine's
// hand-off limit). The bare queue also carries one heap record per event, as
// the framework's events are: moving that record between cores is part of
// every framework hand-off.
#include "framework_objects.h"
#include "handoff_queue.h"
#include "lumbench.h"
#include "measure.h"
#include "samples.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

using lumbench::HandoffQueue;
using lumbench::Samples;
using lumbench::steadyNanos;

// ---- bare ping-pong ----

struct Ball {
    // Taken from the steady clock just before the ball is queued, so the receiver's clock minus
    // this is the one-way time.
    int64_t sentNs = 0;
    int remaining = 0; // round trips still to go; -1 ends the thread
    // Set on the ball that comes from the benchmark thread. Thread a leaves it out of the
    // latencies, as it is not a hop between the two players.
    bool kickOff = false;
};

// Pins the calling thread (and the threads it creates meanwhile) to the core
// it runs on; the old affinity comes back at the end of the scope.
class OneCore {
public:
    // With pin false nothing is changed and m_pinned stays false, so the same code serves the
    // pinned and the free variant. The old mask is read first, and if that fails the thread is
    // left as it was.
    explicit OneCore(bool pin) {
        if (!pin || pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved) != 0) {
            return;
        }
        cpu_set_t one;
        // The set is an uninitialised local, so it has to be cleared before the one core is added.
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        // True only when the new mask was accepted; the destructor restores the old one only then.
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~OneCore() {
        if (m_pinned) {
            pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
        }
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t m_saved{};
    bool m_pinned = false;
};

// For example, 40000 events in 0.2 s give 200000 events per second and 5000 ns per event.
void perEventCounters(benchmark::State& state, int64_t events, double seconds) {
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
    state.counters["ns_per_event"] = seconds * 1e9 / static_cast<double>(events);
}

// Thread a passes the ball to b with the count unchanged, b returns it with the count one lower,
// and a reports when it gets 0. A kick-off with 200 therefore makes 200 hops each way, which is
// 400 events; the kick-off and the final report are not counted.
template <bool Pinned>
void BM_BarePingPong(benchmark::State& state) {
    const int roundTrips = lumbench::pick(20000, 200);
    HandoffQueue<Ball> toA;
    HandoffQueue<Ball> toB;
    HandoffQueue<int> done;
    Samples latencyA;
    Samples latencyB;

    // Held by pointer so that the pinning can end right after both threads are created, while this
    // function goes on.
    std::unique_ptr<OneCore> core = std::make_unique<OneCore>(Pinned);
    std::thread a([&] {
        for (;;) {
            Ball ball = toA.take();
            if (ball.remaining < 0) {
                // Passed on before leaving, so a single end ball stops both threads: b is waiting
                // on its own queue and would never return otherwise.
                toB.put(ball);
                return;
            }
            // Read before the sample is stored, so the cost of storing it is not part of the
            // latency.
            const int64_t now = steadyNanos();
            if (!ball.kickOff) {
                latencyA.add(static_cast<double>(now - ball.sentNs));
            }
            if (ball.remaining == 0) {
                done.put(0);
            } else {
                // Stamped afresh for each hop, so the work done between receiving and sending
                // counts towards neither direction.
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
            // No kick-off test is needed here, because every ball that a sends with a count of 0
            // or more has the flag cleared.
            latencyB.add(static_cast<double>(steadyNanos() - ball.sentNs));
            toA.put({steadyNanos(), ball.remaining - 1, false});
        }
    });
    core.reset(); // the two threads stay on the core

    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        toA.put({steadyNanos(), roundTrips, true});
        done.take();
        seconds += lumbench::secondsSince(start);
        events += 2 * static_cast<int64_t>(roundTrips);
    }
    // After the last iteration no ball is in flight and a is blocked on its queue, so the end ball
    // is the next thing it sees.
    toA.put({0, -1, false});
    a.join();
    b.join();

    // Only after both joins, as each thread writes its own samples without a lock. The percentiles
    // then cover both directions together.
    latencyA.append(latencyB);
    perEventCounters(state, events, seconds);
    state.counters["p50_us"] = latencyA.percentile(50) / 1000.0;
    state.counters["p99_us"] = latencyA.percentile(99) / 1000.0;
}
BENCHMARK_TEMPLATE(BM_BarePingPong, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BarePingPong, true)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- bare fan-in ----

// The record a bare sender allocates for each event when the queue carries
// records (the size of a framework event without payload).
struct Record {
    int64_t words[4];
};

// Each sender waits on its own go queue, puts perSender pointers on the shared queue and waits
// again. The consumer counts a whole batch and reports it through done. Without Records the
// pointers are null and only the hand-off is measured.
template <int Senders, bool Records>
void BM_BareFanIn(benchmark::State& state) {
    const int perSender = lumbench::pick(200000 / Senders, 500);
    HandoffQueue<Record*> queue;
    HandoffQueue<int> done;
    // One queue per sender, so each gets exactly one start per iteration. With a shared queue a
    // fast sender could take two starts and another none.
    HandoffQueue<int> go[Senders];
    // The queue's own address serves as the end mark: it differs from null and from the address of
    // any live record. It is only compared, never dereferenced.
    Record* const stop = reinterpret_cast<Record*>(&queue);

    std::thread consumer([&] {
        for (;;) {
            // The batch size is the same for both sender counts when the larger figure is picked:
            // 4 * 50000 and 16 * 12500 are both 200000.
            int total = Senders * perSender;
            bool stopped = false;
            while (total > 0) {
                Record* record = queue.take();
                // Has to come before the record is used, because the mark does not point to a
                // Record and must not be read or deleted as one.
                if (record == stop) {
                    stopped = true;
                    break;
                }
                if (Records) {
                    // Forces a real read of the record, so its memory has to reach this core
                    // before it is freed.
                    benchmark::DoNotOptimize(record->words[0]);
                    delete record;
                }
                --total;
            }
            if (stopped) {
                return;
            }
            done.put(0);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < Senders; ++s) {
        // s is captured by value, since the loop goes on changing it while the thread starts; the
        // queues are captured by reference and outlive the joins below.
        senders.emplace_back([&, s] {
            // A 0 starts one batch and a negative value ends the thread.
            while (go[s].take() >= 0) {
                for (int i = 0; i < perSender; ++i) {
                    queue.put(Records ? new Record{{i, 0, 0, 0}} : nullptr);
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
        events += static_cast<int64_t>(Senders) * perSender;
    }
    for (auto& g : go) {
        g.put(-1);
    }
    for (auto& t : senders) {
        t.join();
    }
    // Sent only when all senders have been joined, so no record can be queued behind it. The
    // consumer is at the start of a new batch by then and leaves from there.
    queue.put(stop);
    consumer.join();
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
}
BENCHMARK_TEMPLATE(BM_BareFanIn, 4, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BareFanIn, 16, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BareFanIn, 4, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BareFanIn, 16, true)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- framework ping-pong: two active objects, one event in flight ----

class evBall : public OMModelEvent<9801> {
public:
    evBall(int64_t sentNs, int remaining) : sentNs(sentNs), remaining(remaining) {}
    int64_t sentNs; // 0: the kick-off from the benchmark thread
    int remaining;  // round trips still to go
};

// One class plays both sides. The player with returns set lowers the count and sends the ball
// back; the other passes it on, or reports through done when the count is 0. With remaining 2 the
// hops carry 2, 1, 1 and 0, so there are four events.
class Player : public lumbench::BenchActive {
public:
    Player(bool returns, HandoffQueue<int>& done) : m_returns(returns), m_done(done) {}
    void setPeer(Player* peer) { m_peer = peer; }
    // Returned without a lock while the player's own thread adds to it, so it may be read only
    // when no ball is in flight.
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
        // The kick-off carries 0 and is left out, as in the bare version; its way from the
        // benchmark thread is not a hop between players.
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

template <bool Pinned>
void BM_FrameworkPingPong(benchmark::State& state) {
    lumbench::startFramework();
    const int roundTrips = lumbench::pick(20000, 200);
    HandoffQueue<int> done;
    auto a = std::make_unique<Player>(false, done);
    auto b = std::make_unique<Player>(true, done);
    // Both peers are set before either object starts, because trBall uses m_peer without testing
    // it.
    a->setPeer(b.get());
    b->setPeer(a.get());
    {
        OneCore core(Pinned); // the threads of both players start here
        a->startBehavior();
        b->startBehavior();
    }

    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        a->gen(new evBall(0, roundTrips));
        // The wait is bounded, so a lost event ends in a reported failure and not in a hang.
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
    perEventCounters(state, events, seconds);
    state.counters["p50_us"] = latency.percentile(50) / 1000.0;
    state.counters["p99_us"] = latency.percentile(99) / 1000.0;
}
BENCHMARK_TEMPLATE(BM_FrameworkPingPong, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FrameworkPingPong, true)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- framework fan-in: several threads gen to one active object ----

template <int Senders>
void BM_FrameworkFanIn(benchmark::State& state) {
    lumbench::startFramework();
    const int perSender = lumbench::pick(200000 / Senders, 500);
    HandoffQueue<int> done;
    HandoffQueue<int> go[Senders];
    auto sink = std::make_unique<lumbench::FanInSink>(done);
    // Set once for all iterations: the sink puts its count back to 0 after each full batch, so it
    // is ready for the next.
    sink->expect(static_cast<int64_t>(Senders) * perSender);
    sink->startBehavior();
    // The threads use this plain pointer while the unique_ptr keeps ownership, so the sink may be
    // deleted only after they have been joined.
    lumbench::FanInSink* target = sink.get();
    std::vector<std::thread> senders;
    for (int s = 0; s < Senders; ++s) {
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
        events += static_cast<int64_t>(Senders) * perSender;
    }
    // Also reached after a failed iteration. A sender still busy with its batch finishes it before
    // it takes the -1, so the joins below can complete.
    for (auto& g : go) {
        g.put(-1);
    }
    for (auto& t : senders) {
        t.join();
    }
    sink.reset();
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
}
BENCHMARK_TEMPLATE(BM_FrameworkFanIn, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FrameworkFanIn, 16)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool g_figures = [] {
    using lumbench::figure;
    using lumbench::ratio;
    const std::string bare = "BM_BarePingPong<false>";
    const std::string framework = "BM_FrameworkPingPong<false>";
    figure("ping-pong bare: events/s", bare, "events_per_s", "1/s");
    figure("ping-pong bare: one-way p50", bare, "p50_us", "us");
    figure("ping-pong bare: one-way p99", bare, "p99_us", "us");
    figure("ping-pong framework: events/s", framework, "events_per_s", "1/s");
    figure("ping-pong framework: one-way p50", framework, "p50_us", "us");
    figure("ping-pong framework: one-way p99", framework, "p99_us", "us");
    ratio("ping-pong events/s framework / bare", framework, "events_per_s", bare, "events_per_s");
    ratio("ping-pong p99 framework / bare", framework, "p99_us", bare, "p99_us");
    const std::string barePinned = "BM_BarePingPong<true>";
    const std::string frameworkPinned = "BM_FrameworkPingPong<true>";
    figure("ping-pong one core bare: time per event", barePinned, "ns_per_event", "ns");
    figure("ping-pong one core framework: time per event", frameworkPinned, "ns_per_event", "ns");
    // Compares times and not rates, so here a value above 1 means the framework is slower, while
    // in the events/s ratios that is a value below 1.
    ratio("ping-pong one core time per event framework / bare", frameworkPinned, "ns_per_event", barePinned,
          "ns_per_event");
    // Kept as text because the numbers become part of the benchmark names. These must match the
    // template arguments as registered above, including the comma and space in "<4, false>".
    for (const char* senders : {"4", "16"}) {
        const std::string n = senders;
        const std::string bareInts = "BM_BareFanIn<" + n + ", false>";
        const std::string bareRecords = "BM_BareFanIn<" + n + ", true>";
        const std::string frameworkFanIn = "BM_FrameworkFanIn<" + n + ">";
        figure("fan-in " + n + "->1 bare: events/s", bareInts, "events_per_s", "1/s");
        figure("fan-in " + n + "->1 bare, a heap record per event: events/s", bareRecords, "events_per_s", "1/s");
        figure("fan-in " + n + "->1 framework: events/s", frameworkFanIn, "events_per_s", "1/s");
        ratio("fan-in " + n + " events/s framework / bare", frameworkFanIn, "events_per_s", bareInts, "events_per_s");
        ratio("fan-in " + n + " events/s framework / bare with records", frameworkFanIn, "events_per_s", bareRecords,
              "events_per_s");
    }
    return true;
}();

} // namespace

LUMBENCH_MAIN("event_path")
