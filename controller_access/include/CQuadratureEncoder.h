/*
 * Ties one encoder number to a driver pointer; construction and both setters are protected,
 * leaving them to derived classes and the befriended COstrand.
 */
#pragma once
// One quadrature encoder of the controller board.
#include "CQuadratureEncoderDriver.h"
#include "MCU_RETVAL.h"

#include <cstdint>

class COstrand;

class CQuadratureEncoder {
public:
    virtual ~CQuadratureEncoder() = default;

    MCU_RETVAL getCounter(std::uint32_t& counter);
    MCU_RETVAL setCounter(std::uint32_t counter); // 4294967295 is refused

    unsigned char GetDeviceID() const { return m_DeviceID; }

protected:
    friend class COstrand;

    CQuadratureEncoder() = default;
    void SetQuadratureEncoderDriver(CQuadratureEncoderDriver* driver) { m_Driver = driver; }
    void SetDeviceID(unsigned char id) { m_DeviceID = id; }

private:
    unsigned char m_DeviceID = 0;
    // Not owned: the defaulted destructor leaves the driver alone. Null until set.
    CQuadratureEncoderDriver* m_Driver = nullptr;
};
