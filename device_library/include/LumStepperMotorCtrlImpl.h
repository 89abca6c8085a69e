#pragma once
// The stepper-motor control: owns the eight motors, holds the interlocks
// between the radial arm, the rotation plate, the Z motors and the lid, and
// runs the reference runs of the whole machine.
#include "LumStepperMotor.h"
#include "LumStepperMotorCtrl.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class LumStepperMotorCtrlImpl : public LumStepperMotorCtrl, public CbifStepperMotor {
public:
    LumStepperMotorCtrlImpl();
    ~LumStepperMotorCtrlImpl() override;

    LumStepperMotor* getMotor(STEPPER_MOTOR motorId) override;
    LUM_RETVAL calibrateAllMotors() override;
    void setShakeFlag(bool shaking) override;
    LUM_RETVAL initialise() override;
    bool getShakeFlag() override;

    LUM_RETVAL checkStartOptions(STEPPER_MOTOR motor, bool homing) override;

protected:
    bool classInvariant() override;

private:
    std::array<std::unique_ptr<LumStepperMotor>, MAX_NO_STEPPER_MOTOR> m_pStepperMotors;
    std::mutex m_startOptionsLock;
    // Written by the rotation plate's thread, read by whichever thread starts the plate.
    std::atomic<bool> m_shakeFlag{false};
};
