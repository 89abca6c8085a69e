#pragma once
// The DC-motor control: owns the eight DC motors and holds the lid motor's
// interlock (both dispensing needles at home).
#include "LumDCMotor.h"
#include "LumDCMotorCtrl.h"

#include <array>
#include <memory>
#include <mutex>

class LumDCMotorCtrlImpl : public LumDCMotorCtrl, public CbifDCMotor {
public:
    LumDCMotorCtrlImpl();
    ~LumDCMotorCtrlImpl() override;

    LumDCMotor* getDCMotor(DC_MOTOR motorId) override;
    LUM_RETVAL initialise() override;
    LUM_RETVAL checkStartOptions(DC_MOTOR motor) override;

protected:
    bool classInvariant() override;

private:
    std::array<std::unique_ptr<LumDCMotor>, MAX_NO_DC_MOTOR> m_pDCs;
    std::mutex m_startOptionsLock;
};
