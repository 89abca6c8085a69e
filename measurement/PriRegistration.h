#pragma once
// The registration of a printer interface's one implementation.
#include "placontract.h"

#include <atomic>

template <class Interface>
class PriRegistration {
public:
    static Interface* instance() {
        Interface* registered = slot().load();
        PLA_CHECK("Require", registered != nullptr, "m_pInstance != 0");
        return registered;
    }
    // A second registration is reported and replaces the first.
    static void add(Interface* object) {
        PLA_CHECK("Require", slot().load() == nullptr, "m_pInstance == NULL");
        slot().store(object);
    }
    // Only the object's own registration is cleared.
    static void remove(Interface* object) { slot().compare_exchange_strong(object, nullptr); }

private:
    static std::atomic<Interface*>& slot() {
        static std::atomic<Interface*> m_pInstance{nullptr};
        return m_pInstance;
    }
};
