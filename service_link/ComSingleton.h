#pragma once
// The singleton rule of the link's interfaces: the constructor registers the
// one object (a second is a failed "Require" of "m_pInstance == NULL" and
// replaces it), the destructor withdraws it, and instance() checks
// "m_pInstance != 0" before handing it out.
#include "placontract.h"

#include <atomic>

namespace comsingleton {

template <class T>
void enrol(std::atomic<T*>& slot, T* self) {
    PLA_CHECK("Require", slot.load() == nullptr, "m_pInstance == NULL");
    slot.store(self);
}

// Only the registered object clears the slot.
template <class T>
void withdraw(std::atomic<T*>& slot, T* self) {
    slot.compare_exchange_strong(self, nullptr);
}

template <class T>
T* get(const std::atomic<T*>& slot) {
    T* instance = slot.load();
    PLA_CHECK("Assert", instance != nullptr, "m_pInstance != 0");
    return instance;
}

} // namespace comsingleton
