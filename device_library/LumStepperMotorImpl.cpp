/*
 * Runs one stepper motor of the board and checks its moves against limits, interlock, encoder and
 * home sensor. A move first checks its bound objects, then speed and ramp, then asks the owner for
 * permission, and after that sends the command and, except for shake, waits for the board. moveRel
 * and moveAbs then compare the encoder with the target, which on the radial motor may add a
 * correcting move. gotoHome gives both counters the common reference on which those comparisons
 * depend. initialise must succeed first, since it binds the board objects and loads the limits.
 */
#include "LumStepperMotorImpl.h"

#include "LumAPI.h"
#include "LumConfig.h"
#include "LumContract.h"
#include "LumLog.h"
#include "LumMotorSupport.h"

#include "CDigitalInput.h"
#include "COstrand.h"
#include "CQuadratureEncoder.h"
#include "CStepperMotor.h"

#include "plat/clock.h"

#include <cmath>

namespace {
// Lengths of the moves away from the home sensor: the first two serve the free move in gotoHome,
// the third serves stepOutFromHome when the sensor is still active after it.
constexpr std::uint32_t kFreeMoveStepsRadial = 40000;
constexpr std::uint32_t kFreeMoveSteps = 20000;
constexpr std::uint32_t kStepOutSteps = 15000;
// These values go straight to step and stepRel without passing withinLimits, so the configured
// limits do not bound them.
constexpr unsigned short kFinalApproachSpeed = 50;
constexpr unsigned short kFinalApproachRamp = 500;
constexpr unsigned short kCorrectionSpeed = 500;
constexpr unsigned short kCorrectionRamp = 500;
} // namespace

LumStepperMotorImpl::LumStepperMotorImpl(CbifStepperMotor* owner, STEPPER_MOTOR motor,
                                         QUADRATURE_ENCODER encoder, bool hasEncoder,
                                         DIGITAL_INPUT homeSensor, bool hasHomeSensor)
    : m_pCbStepperMotor(owner), m_stepperMotorId(motor), m_homeSensorId(homeSensor), m_encoderId(encoder),
      m_hasEncoder(hasEncoder), m_hasHomeSensor(hasHomeSensor) {}

// QE_UNDEFINED and DI_UNDEFINED are accepted only while the matching flag is false, as for a motor
// that has no encoder.
bool LumStepperMotorImpl::classInvariant() {
    LUM_CONTRACT_("Assert", true, "this != NULL");
    LUM_ASSERT(m_pCbStepperMotor != NULL);
    LUM_ASSERT(m_pStepperMotor != NULL);
    LUM_ASSERT(m_stepperMotorId != SM_UNDEFINED);
    if (m_hasEncoder) {
        LUM_ASSERT(m_pEncoder != NULL);
        LUM_ASSERT(m_encoderId != QE_UNDEFINED);
    }
    if (m_hasHomeSensor) {
        LUM_ASSERT(m_pHomeSensor != NULL);
        LUM_ASSERT(m_homeSensorId != DI_UNDEFINED);
    }
    return true;
}

// The invariant check; false when a bound object is missing, so that the
// operation returns its failure instead of using it.
bool LumStepperMotorImpl::invariantCheck() {
    // The macro gives this method no result to use, so the pointers are tested again for the
    // return value.
    LUM_INVARIANT();
    return m_pCbStepperMotor != nullptr && m_pStepperMotor != nullptr &&
           (!m_hasEncoder || m_pEncoder != nullptr) && (!m_hasHomeSensor || m_pHomeSensor != nullptr);
}

