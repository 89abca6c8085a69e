#pragma once
// Framework memory for objects and std containers: everything the framework
// keeps comes from the installed memory manager, returned with its size.
#include "oxf/OMMemoryManager.h"

#include <cstddef>
#include <new>
#include <vector>

// Base of framework objects allocated on the heap: new and delete go through
// the memory manager with the object's exact size (virtual destructors pass
// the size of the most-derived object).
class OMManagedObject {
public:
    static void* operator new(std::size_t size) {
        void* memory = OMMemoryManager::getMemoryManager()->getMemory(size);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return memory;
    }
    static void operator delete(void* memory, std::size_t size) {
        if (memory != nullptr) {
            OMMemoryManager::getMemoryManager()->returnMemory(memory, size);
        }
    }
    // Placement form, for records whose memory comes from a pool.
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};

// std allocator over the memory manager.
template <class T>
struct OMAllocator {
    using value_type = T;
    OMAllocator() noexcept = default;
    template <class U>
    OMAllocator(const OMAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        void* memory = OMMemoryManager::getMemoryManager()->getMemory(n * sizeof(T));
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        OMMemoryManager::getMemoryManager()->returnMemory(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const OMAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using OMVector = std::vector<T, OMAllocator<T>>;
