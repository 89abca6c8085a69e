/*
 * Drives the plate's rotation motor, whose position counter is kept within about one turn of the
 * reference. moveRel and moveAbs run the move through the base class, compare the result with the
 * target and the encoder, and then shift both counters by a full turn if the move crossed the end
 * of the turn. gotoHome searches for the home sensor with forward moves and sets both counters to
 * the reference. Position and encoder counter must shift together, because the base class measures
 * both from that same reference.
 */
#include "LumRotationMotorImpl.h"

#include "LumLog.h"
#include "LumMotorSupport.h"

#include "CDigitalInput.h"
#include "CQuadratureEncoder.h"
#include "CStepperMotor.h"

#include <cstdlib>

LumRotationMotorImpl::LumRotationMotorImpl(CbifStepperMotor* owner)
    : LumStepperMotorImpl(owner, SM_MOTOR_ROT_MOVE, QE_ROT_MOVE, true, DI_SENSOR_ROT_MOVE_HOME, true) {}

// Sends one homing move with direction 1 and blocks until it ends or m_stepHomeTimeout runs out. A
// failure writes reference setup 17, so that a setup made for the sensor search does not stay in
// force. The caller's failureText needs one %u for the motor id.
LUM_RETVAL LumRotationMotorImpl::forward(std::uint32_t steps, unsigned short speed, unsigned short ramp,
                                         const wchar_t* failureText) {
    MCU_RETVAL mrc = m_pStepperMotor->stepRel(steps, 1, speed, ramp);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, failureText, unsigned(m_stepperMotorId));
        logMcuError(mrc);
        setRefSetupUnchecked(17);
        return LUM_ERROR;
    }
    if (waitForInterrupt(m_stepHomeTimeout) != LUM_OK) {
        setRefSetupUnchecked(17);
        return LUM_ERROR;
    }
    return LUM_OK;
}

LUM_RETVAL LumRotationMotorImpl::moveRel(unsigned int steps, unsigned int speed, unsigned int ramp,
                                         unsigned char direction) {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    if (!withinLimits(speed, ramp)) {
        return LUM_ERR_MCU;
    }
    // A request for exactly one turn, or a multiple of it, becomes 0 steps.
    steps %= kStepsPerTurn; // a relative move never exceeds one turn
    LUM_RETVAL rc = askStartOptions(false, true);
    if (rc != LUM_OK) {
        return rc;
    }
    std::uint32_t position = 0;
    MCU_RETVAL mrc = m_pStepperMotor->getPosition(position);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the motor position. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // Signed 64-bit, so that a backward move below a small reference position
    // is seen as crossing the turn.
    const std::int64_t reference = m_pStepperMotor->getDefaultReferencePosition();
    // Suppose a turn of 8000 steps and a reference of 1000. Forward 1000 from 8500 gives target
    // 9500, above 9000, so correction is -8000 and the counter ends at 1500. Backward 1000 from
    // 1500 gives 500, below 1000, so correction is +8000 and it ends at 8500. A target of exactly
    // 9000 stays uncorrected.
    std::int64_t target = 0;
    std::int64_t correction = 0;
    if (direction != 0) {
        target = std::int64_t(position) + steps;
        if (target > reference + kStepsPerTurn) {
            correction = -std::int64_t(kStepsPerTurn);
        }
    } else {
        target = std::int64_t(position) - steps;
        if (target < reference) {
            correction = kStepsPerTurn;
        }
    }
    std::uint32_t timeout = kMoveTimeoutMs;
    rc = stepRel(steps, static_cast<unsigned short>(speed), static_cast<unsigned short>(ramp), timeout,
                 direction);
    if (rc != LUM_OK) {
        return rc;
    }
    std::uint32_t newPosition = 0;
    mrc = m_pStepperMotor->getPosition(newPosition);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the motor position. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // The board's counters are 32-bit: compare modulo 2^32.
    const std::uint32_t target32 = static_cast<std::uint32_t>(target);
    // This check and the next one run before the correction, while target and counters are still
    // on the same scale.
    rc = checkEncoderPosDifference(target32);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed in checkEncoderPosDifference. ID = %u", unsigned(m_stepperMotorId));
        return rc;
    }
    // The signed difference holds across zero: target -2 is 4294967294, and a reached position of
    // 1 gives -3.
    const std::int32_t missed = static_cast<std::int32_t>(target32 - newPosition);
    if (std::llabs(missed) > kMaxStepsLost) {
        LUM_LOG_ERROR(0, L"The motor did not take all steps. Diff = %d", int(missed));
        return LUM_ERR_STEPS_LOST;
    }
    if (correction == 0) {
        return LUM_OK;
    }
    mrc = m_pStepperMotor->setPosition(newPosition + static_cast<std::uint32_t>(correction));
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the rot motor position. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    std::uint32_t counter = 0;
    mrc = m_pEncoder->getCounter(counter);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get Encoder counter in moveRel().ID=%u", unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // m_encoderTransfFactor is steps per encoder count, so the turn is divided by it: -8000 steps
    // at a factor of 4 are -2000 counts. Adding the negative value as unsigned wraps modulo 2^32
    // and so subtracts.
    const std::int32_t counts = lumToSigned32(double(correction) / m_encoderTransfFactor);
    mrc = m_pEncoder->setCounter(counter + static_cast<std::uint32_t>(counts));
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set Encoder counter in moveRel().ID=%u", unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    return LUM_OK;
}

