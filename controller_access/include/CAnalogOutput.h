#pragma once
// One analog output of the controller board (outputs 0 to 7 drive the DC motors).
#include "CAnalogOutputDriver.h"
#include "MCU_RETVAL.h"

#include <cstdint>

class COstrand;

class CAnalogOutput {
public:
    virtual ~CAnalogOutput() = default;

    MCU_RETVAL getOutputLevel(unsigned short& level);
    MCU_RETVAL setOutputLevel(unsigned short level);
    std::uint32_t getMaxOutputLevel() const { return 65535; }
    // Writes value under the reference set-up parameter of the output.
    MCU_RETVAL setRefSetUp(unsigned short value);

    std::uint32_t GetDefaultOutputLevel() const { return m_DefaultOutputLevel; }
    void SetDefaultOutputLevel(unsigned short level) { m_DefaultOutputLevel = level; }

    // The output level from the default.
    MCU_RETVAL Reset();

    CAnalogOutputDriver* GetAnalogOutputDriver() const { return m_Driver; }
    unsigned char GetDeviceID() const { return m_DeviceID; }

protected:
    friend class COstrand;

    CAnalogOutput() = default;
    void SetAnalogOutputDriver(CAnalogOutputDriver* driver) { m_Driver = driver; }
    void SetDeviceID(unsigned char id) { m_DeviceID = id; }

private:
    static constexpr unsigned char kRefSetUpIndex = 16;

    unsigned char m_DeviceID = 0;
    CAnalogOutputDriver* m_Driver = nullptr;
    unsigned short m_DefaultOutputLevel = 0;
};
