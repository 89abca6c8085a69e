#pragma once
// The rotation plate's motor: keeps the step and encoder counters within one
// turn, absolute moves always go forward, and moves are checked for lost steps.
#include "LumStepperMotorImpl.h"

class LumRotationMotorImpl : public LumStepperMotorImpl {
public:
    explicit LumRotationMotorImpl(CbifStepperMotor* owner);

    LUM_RETVAL gotoHome(unsigned short speed, unsigned short ramp) override;
    LUM_RETVAL moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) override;
    LUM_RETVAL moveRel(unsigned int steps, unsigned int speed, unsigned int ramp,
                       unsigned char direction) override;

    static constexpr std::uint32_t kStepsPerTurn = 614400;
    // Largest tolerated distance between target and position reached.
    static constexpr std::int64_t kMaxStepsLost = 12;
    static constexpr std::uint32_t kLeaveHomeSteps = 90000;
    static constexpr std::uint32_t kSearchSteps = 9000000;

private:
    // Moves forward by steps and waits; logs failureText on a failed start.
    LUM_RETVAL forward(std::uint32_t steps, unsigned short speed, unsigned short ramp,
                       const wchar_t* failureText);
};
