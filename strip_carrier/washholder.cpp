#include "washholder.h"

WashHolder::WashHolder() {
    singleton::enrol(m_pInstance, this);
}

WashHolder::~WashHolder() {
    itsWash1.store(nullptr);
    itsWash2.store(nullptr);
    singleton::withdraw(m_pInstance, this);
}

// "this != 0": always true for a live object in C++.
bool WashHolder::classInvariant() const {
    return true;
}
