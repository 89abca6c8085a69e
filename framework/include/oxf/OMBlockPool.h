#pragma once
// Small blocks of the default memory manager. Blocks of up to kMaxPooledSize
// bytes are recycled in size classes of kGranule bytes: each thread keeps the
// blocks it returned in a cache of its own and takes from it first, so taking
// and returning a block touches no lock and nothing another thread writes. A
// cache that grows past two batches hands one batch of kBatch blocks to the
// class's shared list (one lock per batch); an empty cache takes a batch from
// there before it asks the heap. So a block taken on one thread and returned
// on another (an event and its destination) comes back into use without the
// heap. A shared list that is full (kSharedBytes) gives further batches back
// to the heap; a thread that ends hands its cache over. Larger blocks go to
// the heap.
#include <cstddef>

class OMBlockPool {
public:
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kMaxPooledSize = 256;
    static constexpr std::size_t kClasses = kMaxPooledSize / kGranule;
    static constexpr std::size_t kBatch = 32;
    // Bytes of free blocks a shared list keeps per class before it gives
    // further batches back to the heap.
    static constexpr std::size_t kSharedBytes = 512 * 1024;
    static constexpr std::size_t sharedBatchesOf(std::size_t classIndex) {
        return kSharedBytes / (kBatch * (classIndex + 1) * kGranule);
    }

    // A block of at least size bytes (null when the heap refuses one).
    static void* take(std::size_t size);
    // Returns a block taken with the same size (null: nothing).
    static void give(void* block, std::size_t size);

    // Whether blocks of this size are recycled here.
    static bool isPooled(std::size_t size) { return size <= kMaxPooledSize; }
    // The bytes a pooled block of this size really holds.
    static std::size_t classBytes(std::size_t size) { return (classOf(size) + 1) * kGranule; }

    // Hands the calling thread's cache to the shared lists (a thread's end
    // does this by itself).
    static void flushThreadCache();

    // What the pool holds of one size class, for tests.
    struct Figures {
        std::size_t shared = 0;   // free blocks in the shared list
        std::size_t cached = 0;   // free blocks in the calling thread's cache
        std::size_t fromHeap = 0; // blocks of the class the heap has given and not yet got back
    };
    static Figures figures(std::size_t size);

private:
    static std::size_t classOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }
};
