// Allocations on the hot path, under the counting memory manager: events sent
// by four threads to one active object must take their records from the
// framework's allocator (one block per event, all returned), and time-outs
// cancelled and rearmed every tick from the time-out pool (no allocation once
// the pool is filled). Nothing on either path may use the general heap.
#include "CountingMemoryManager.h"
#include "framework_objects.h"
#include "lumbench.h"
#include "measure.h"


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Heap allocations outside the counting manager (whose own bookkeeping uses
// the heap too).
thread_local bool t_inManager = false;
// An atomic with a constant initial value is ready before any constructor runs, so operator new
// below can count allocations made during static initialisation. It is shared by all threads,
// while t_inManager is kept per thread.
std::atomic<uint64_t> g_heapAllocations{0};

// Marks the calling thread as being inside the counting manager for one scope. The previous value
// is saved and put back, so when scopes nest, the end of the inner one leaves the flag true for
// the rest of the outer one.
class ManagerScope {
public:
    ManagerScope() : m_outer(t_inManager) { t_inManager = true; }
    ~ManagerScope() { t_inManager = m_outer; }
    ManagerScope(const ManagerScope&) = delete;
    ManagerScope& operator=(const ManagerScope&) = delete;

private:
    bool m_outer;
};

// Wraps both calls of the base class in a ManagerScope, so heap use by its bookkeeping on this
// thread is not charged to the code under measurement. The counting itself stays in the base
// class.
class ScopedCountingManager : public CountingMemoryManager {
public:
    void* getMemory(std::size_t size) override {
        ManagerScope scope;
        return CountingMemoryManager::getMemory(size);
    }
    void returnMemory(void* memory, std::size_t size) override {
        ManagerScope scope;
        CountingMemoryManager::returnMemory(memory, size);
    }
};

struct Installer {
    // A member, so it is fully built before the constructor body passes its address on, and it
    // lives as long as g_installer.
    ScopedCountingManager manager;
    Installer() {
        // Any result but 1 ends the process: with another manager in place the framework's blocks
        // would bypass the counters and the figures would mean nothing.
        if (OMMemoryManager::setMemoryManager(&manager) != 1) {
            std::fprintf(stderr, "another memory manager was installed first\n");
            std::abort();
        }
    }
};
// 101 is the earliest priority open to programs, as those up to 100 are reserved for the
// implementation. The manager is therefore installed before static objects of default priority are
// built, in whichever file they stand.
__attribute__((init_priority(101))) Installer g_installer;

CountingMemoryManager& counting() {
    return g_installer.manager;
}

// Relaxed order is enough because only the number itself is read; no other data is published
// through it.
uint64_t heapAllocations() {
    return g_heapAllocations.load(std::memory_order_relaxed);
}

// ---- fan-in ----

constexpr int kSenders = 4;

void BM_FanInAllocations(benchmark::State& state) {
    lumbench::startFramework();
    const int perSender = lumbench::pick(20000, 200);
    for (auto _ : state) {
        // Declared before the sink, which keeps a reference to it, so the queue is still there
        // when the sink is destroyed.
        lumbench::HandoffQueue<int> done;
        auto sink = std::make_unique<lumbench::FanInSink>(done);
        // Must be set before the first event, since the sink reports only when its count equals
        // this number: 4 senders with 20000 events each make 80000.
        sink->expect(static_cast<int64_t>(kSenders) * perSender);
        sink->startBehavior();
        lumbench::FanInSink* target = sink.get();
        // Holds the senders back until the first snapshot is taken. Without it, early events would
        // be missed and the growth of the thread vector would be counted as cost per event.
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < perSender; ++i) {
                    target->gen(new lumbench::evItem());
                }
            });
        }
        // The threads and the object exist: count from here.
        const CountingMemoryManager::Stats before = counting().stats();
        const uint64_t heapBefore = heapAllocations();
        go = true;
        const bool complete = done.takeFor(lumbench::kStuckLimit).has_value();
        // The senders use the raw target pointer, so they must all have ended before the sink is
        // deleted. Joining ahead of the second snapshot also puts all their allocations into it.
        for (auto& t : senders) {
            t.join();
        }
        const CountingMemoryManager::Stats after = counting().stats();
        const uint64_t heapAfter = heapAllocations();
        // Comes after the second snapshot, to keep the destruction out of the figures, and before
        // the check, so a failed run is torn down in the same way.
        sink.reset();
        if (!complete) {
            lumbench::fail(state, "events were lost");
            break;
        }

        // A double, so the quotients below keep their fractions: 80000 allocations over 80000
        // events give 1.0, and 40 would give 0.0005.
        const double events = static_cast<double>(kSenders) * perSender;
        state.counters["framework_allocs_per_event"] =
            static_cast<double>(after.allocations - before.allocations) / events;
        state.counters["framework_frees_per_event"] =
            static_cast<double>(after.frees - before.frees) / events;
        state.counters["heap_allocs_per_event"] = static_cast<double>(heapAfter - heapBefore) / events;
        // Each side is converted before the subtraction, so a run that ends with fewer blocks than
        // it began with gives a negative figure whatever integer type the field has.
        state.counters["blocks_left"] =
            static_cast<double>(after.outstandingBlocks) - static_cast<double>(before.outstandingBlocks);
        state.counters["size_mismatches"] = static_cast<double>(after.sizeMismatches - before.sizeMismatches);
    }
}
// One iteration, because the counters are assigned and not summed: a further pass would overwrite
// the figures of the one before.
BENCHMARK(BM_FanInAllocations)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- time-outs rearmed every tick ----

