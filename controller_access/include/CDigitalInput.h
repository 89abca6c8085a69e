#pragma once
// One digital input of the controller board. The logical state is active
// exactly when the electrical level equals the input's active level.
#include "CDigitalInputDriver.h"
#include "MCU_RETVAL.h"

#include <cstdint>

class COstrand;

class CDigitalInput {
public:
    virtual ~CDigitalInput() = default;

    // Logical state (1 active), from the active level and the electrical level.
    MCU_RETVAL getActive(unsigned char& active);
    MCU_RETVAL setActive(unsigned char active);
    MCU_RETVAL getDefineActive(unsigned char& defineActive);
    MCU_RETVAL setDefineActive(unsigned char defineActive);

    std::uint32_t GetDefaultDefineActive() const { return m_DefaultDefineActive; }
    void SetDefaultDefineActive(unsigned char defineActive) { m_DefaultDefineActive = defineActive; }

    // The active level from the default.
    MCU_RETVAL Reset();

    unsigned char GetDeviceID() const { return m_DeviceID; }

protected:
    friend class COstrand;

    CDigitalInput() = default;
    void SetDigitalInputDriver(CDigitalInputDriver* driver) { m_Driver = driver; }
    void SetDeviceID(unsigned char id) { m_DeviceID = id; }

private:
    unsigned char m_DeviceID = 0;
    CDigitalInputDriver* m_Driver = nullptr;
    unsigned char m_DefaultDefineActive = 0;
};
