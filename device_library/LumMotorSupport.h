#pragma once
// Helpers shared by the motor families of the device library (not exported).
#include "LumAPI.h"
#include "LumContract.h"

#include <cmath>
#include <cstdint>

// A step count or position computed in floating point, truncated towards zero
// and taken modulo 2^32 as the 32-bit counters of the board do (no undefined
// conversion for negative or huge values).
inline std::uint32_t lumToUnsigned32(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    if (truncated >= 9.2e18 || truncated <= -9.2e18) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(truncated));
}

inline std::int32_t lumToSigned32(double value) {
    return static_cast<std::int32_t>(lumToUnsigned32(value));
}
