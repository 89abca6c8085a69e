/*
 * Controls one stepper motor by checking values and passing them, with the motor's device ID, to a
 * driver that all motors share. Setters refuse a value out of range with its own error code before
 * the driver sees it. The move methods build on them: they check the motor state through gateStep,
 * write the parameters and send the command last, because the command starts the move. reset
 * writes the defaults that were stored beforehand, so these have to be set first. Minimum and
 * maximum position are kept in the object and do not reach the driver.
 */
#include "CStepperMotor.h"

#include "plat/clock.h"

namespace {
// Together with the sleep time this bounds the wait in gateStep to 5 x 50 = 250 ms, plus the time
// for the state reads.
constexpr int kGateRetries = 5;
constexpr unsigned kGateSleepMs = 50;
} // namespace

// Each access: no driver gives MCU_SM_NO_DRIVER, else the driver's result.
#define SM_DRIVER_OR_RETURN(d)                                                                               \
    CStepperMotorDriver* d = m_StepperMotorDriver.load();                                                    \
    if (d == nullptr) {                                                                                      \
        return MCU_SM_NO_DRIVER;                                                                             \
    }

// Leaves the calling method with the first error, so the steps after it are not carried out. The
// expression is evaluated once.
#define SM_RETURN_IF_FAILED(expr)                                                                            \
    do {                                                                                                     \
        MCU_RETVAL r_ = (expr);                                                                              \
        if (r_ != MCU_OK) {                                                                                  \
            return r_;                                                                                       \
        }                                                                                                    \
    } while (0)

// As in the other accessors, the shared driver pointer is loaded once into d, so the null check
// and the call use the same driver even if it is replaced meanwhile.
MCU_RETVAL CStepperMotor::getCommand(unsigned char& command) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMCommand(m_DeviceID, &command);
}

MCU_RETVAL CStepperMotor::setCommand(unsigned char command) {
    SM_DRIVER_OR_RETURN(d);
    // Relies on kCommandShake being the highest command code; a new command with a higher code
    // needs this limit raised.
    if (command > kCommandShake) {
        return MCU_SM_COMMAND_RANGE;
    }
    return d->SetSMCommand(m_DeviceID, command);
}

MCU_RETVAL CStepperMotor::getDirection(unsigned char& direction) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMDirection(m_DeviceID, &direction);
}

MCU_RETVAL CStepperMotor::setDirection(unsigned char direction) {
    SM_DRIVER_OR_RETURN(d);
    // Just 0 and 1 are directions.
    if (direction > 1) {
        return MCU_SM_DIRECTION_RANGE;
    }
    return d->SetSMDirection(m_DeviceID, direction);
}

MCU_RETVAL CStepperMotor::getNumberOfSteps(std::uint32_t& steps) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMNumberOfSteps(m_DeviceID, &steps);
}

MCU_RETVAL CStepperMotor::setNumberOfSteps(std::uint32_t steps) {
    SM_DRIVER_OR_RETURN(d);
    // Shares its limit with the positions, because stepAbs passes its target position through this
    // method.
    if (steps > kMaxPositionValue) {
        return MCU_SM_NUMBER_OF_STEPS_RANGE;
    }
    return d->SetSMNumberOfSteps(m_DeviceID, steps);
}

MCU_RETVAL CStepperMotor::getSpeed(std::uint32_t& speed) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMSpeed(m_DeviceID, &speed);
}

MCU_RETVAL CStepperMotor::setSpeed(std::uint32_t speed) {
    SM_DRIVER_OR_RETURN(d);
    // Accepts 1 to 65535. The parameter is wider than that, so both ends need a check; a default
    // speed of 0 therefore makes reset fail here.
    if (speed == 0 || speed > 65535) {
        return MCU_SM_SPEED_RANGE;
    }
    return d->SetSMSpeed(m_DeviceID, speed);
}

MCU_RETVAL CStepperMotor::getAcceleration(unsigned short& ramp) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMRamp(m_DeviceID, &ramp);
}

