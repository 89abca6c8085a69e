#pragma once
// Driver interface of the digital inputs, implemented by the local bus.
// "Active" is the electrical level, "define active" the level that counts as active.
#include "MCU_RETVAL.h"

class CDigitalInputDriver {
public:
    CDigitalInputDriver() = default;
    CDigitalInputDriver(const CDigitalInputDriver&) = default;
    CDigitalInputDriver& operator=(const CDigitalInputDriver&) = default;
    virtual ~CDigitalInputDriver() = default;

    virtual unsigned char GetNofDigitalInputs() = 0;
    virtual MCU_RETVAL GetDIActive(unsigned char input, unsigned char* active) = 0;
    virtual MCU_RETVAL SetDIActive(unsigned char input, unsigned char active) = 0;
    virtual MCU_RETVAL GetDIDefineActive(unsigned char input, unsigned char* defineActive) = 0;
    virtual MCU_RETVAL SetDIDefineActive(unsigned char input, unsigned char defineActive) = 0;
};
