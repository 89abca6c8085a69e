#pragma once
// Driver interface of the OD module, implemented by the local bus.
#include "MCU_RETVAL.h"

#include <cstdint>

class CODModuleDriver {
public:
    CODModuleDriver() = default;
    CODModuleDriver(const CODModuleDriver&) = default;
    CODModuleDriver& operator=(const CODModuleDriver&) = default;
    virtual ~CODModuleDriver() = default;

    // Blocks until the OD module has ended its measurement or timeoutMs has
    // passed; status receives the calibration deviation, 0 when none.
    virtual MCU_RETVAL ODWait(std::uint32_t timeoutMs, char& status) = 0;
};