LUM_RETVAL LumStepperMotorImpl::initialise() {
    LumAPI* api = LumAPI::instance();
    COstrand* ostrand = api != nullptr ? api->getOstrand() : nullptr;
    m_pStepperMotor =
        ostrand != nullptr ? ostrand->getStepperMotor(static_cast<unsigned char>(m_stepperMotorId)) : nullptr;
    if (m_pStepperMotor == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU stepper motor. ID = %u", unsigned(m_stepperMotorId));
        return LUM_ERROR;
    }
    std::uint32_t referencePosition = 0;
    // The value read is not used; the call shows that the board answers for this motor before the
    // rest is bound.
    MCU_RETVAL rc = m_pStepperMotor->getReferencePosition(referencePosition);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed getting reference position MCU stepper motor. ID = %u",
                      unsigned(m_stepperMotorId));
        logMcuError(rc);
        return LUM_ERROR;
    }
    if (m_hasEncoder) {
        m_pEncoder = ostrand->getQuadratureEncoder(static_cast<unsigned char>(m_encoderId));
    }
    if (m_hasHomeSensor) {
        m_pHomeSensor = ostrand->getDigitalInput(static_cast<unsigned char>(m_homeSensorId));
    }
    if (LumConfig* config = LumConfig::instance()) {
        const unsigned id = m_stepperMotorId;
        m_minSpeed = static_cast<unsigned short>(config->getMinMotorSpeed(STEPPER_MOTOR(id)));
        m_maxSpeed = static_cast<unsigned short>(config->getMaxMotorSpeed(STEPPER_MOTOR(id)));
        m_minRamp = static_cast<unsigned short>(config->getMinMotorRamp(STEPPER_MOTOR(id)));
        m_maxRamp = static_cast<unsigned short>(config->getMaxMotorRamp(STEPPER_MOTOR(id)));
        m_stepHomeTimeout = config->getStepHomeTimeout(STEPPER_MOTOR(id));
        m_homePosOffset = config->getHomePosOffset(STEPPER_MOTOR(id));
        m_encoderTransfFactor = config->getEncoderTransfFac(STEPPER_MOTOR(id));
        m_encoderPosDiff = config->getEncoderPosDiff(STEPPER_MOTOR(id));
    }
    // A missing encoder or home-sensor object, or no configuration, is a
    // binding that failed: the invariant reports it.
    if (!invariantCheck() || LumConfig::instance() == nullptr) {
        return LUM_ERROR;
    }
    return LUM_OK;
}

// Both ends of each range are allowed. The values are compared in 32 bits before the moves narrow
// them to unsigned short, so a speed of 65736 is refused here and does not turn into 200.
bool LumStepperMotorImpl::withinLimits(std::uint32_t speed, std::uint32_t ramp) const {
    return speed >= m_minSpeed && speed <= m_maxSpeed && ramp >= m_minRamp && ramp <= m_maxRamp;
}

// The board's answer is dropped, so a failure path that calls this still returns its own error.
void LumStepperMotorImpl::setRefSetupUnchecked(unsigned char setup) {
    (void)m_pStepperMotor->setRefSetup(setup);
}

// Meant for setups that the next step depends on: on false the caller must not go on. failureText
// needs one %u for the motor id.
bool LumStepperMotorImpl::setRefSetupChecked(unsigned char setup, const wchar_t* failureText) {
    MCU_RETVAL rc = m_pStepperMotor->setRefSetup(setup);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, failureText, unsigned(m_stepperMotorId));
        logMcuError(rc);
        return false;
    }
    return true;
}

LUM_RETVAL LumStepperMotorImpl::askStartOptions(bool homing, bool logRefusal) {
    LUM_RETVAL rc = m_pCbStepperMotor->checkStartOptions(m_stepperMotorId, homing);
    if (rc != LUM_OK && logRefusal) {
        LUM_LOG_ERROR(0, L"Failed in checkStartOptions. ID = %u", unsigned(m_stepperMotorId));
    }
    return rc;
}

// active keeps its old value when the read fails, so callers must test the result first. A nonzero
// byte counts as active.
MCU_RETVAL LumStepperMotorImpl::readHomeSensor(bool& active) {
    unsigned char value = 0;
    MCU_RETVAL rc = m_pHomeSensor->getActive(value);
    if (rc == MCU_OK) {
        active = value != 0;
    }
    return rc;
}

