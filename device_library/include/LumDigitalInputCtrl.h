#pragma once
// Control singleton of the digital inputs.
#include "LumBase.h"
#include "LumDigitalInput.h"
#include "LumTypes.h"

class LumDigitalInputCtrl : public LumBase {
public:
    ~LumDigitalInputCtrl() override;

    // The control, null before LumAPI::initialise has created it.
    static LumDigitalInputCtrl* instance();

    // Null for an id at or beyond MAX_NO_DIGITAL_INPUT.
    virtual LumDigitalInput* getDigitalInput(DIGITAL_INPUT digitalInput) = 0;
    virtual LUM_RETVAL initialise() = 0;

protected:
    LumDigitalInputCtrl();

private:
    static LumDigitalInputCtrl* m_pInstance;
};