void BM_TimeoutRearmAllocations(benchmark::State& state) {
    lumbench::startFramework();
    const unsigned ticksToCount = lumbench::pick(200u, 20u);
    for (auto _ : state) {
        lumbench::HandoffQueue<int> stopped;
        auto rearmer = lumbench::startRearmer(stopped, 10);
        if (!rearmer) {
            lumbench::fail(state, "no tick came");
            break;
        }
        const uint64_t ticks0 = rearmer->ticks();
        const CountingMemoryManager::Stats before = counting().stats();
        const uint64_t heapBefore = heapAllocations();
        const bool ticked = lumbench::waitUntil([&] { return rearmer->ticks() - ticks0 >= ticksToCount; });
        const CountingMemoryManager::Stats after = counting().stats();
        const uint64_t heapAfter = heapAllocations();
        // Read again and not taken as ticksToCount, because the rearmer keeps running and may be
        // past the target when the wait returns.
        const uint64_t ticks = rearmer->ticks() - ticks0;
        // Done before the result is checked, so the object is gone and the clock scale is back at
        // 1 on the failure path too.
        const bool stoppedInTime = lumbench::stopRearmer(std::move(rearmer), stopped);
        if (!ticked || !stoppedInTime) {
            lumbench::fail(state, "the ticks stopped");
            break;
        }

        // Each tick cancels and sets all kTimeouts time-outs, so 200 ticks make 200 * 100 = 20000
        // rearms.
        const double rearms = static_cast<double>(ticks) * lumbench::kTimeouts;
        state.counters["ticks"] = static_cast<double>(ticks);
        state.counters["framework_allocs_per_rearm"] =
            static_cast<double>(after.allocations - before.allocations) / rearms;
        state.counters["heap_allocs_per_rearm"] = static_cast<double>(heapAfter - heapBefore) / rearms;
    }
}
BENCHMARK(BM_TimeoutRearmAllocations)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The initialiser exists for its side effect: the figures are registered during static
// initialisation, before main runs.
const bool g_figures = [] {
    lumbench::figure("fan-in: framework allocations per event", "BM_FanInAllocations",
                     "framework_allocs_per_event", "");
    lumbench::figure("fan-in: framework returns per event", "BM_FanInAllocations",
                     "framework_frees_per_event", "");
    lumbench::figure("fan-in: general-heap allocations per event", "BM_FanInAllocations",
                     "heap_allocs_per_event", "");
    lumbench::figure("fan-in: framework blocks left after the run", "BM_FanInAllocations", "blocks_left", "");
    lumbench::figure("time-out rearm: framework allocations per rearm", "BM_TimeoutRearmAllocations",
                     "framework_allocs_per_rearm", "");
    lumbench::figure("time-out rearm: general-heap allocations per rearm", "BM_TimeoutRearmAllocations",
                     "heap_allocs_per_rearm", "");
    return true;
}();

} // namespace

// The general heap, counted. These replace the global allocation functions,
// so malloc/free pairs are what new/delete are here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (!t_inManager) {
        g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhausted memory, while operator new must
    // give a usable pointer for size 0 as well.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void* operator new[](std::size_t size) {
    // Forwards to the single-object form, so an array allocation is counted once and not twice.
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (!t_inManager) {
        g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    // This form reports failure by returning null; it must not throw.
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
// The sized forms must be replaced along with the others, since the compiler may choose either.
// The size is not needed, as free finds the block by its address.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

LUMBENCH_MAIN("allocations")