// A board answer other than MCU_OK is treated as a timeout. The result is then LUM_ERROR even if
// the stop works, and if the stop itself is refused there is no wait for rest.
LUM_RETVAL LumStepperMotorImpl::waitForInterrupt(std::uint32_t timeoutMs) {
    MCU_RETVAL rc = m_pStepperMotor->wait(timeoutMs);
    if (rc == MCU_OK) {
        return LUM_OK;
    }
    LUM_LOG_ERROR(0, L"Wait on stepper motor ID=%u timed out", unsigned(m_stepperMotorId));
    logMcuError(rc);
    // The caller reports an error: the axis must not go on moving, and it
    // returns only once the axis has come to rest, so that no word of this
    // move is still to come when the next one starts.
    MCU_RETVAL stopRc = m_pStepperMotor->smoothStop();
    if (stopRc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get smooth stop motor. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(stopRc);
        return LUM_ERROR;
    }
    waitForRest();
    return LUM_ERROR;
}

// Returns nothing because its caller reports an error in any case. It gives up on an unreadable
// state or after kRestTimeoutMs, so a motor that never reports rest cannot block the caller for
// good.
void LumStepperMotorImpl::waitForRest() {
    const std::uint32_t start = plat::tickCount();
    for (;;) {
        unsigned char state = 0;
        MCU_RETVAL rc = m_pStepperMotor->getState(state);
        if (rc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to get the state of motor after its stop. ID = %u", unsigned(m_stepperMotorId));
            logMcuError(rc);
            return;
        }
        if (state != CStepperMotor::kStateMoving) {
            return;
        }
        // With 32-bit tick counts the unsigned difference survives a wrap: from 4294967290 to 10
        // it is 16 ms.
        if (plat::tickCount() - start >= kRestTimeoutMs) {
            LUM_LOG_ERROR(0, L"Stepper motor ID=%u still moves %u ms after its stop", unsigned(m_stepperMotorId),
                          unsigned(kRestTimeoutMs));
            return;
        }
        plat::sleepMs(kRestPollMs);
    }
}

// A nonzero direction raises the counter and 0 lowers it. Limits, range and interlock are not
// tested here, so that is up to the callers. timeoutMs is taken by reference but not changed.
LUM_RETVAL LumStepperMotorImpl::stepRel(std::uint32_t steps, unsigned short speed, unsigned short ramp,
                                        std::uint32_t& timeoutMs, unsigned char direction) {
    MCU_RETVAL rc = m_pStepperMotor->stepRel(steps, direction, speed, ramp);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to step the motor in Step. ID=%u", unsigned(m_stepperMotorId));
        logMcuError(rc);
        return LUM_ERROR;
    }
    return waitForInterrupt(timeoutMs);
}

LUM_RETVAL LumStepperMotorImpl::step(std::uint32_t position, unsigned short speed, unsigned short ramp,
                                     std::uint32_t& timeoutMs) {
    // The rotation motor is exempt because its moveAbs may aim past the end of the turn and
    // corrects the counter afterwards. For the other motors both end positions are allowed.
    if (m_stepperMotorId != SM_MOTOR_ROT_MOVE) {
        if (position > m_pStepperMotor->getDefaultMaxPosition() ||
            position < m_pStepperMotor->getDefaultMinPosition()) {
            return LUM_ERR_MCU;
        }
    }
    MCU_RETVAL rc = m_pStepperMotor->stepAbs(position, speed, ramp);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to step the motor in Step. ID=%u", unsigned(m_stepperMotorId));
        logMcuError(rc);
        return LUM_ERROR;
    }
    return waitForInterrupt(timeoutMs);
}

LUM_RETVAL LumStepperMotorImpl::moveRel(unsigned int steps, unsigned int speed, unsigned int ramp,
                                        unsigned char direction) {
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
    std::uint32_t position = 0;
    MCU_RETVAL mrc = m_pStepperMotor->getPosition(position);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the motor position. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // The target wraps modulo 2^32 and is then read as signed, so a move below zero is seen as
    // such: 100 - 300 gives 4294967096, read as -200.
    const std::uint32_t target = direction != 0 ? position + steps : position - steps;
    const std::int64_t signedTarget = static_cast<std::int32_t>(target);
    const std::int64_t reference = m_pStepperMotor->getDefaultReferencePosition();
    // With a reference of 20000, target 10001 gives 1 and passes, while 10000 gives 0 and is
    // refused. A relative move may thus end up to 9999 steps below the reference, and at most on
    // the default maximum position.
    if (signedTarget > std::int64_t(m_pStepperMotor->getDefaultMaxPosition()) ||
        signedTarget - reference + 10000 < 1) {
        return LUM_ERR_MCU;
    }
    std::uint32_t timeout = kMoveTimeoutMs;
    rc = stepRel(steps, static_cast<unsigned short>(speed), static_cast<unsigned short>(ramp), timeout,
                 direction);
    if (rc != LUM_OK) {
        return rc;
    }
    rc = checkEncoderPosDifference(target);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed in checkEncoderPosDifference. ID = %u retval = %d",
                      unsigned(m_stepperMotorId), int(rc));
        return rc;
    }
    return LUM_OK;
}

