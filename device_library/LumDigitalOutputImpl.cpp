/*
 * Switches one digital output of the controller board and reads its state back. initialise fetches
 * the board's output object by id; until that has succeeded, setActive and getActive have nothing
 * to work on and return an error.
 */
#include "LumDigitalOutputImpl.h"

#include "LumAPI.h"
#include "LumContract.h"
#include "LumLog.h"

#include "CDigitalOutput.h"
#include "COstrand.h"

LumDigitalOutputImpl::LumDigitalOutputImpl(CbifDigitalOutput* owner, DIGITAL_OUTPUT digitalOutputId)
    : m_pCbDigitalOutput(owner), m_digitalOutputId(digitalOutputId) {
    LUM_REQUIRE(m_digitalOutputId != DO_UNDEFINED);
    LUM_REQUIRE(m_digitalOutputId < MAX_NO_DIGITAL_OUTPUT);
}

bool LumDigitalOutputImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    LUM_ASSERT(m_pCbDigitalOutput != NULL);
    LUM_ASSERT(m_pDigitalOutput != NULL);
    return true;
}

LUM_RETVAL LumDigitalOutputImpl::initialise() {
    // Needs an existing LumAPI instance. A missing strand ends in the same error as an unknown
    // output.
    COstrand* ostrand = LumAPI::instance()->getOstrand();
    m_pDigitalOutput = ostrand != nullptr
                           ? ostrand->getDigitalOutput(static_cast<unsigned char>(m_digitalOutputId))
                           : nullptr;
    if (m_pDigitalOutput == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU digital output. ID = %u", unsigned{m_digitalOutputId});
        return LUM_ERROR;
    }
    LUM_INVARIANT();
    return LUM_OK;
}

LUM_RETVAL LumDigitalOutputImpl::setActive(bool active) {
    // The separate null test keeps the call below off a null output, whatever the invariant check
    // returns.
    if (!LUM_INVARIANT() || m_pDigitalOutput == nullptr) {
        return LUM_ERROR;
    }
    MCU_RETVAL rc = m_pDigitalOutput->setActive(active ? 1 : 0);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to setActive(%d). digital output=%u", active ? 1 : 0,
                      unsigned{m_digitalOutputId});
        logMcuError(rc);
        return LUM_ERROR;
    }
    return LUM_OK;
}

LUM_RETVAL LumDigitalOutputImpl::getActive(bool& active) {
    if (!LUM_INVARIANT() || m_pDigitalOutput == nullptr) {
        return LUM_ERROR;
    }
    unsigned char value = 0;
    MCU_RETVAL rc = m_pDigitalOutput->getActive(value);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get state. digital output=%u", unsigned{m_digitalOutputId});
        logMcuError(rc);
        return LUM_ERROR;
    }
    // Any value other than 1 reads as off with LUM_OK: a 2 gives false here, while
    // LumDigitalInputImpl reports it as an error.
    active = value == 1;
    return LUM_OK;
}
