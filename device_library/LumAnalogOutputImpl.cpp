/*
 * Wraps one analog output of the controller, translating controller codes into library codes and
 * logging failures. initialise() binds the object to its controller output through the root;
 * before that, the methods refuse to work. The getters for maximum and default level have no error
 * code and report this state as 0.
 */
#include "LumAnalogOutputImpl.h"

#include "LumAPI.h"
#include "LumContract.h"
#include "LumLog.h"

#include "CAnalogOutput.h"
#include "COstrand.h"

LumAnalogOutputImpl::LumAnalogOutputImpl(CbifAnalogOutput* owner, ANALOG_OUTPUT analogOutputId)
    : m_pCbAnalogOutput(owner), m_analogOutputId(analogOutputId) {}

bool LumAnalogOutputImpl::classInvariant() {
    LUM_ASSERT(this != 0);
    LUM_ASSERT(m_pCbAnalogOutput != 0);
    LUM_ASSERT(m_analogOutputId != AO_UNDEFINED);
    LUM_ASSERT(m_pAnalogOutput != NULL);
    return true;
}

LUM_RETVAL LumAnalogOutputImpl::initialise() {
    COstrand* ostrand = LumAPI::instance()->getOstrand();
    // The id passes through lumControllerNumber here, so the library's numbering must not be used
    // directly as the controller's output number.
    m_pAnalogOutput =
        ostrand != nullptr ? ostrand->getAnalogOutput(lumControllerNumber(m_analogOutputId)) : nullptr;
    if (m_pAnalogOutput == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU analog output. ID = %u", unsigned{m_analogOutputId});
        return LUM_ERROR;
    }
    LUM_INVARIANT();
    return LUM_OK;
}

LUM_RETVAL LumAnalogOutputImpl::getOutputLevel(unsigned short& level) {
    if (!LUM_INVARIANT() || m_pAnalogOutput == nullptr) {
        return LUM_ERR_MCU;
    }
    // The local keeps the caller's level unchanged if the read fails.
    unsigned short value = 0;
    MCU_RETVAL rc = m_pAnalogOutput->getOutputLevel(value);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get output level. Analog output = %u", unsigned{m_analogOutputId});
        logMcuError(rc);
        return LUM_ERR_MCU;
    }
    level = value;
    return LUM_OK;
}

LUM_RETVAL LumAnalogOutputImpl::setOutputLevel(unsigned short level) {
    if (!LUM_INVARIANT() || m_pAnalogOutput == nullptr) {
        return LUM_ERROR;
    }
    MCU_RETVAL rc = m_pAnalogOutput->setOutputLevel(level);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set output level. Analog output = %u", unsigned{m_analogOutputId});
        logMcuError(rc);
        return LUM_ERROR;
    }
    return LUM_OK;
}

// A result of 0 can also mean that the output is not bound to the controller, so callers should
// not treat it as a limit without considering that.
unsigned int LumAnalogOutputImpl::getMaxOutputLevel() {
    if (!LUM_INVARIANT() || m_pAnalogOutput == nullptr) {
        return 0;
    }
    return static_cast<unsigned int>(m_pAnalogOutput->getMaxOutputLevel());
}

unsigned int LumAnalogOutputImpl::getDefaultOutputLevel() {
    if (!LUM_INVARIANT() || m_pAnalogOutput == nullptr) {
        return 0;
    }
    return static_cast<unsigned int>(m_pAnalogOutput->GetDefaultOutputLevel());
}

void LumAnalogOutputImpl::setDefaultOutputLevel(unsigned short level) {
    if (!LUM_INVARIANT() || m_pAnalogOutput == nullptr) {
        return;
    }
    // The calibration values keep the default they were configured with.
    if (m_analogOutputId >= AO_OD_CALIBOD1_TMP && m_analogOutputId <= AO_OD_CALIB_PRM) {
        return;
    }
    m_pAnalogOutput->SetDefaultOutputLevel(level);
}

LUM_RETVAL LumAnalogOutputImpl::reset() {
    if (!LUM_INVARIANT() || m_pAnalogOutput == nullptr) {
        return LUM_ERROR;
    }
    // Unlike the default-level setter, this has no exception for the calibration outputs.
    MCU_RETVAL rc = m_pAnalogOutput->Reset();
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to reset. Analog output = %u", unsigned{m_analogOutputId});
        logMcuError(rc);
        return LUM_ERROR;
    }
    return LUM_OK;
}
