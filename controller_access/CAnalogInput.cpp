/*
 * Gives access to one analog input: the reading comes from the driver under m_DeviceID, while gain
 * and averaging time are range-checked members that these methods never pass to the driver.
 */
#include "CAnalogInput.h"

MCU_RETVAL CAnalogInput::GetValue(unsigned short& value) {
    if (m_Driver == nullptr) {
        return MCU_AI_NO_DRIVER;
    }
    return m_Driver->GetAIValue(m_DeviceID, &value);
}

MCU_RETVAL CAnalogInput::GetGain(double& gain) {
    gain = m_Gain;
    return MCU_OK;
}

MCU_RETVAL CAnalogInput::SetGain(double gain) {
    if (!(gain >= 1.0 && gain <= 5.0)) { // also refuses NaN
        return MCU_AI_GAIN_RANGE;
    }
    m_Gain = gain;
    return MCU_OK;
}

MCU_RETVAL CAnalogInput::GetTimeForMeanValue(std::uint32_t& time) {
    time = m_TimeForMeanValue;
    return MCU_OK;
}

MCU_RETVAL CAnalogInput::SetTimeForMeanValue(std::uint32_t time) {
    if (time == 0 || time == 4294967295u) {
        return MCU_AI_MEANTIME_RANGE;
    }
    m_TimeForMeanValue = time;
    return MCU_OK;
}

MCU_RETVAL CAnalogInput::Reset() {
    // Goes through the setters, so a default outside the range is refused too; a refused gain
    // leaves the averaging time as it was.
    MCU_RETVAL result = SetGain(m_DefaultGain);
    if (result != MCU_OK) {
        return result;
    }
    return SetTimeForMeanValue(m_DefaultTimeForMeanValue);
}
