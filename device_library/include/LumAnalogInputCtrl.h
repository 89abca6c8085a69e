#pragma once
// Control singleton of the analog inputs.
#include "LumAnalogInput.h"
#include "LumBase.h"
#include "LumTypes.h"

class LumAnalogInputCtrl : public LumBase {
public:
    ~LumAnalogInputCtrl() override;

    // The control, null before LumAPI::initialise has created it.
    static LumAnalogInputCtrl* instance();

    // Null for an id at or beyond MAX_NO_ANALOG_INPUT.
    virtual LumAnalogInput* getAnalogInput(ANALOG_INPUT analogInput) = 0;
    virtual LUM_RETVAL initialise() = 0;

protected:
    LumAnalogInputCtrl();

private:
    static LumAnalogInputCtrl* m_pInstance;
};