LUM_RETVAL LumRotationMotorImpl::moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    if (!withinLimits(speed, ramp)) {
        return LUM_ERR_MCU;
    }
    LUM_RETVAL rc = askStartOptions(false, true);
    if (rc != LUM_OK) {
        return rc;
    }
    std::uint32_t current = 0;
    MCU_RETVAL mrc = m_pStepperMotor->getPosition(current);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the rotation motor position. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // The plate always moves forward, through the end of the turn if need be.
    std::uint32_t target = position;
    if (position < current) {
        target = position + kStepsPerTurn;
    }
    const std::uint32_t reference = m_pStepperMotor->getDefaultReferencePosition();
    // With a turn of 8000 and a reference of 1000, going from 7000 to 2000 gives target 10000.
    // That is past 9000, so 8000 is taken off afterwards and the counter ends at 2000. The 64-bit
    // sum keeps the limit from wrapping.
    const std::uint32_t correction =
        std::uint64_t(target) >= std::uint64_t(reference) + kStepsPerTurn ? kStepsPerTurn : 0;
    std::uint32_t timeout = kMoveTimeoutMs;
    rc = step(target, static_cast<unsigned short>(speed), static_cast<unsigned short>(ramp), timeout);
    if (rc != LUM_OK) {
        return rc;
    }
    std::uint32_t newPosition = 0;
    mrc = m_pStepperMotor->getPosition(newPosition);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the motor position. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    const std::int32_t missed = static_cast<std::int32_t>(target - newPosition);
    if (std::llabs(missed) > kMaxStepsLost) {
        LUM_LOG_ERROR(0, L"The motor did not take all steps. Diff = %d", int(missed));
        return LUM_ERR_STEPS_LOST;
    }
    // The encoder result is held back so that the counters are still brought back into the turn
    // after a bad comparison; it is returned at the end unless a later call fails.
    const LUM_RETVAL kept = checkEncoderPosDifference(target);
    if (correction == 0) {
        return kept;
    }
    mrc = m_pStepperMotor->setPosition(newPosition - correction);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the rotation motor position after wrap. ID = %u",
                      unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    std::uint32_t counter = 0;
    mrc = m_pEncoder->getCounter(counter);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get Encoder counter in moveAbs().ID=%u", unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    mrc = m_pEncoder->setCounter(counter - lumToUnsigned32(double(correction) / m_encoderTransfFactor));
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set Encoder counter in moveAbs().ID=%u", unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    return kept;
}

// The moves here all use direction 1, so the search meets the sensor from the same side on each
// run.
LUM_RETVAL LumRotationMotorImpl::gotoHome(unsigned short speed, unsigned short ramp) {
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
    const std::uint32_t reference = m_pStepperMotor->getDefaultReferencePosition();
    MCU_RETVAL mrc = m_pStepperMotor->setPosition(m_pStepperMotor->getDefaultMinPosition());
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    bool active = false;
    mrc = readHomeSensor(active);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the home sensor state in goToHome. ID=%u", unsigned(m_homeSensorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // A plate that starts on the sensor is moved off it first, so that the search can meet the
    // sensor from outside.
    if (active &&
        forward(kLeaveHomeSteps, speed, ramp, L"Failed to step the motor in gotoHome. ID=%u") != LUM_OK) {
        return LUM_ERROR;
    }
    if (!setRefSetupChecked(29, L"Failed to setup the Reference Sensor in gotoHome. ID=%u")) {
        return LUM_ERROR;
    }
    // The board ends the search at the home sensor and latches that point.
    if (forward(kSearchSteps, speed, ramp, L"Failed to step the motor in gotoHome. ID=%u") != LUM_OK) {
        return LUM_ERROR;
    }
    std::uint32_t sensorPoint = 0;
    mrc = m_pStepperMotor->getReferencePosition(sensorPoint);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the reference position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // For a positive offset, home lies beyond the sensor point in the direction of travel. The
    // base class subtracts its offset because its search runs the other way.
    const std::uint32_t homePoint = sensorPoint + m_homePosOffset;
    std::uint32_t position = 0;
    mrc = m_pStepperMotor->getPosition(position);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    if (!setRefSetupChecked(17, L"Failed to setup the Reference Sensor in gotoHome. ID=%u")) {
        return LUM_ERROR;
    }
    // Forward to the next point whose counter equals the home point modulo a turn.
    const std::int64_t d = static_cast<std::int32_t>(position - homePoint);
    const std::int64_t turn = kStepsPerTurn;
    // With a turn of 8000, a position 300 past the home point gives d = 300 and an approach of
    // 7700; 200 short of it gives d = -200 and an approach of 200. Adding turn before the second
    // remainder is needed because % keeps the sign of its left operand.
    const std::uint32_t approach = static_cast<std::uint32_t>(((-d) % turn + turn) % turn);
    if (forward(approach, speed, ramp, L"Failed to step the motor in stepHome. ID=%u") != LUM_OK) {
        return LUM_ERROR;
    }
    mrc = m_pStepperMotor->setPosition(reference);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    mrc = m_pEncoder->setCounter(reference);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set Encoder counter in gotoHome().ID=%u", unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    mrc = readHomeSensor(active);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the home sensor state in goToHome. ID=%u", unsigned(m_homeSensorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // Both counters are already set at this point; an inactive sensor changes the result and
    // nothing else.
    return active ? LUM_OK : LUM_ERR_HOME_SENSOR;
}
