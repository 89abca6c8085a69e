/*
 * Passes levels of one analog output to and from the driver, refusing a call without a driver and
 * a level above getMaxOutputLevel() before any hardware call. Reset is an ordinary setOutputLevel,
 * so it can fail in the same ways.
 */
#include "CAnalogOutput.h"

MCU_RETVAL CAnalogOutput::getOutputLevel(unsigned short& level) {
    if (m_Driver == nullptr) {
        return MCU_AO_NO_DRIVER;
    }
    return m_Driver->GetAOValue(m_DeviceID, &level);
}

MCU_RETVAL CAnalogOutput::setOutputLevel(unsigned short level) {
    if (m_Driver == nullptr) {
        return MCU_AO_NO_DRIVER;
    }
    if (level > getMaxOutputLevel()) {
        return MCU_AO_LEVEL_RANGE;
    }
    return m_Driver->SetAOValue(m_DeviceID, level);
}

MCU_RETVAL CAnalogOutput::setRefSetUp(unsigned short value) {
    if (m_Driver == nullptr) {
        return MCU_AO_NO_DRIVER;
    }
    return m_Driver->SetAORefSetUp(m_DeviceID, value, kRefSetUpIndex);
}

MCU_RETVAL CAnalogOutput::Reset() {
    return setOutputLevel(m_DefaultOutputLevel);
}
