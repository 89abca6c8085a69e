/*
 * Reads and sets the 32-bit count of one encoder, chosen by a number starting at 0; the return
 * value carries the result code, so a read delivers the count through the pointer.
 */
#pragma once
// Driver interface of the quadrature encoders, implemented by the local bus.
#include "MCU_RETVAL.h"

#include <cstdint>

class CQuadratureEncoderDriver {
public:
    CQuadratureEncoderDriver() = default;
    CQuadratureEncoderDriver(const CQuadratureEncoderDriver&) = default;
    CQuadratureEncoderDriver& operator=(const CQuadratureEncoderDriver&) = default;
    virtual ~CQuadratureEncoderDriver() = default;

    virtual unsigned char GetNofQuadratureEncoders() = 0;
    virtual MCU_RETVAL GetQECounter(unsigned char encoder, std::uint32_t* counter) = 0;
    virtual MCU_RETVAL SetQECounter(unsigned char encoder, std::uint32_t counter) = 0;
};
