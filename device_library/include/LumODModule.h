#pragma once
// The OD module's two triggers (DO_OD_MEASURE_REF, DO_OD_MEASURE_OD) are
// digital outputs that can also wait for the end of the measurement they
// started:
//     LumODModule* od = LumODModule::from(ctrl->getDigitalOutput(DO_OD_MEASURE_OD));
//     od->setActive(true);
//     od->wait(timeoutMs, status);
#include "LumDigitalOutput.h"

class LumODModule : public virtual LumDigitalOutput {
public:
    // LUM_OK when the measurement ended; LUM_TIME_OUT; LUM_ERR_OD_CALIB_DEVIATION
    // with the module's deviation in status; LUM_ERROR otherwise.
    virtual LUM_RETVAL wait(unsigned int timeout, char& status) = 0;

    // The trigger behind a digital output, null for any other output.
    static LumODModule* from(LumDigitalOutput* output) { return dynamic_cast<LumODModule*>(output); }
};
