#include "oxf/OMBlockPool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define OM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define OM_POISON(p, n) ((void)(p), (void)(n))
#define OM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using Pool = OMBlockPool;

// A free block; the link is its first word. The address sanitizer sees the
// rest of a free block as poisoned (the link stays readable, so that its leak
// checker follows the chains of free blocks).
struct FreeBlock {
    FreeBlock* next;
};

constexpr std::size_t bytesOfClass(std::size_t c) {
    return (c + 1) * Pool::kGranule;
}

FreeBlock* linkOf(FreeBlock* block) {
    return block->next;
}

void setLink(FreeBlock* block, FreeBlock* next) {
    block->next = next;
}

struct Batch {
    FreeBlock* head;
    std::size_t count;
};

constexpr std::size_t batchesBefore(std::size_t c) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < c; ++i) {
        n += Pool::sharedBatchesOf(i);
    }
    return n;
}

// The batches of every shared list, class after class.
Batch g_batchStore[batchesBefore(Pool::kClasses)];

// One per size class; static storage that outlives every other static
// object (nothing here needs destroying).
struct SharedList {
    std::mutex lock;
    std::size_t batchCount = 0;
    std::size_t blocks = 0;
    // Changes only when the heap is asked, never per recycled block.
    std::atomic<std::size_t> fromHeap{0};
};

SharedList g_shared[Pool::kClasses];

void* fromHeap(std::size_t c) {
    void* block = ::operator new(bytesOfClass(c), std::nothrow);
    if (block != nullptr) {
        g_shared[c].fromHeap.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void toHeap(std::size_t c, FreeBlock* chain) {
    std::size_t n = 0;
    while (chain != nullptr) {
        FreeBlock* next = linkOf(chain);
        OM_UNPOISON(chain, bytesOfClass(c));
        ::operator delete(chain);
        chain = next;
        ++n;
    }
    g_shared[c].fromHeap.fetch_sub(n, std::memory_order_relaxed);
}

// Puts a chain of count blocks in the shared list, or back to the heap when
// the list is full.
void share(std::size_t c, FreeBlock* chain, std::size_t count) {
    if (chain == nullptr) {
        return;
    }
    SharedList& shared = g_shared[c];
    {
        std::lock_guard lock(shared.lock);
        if (shared.batchCount < Pool::sharedBatchesOf(c)) {
            g_batchStore[batchesBefore(c) + shared.batchCount++] = Batch{chain, count};
            shared.blocks += count;
            return;
        }
    }
    toHeap(c, chain);
}

// Takes one batch from the shared list; {null, 0} when it is empty.
Batch takeShared(std::size_t c) {
    SharedList& shared = g_shared[c];
    std::lock_guard lock(shared.lock);
    if (shared.batchCount == 0) {
        return Batch{nullptr, 0};
    }
    Batch batch = g_batchStore[batchesBefore(c) + --shared.batchCount];
    shared.blocks -= batch.count;
    return batch;
}

struct LocalList {
    FreeBlock* head = nullptr;
    std::size_t count = 0;
};

// Cuts up to count blocks off the front of the list.
Batch cut(LocalList& list, std::size_t count) {
    FreeBlock* first = list.head;
    if (first == nullptr) {
        return Batch{nullptr, 0};
    }
    FreeBlock* last = first;
    std::size_t n = 1;
    for (FreeBlock* next = linkOf(last); n < count && next != nullptr; next = linkOf(last)) {
        last = next;
        ++n;
    }
    list.head = linkOf(last);
    setLink(last, nullptr);
    list.count = list.count > n ? list.count - n : 0;
    return Batch{first, n};
}

class ThreadCache {
public:
    constexpr ThreadCache() = default;
    ~ThreadCache() {
        flush();
        m_ended = true;
    }
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;

    // After its thread's end (a block returned by a later destructor of the
    // thread) the cache is bypassed.
    bool ended() const { return m_ended; }
    LocalList& list(std::size_t c) { return m_lists[c]; }

    void flush() {
        for (std::size_t c = 0; c < Pool::kClasses; ++c) {
            LocalList& list = m_lists[c];
            while (list.head != nullptr) {
                Batch batch = cut(list, Pool::kBatch);
                share(c, batch.head, batch.count);
            }
            list.count = 0;
        }
    }

private:
    LocalList m_lists[Pool::kClasses]{};
    bool m_ended = false;
};

[[gnu::tls_model("initial-exec")]] thread_local ThreadCache t_cache; // no lookup call per block

} // namespace

void* OMBlockPool::take(std::size_t size) {
    const std::size_t c = classOf(size);
    ThreadCache& cache = t_cache;
    if (cache.ended()) {
        return fromHeap(c);
    }
    LocalList& list = cache.list(c);
    if (list.head == nullptr) {
        Batch batch = takeShared(c);
        list.head = batch.head;
        list.count = batch.count;
        if (list.head == nullptr) {
            return fromHeap(c);
        }
    }
    FreeBlock* block = list.head;
    list.head = linkOf(block);
    if (list.count > 0) {
        --list.count;
    }
    if (list.head != nullptr) {
        // Blocks often come back from another core: the next one is
        // fetched while this one is used.
        __builtin_prefetch(list.head, 1);
    }
    OM_UNPOISON(block, size); // the rest of the class's bytes stay poisoned
    return block;
}

void OMBlockPool::give(void* memory, std::size_t size) {
    if (memory == nullptr) {
        return;
    }
    const std::size_t c = classOf(size);
    auto* block = static_cast<FreeBlock*>(memory);
    ThreadCache& cache = t_cache;
    if (cache.ended()) {
        OM_UNPOISON(block, bytesOfClass(c));
        ::operator delete(block);
        g_shared[c].fromHeap.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    LocalList& list = cache.list(c);
    OM_POISON(reinterpret_cast<char*>(block) + sizeof(FreeBlock), bytesOfClass(c) - sizeof(FreeBlock));
    setLink(block, list.head);
    list.head = block;
    if (++list.count >= 2 * kBatch) {
        Batch batch = cut(list, kBatch); // the most recently returned go
        share(c, batch.head, batch.count);
    }
}

void OMBlockPool::flushThreadCache() {
    ThreadCache& cache = t_cache;
    if (!cache.ended()) {
        cache.flush();
    }
}

OMBlockPool::Figures OMBlockPool::figures(std::size_t size) {
    const std::size_t c = classOf(size);
    Figures figures;
    {
        std::lock_guard lock(g_shared[c].lock);
        figures.shared = g_shared[c].blocks;
    }
    figures.fromHeap = g_shared[c].fromHeap.load(std::memory_order_relaxed);
    ThreadCache& cache = t_cache;
    if (!cache.ended()) {
        for (FreeBlock* block = cache.list(c).head; block != nullptr; block = linkOf(block)) {
            ++figures.cached;
        }
    }
    return figures;
}
