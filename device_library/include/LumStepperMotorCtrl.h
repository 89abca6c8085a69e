#pragma once
// Control singleton of the eight stepper motors.
#include "LumBase.h"
#include "LumStepperMotor.h"
#include "LumTypes.h"

class LumStepperMotorCtrl : public LumBase {
public:
    ~LumStepperMotorCtrl() override;
    LumStepperMotorCtrl(const LumStepperMotorCtrl&) = delete;
    LumStepperMotorCtrl& operator=(const LumStepperMotorCtrl&) = delete;

    // The control, null before LumAPI::initialise has created it.
    static LumStepperMotorCtrl* instance();

    virtual LumStepperMotor* getMotor(STEPPER_MOTOR motorId) = 0;
    // Reference runs of the whole machine in their fixed order; 0, or 1 at
    // the first failing run.
    virtual LUM_RETVAL calibrateAllMotors() = 0;
    virtual void setShakeFlag(bool shaking) = 0;
    virtual LUM_RETVAL initialise() = 0;
    virtual bool getShakeFlag() = 0;

protected:
    LumStepperMotorCtrl();

private:
    static LumStepperMotorCtrl* m_pInstance;
};