LUM_RETVAL LumStepperMotorImpl::moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) {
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
    std::uint32_t timeout = kMoveTimeoutMs;
    // The range check is left to step, which uses the default minimum and maximum and not the
    // margin that moveRel grants below the reference.
    rc = step(position, static_cast<unsigned short>(speed), static_cast<unsigned short>(ramp), timeout);
    if (rc != LUM_OK) {
        return rc;
    }
    return checkEncoderPosDifference(position);
}

// Converts the encoder's distance from the reference into steps and compares it with the target's
// distance. With reference 1000, factor 4, counter 1500 and target 3010 the difference is 500 * 4
// - 2010 = -10. It must run before the counters are shifted by a turn. A motor without an encoder
// passes.
LUM_RETVAL LumStepperMotorImpl::checkEncoderPosDifference(std::uint32_t targetPosition) {
    if (!m_hasEncoder) {
        return LUM_OK;
    }
    const std::uint32_t reference = m_pStepperMotor->getDefaultReferencePosition();
    std::uint32_t counter = 0;
    MCU_RETVAL mrc = m_pEncoder->getCounter(counter);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get Encoder counter in checkEncoderPosDifference().ID=%u",
                      unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // The signed difference keeps a counter below the reference small: 900 against 1000 gives
    // -100, not a value near 2^32.
    const std::int32_t encoderDiff = static_cast<std::int32_t>(counter - reference);
    const std::int32_t positionDiff = static_cast<std::int32_t>(targetPosition - reference);
    const double diff = double(encoderDiff) * m_encoderTransfFactor - double(positionDiff);
    LUM_LOG_DEVINFO(0, L"Encoderdiff %f", diff);

    const double limit = double(m_encoderPosDiff);
    const double absDiff = std::fabs(diff);
    if (absDiff > limit) {
        LUM_LOG_INFO(0, L"|EncoderPosDiff*Factor-PositionDiff| = |%f*%f-%f| = %f > %f", double(encoderDiff),
                     m_encoderTransfFactor, double(positionDiff), absDiff, limit);
        // A difference equal to the limit has already passed. Beyond it, the radial motor alone
        // may correct itself, as long as the difference is below five times the limit: with a
        // limit of 8, 10 is corrected and 40 is refused.
        if (m_stepperMotorId != SM_MOTOR_DISP_RAD_MOVE) {
            return LUM_ERR_ENCODER_DIFF;
        }
        if (absDiff >= 5.0 * limit) {
            LUM_LOG_ERROR(0, L"Diff to big to correct on radial motor");
            return LUM_ERR_ENCODER_DIFF;
        }
        // One correction move on the radial arm, without interlock or limits.
        std::uint32_t timeout = kCorrectionTimeoutMs;
        // An encoder behind the target (negative diff) calls for direction 1, one ahead of it for
        // direction 0. The step count is truncated, so 10.7 becomes 10. Going through moveRel
        // instead would call this check again from within itself.
        if (stepRel(lumToUnsigned32(absDiff), kCorrectionSpeed, kCorrectionRamp, timeout, diff > 0 ? 0 : 1) !=
            LUM_OK) {
            LUM_LOG_ERROR(0, L"Correction of position failed. Failed to move");
            return LUM_ERR_ENCODER_DIFF;
        }
        std::uint32_t newCounter = 0;
        mrc = m_pEncoder->getCounter(newCounter);
        if (mrc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to get Encoder counter in checkEncoderPosDifference().ID=%u",
                          unsigned(m_encoderId));
            logMcuError(mrc);
            return LUM_ERROR;
        }
        // Old minus new gives moved the same sign as diff. With diff -10 and a limit of 8, a
        // counter going from 1500 to 1502 at factor 4 gives 6000 - 6008 = -8, which lies between
        // -18 and -2 and passes.
        const double moved =
            double(counter) * m_encoderTransfFactor - double(newCounter) * m_encoderTransfFactor;
        LUM_LOG_INFO(0, L"encoderPos = %d newEncoderpos = %d diff = %f moved = %f ", int(counter),
                     int(newCounter), diff, moved);
        if (moved > diff - limit && moved < diff + limit) {
            // The position counter has counted the correcting steps too: in this example it goes
            // from 3010 to 3020, while the encoder stands for 3008. Without the sync that gap
            // would carry over into later moves.
            if (syncPosition() != LUM_OK) {
                LUM_LOG_ERROR(0, L" Failed to sync encoder and Position counter on the radial motor");
                return LUM_ERR_ENCODER_DIFF;
            }
            LUM_LOG_INFO(0, L"Correction of position passed");
        } else {
            LUM_LOG_ERROR(0, L"Correction of position failed 1");
            return LUM_ERR_ENCODER_DIFF;
        }
    }
    if (diff > 256.0) {
        LUM_LOG_DEVINFO(0, L"Encoder diff: %f", diff);
    }
    return LUM_OK;
}

