/*
 * Ties construction and destruction of a reader to the shared pointer behind instance().
 */
#include "OpticalAnalyte.h"

#include "singleton.h"

OpticalAnalyte* OpticalAnalyte::instance() {
    return singleton::get(m_pInstance);
}

OpticalAnalyte::OpticalAnalyte() {
    singleton::enrol(m_pInstance, this);
}

OpticalAnalyte::~OpticalAnalyte() {
    singleton::withdraw(m_pInstance, this);
}
