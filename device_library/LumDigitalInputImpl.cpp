/*
 * Reads one digital input of the controller board and turns its byte into a bool. initialise looks
 * up the input by id and must succeed before getActive can deliver a state.
 */
#include "LumDigitalInputImpl.h"

#include "LumAPI.h"
#include "LumContract.h"
#include "LumLog.h"

#include "CDigitalInput.h"
#include "COstrand.h"

LumDigitalInputImpl::LumDigitalInputImpl(CbifDigitalInput* owner, DIGITAL_INPUT digitalInputId)
    : m_pCbDigitalInput(owner), m_digitalInputId(digitalInputId) {}

bool LumDigitalInputImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    LUM_ASSERT(m_pCbDigitalInput != NULL);
    LUM_ASSERT(m_pDigitalInput != NULL);
    return true;
}

LUM_RETVAL LumDigitalInputImpl::initialise() {
    // The LumAPI instance must exist by now; only a missing strand is handled, as a failed lookup.
    COstrand* ostrand = LumAPI::instance()->getOstrand();
    m_pDigitalInput =
        ostrand != nullptr ? ostrand->getDigitalInput(static_cast<unsigned char>(m_digitalInputId)) : nullptr;
    if (m_pDigitalInput == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU digital input. ID = %u", unsigned{m_digitalInputId});
        return LUM_ERROR;
    }
    LUM_INVARIANT();
    return LUM_OK;
}

LUM_RETVAL LumDigitalInputImpl::getActive(bool& active) {
    classInvariant(); // its checks report on their own
    if (m_pDigitalInput == nullptr) {
        return LUM_ERROR;
    }
    unsigned char value = 0;
    MCU_RETVAL rc = m_pDigitalInput->getActive(value);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get state. digital input=%u", unsigned{m_digitalInputId});
        logMcuError(rc);
        return LUM_ERROR;
    }
    // Only 0 and 1 are valid states. A value of 2 is logged and gives LUM_ERROR, and as on every
    // failure path here the caller's variable keeps its old value.
    if (value == 1 || value == 0) {
        active = value == 1;
        return LUM_OK;
    }
    LUM_LOG_ERROR(0, L"Illegal value from getActive. digital input=%u", unsigned{m_digitalInputId});
    return LUM_ERROR;
}