// Takes the encoder as the measure and rewrites the position counter when the two differ by more
// than m_encoderPosDiff steps. The motor does not move and the encoder counter stays as it is.
LUM_RETVAL LumStepperMotorImpl::syncPosition() {
    if (!m_hasEncoder) {
        LUM_LOG_ERROR(0, L"syncPosition() invalid for stepper motors without quadrature encoder");
        LUM_ASSERT(m_hasEncoder);
        return LUM_ERROR;
    }
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    const std::uint32_t reference = m_pStepperMotor->getDefaultReferencePosition();
    std::uint32_t counter = 0;
    MCU_RETVAL mrc = m_pEncoder->getCounter(counter);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get Encoder counter in syncPosition().ID=%u", unsigned(m_encoderId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    std::uint32_t position = 0;
    mrc = m_pStepperMotor->getPosition(position);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the position in syncPosition. ID=%u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // Reference 1000, factor 4 and counter 1502 give 2008 encoder steps. Against a position of
    // 3020, which is 2020 steps, the difference is -12; with a limit of 8 the position is
    // rewritten to 3008.
    const double encoderSteps =
        double(static_cast<std::int32_t>(counter - reference)) * m_encoderTransfFactor;
    const double diff = encoderSteps - double(static_cast<std::int32_t>(position - reference));
    if (std::fabs(diff) > double(m_encoderPosDiff)) {
        const std::uint32_t newPosition = lumToUnsigned32(encoderSteps + double(reference));
        LUM_LOG_INFO(0, L"syncPosition(): Updating old position %d to new position %d", int(position),
                     int(newPosition));
        mrc = m_pStepperMotor->setPosition(newPosition);
        if (mrc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to set the rot motor position in syncPosition(). ID = %u",
                          unsigned(m_stepperMotorId));
            logMcuError(mrc);
            return LUM_ERROR;
        }
    } else {
        LUM_LOG_INFO(0, L"syncPosition(): Not updating. Diff is %f", diff);
    }
    return LUM_OK;
}

// There is no waitForInterrupt and no encoder comparison here, so the caller must see to the end
// of the motion, for example with smoothStop. For the rotation motor the control's shake flag has
// to be set beforehand if the shorter sensor list is to apply.
LUM_RETVAL LumStepperMotorImpl::shake(unsigned int steps, unsigned int speed, unsigned int ramp,
                                      unsigned char direction) {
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
    MCU_RETVAL mrc = m_pStepperMotor->shake(steps, direction, speed, static_cast<unsigned short>(ramp));
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to step the motor in Step. ID=%u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    return LUM_OK;
}

