#include "oxf/OMMemoryManager.h"

#include "oxf/OMBlockPool.h"

#include <atomic>
#include <new>

namespace {

std::atomic<OMMemoryManager*> g_installed{nullptr};
std::atomic<bool> g_defaultDestroyed{false};

// The program-wide default manager: notes its own destruction at exit, so that
// a framework object released after it can have it rebuilt in place.
class StaticDefaultManager final : public OMDefaultMemoryManager {
public:
    ~StaticDefaultManager() override { g_defaultDestroyed.store(true); }
};

StaticDefaultManager& defaultStorage() {
    static StaticDefaultManager manager;
    return manager;
}

OMMemoryManager* defaultManager() {
    StaticDefaultManager& storage = defaultStorage();
    if (g_defaultDestroyed.exchange(false)) {
        // Its static lifetime is over but the storage remains; the rebuilt
        // object is never destroyed again (it holds nothing).
        return std::launder(new (&storage) StaticDefaultManager());
    }
    return &storage;
}

} // namespace

OMMemoryManager* OMMemoryManager::getMemoryManager() {
    OMMemoryManager* manager = g_installed.load(std::memory_order_acquire);
    if (manager == nullptr) {
        OMMemoryManager* fallback = defaultManager();
        if (g_installed.compare_exchange_strong(manager, fallback, std::memory_order_acq_rel)) {
            return fallback;
        }
        // Another thread installed a manager first; `manager` now holds it.
    }
    if (manager == &defaultStorage() && g_defaultDestroyed.load()) {
        manager = defaultManager();
    }
    return manager;
}

int OMMemoryManager::setMemoryManager(OMMemoryManager* manager) {
    if (manager == nullptr) {
        return 0;
    }
    OMMemoryManager* expected = nullptr;
    return g_installed.compare_exchange_strong(expected, manager, std::memory_order_acq_rel) ? 1 : 0;
}

void* OMDefaultMemoryManager::getMemory(std::size_t size) {
    if (OMBlockPool::isPooled(size)) {
        return OMBlockPool::take(size);
    }
    return ::operator new(size, std::nothrow);
}

void OMDefaultMemoryManager::returnMemory(void* memory, std::size_t size) {
    if (OMBlockPool::isPooled(size)) {
        OMBlockPool::give(memory, size);
        return;
    }
    ::operator delete(memory);
}
