/*
 * Homes a pump motor that has neither encoder nor home sensor. The other moves come from the base
 * class, whose encoder comparison passes for a motor without one. gotoHome runs down a fixed
 * number of steps and then declares the place it reached to be the reference.
 */
#include "LumSMPumpMotorImpl.h"

#include "LumLog.h"
#include "LumMotorSupport.h"

#include "CStepperMotor.h"

LumSMPumpMotorImpl::LumSMPumpMotorImpl(CbifStepperMotor* owner, STEPPER_MOTOR motor)
    : LumStepperMotorImpl(owner, motor, QE_UNDEFINED, false, DI_UNDEFINED, false) {}

// Blind reference run: into the end stop towards lower counts, then the
// counter is set to the reference position.
LUM_RETVAL LumSMPumpMotorImpl::gotoHome(unsigned short speed, unsigned short ramp) {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    if (!withinLimits(speed, ramp)) {
        return LUM_ERR_MCU;
    }
    LUM_RETVAL rc = askStartOptions(true, false);
    if (rc != LUM_OK) {
        return rc;
    }
    const unsigned id = m_stepperMotorId;
    MCU_RETVAL mrc = m_pStepperMotor->setPosition(m_pStepperMotor->getDefaultMaxPosition() - 1);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    std::uint32_t timeout = m_stepHomeTimeout;
    // kHomeSteps has to cover the full stroke, because nothing here measures whether the end stop
    // was reached.
    rc = stepRel(kHomeSteps, speed, ramp, timeout, 0);
    if (rc != LUM_OK) {
        return rc;
    }
    mrc = m_pStepperMotor->setPosition(m_pStepperMotor->getDefaultReferencePosition());
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the position in goToHome to default ref pos. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    return LUM_OK;
}
