/*
 * Binds a digital output to the board's OD module and turns the outcome of its wait into LUM
 * codes. initialise must succeed first, since it fetches the module that wait uses. The status
 * byte carries a value for a calibration deviation; on success and on other errors it is 0, and
 * after a timeout the caller's byte stays as it was.
 */
#include "LumODModuleImpl.h"

#include "LumAPI.h"
#include "LumContract.h"
#include "LumLog.h"

#include "CODModule.h"
#include "COstrand.h"

LumODModuleImpl::LumODModuleImpl(CbifDigitalOutput* owner, DIGITAL_OUTPUT digitalOutputId)
    : LumDigitalOutputImpl(owner, digitalOutputId) {}

bool LumODModuleImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    LUM_ASSERT(m_pODModule != NULL);
    return true;
}

LUM_RETVAL LumODModuleImpl::initialise() {
    COstrand* ostrand = LumAPI::instance()->getOstrand();
    m_pODModule = ostrand != nullptr ? ostrand->getODModule() : nullptr;
    if (m_pODModule == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU OD Module. ");
        return LUM_ERROR;
    }
    // The module is bound before the base class is initialised, so a missing board link ends the
    // call early.
    LUM_RETVAL rc = LumDigitalOutputImpl::initialise();
    if (rc != LUM_OK) {
        return rc;
    }
    LUM_INVARIANT();
    return LUM_OK;
}

LUM_RETVAL LumODModuleImpl::wait(unsigned int timeout, char& status) {
    if (m_pODModule == nullptr) {
        LUM_LOG_ERROR(0, L"Error in OD module");
        status = 0;
        return LUM_ERROR;
    }
    char reported = 0;
    MCU_RETVAL rc = m_pODModule->Wait(timeout, reported);
    switch (rc) {
    case MCU_OK:
        status = 0;
        return LUM_OK;
    case MCU_LB_WAIT_TIMEOUT:
        logMcuError(rc);
        LUM_LOG_ERROR(0, L"Failed to wait on OD module");
        return LUM_TIME_OUT;
    case MCU_LB_OD_CALIB_DEVIATION:
        LUM_LOG_INFO(0, L"Calibration deviation in OD module");
        status = reported;
        return LUM_ERR_OD_CALIB_DEVIATION;
    default:
        logMcuError(rc);
        LUM_LOG_ERROR(0, L"Error in OD module");
        status = 0;
        return LUM_ERROR;
    }
}
