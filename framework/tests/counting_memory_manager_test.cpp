/*
 * Runs the counting memory manager through normal, wrong and failing use and compares the figures
 * of stats() with hand-counted ones. Apart from the first case, which looks at the manager
 * installed for the whole process, the cases build a local manager, so their counts start from
 * nothing. stats() gives a snapshot, so it has to be taken again after further calls.
 */
#include "CountingMemoryManager.h"
#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CountingMemoryManager, IsInstalledInThisBinary) {
    ASSERT_NE(CountingMemoryManager::installed(), nullptr);
    EXPECT_EQ(OMMemoryManager::getMemoryManager(), CountingMemoryManager::installed());
}

TEST(CountingMemoryManager, CountsBlocksAndBytes) {
    CountingMemoryManager manager;
    void* a = manager.getMemory(10);
    void* b = manager.getMemory(300);
    EXPECT_EQ(manager.sizeOf(a), 10u);
    EXPECT_EQ(manager.sizeOf(b), 300u);
    auto stats = manager.stats();
    EXPECT_EQ(stats.allocations, 2u);
    EXPECT_EQ(stats.outstandingBlocks, 2u);
    EXPECT_EQ(stats.outstandingBytes, 310u);
    manager.returnMemory(a, 10);
    manager.returnMemory(b, 300);
    stats = manager.stats();
    EXPECT_EQ(stats.frees, 2u);
    EXPECT_EQ(stats.bytesFreed, 310u);
    EXPECT_EQ(stats.outstandingBlocks, 0u);
    EXPECT_EQ(stats.outstandingBytes, 0u);
    EXPECT_EQ(stats.sizeMismatches, 0u);
    EXPECT_TRUE(manager.lastProblem().empty());
}

TEST(CountingMemoryManager, CatchesWrongSizesDoubleAndForeignReturns) {
    CountingMemoryManager manager;
    void* block = manager.getMemory(256);
    // A wrong size is noted but the block is still given back: one mismatch, one free, nothing
    // outstanding. The problem text names the true size.
    manager.returnMemory(block, 255);
    auto stats = manager.stats();
    EXPECT_EQ(stats.sizeMismatches, 1u);
    EXPECT_EQ(stats.outstandingBlocks, 0u);
    EXPECT_NE(manager.lastProblem().find("256"), std::string::npos);

    manager.returnMemory(block, 256); // already returned: must not be freed again
    int foreign = 0;
    manager.returnMemory(&foreign, sizeof foreign);
    manager.returnMemory(nullptr, 4);
    stats = manager.stats();
    // The two unknown returns are the repeated one of block and the one of foreign. Null is
    // counted apart, and frees stays at 1 from the first return.
    EXPECT_EQ(stats.unknownFrees, 2u);
    EXPECT_EQ(stats.nullFrees, 1u);
    EXPECT_EQ(stats.frees, 1u);
}

TEST(CountingMemoryManager, FailsTheAskedNumberOfAllocations) {
    CountingMemoryManager manager;
    manager.failNextAllocations(2);
    EXPECT_EQ(manager.getMemory(8), nullptr);
    EXPECT_EQ(manager.getMemory(8), nullptr);
    // The two failures are used up by now, so this call is served again.
    void* block = manager.getMemory(8);
    ASSERT_NE(block, nullptr);
    manager.returnMemory(block, 8);
    EXPECT_EQ(manager.stats().failedAllocations, 2u);
}

TEST(CountingMemoryManager, CountsConsistentlyAcrossThreads) {
    CountingMemoryManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&manager, t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 200; ++i) {
                // Each thread has a size of its own, so the total is 200 * 10 = 2000 bytes.
                blocks.push_back(manager.getMemory(static_cast<std::size_t>(t + 1)));
            }
            for (void* block : blocks) {
                manager.returnMemory(block, static_cast<std::size_t>(t + 1));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto stats = manager.stats();
    EXPECT_EQ(stats.allocations, 800u);
    EXPECT_EQ(stats.frees, 800u);
    EXPECT_EQ(stats.bytesAllocated, 200u * (1 + 2 + 3 + 4));
    EXPECT_EQ(stats.outstandingBlocks, 0u);
    EXPECT_EQ(stats.sizeMismatches, 0u);
}

} // namespace
