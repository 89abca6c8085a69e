#pragma once
// The dispensing stepper pump: no encoder, no home sensor; its reference run
// drives blind into the end stop and sets the counter.
#include "LumStepperMotorImpl.h"

class LumSMPumpMotorImpl : public LumStepperMotorImpl {
public:
    LumSMPumpMotorImpl(CbifStepperMotor* owner, STEPPER_MOTOR motor);

    LUM_RETVAL gotoHome(unsigned short speed, unsigned short ramp) override;

    static constexpr std::uint32_t kHomeSteps = 140800;
};
