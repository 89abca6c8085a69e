#pragma once
// One digital output of the controller board. A logical state is written as
// the electrical level 1 when it equals the output's active level, else 0.
#include "CDigitalOutputDriver.h"
#include "MCU_RETVAL.h"

class COstrand;

class CDigitalOutput {
public:
    virtual ~CDigitalOutput() = default;

    // Logical state (1 active), from the electrical level and the active level.
    MCU_RETVAL getActive(unsigned char& active);
    MCU_RETVAL setActive(unsigned char active);
    MCU_RETVAL getDefineActive(unsigned char& defineActive);
    MCU_RETVAL setDefineActive(unsigned char defineActive);

    unsigned char GetDefaultActive() const { return m_DefaultActive; }
    unsigned char GetDefaultDefineActive() const { return m_DefaultDefineActive; }
    void SetDefaultActive(unsigned char active) { m_DefaultActive = active; }
    void SetDefaultDefineActive(unsigned char defineActive) { m_DefaultDefineActive = defineActive; }

    // The active level, then the state, from the defaults.
    MCU_RETVAL Reset();

    unsigned char GetDeviceID() const { return m_DeviceID; }

protected:
    friend class COstrand;

    CDigitalOutput() = default;
    void SetDigitalOutputDriver(CDigitalOutputDriver* driver) { m_Driver = driver; }
    void SetDeviceID(unsigned char id) { m_DeviceID = id; }

private:
    unsigned char m_DeviceID = 0;
    CDigitalOutputDriver* m_Driver = nullptr;
    unsigned char m_DefaultActive = 0;
    unsigned char m_DefaultDefineActive = 0;
};
