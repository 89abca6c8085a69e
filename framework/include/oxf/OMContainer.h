#pragma once
// Common position-based walk over the framework containers, the program-wide
// zero element returned out of range, and object placement in framework memory.
#include "oxf/OMMemoryManager.h"

#include <cstdint>
#include <new>
#include <utility>

// A node address for lists, an index for arrays and rings.
using OMPosition = std::intptr_t;

// Returned (by reference) where a container has no element: a default-built T,
// a null pointer for pointer elements. Built during static initialisation.
template <class T>
inline const T omZeroElement{};

template <class T>
class OMContainer {
public:
    virtual ~OMContainer() = default;
    virtual void getFirst(OMPosition& position) const = 0;
    virtual void getNext(OMPosition& position) const = 0;
    // The element at the position, or the zero element out of range.
    virtual const T& getCurrent(OMPosition position) const = 0;
    // Whether the position names an element (the walk has not ended).
    virtual bool isValid(OMPosition position) const = 0;
};

template <class T>
class OMContainerIterator {
public:
    explicit OMContainerIterator(const OMContainer<T>& container) : m_container(&container) { reset(); }
    void reset() { m_container->getFirst(m_position); }
    OMContainerIterator& operator++() {
        m_container->getNext(m_position);
        return *this;
    }
    const T& operator*() const { return m_container->getCurrent(m_position); }
    bool isValid() const { return m_container->isValid(m_position); }

private:
    const OMContainer<T>* m_container;
    OMPosition m_position = 0;
};

namespace omdetail {

// Builds a U in a block of exactly sizeof(U) from the memory manager; null
// when the manager has no memory.
template <class U, class... Args>
U* createInFrameworkMemory(Args&&... args) {
    OMMemoryManager* manager = OMMemoryManager::getMemoryManager();
    void* memory = manager->getMemory(sizeof(U));
    if (memory == nullptr) {
        return nullptr;
    }
    try {
        return new (memory) U(std::forward<Args>(args)...);
    } catch (...) {
        manager->returnMemory(memory, sizeof(U));
        throw;
    }
}

template <class U>
void destroyInFrameworkMemory(U* object) {
    if (object != nullptr) {
        object->~U();
        OMMemoryManager::getMemoryManager()->returnMemory(object, sizeof(U));
    }
}

} // namespace omdetail
