/*
 * Hands out heap blocks and records each with its requested size, so that tests can check that
 * blocks come back once and with the same size. getMemory adds an entry and returnMemory removes
 * it, both adjusting the totals that stats copies out. Bad returns are counted, and the latest
 * unknown block or size mismatch is kept as text, without stopping the caller. One mutex guards
 * the table, totals, failure countdown and text.
 */
#include "CountingMemoryManager.h"

#include <cstdio>
#include <new>
#include <sstream>

namespace {
CountingMemoryManager* g_installedCounting = nullptr;
}

// Set by the installer object; a separate translation unit so that a binary
// chooses the counting manager by linking it.
void lumSetInstalledCountingManager(CountingMemoryManager* manager) {
    g_installedCounting = manager;
}

CountingMemoryManager* CountingMemoryManager::installed() {
    return g_installedCounting;
}

CountingMemoryManager::~CountingMemoryManager() {
    // Blocks still outstanding are left alone: the leak checker then reports
    // them with the stack that took them.
    if (!m_blocks.empty()) {
        std::fprintf(stderr, "counting memory manager: %zu block(s), %zu byte(s) never returned\n",
                     m_stats.outstandingBlocks, m_stats.outstandingBytes);
    }
}

void* CountingMemoryManager::getMemory(std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (m_failNext > 0) {
        --m_failNext;
        ++m_stats.failedAllocations;
        return nullptr;
    }
    // A zero-size request still takes one byte, so it gets its own address as key, but is recorded
    // as 0 bytes.
    void* memory = ::operator new(size == 0 ? 1 : size, std::nothrow);
    if (memory == nullptr) {
        ++m_stats.failedAllocations;
        return nullptr;
    }
    m_blocks[memory] = size;
    ++m_stats.allocations;
    m_stats.bytesAllocated += size;
    ++m_stats.outstandingBlocks;
    m_stats.outstandingBytes += size;
    return memory;
}

void CountingMemoryManager::returnMemory(void* memory, std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (memory == nullptr) {
        ++m_stats.nullFrees;
        return;
    }
    auto it = m_blocks.find(memory);
    if (it == m_blocks.end()) {
        // Not ours or already returned: freeing it would corrupt the heap.
        ++m_stats.unknownFrees;
        std::ostringstream text;
        text << "unknown block " << memory << " returned with size " << size;
        m_lastProblem = text.str();
        return;
    }
    const std::size_t taken = it->second;
    // A wrong size is only reported; the block is still freed. Taken with 16 and returned with 24,
    // it lowers outstandingBytes by 16, so the totals stay balanced.
    if (taken != size) {
        ++m_stats.sizeMismatches;
        std::ostringstream text;
        text << "block " << memory << " taken with size " << taken << ", returned with size " << size;
        m_lastProblem = text.str();
    }
    m_blocks.erase(it);
    ++m_stats.frees;
    m_stats.bytesFreed += taken;
    --m_stats.outstandingBlocks;
    m_stats.outstandingBytes -= taken;
    ::operator delete(memory);
}

CountingMemoryManager::Stats CountingMemoryManager::stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

std::size_t CountingMemoryManager::sizeOf(const void* memory) const {
    std::lock_guard lock(m_mutex);
    auto it = m_blocks.find(memory);
    // 0 means either an unknown block or one taken with size 0; isOutstanding tells them apart.
    return it == m_blocks.end() ? 0 : it->second;
}

bool CountingMemoryManager::isOutstanding(const void* memory) const {
    std::lock_guard lock(m_mutex);
    return m_blocks.count(memory) != 0;
}

void CountingMemoryManager::failNextAllocations(std::size_t count) {
    std::lock_guard lock(m_mutex);
    // Replaces any countdown still running; 0 ends forced failures.
    m_failNext = count;
}

std::string CountingMemoryManager::lastProblem() const {
    std::lock_guard lock(m_mutex);
    return m_lastProblem;
}
