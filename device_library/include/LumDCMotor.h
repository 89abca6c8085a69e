#pragma once
// DC motor (pump or lid drive) as the instrument program sees it, and the
// owner interface that a motor asks before it starts.
#include "LumBase.h"
#include "LumTypes.h"

class CbifDCMotor {
public:
    virtual ~CbifDCMotor() = default;
    // 0 when the motor may start, else the interlock's code.
    virtual LUM_RETVAL checkStartOptions(DC_MOTOR motor) = 0;
};

class LumDCMotor : public LumBase {
public:
    ~LumDCMotor() override = default;

    virtual LUM_RETVAL initialise() = 0;
    // Switches the drive on at the level (cut to 16 bits); it keeps running.
    virtual LUM_RETVAL run(unsigned int level) = 0;
    // Runs for timeMs and switches off; blocks the caller meanwhile. The door
    // motor takes a set-up value in place of the time.
    virtual LUM_RETVAL run(unsigned int level, unsigned int timeMs) = 0;
    virtual LUM_RETVAL stop() = 0;
};
