#pragma once
// Test memory manager: counts every block taken and returned, and catches
// blocks returned with another size than they were taken with, returned twice
// or never taken. Thread-safe, so events may cross threads.
//
// A test binary that links the object library `framework_counting_install`
// has one instance installed before any static object runs; reach it through
// CountingMemoryManager::installed().
#include "oxf/OMMemoryManager.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

class CountingMemoryManager : public OMMemoryManager {
public:
    struct Stats {
        std::size_t allocations = 0; // successful getMemory calls
        std::size_t frees = 0;       // returnMemory calls of known blocks
        std::size_t bytesAllocated = 0;
        std::size_t bytesFreed = 0; // as recorded at allocation
        std::size_t outstandingBlocks = 0;
        std::size_t outstandingBytes = 0;
        std::size_t sizeMismatches = 0; // returned with a size other than taken
        std::size_t unknownFrees = 0;   // never taken, or returned twice
        std::size_t nullFrees = 0;      // returnMemory(nullptr, ...)
        std::size_t failedAllocations = 0;
    };

    CountingMemoryManager() = default;
    ~CountingMemoryManager() override;
    CountingMemoryManager(const CountingMemoryManager&) = delete;
    CountingMemoryManager& operator=(const CountingMemoryManager&) = delete;

    void* getMemory(std::size_t size) override;
    void returnMemory(void* memory, std::size_t size) override;

    Stats stats() const;
    // Size the block was taken with; 0 when the pointer is not outstanding.
    std::size_t sizeOf(const void* memory) const;
    bool isOutstanding(const void* memory) const;
    // The next `count` calls of getMemory return null (to test the null path).
    void failNextAllocations(std::size_t count);
    // Description of the last mismatched or unknown return, empty if none.
    std::string lastProblem() const;

    // The instance installed by `framework_counting_install`, null without it.
    static CountingMemoryManager* installed();

private:
    mutable std::mutex m_mutex;
    std::unordered_map<const void*, std::size_t> m_blocks;
    Stats m_stats;
    std::size_t m_failNext = 0;
    std::string m_lastProblem;
};