MCU_RETVAL CStepperMotor::setAcceleration(unsigned short ramp) {
    SM_DRIVER_OR_RETURN(d);
    // Zero is the one value to refuse; the upper end is set by the 16-bit type.
    if (ramp == 0) {
        return MCU_SM_ACCELERATION_RANGE;
    }
    return d->SetSMRamp(m_DeviceID, ramp);
}

MCU_RETVAL CStepperMotor::getHoldCurrent(unsigned short& current) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMHoldCurrent(m_DeviceID, &current);
}

MCU_RETVAL CStepperMotor::setHoldCurrent(unsigned short current) {
    SM_DRIVER_OR_RETURN(d);
    // Holding, acceleration and deceleration currents share this fixed limit; the drive current
    // has one per motor.
    if (current > kMaxCurrent) {
        return MCU_SM_HOLD_CURRENT_RANGE;
    }
    return d->SetSMHoldCurrent(m_DeviceID, current);
}

MCU_RETVAL CStepperMotor::getDriveCurrent(unsigned short& current) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMDriveCurrent(m_DeviceID, &current);
}

MCU_RETVAL CStepperMotor::setDriveCurrent(unsigned short current) {
    SM_DRIVER_OR_RETURN(d);
    // The limit comes from this motor's MaxDriveCurrent, which the configuration sets, so the same
    // current can pass for one motor and be refused for another.
    if (current > MaxDriveCurrent) {
        return MCU_SM_DRIVE_CURRENT_RANGE;
    }
    return d->SetSMDriveCurrent(m_DeviceID, current);
}

MCU_RETVAL CStepperMotor::getAccelerationCurrent(unsigned short& current) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMAccelerationCurrent(m_DeviceID, &current);
}

MCU_RETVAL CStepperMotor::setAccelerationCurrent(unsigned short current) {
    SM_DRIVER_OR_RETURN(d);
    if (current > kMaxCurrent) {
        return MCU_SM_ACC_CURRENT_RANGE;
    }
    return d->SetSMAccelerationCurrent(m_DeviceID, current);
}

MCU_RETVAL CStepperMotor::getDecelerationCurrent(unsigned short& current) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMDecelerationCurrent(m_DeviceID, &current);
}

MCU_RETVAL CStepperMotor::setDecelerationCurrent(unsigned short current) {
    SM_DRIVER_OR_RETURN(d);
    if (current > kMaxCurrent) {
        return MCU_SM_DEC_CURRENT_RANGE;
    }
    return d->SetSMDecelerationCurrent(m_DeviceID, current);
}

MCU_RETVAL CStepperMotor::getReferencePosition(std::uint32_t& position) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMReferencePosition(m_DeviceID, &position);
}

MCU_RETVAL CStepperMotor::setReferencePosition(std::uint32_t position) {
    SM_DRIVER_OR_RETURN(d);
    if (position > kMaxPositionValue) {
        return MCU_SM_REF_POSITION_RANGE;
    }
    return d->SetSMReferencePosition(m_DeviceID, position);
}

// The setup bytes have no range check here; the value goes to the driver as it is, and the
// driver's result is returned.
MCU_RETVAL CStepperMotor::setRefSetup(unsigned char setup) {
    SM_DRIVER_OR_RETURN(d);
    return d->SetSMRefSetup(m_DeviceID, setup);
}

MCU_RETVAL CStepperMotor::setMaxSetup(unsigned char setup) {
    SM_DRIVER_OR_RETURN(d);
    return d->SetSMMaxSetup(m_DeviceID, setup);
}

MCU_RETVAL CStepperMotor::setMinSetup(unsigned char setup) {
    SM_DRIVER_OR_RETURN(d);
    return d->SetSMMinSetup(m_DeviceID, setup);
}

MCU_RETVAL CStepperMotor::getState(unsigned char& state) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMState(m_DeviceID, &state);
}

MCU_RETVAL CStepperMotor::setState(unsigned char state) {
    SM_DRIVER_OR_RETURN(d);
    // Accepts 0 to 3. This writes the state directly, without the checks that gateStep makes
    // before a move.
    if (state > 3) {
        return MCU_SM_STATE_RANGE;
    }
    return d->SetSMState(m_DeviceID, state);
}

