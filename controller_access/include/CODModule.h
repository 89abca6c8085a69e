#pragma once
// The OD module of the controller board: waits for the end of a measurement.
#include "CODModuleDriver.h"
#include "MCU_RETVAL.h"

class COstrand;

class CODModule {
public:
    virtual ~CODModule() = default;

    // MCU_OK when the measurement has ended, MCU_LB_WAIT_TIMEOUT, or
    // MCU_LB_OD_CALIB_DEVIATION with the deviation in status (else status 0).
    MCU_RETVAL Wait(unsigned int timeoutMs, char& status);

protected:
    friend class COstrand;

    CODModule() = default;
    void SetODModuleDriver(CODModuleDriver* driver) { m_Driver = driver; }

private:
    CODModuleDriver* m_Driver = nullptr;
};
