/*
 * Supplies storage for time-out records and unlinks a posted record when it is destroyed. Both
 * ways of allocating end in one pool, which carves blocks from the memory manager into a free list
 * and takes returned records back onto it. One mutex guards the list, the blocks and the counters.
 * Blocks stay allocated until the pool itself is destroyed.
 */
#include "oxf/OMTimeout.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {
std::atomic<OMTimeout::PostedListHook> g_postedHook{nullptr};

// Records are aligned like the most demanding member of a time-out.
constexpr std::size_t kRecordSize = (sizeof(OMTimeout) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);
constexpr std::size_t kHeaderSize = alignof(std::max_align_t) * 2;
} // namespace

OMTimeout::~OMTimeout() {
    // The timer manager clears this flag before destroying a record under its own lock, so the
    // hook, which takes that lock too, is not entered there.
    if (!isPosted()) {
        return;
    }
    if (PostedListHook hook = g_postedHook.load()) {
        hook(this);
    }
}

void OMTimeout::setPostedListHook(PostedListHook hook) {
    g_postedHook.store(hook);
}

// Reports an exhausted pool as null, where a plain new expression throws std::bad_alloc.
OMTimeout* OMTimeout::create(int16_t timeoutId, OMReactive* destination, uint32_t delay) {
    void* memory = OMTimeoutPool::instance().getMemory(sizeof(OMTimeout));
    if (memory == nullptr) {
        return nullptr;
    }
    return new (memory) OMTimeout(timeoutId, destination, delay);
}

void* OMTimeout::operator new(std::size_t size) {
    void* memory = OMTimeoutPool::instance().getMemory(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void OMTimeout::operator delete(void* memory, std::size_t size) {
    if (memory != nullptr) {
        OMTimeoutPool::instance().returnMemory(memory, size);
    }
}

OMTimeoutPool& OMTimeoutPool::instance() {
    static OMTimeoutPool* pool = new OMTimeoutPool(); // its blocks live as long as the program
    return *pool;
}

OMTimeoutPool::~OMTimeoutPool() {
    std::lock_guard lock(m_lock);
    while (m_blocks != nullptr) {
        Block* block = m_blocks;
        m_blocks = block->next;
        OMMemoryManager::getMemoryManager()->returnMemory(block, block->bytes);
    }
}

void* OMTimeoutPool::getMemory(std::size_t size) {
    // Only exact-size requests use the free list; a larger derived record goes to the memory
    // manager, so returnMemory must get the same size to choose the same route.
    if (size != sizeof(OMTimeout)) {
        return size == 0 ? nullptr : OMMemoryManager::getMemoryManager()->getMemory(size);
    }
    std::lock_guard lock(m_lock);
    if (m_free == nullptr) {
        // A zero increment stops growth, but records already free are still handed out.
        if (m_increment == 0) {
            return nullptr;
        }
        const std::size_t bytes = kHeaderSize + m_increment * kRecordSize;
        void* memory = OMMemoryManager::getMemoryManager()->getMemory(bytes);
        if (memory == nullptr) {
            return nullptr;
        }
        Block* block = new (memory) Block{m_blocks, bytes};
        m_blocks = block;
        ++m_blockCount;
        // Linked in address order; the last record ends the list.
        char* first = static_cast<char*>(memory) + kHeaderSize;
        FreeRecord* next = nullptr;
        // With an increment of 3, records 2, 1 and 0 are linked in turn, leaving record 0 at the
        // head.
        for (std::size_t i = m_increment; i-- > 0;) {
            next = new (first + i * kRecordSize) FreeRecord{next};
        }
        m_free = next;
        m_freeCount += m_increment;
    }
    FreeRecord* record = m_free;
    m_free = record->next;
    --m_freeCount;
    return record;
}

void OMTimeoutPool::returnMemory(void* memory, std::size_t size) {
    if (memory == nullptr) {
        return;
    }
    if (size != sizeof(OMTimeout)) {
        OMMemoryManager::getMemoryManager()->returnMemory(memory, size);
        return;
    }
    std::lock_guard lock(m_lock);
    // The link overwrites the record's own storage, so its object must already be destroyed.
    m_free = new (memory) FreeRecord{m_free}; // handed out next
    ++m_freeCount;
}

void OMTimeoutPool::setIncrement(std::size_t increment) {
    std::lock_guard lock(m_lock);
    // Affects only blocks allocated later.
    m_increment = increment;
}

std::size_t OMTimeoutPool::getIncrement() {
    std::lock_guard lock(m_lock);
    return m_increment;
}

std::size_t OMTimeoutPool::freeCount() {
    std::lock_guard lock(m_lock);
    return m_freeCount;
}

std::size_t OMTimeoutPool::blockCount() {
    std::lock_guard lock(m_lock);
    return m_blockCount;
}
