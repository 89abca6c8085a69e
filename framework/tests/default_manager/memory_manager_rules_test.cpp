// Installation rules of the framework memory manager. Each case runs in a
// fresh process (re-executed death-test child), because the installed manager
// is process-wide and can never be replaced.
#include "CountingMemoryManager.h"
#include "oxf/OMMemoryManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class MemoryManagerRules : public ::testing::Test {
protected:
    // The flag has to be set before EXPECT_EXIT runs. The fast style would fork this process as it
    // stands, with a manager that may already be installed.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends the child with `code` when the condition fails, naming it on stderr.
void require(bool condition, int code, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::fflush(stderr);
        // _exit skips static destructors and exit handlers, so the code reaches the parent
        // unchanged. This also matters for checks made in a destructor during exit, where
        // std::exit must not be called again.
        _exit(code);
    }
}

// Every check has an exit code of its own, so a failing child shows which rule was broken. The
// managers are static because the installed one stays in use until the process ends, beyond the
// block that declares it.
TEST_F(MemoryManagerRules, FirstInstallWinsAndCannotBeReplaced) {
    EXPECT_EXIT(
        {
            static CountingMemoryManager first;
            static CountingMemoryManager second;
            require(OMMemoryManager::setMemoryManager(&first) == 1, 2, "first install returns 1");
            require(OMMemoryManager::getMemoryManager() == &first, 3, "installed manager is served");
            require(OMMemoryManager::setMemoryManager(&second) == 0, 4, "second install returns 0");
            require(OMMemoryManager::getMemoryManager() == &first, 5, "first manager stays");
            void* block = OMMemoryManager::getMemoryManager()->getMemory(40);
            require(first.sizeOf(block) == 40, 6, "block comes from the installed manager");
            OMMemoryManager::getMemoryManager()->returnMemory(block, 40);
            require(first.stats().outstandingBlocks == 0, 7, "block returned");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Merely asking for the manager settles the choice: with none set, getMemoryManager installs the
// default one, and a later setMemoryManager returns 0 as it does after an explicit install.
TEST_F(MemoryManagerRules, FirstUseInstallsTheDefaultManager) {
    EXPECT_EXIT(
        {
            OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
            require(manager != nullptr, 2, "a manager is served");
            require(dynamic_cast<OMDefaultMemoryManager*>(manager) != nullptr, 3,
                    "it is the default manager");
            require(OMMemoryManager::getMemoryManager() == manager, 4, "the same one every time");
            static CountingMemoryManager late;
            require(OMMemoryManager::setMemoryManager(&late) == 0, 5, "too late to install");
            require(OMMemoryManager::getMemoryManager() == manager, 6, "default stays installed");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A refused null must not use up the single installation. If it did, the second call would return
// 0 and the child would end with code 3.
TEST_F(MemoryManagerRules, InstallingNullInstallsNothing) {
    EXPECT_EXIT(
        {
            require(OMMemoryManager::setMemoryManager(nullptr) == 0, 2, "null is refused");
            static CountingMemoryManager manager;
            require(OMMemoryManager::setMemoryManager(&manager) == 1, 3, "a real manager still installs");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryManagerRules, ConcurrentFirstUseAgreesOnOneManager) {
    EXPECT_EXIT(
        {
            std::vector<OMMemoryManager*> seen(8, nullptr);
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < seen.size(); ++i) {
                // Eight threads race for the first use. Each writes only its own element of seen,
                // which has its full size beforehand, so no lock is needed, and the results are
                // read after the joins.
                threads.emplace_back([&seen, i] {
                    OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
                    void* block = manager->getMemory(16);
                    std::memset(block, 0x5a, 16);
                    manager->returnMemory(block, 16);
                    seen[i] = manager;
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            for (OMMemoryManager* manager : seen) {
                require(manager == seen[0] && manager != nullptr, 2, "all threads see one manager");
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Built before the default manager, so destroyed after it at exit: like a
// framework object released during program exit.
struct ReleasedAtExit {
    // Runs while std::exit destroys the statics. Only reaching the end of this destructor gives
    // exit code 0; a failed check gives 10 or 11, and if it never ran the code would be 3.
    ~ReleasedAtExit() {
        OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
        require(manager != nullptr, 10, "a manager after the default one was destroyed");
        void* block = manager->getMemory(64);
        require(block != nullptr, 11, "the rebuilt default manager allocates");
        std::memset(block, 0, 64);
        manager->returnMemory(block, 64);
        // _exit does not flush the stdio buffers, so it is done by hand.
        std::fflush(stdout);
        _exit(0);
    }
};

// The order in the child is essential: late is complete before the first getMemoryManager call
// creates the default manager, and statics are destroyed in reverse order.
TEST_F(MemoryManagerRules, DefaultManagerIsRebuiltAfterItsDestructionAtExit) {
    EXPECT_EXIT(
        {
            static ReleasedAtExit late;
            OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
            void* block = manager->getMemory(8);
            manager->returnMemory(block, 8);
            std::exit(3); // ReleasedAtExit ends the process with 0 if all went well
        },
        ::testing::ExitedWithCode(0), "");
}

// This manager is a local object that is never installed, so no child process is needed. Size 0
// must also yield a block that is not null, 256 is the largest size OMBlockPool pools, and 100000
// lies far beyond it.
TEST(DefaultMemoryManager, ReturnsUsableBlocksOfTheAskedSize) {
    OMDefaultMemoryManager manager;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256}, std::size_t{100000}}) {
        auto* block = static_cast<unsigned char*>(manager.getMemory(size));
        ASSERT_NE(block, nullptr) << size;
        std::memset(block, 0xab, size);
        manager.returnMemory(block, size);
    }
}

} // namespace
