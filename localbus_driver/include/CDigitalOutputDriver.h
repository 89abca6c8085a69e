#pragma once
// Driver interface of the digital outputs, implemented by the local bus.
// "Active" is the electrical level, "define active" the level that counts as active.
#include "MCU_RETVAL.h"

class CDigitalOutputDriver {
public:
    CDigitalOutputDriver() = default;
    CDigitalOutputDriver(const CDigitalOutputDriver&) = default;
    CDigitalOutputDriver& operator=(const CDigitalOutputDriver&) = default;
    virtual ~CDigitalOutputDriver() = default;

    virtual unsigned char GetNofDigitalOutputs() = 0;
    virtual MCU_RETVAL GetDOActive(unsigned char output, unsigned char* active) = 0;
    virtual MCU_RETVAL SetDOActive(unsigned char output, unsigned char active) = 0;
    virtual MCU_RETVAL GetDODefineActive(unsigned char output, unsigned char* defineActive) = 0;
    virtual MCU_RETVAL SetDODefineActive(unsigned char output, unsigned char defineActive) = 0;
};