MCU_RETVAL CStepperMotor::getPosition(std::uint32_t& position) {
    SM_DRIVER_OR_RETURN(d);
    return d->GetSMPosition(m_DeviceID, &position);
}

MCU_RETVAL CStepperMotor::setPosition(std::uint32_t position) {
    SM_DRIVER_OR_RETURN(d);
    if (position > kMaxPositionValue) {
        return MCU_SM_POSITION_RANGE;
    }
    return d->SetSMPosition(m_DeviceID, position);
}

// Answers from the stored value without asking the driver, yet still fails with MCU_SM_NO_DRIVER
// when none is set, like the other accessors. The position argument is then left unchanged.
MCU_RETVAL CStepperMotor::getMaxPosition(std::uint32_t& position) {
    SM_DRIVER_OR_RETURN(d);
    position = m_MaxPosition;
    return MCU_OK;
}

MCU_RETVAL CStepperMotor::setMaxPosition(std::uint32_t position) {
    SM_DRIVER_OR_RETURN(d);
    if (position > kMaxPositionValue) {
        return MCU_SM_MAX_POSITION_RANGE;
    }
    // Stored in the object alone. It is not compared with the minimum, so the two can be set in
    // either order.
    m_MaxPosition = position;
    return MCU_OK;
}

MCU_RETVAL CStepperMotor::getMinPosition(std::uint32_t& position) {
    SM_DRIVER_OR_RETURN(d);
    position = m_MinPosition;
    return MCU_OK;
}

// Works like setMaxPosition, with its own error code so that the caller can tell which limit was
// refused.
MCU_RETVAL CStepperMotor::setMinPosition(std::uint32_t position) {
    SM_DRIVER_OR_RETURN(d);
    if (position > kMaxPositionValue) {
        return MCU_SM_MIN_POSITION_RANGE;
    }
    m_MinPosition = position;
    return MCU_OK;
}

MCU_RETVAL CStepperMotor::Idle() {
    return setCommand(kCommandIdle);
}

MCU_RETVAL CStepperMotor::Hold() {
    return setCommand(kCommandHold);
}

// Sends the same command as Idle, whatever the motor is doing; smoothStop looks at the state
// first.
MCU_RETVAL CStepperMotor::stop() {
    return setCommand(kCommandIdle);
}

// Picks the command by the state just read: state 0 gets the idle command and a moving motor the
// smooth stop. In any other state nothing is sent and the result is MCU_OK.
MCU_RETVAL CStepperMotor::smoothStop() {
    unsigned char state = 0;
    SM_RETURN_IF_FAILED(getState(state));
    if (state == 0) {
        return setCommand(kCommandIdle);
    }
    if (state == kStateMoving) {
        return setCommand(kCommandSmoothStop);
    }
    return MCU_OK;
}

// Sends the reset command first and then writes the defaults one by one through the checking
// setters. A default out of range therefore shows up here with the code of its setter, and the
// values after it are not written. The acceleration is not among them; stepRel, stepAbs and shake
// set it with each move.
MCU_RETVAL CStepperMotor::reset() {
    SM_RETURN_IF_FAILED(setCommand(kCommandReset));
    SM_RETURN_IF_FAILED(setDirection(DefaultDirection));
    SM_RETURN_IF_FAILED(setRefSetup(DefaultRefSetup));
    // Clears the step count, so that no number from an earlier move is left in the driver.
    SM_RETURN_IF_FAILED(setNumberOfSteps(0));
    SM_RETURN_IF_FAILED(setSpeed(DefaultSpeed));
    SM_RETURN_IF_FAILED(setHoldCurrent(DefaultHoldCurrent));
    SM_RETURN_IF_FAILED(setDriveCurrent(DefaultDriveCurrent));
    SM_RETURN_IF_FAILED(setAccelerationCurrent(DefaultAccelerationCurrent));
    SM_RETURN_IF_FAILED(setDecelerationCurrent(DefaultDecelerationCurrent));
    SM_RETURN_IF_FAILED(setReferencePosition(DefaultReferencePosition));
    SM_RETURN_IF_FAILED(setMaxPosition(DefaultMaxPosition));
    return setMinPosition(DefaultMinPosition);
}

