#pragma once
// Stepper motor as the instrument program sees it, and the owner interface
// that a motor asks before it starts.
#include "LumBase.h"
#include "LumTypes.h"

// Owner of the stepper motors (the stepper-motor control): holds the
// mechanical interlocks.
class CbifStepperMotor {
public:
    virtual ~CbifStepperMotor() = default;
    // 0 when the motor may start, else the interlock's code. homing marks a
    // reference run.
    virtual LUM_RETVAL checkStartOptions(STEPPER_MOTOR motor, bool homing) = 0;
};

class LumStepperMotor : public LumBase {
public:
    ~LumStepperMotor() override = default;

    virtual LUM_RETVAL initialise() = 0;
    // Reference run: ends at DefaultReferencePosition with the home sensor active.
    virtual LUM_RETVAL gotoHome(unsigned short speed, unsigned short ramp) = 0;
    // The step counter; written only on success.
    virtual LUM_RETVAL getPosition(unsigned int& position) = 0;
    // The controller's DefaultReferencePosition of the motor (not a result code).
    virtual unsigned int getReferencePosition() = 0;
    virtual LUM_RETVAL moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) = 0;
    // direction 0 towards lower counts, any other value towards higher counts.
    virtual LUM_RETVAL moveRel(unsigned int steps, unsigned int speed, unsigned int ramp,
                               unsigned char direction) = 0;
    virtual LUM_RETVAL stop() = 0;
    virtual LUM_RETVAL smoothStop() = 0;
    // Starts the oscillating movement and returns; it lasts until a stop.
    virtual LUM_RETVAL shake(unsigned int steps, unsigned int speed, unsigned int ramp,
                             unsigned char direction) = 0;
    // Re-bases the step counter on the encoder.
    virtual LUM_RETVAL syncPosition() = 0;
};
