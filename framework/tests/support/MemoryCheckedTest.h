#pragma once
// Fixture for tests in a binary with the counting manager installed: every
// block a test takes must be back, with its size, when the test ends.
#include "CountingMemoryManager.h"

#include <gtest/gtest.h>

class MemoryCheckedTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_memory = CountingMemoryManager::installed();
        ASSERT_NE(m_memory, nullptr) << "link framework_counting_install into this test binary";
        m_before = m_memory->stats();
    }

    void TearDown() override {
        if (m_memory == nullptr) {
            return;
        }
        const CountingMemoryManager::Stats after = m_memory->stats();
        EXPECT_EQ(after.outstandingBlocks, m_before.outstandingBlocks) << "blocks leaked";
        EXPECT_EQ(after.outstandingBytes, m_before.outstandingBytes) << "bytes leaked";
        EXPECT_EQ(after.sizeMismatches, m_before.sizeMismatches) << m_memory->lastProblem();
        EXPECT_EQ(after.unknownFrees, m_before.unknownFrees) << m_memory->lastProblem();
        m_memory->failNextAllocations(0);
    }

    CountingMemoryManager& memory() { return *m_memory; }
    // Blocks taken since the test began and not yet returned.
    std::size_t newBlocks() const { return m_memory->stats().outstandingBlocks - m_before.outstandingBlocks; }

    CountingMemoryManager* m_memory = nullptr;
    CountingMemoryManager::Stats m_before;
};
