#pragma once
// Control singleton of the eight DC motors.
#include "LumBase.h"
#include "LumDCMotor.h"
#include "LumTypes.h"

class LumDCMotorCtrl : public LumBase {
public:
    ~LumDCMotorCtrl() override;
    LumDCMotorCtrl(const LumDCMotorCtrl&) = delete;
    LumDCMotorCtrl& operator=(const LumDCMotorCtrl&) = delete;

    // The control, null before LumAPI::initialise has created it.
    static LumDCMotorCtrl* instance();

    virtual LumDCMotor* getDCMotor(DC_MOTOR motorId) = 0;
    virtual LUM_RETVAL initialise() = 0;

protected:
    LumDCMotorCtrl();

private:
    static LumDCMotorCtrl* m_pInstance;
};
