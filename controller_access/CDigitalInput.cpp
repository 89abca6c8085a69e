/*
 * Translates between the logical state of one digital input and its electrical level, using the
 * level that the driver holds as the active one. Nothing is cached here: both directions ask the
 * driver for that setting first, so a change through setDefineActive affects the next call.
 */
#include "CDigitalInput.h"

MCU_RETVAL CDigitalInput::getActive(unsigned char& active) {
    if (m_Driver == nullptr) {
        return MCU_DI_NO_DRIVER;
    }
    unsigned char defineActive = 0;
    MCU_RETVAL result = m_Driver->GetDIDefineActive(m_DeviceID, &defineActive);
    if (result != MCU_OK) {
        return result;
    }
    unsigned char level = 0;
    result = m_Driver->GetDIActive(m_DeviceID, &level);
    if (result != MCU_OK) {
        return result;
    }
    // active is written only after both driver calls succeed.
    active = level == defineActive ? 1 : 0;
    return MCU_OK;
}

MCU_RETVAL CDigitalInput::setActive(unsigned char active) {
    if (m_Driver == nullptr) {
        return MCU_DI_NO_DRIVER;
    }
    if (active > 1) {
        return MCU_DI_ACTIVE_RANGE;
    }
    unsigned char defineActive = 0;
    MCU_RETVAL result = m_Driver->GetDIDefineActive(m_DeviceID, &defineActive);
    if (result != MCU_OK) {
        return result;
    }
    // Inverse of the comparison in getActive: with defineActive 0, active 1 gives level 0, which
    // reads back as 1.
    return m_Driver->SetDIActive(m_DeviceID, active == defineActive ? 1 : 0);
}

MCU_RETVAL CDigitalInput::getDefineActive(unsigned char& defineActive) {
    if (m_Driver == nullptr) {
        return MCU_DI_NO_DRIVER;
    }
    return m_Driver->GetDIDefineActive(m_DeviceID, &defineActive);
}

MCU_RETVAL CDigitalInput::setDefineActive(unsigned char defineActive) {
    if (m_Driver == nullptr) {
        return MCU_DI_NO_DRIVER;
    }
    if (defineActive > 1) {
        return MCU_DI_DEFINE_ACTIVE_RANGE;
    }
    return m_Driver->SetDIDefineActive(m_DeviceID, defineActive);
}

MCU_RETVAL CDigitalInput::Reset() {
    return setDefineActive(m_DefaultDefineActive);
}