// Decides whether a new move may start. A motor that is moving gives MCU_SM_MOTOR_ACTIVE, at once
// or, with waitWhileMoving, after the retries run out. If it comes to rest by the third poll, for
// example, the wait ends after about 150 ms. A failed state read is returned as it is.
MCU_RETVAL CStepperMotor::gateStep(bool waitWhileMoving) {
    unsigned char state = 0;
    SM_RETURN_IF_FAILED(getState(state));
    if (state == kStateMoving) {
        if (!waitWhileMoving) {
            return MCU_SM_MOTOR_ACTIVE;
        }
        // Sleeps before each read, since the state was read just before the loop; the loop ends
        // early once the motor is no longer moving.
        for (int i = 0; i < kGateRetries && state == kStateMoving; ++i) {
            plat::sleepMs(kGateSleepMs);
            SM_RETURN_IF_FAILED(getState(state));
        }
        if (state == kStateMoving) {
            return MCU_SM_MOTOR_ACTIVE;
        }
    }
    // Also covers the state read last in the loop: a motor that left the moving state for
    // something other than 0, 1 or 3 is refused.
    if (state != 0 && state != 1 && state != 3) {
        return MCU_SM_STATE_ERROR;
    }
    return MCU_OK;
}

// Waits a short time for a running move to end, then writes the parameters and starts the relative
// move. If any parameter is refused, no command is sent and the motor does not start, but the
// values written before it stay in the driver.
MCU_RETVAL CStepperMotor::stepRel(std::uint32_t steps, unsigned char direction, std::uint32_t speed,
                                  unsigned short ramp) {
    SM_RETURN_IF_FAILED(gateStep(true));
    SM_RETURN_IF_FAILED(setNumberOfSteps(steps));
    SM_RETURN_IF_FAILED(setDirection(direction));
    SM_RETURN_IF_FAILED(setSpeed(speed));
    SM_RETURN_IF_FAILED(setAcceleration(ramp));
    return setCommand(kCommandStepRel);
}

// The target goes into the step count field, and the command tells the driver to read it as a
// position. No direction is written for this move.
MCU_RETVAL CStepperMotor::stepAbs(std::uint32_t target, std::uint32_t speed, unsigned short ramp) {
    SM_RETURN_IF_FAILED(gateStep(true));
    SM_RETURN_IF_FAILED(setNumberOfSteps(target));
    SM_RETURN_IF_FAILED(setSpeed(speed));
    SM_RETURN_IF_FAILED(setAcceleration(ramp));
    return setCommand(kCommandStepAbs);
}

// Unlike stepRel and stepAbs, it does not wait for a moving motor but returns MCU_SM_MOTOR_ACTIVE
// at once. There is no step count to write, as the move is continuous.
MCU_RETVAL CStepperMotor::stepCont(unsigned char direction, std::uint32_t speed, unsigned short /*ramp*/) {
    SM_RETURN_IF_FAILED(gateStep(false));
    SM_RETURN_IF_FAILED(setDirection(direction));
    SM_RETURN_IF_FAILED(setSpeed(speed));
    return setCommand(kCommandStepCont);
}

// Refuses a moving motor at once, like stepCont, but writes the same four parameters as stepRel
// before its command.
MCU_RETVAL CStepperMotor::shake(std::uint32_t steps, unsigned char direction, std::uint32_t speed,
                                unsigned short ramp) {
    SM_RETURN_IF_FAILED(gateStep(false));
    SM_RETURN_IF_FAILED(setNumberOfSteps(steps));
    SM_RETURN_IF_FAILED(setDirection(direction));
    SM_RETURN_IF_FAILED(setSpeed(speed));
    SM_RETURN_IF_FAILED(setAcceleration(ramp));
    return setCommand(kCommandShake);
}

// Leaves the waiting to the driver, with the timeout in milliseconds, and returns its result. It
// does not use the retry loop of gateStep.
MCU_RETVAL CStepperMotor::wait(std::uint32_t timeoutMs) {
    SM_DRIVER_OR_RETURN(d);
    return d->SMWait(m_DeviceID, timeoutMs);
}