// Sends the board the same command as smoothStop below. Neither calls waitForRest, so the motor
// may still be slowing down on return.
LUM_RETVAL LumStepperMotorImpl::stop() {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    MCU_RETVAL mrc = m_pStepperMotor->smoothStop();
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get stop motor. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    return LUM_OK;
}

LUM_RETVAL LumStepperMotorImpl::smoothStop() {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    MCU_RETVAL mrc = m_pStepperMotor->smoothStop();
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get smooth stop motor. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    return LUM_OK;
}

LUM_RETVAL LumStepperMotorImpl::getPosition(unsigned int& position) {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    std::uint32_t value = 0;
    MCU_RETVAL mrc = m_pStepperMotor->getPosition(value);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get position of motor. ID = %u", unsigned(m_stepperMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    position = value;
    return LUM_OK;
}

// Gives the board's default reference, not the point latched during homing. A result of 0 can also
// mean that the invariant check failed.
unsigned int LumStepperMotorImpl::getReferencePosition() {
    if (!invariantCheck()) {
        return 0;
    }
    return m_pStepperMotor->getDefaultReferencePosition();
}

// Moves up and away from the sensor, searches down for it, re-bases the counter, creeps onto the
// reference and checks that the sensor is active there. The order is fixed, because the slow move
// aims at a position that has a meaning only after the re-basing.
LUM_RETVAL LumStepperMotorImpl::gotoHome(unsigned short speed, unsigned short ramp) {
    if (!invariantCheck()) {
        return LUM_ERROR;
    }
    if (!m_hasHomeSensor) {
        return LUM_ERR_NO_HOME_SENSOR;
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
    // The old counter value is not relied on: homing starts from a value near the top of the range
    // and replaces it once the sensor is found.
    MCU_RETVAL mrc = m_pStepperMotor->setPosition(m_pStepperMotor->getDefaultMaxPosition() - 1);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    setRefSetupUnchecked(17);

    // Free move away from the sensor.
    const std::uint32_t freeSteps =
        m_stepperMotorId == SM_MOTOR_DISP_RAD_MOVE ? kFreeMoveStepsRadial : kFreeMoveSteps;
    mrc = m_pStepperMotor->stepRel(freeSteps, 1, speed, ramp);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to step the motor in StepHome. ID=%u", id);
        logMcuError(mrc);
        setRefSetupUnchecked(17);
        return LUM_ERROR;
    }
    if (waitForInterrupt(m_stepHomeTimeout) != LUM_OK) {
        setRefSetupUnchecked(17);
        return LUM_ERROR;
    }

    rc = stepHome(speed, ramp, m_stepHomeTimeout);
    if (rc != LUM_OK) {
        return rc;
    }

    // Re-base the counter on the point where the sensor switched.
    std::uint32_t sensorPoint = 0;
    mrc = m_pStepperMotor->getReferencePosition(sensorPoint);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the reference position in goToHome. ID=%u", id);
        logMcuError(mrc);
        return LUM_ERROR;
    }
    const std::uint32_t homePoint = sensorPoint - m_homePosOffset;
    if (homePoint != reference) {
        std::uint32_t position = 0;
        mrc = m_pStepperMotor->getPosition(position);
        if (mrc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to get the position in goToHome. ID=%u", id);
            logMcuError(mrc);
            return LUM_ERROR;
        }
        // With reference 1000, sensor point 30050 and offset 50, the home point is 30000. A motor
        // now at 30040 is renumbered to 30040 + 1000 - 30000 = 1040, so the slow move below goes
        // 40 steps down. Wraps in the unsigned sum cancel out.
        mrc = m_pStepperMotor->setPosition(position + reference - homePoint);
        if (mrc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to set the position in goToHome. ID=%u", id);
            logMcuError(mrc);
            return LUM_ERROR;
        }
    }
    if (!setRefSetupChecked(81, L"Failed to setup the Reference Sensor in gotoHome. ID=%u")) {
        return LUM_ERROR;
    }
    std::uint32_t timeout = kFinalApproachTimeoutMs;
    rc = step(reference, kFinalApproachSpeed, kFinalApproachRamp, timeout);
    if (rc != LUM_OK) {
        return rc;
    }
    if (m_hasEncoder) {
        // The axis now stands on the reference, so giving the encoder the same value makes later
        // comparisons start from a difference of 0.
        mrc = m_pEncoder->setCounter(reference);
        if (mrc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to set Encoder counter in gotoHome().ID=%u", unsigned(m_encoderId));
            logMcuError(mrc);
            return LUM_ERROR;
        }
    }
    if (!setRefSetupChecked(29, L"Failed to setup the Reference Sensor in gotoHome. ID=%u")) {
        return LUM_ERROR;
    }
    bool active = false;
    mrc = readHomeSensor(active);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the home sensor state in goToHome. ID=%u", unsigned(m_homeSensorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    // The counters are already re-based here; the error says that the sensor is not seen at the
    // reference.
    if (!active) {
        return LUM_ERR_HOME_SENSOR;
    }
    setRefSetupUnchecked(19);
    return LUM_OK;
}

