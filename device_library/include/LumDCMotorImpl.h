#pragma once
// A DC motor driven by one analog output of the controller board (DC motor d
// by controller output d); level 0 switches a pump off.
#include "LumDCMotor.h"
#include "MCU_RETVAL.h"

class CAnalogOutput;

class LumDCMotorImpl : public LumDCMotor {
public:
    LumDCMotorImpl(CbifDCMotor* owner, DC_MOTOR motor);
    ~LumDCMotorImpl() override = default;
    LumDCMotorImpl(const LumDCMotorImpl&) = delete;
    LumDCMotorImpl& operator=(const LumDCMotorImpl&) = delete;

    LUM_RETVAL initialise() override;
    LUM_RETVAL run(unsigned int level) override;
    LUM_RETVAL run(unsigned int level, unsigned int timeMs) override;
    LUM_RETVAL stop() override;

protected:
    bool classInvariant() override;

    // The owner's interlock; a refusal is logged.
    LUM_RETVAL askStartOptions();
    // Sets the output level; a failure is logged with the controller's text.
    bool setLevel(unsigned int level);
    // Switch-off at the end of a timed run: a failure is tried once more so
    // that the pump does not stay on for good, and is reported either way.
    LUM_RETVAL switchOffAfterRun();

    CbifDCMotor* m_pCbDCMotor;
    DC_MOTOR m_dcMotorId;
    CAnalogOutput* m_pDCMotor = nullptr;
};
