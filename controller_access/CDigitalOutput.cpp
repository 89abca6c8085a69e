/*
 * Drives one digital output by logical state, turning it into a level with the active level that
 * the driver holds. setDefineActive itself does not write the level again, so after a change of
 * polarity the same level reads as the opposite state until setActive is called.
 */
#include "CDigitalOutput.h"

MCU_RETVAL CDigitalOutput::getActive(unsigned char& active) {
    if (m_Driver == nullptr) {
        return MCU_DO_NO_DRIVER;
    }
    unsigned char level = 0;
    MCU_RETVAL result = m_Driver->GetDOActive(m_DeviceID, &level);
    if (result != MCU_OK) {
        return result;
    }
    unsigned char defineActive = 0;
    result = m_Driver->GetDODefineActive(m_DeviceID, &defineActive);
    if (result != MCU_OK) {
        return result;
    }
    active = level == defineActive ? 1 : 0;
    return MCU_OK;
}

MCU_RETVAL CDigitalOutput::setActive(unsigned char active) {
    if (m_Driver == nullptr) {
        return MCU_DO_NO_DRIVER;
    }
    if (active > 1) {
        return MCU_DO_ACTIVE_RANGE;
    }
    unsigned char defineActive = 0;
    MCU_RETVAL result = m_Driver->GetDODefineActive(m_DeviceID, &defineActive);
    if (result != MCU_OK) {
        return result;
    }
    // Equal values give level 1, different ones 0: active 0 with defineActive 0 sets level 1.
    return m_Driver->SetDOActive(m_DeviceID, active == defineActive ? 1 : 0);
}

MCU_RETVAL CDigitalOutput::getDefineActive(unsigned char& defineActive) {
    if (m_Driver == nullptr) {
        return MCU_DO_NO_DRIVER;
    }
    return m_Driver->GetDODefineActive(m_DeviceID, &defineActive);
}

MCU_RETVAL CDigitalOutput::setDefineActive(unsigned char defineActive) {
    if (m_Driver == nullptr) {
        return MCU_DO_NO_DRIVER;
    }
    if (defineActive > 1) {
        return MCU_DO_DEFINE_ACTIVE_RANGE;
    }
    return m_Driver->SetDODefineActive(m_DeviceID, defineActive);
}

MCU_RETVAL CDigitalOutput::Reset() {
    // The polarity must come first, because setActive reads it back to work out the level. If it
    // fails, the level is not touched.
    MCU_RETVAL result = setDefineActive(m_DefaultDefineActive);
    if (result != MCU_OK) {
        return result;
    }
    return setActive(m_DefaultActive);
}
