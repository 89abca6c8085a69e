#pragma once
// Analog output as the instrument program sees it (16-bit levels), and the
// owner interface of its control.
#include "LumBase.h"
#include "LumTypes.h"

class CbifAnalogOutput {
public:
    virtual ~CbifAnalogOutput() = default;
};

class LumAnalogOutput : public LumBase {
public:
    virtual LUM_RETVAL initialise() = 0;
    virtual LUM_RETVAL getOutputLevel(unsigned short& level) = 0;
    virtual LUM_RETVAL setOutputLevel(unsigned short level) = 0;
    virtual unsigned int getMaxOutputLevel() = 0;
    virtual unsigned int getDefaultOutputLevel() = 0;
    // Ignored for the calibration values AO_OD_CALIBOD1_TMP .. AO_OD_CALIB_PRM.
    virtual void setDefaultOutputLevel(unsigned short level) = 0;
    // Back to the default level.
    virtual LUM_RETVAL reset() = 0;
};
