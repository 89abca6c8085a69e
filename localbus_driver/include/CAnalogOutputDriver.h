#pragma once
// Driver interface of the analog outputs, implemented by the local bus.
#include "MCU_RETVAL.h"

class CAnalogOutputDriver {
public:
    CAnalogOutputDriver() = default;
    CAnalogOutputDriver(const CAnalogOutputDriver&) = default;
    CAnalogOutputDriver& operator=(const CAnalogOutputDriver&) = default;
    virtual ~CAnalogOutputDriver() = default;

    virtual unsigned char GetNofAnalogOutputs() = 0;
    virtual MCU_RETVAL GetAOValue(unsigned char output, unsigned short* value) = 0;
    virtual MCU_RETVAL SetAOValue(unsigned char output, unsigned short value) = 0;
    // Writes value under the parameter index setupIndex instead of the output's own.
    virtual MCU_RETVAL SetAORefSetUp(unsigned char output, unsigned short value,
                                     unsigned char setupIndex) = 0;
};