// The search ends where the sensor switches, so it has to start with the sensor inactive. If the
// sensor is still active after the free move in gotoHome, one further move up is tried before
// giving up.
LUM_RETVAL LumStepperMotorImpl::stepHome(unsigned short speed, unsigned short ramp, std::uint32_t timeoutMs) {
    const unsigned id = m_stepperMotorId;
    bool active = false;
    MCU_RETVAL mrc = readHomeSensor(active);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the Home sensor state in StepHome. ID=%u", unsigned(m_homeSensorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    if (active) {
        LUM_RETVAL rc = stepOutFromHome(1, timeoutMs, speed, ramp);
        if (rc != LUM_OK) {
            return rc;
        }
        // stepOutFromHome reports that the move was made, not that the sensor was left, so the
        // sensor is read again.
        mrc = readHomeSensor(active);
        if (mrc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to get the Home sensor state in StepHome. ID=%u",
                          unsigned(m_homeSensorId));
            logMcuError(mrc);
            return LUM_ERROR;
        }
        if (active) {
            LUM_LOG_ERROR(0, L"The Home sensor is still Active after StepOutFromHome in StepHome. ID=%u",
                          unsigned(m_homeSensorId));
            return LUM_ERR_HOME_SENSOR_ACTIVE;
        }
    }
    if (!setRefSetupChecked(29, L"Failed to setup the Reference Sensor in stepHome. ID=%u")) {
        return LUM_ERROR;
    }
    // The board ends this move where the sensor switches and latches that
    // point as the reference position.
    const std::uint32_t searchSteps =
        m_pStepperMotor->getDefaultMaxPosition() - m_pStepperMotor->getDefaultReferencePosition();
    // Direction 0 is downwards, opposite to the free move. With a maximum of 60000 and a reference
    // of 1000 the search is limited to 59000 steps.
    mrc = m_pStepperMotor->stepRel(searchSteps, 0, speed, ramp);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to step the motor in stepHome. ID=%u", id);
        logMcuError(mrc);
        setRefSetupUnchecked(17);
        return LUM_ERROR;
    }
    return waitForInterrupt(timeoutMs);
}

// Runs the full kStepOutSteps in the given direction without reading the sensor. Setup 93 is
// written only after the move has ended well; a failed move writes setup 17 instead.
LUM_RETVAL LumStepperMotorImpl::stepOutFromHome(unsigned char direction, std::uint32_t timeoutMs,
                                                unsigned short speed, unsigned short ramp) {
    const unsigned id = m_stepperMotorId;
    MCU_RETVAL mrc = m_pStepperMotor->stepRel(kStepOutSteps, direction, speed, ramp);
    if (mrc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to step the motor in StepOutFromHome. ID=%u", id);
        logMcuError(mrc);
        setRefSetupUnchecked(17);
        return LUM_ERROR;
    }
    LUM_RETVAL rc = waitForInterrupt(timeoutMs);
    if (rc != LUM_OK) {
        setRefSetupUnchecked(17);
        return rc;
    }
    if (!setRefSetupChecked(93, L"Failed to setup the Reference Sensor in StepOutFromHome. ID=%u")) {
        return LUM_ERROR;
    }
    return LUM_OK;
}
