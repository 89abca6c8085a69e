#pragma once
// One analog input of the controller board. Gain and averaging time live in
// this object only; the device library reads them back.
#include "CAnalogInputDriver.h"
#include "MCU_RETVAL.h"

#include <cstdint>

class COstrand;

class CAnalogInput {
public:
    virtual ~CAnalogInput() = default;

    // One raw reading.
    MCU_RETVAL GetValue(unsigned short& value);
    MCU_RETVAL GetGain(double& gain);
    MCU_RETVAL SetGain(double gain); // 1.0 to 5.0
    MCU_RETVAL GetTimeForMeanValue(std::uint32_t& time);
    MCU_RETVAL SetTimeForMeanValue(std::uint32_t time); // 1 to 4294967294

    double GetDefaultGain() const { return m_DefaultGain; }
    std::uint32_t GetDefaultTimeForMeanValue() const { return m_DefaultTimeForMeanValue; }
    void SetDefaultGain(double gain) { m_DefaultGain = gain; }
    void SetDefaultTimeForMeanValue(std::uint32_t time) { m_DefaultTimeForMeanValue = time; }

    // Gain and averaging time from the defaults.
    MCU_RETVAL Reset();

    CAnalogInputDriver* GetAnalogInputDriver() const { return m_Driver; }
    unsigned char GetDeviceID() const { return m_DeviceID; }

protected:
    friend class COstrand;

    CAnalogInput() = default;
    void SetAnalogInputDriver(CAnalogInputDriver* driver) { m_Driver = driver; }
    void SetDeviceID(unsigned char id) { m_DeviceID = id; }

private:
    unsigned char m_DeviceID = 0;
    CAnalogInputDriver* m_Driver = nullptr;
    double m_Gain = 0;
    std::uint32_t m_TimeForMeanValue = 0;
    double m_DefaultGain = 0;
    std::uint32_t m_DefaultTimeForMeanValue = 0;
};
