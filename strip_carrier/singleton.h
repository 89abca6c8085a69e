#pragma once
// The singleton rule of the station interfaces: the interface's constructor
// registers the one implementation object (a second one is a failed "Assert"
// of "m_pInstance == NULL" and replaces it), its destructor withdraws it, and
// instance() asserts "m_pInstance != 0" before handing it out.
//
//   class Drier : public ClassInvariant {
//   public:
//       static Drier* instance() { return singleton::get(m_pInstance); }
//   protected:
//       Drier() { singleton::enrol(m_pInstance, this); }
//       ~Drier() override { singleton::withdraw(m_pInstance, this); }
//   private:
//       static inline std::atomic<Drier*> m_pInstance{nullptr};
//   };
#include "placontract.h"

#include <atomic>

namespace singleton {

template <class T>
void enrol(std::atomic<T*>& slot, T* self) {
    PLA_CHECK("Assert", slot.load() == nullptr, "m_pInstance == NULL");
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

} // namespace singleton
