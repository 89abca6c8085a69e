/*
 * Runs a plain DC motor by writing levels to its analog output on the controller board. initialise
 * fetches that output and has to come before any run. Both run overloads first ask the owner
 * through askStartOptions, then write through setLevel, which logs its own failures.
 */
#include "LumDCMotorImpl.h"

#include "LumAPI.h"
#include "LumLog.h"
#include "LumMotorSupport.h"

#include "CAnalogOutput.h"
#include "COstrand.h"

#include "plat/clock.h"

LumDCMotorImpl::LumDCMotorImpl(CbifDCMotor* owner, DC_MOTOR motor)
    : m_pCbDCMotor(owner), m_dcMotorId(motor) {}

bool LumDCMotorImpl::classInvariant() {
    LUM_CONTRACT_("Assert", true, "this != 0");
    LUM_ASSERT(m_pCbDCMotor != 0);
    LUM_ASSERT(m_pDCMotor != NULL);
    LUM_ASSERT(m_dcMotorId != DC_UNDEFINED);
    return true;
}

LUM_RETVAL LumDCMotorImpl::initialise() {
    LumAPI* api = LumAPI::instance();
    COstrand* ostrand = api != nullptr ? api->getOstrand() : nullptr;
    m_pDCMotor = ostrand != nullptr ? ostrand->getAnalogOutput(lumControllerNumber(m_dcMotorId)) : nullptr;
    if (m_pDCMotor == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU DC motor. ID = %u", unsigned(m_dcMotorId));
        return LUM_ERROR;
    }
    // Checked only now because the invariant includes the output pointer, which is null until the
    // lookup above succeeds.
    LUM_INVARIANT();
    return LUM_OK;
}

LUM_RETVAL LumDCMotorImpl::askStartOptions() {
    // Without an owner nobody can permit the start, so the answer is an error and the motor
    // doesn't run.
    LUM_RETVAL rc = m_pCbDCMotor != nullptr ? m_pCbDCMotor->checkStartOptions(m_dcMotorId) : LUM_ERROR;
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed in checkStartOptions. ID = %u", unsigned(m_dcMotorId));
    }
    return rc;
}

bool LumDCMotorImpl::setLevel(unsigned int level) {
    if (m_pDCMotor == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to setOutputLevel  for dcMotor id %d", int(m_dcMotorId));
        return false;
    }
    // The output takes 16 bits, so higher bits are lost: 65537 is sent as 1.
    MCU_RETVAL rc = m_pDCMotor->setOutputLevel(static_cast<unsigned short>(level));
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to setOutputLevel  for dcMotor id %d", int(m_dcMotorId));
        logMcuError(rc);
        return false;
    }
    return true;
}

// Tries a second time when the first switch-off fails. The result is LUM_ERROR even if the second
// try works; the extra log entry appears only when both failed.
LUM_RETVAL LumDCMotorImpl::switchOffAfterRun() {
    if (setLevel(0)) {
        return LUM_OK;
    }
    if (!setLevel(0)) {
        LUM_LOG_ERROR(0, L"DC motor id %d could not be switched off and may still be running",
                      int(m_dcMotorId));
    }
    return LUM_ERROR;
}

LUM_RETVAL LumDCMotorImpl::run(unsigned int level) {
    LUM_RETVAL rc = askStartOptions();
    if (rc != LUM_OK) {
        return rc;
    }
    return setLevel(level) ? LUM_OK : LUM_ERROR;
}

LUM_RETVAL LumDCMotorImpl::run(unsigned int level, unsigned int timeMs) {
    LUM_RETVAL rc = askStartOptions();
    if (rc != LUM_OK) {
        return rc;
    }
    if (!setLevel(level)) {
        return LUM_ERROR;
    }
    // Blocks the calling thread for the whole run; the motor is switched off only after the wait.
    plat::sleepMs(timeMs);
    return switchOffAfterRun();
}

// Doesn't ask for start options, so a motor can be stopped even while starting it would be
// refused.
LUM_RETVAL LumDCMotorImpl::stop() {
    return setLevel(0) ? LUM_OK : LUM_ERROR;
}
