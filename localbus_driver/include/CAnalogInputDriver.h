#pragma once
// Driver interface of the analog inputs, implemented by the local bus.
#include "MCU_RETVAL.h"

class CAnalogInputDriver {
public:
    CAnalogInputDriver() = default;
    CAnalogInputDriver(const CAnalogInputDriver&) = default;
    CAnalogInputDriver& operator=(const CAnalogInputDriver&) = default;
    virtual ~CAnalogInputDriver() = default;

    virtual unsigned char GetNofAnalogInputs() = 0;
    virtual MCU_RETVAL SetAIValue(unsigned char input, unsigned short value) = 0;
    virtual MCU_RETVAL GetAIValue(unsigned char input, unsigned short* value) = 0;
};
