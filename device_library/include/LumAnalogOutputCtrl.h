#pragma once
// Control singleton of the analog outputs.
#include "LumAnalogOutput.h"
#include "LumBase.h"
#include "LumTypes.h"

class LumAnalogOutputCtrl : public LumBase {
public:
    ~LumAnalogOutputCtrl() override;

    // The control, null before LumAPI::initialise has created it.
    static LumAnalogOutputCtrl* instance();

    // Null for an id at or beyond MAX_NO_ANALOG_OUTPUT.
    virtual LumAnalogOutput* getAnalogOutput(ANALOG_OUTPUT analogOutput) = 0;
    virtual LUM_RETVAL initialise() = 0;

protected:
    LumAnalogOutputCtrl();

private:
    static LumAnalogOutputCtrl* m_pInstance;
};
