#pragma once
// The one allocator of framework memory. Every block is returned with the size
// it was taken with, so a manager may keep size-segregated pools.
#include <cstddef>

class OMMemoryManager {
public:
    virtual ~OMMemoryManager() = default;
    virtual void* getMemory(std::size_t size) = 0;
    virtual void returnMemory(void* memory, std::size_t size) = 0;

    // The installed manager; installs (and if need be rebuilds) the default
    // manager when none is installed yet. Never null.
    static OMMemoryManager* getMemoryManager();
    // Installs the manager only while none is installed: returns 1 then, 0 otherwise.
    static int setMemoryManager(OMMemoryManager* manager);
};

// Global allocation; blocks of up to 256 bytes are recycled through
// OMBlockPool (per-thread caches), so they must come back with their size.
class OMDefaultMemoryManager : public OMMemoryManager {
public:
    void* getMemory(std::size_t size) override;
    void returnMemory(void* memory, std::size_t size) override;
};
