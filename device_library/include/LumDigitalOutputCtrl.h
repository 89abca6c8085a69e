#pragma once
// Control singleton of the digital outputs.
#include "LumBase.h"
#include "LumDigitalOutput.h"
#include "LumTypes.h"

class LumDigitalOutputCtrl : public LumBase {
public:
    ~LumDigitalOutputCtrl() override;

    // The control, null before LumAPI::initialise has created it.
    static LumDigitalOutputCtrl* instance();

    // Null for an id at or beyond MAX_NO_DIGITAL_OUTPUT. Outputs 9 and 10 are
    // the OD module's triggers (see LumODModule).
    virtual LumDigitalOutput* getDigitalOutput(DIGITAL_OUTPUT digitalOutput) = 0;
    virtual LUM_RETVAL initialise() = 0;

protected:
    LumDigitalOutputCtrl();

private:
    static LumDigitalOutputCtrl* m_pInstance;
};
