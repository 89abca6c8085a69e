// Linked into a test binary (object library `framework_counting_install`):
// installs one CountingMemoryManager before any ordinary static object is built,
// and keeps it alive until after they are all destroyed.
#include "CountingMemoryManager.h"

#include <cstdio>
#include <cstdlib>

void lumSetInstalledCountingManager(CountingMemoryManager* manager);

namespace {

struct CountingInstaller {
    CountingMemoryManager manager;
    CountingInstaller() {
        if (OMMemoryManager::setMemoryManager(&manager) != 1) {
            std::fprintf(stderr, "counting memory manager: another manager was installed first\n");
            std::abort();
        }
        lumSetInstalledCountingManager(&manager);
    }
};

__attribute__((init_priority(101))) CountingInstaller g_installer;

} // namespace
