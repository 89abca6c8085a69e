/*
 * Keeps the shared pointer to the one lid up to date.
 */
#include "Lid.h"

#include "singleton.h"

Lid* Lid::instance() {
    return singleton::get(m_pInstance);
}

Lid::Lid() {
    singleton::enrol(m_pInstance, this);
}

Lid::~Lid() {
    singleton::withdraw(m_pInstance, this);
}
