#pragma once
// Digital output as the instrument program sees it (valves and the OD
// module's triggers), and the owner interface of its control.
#include "LumBase.h"
#include "LumTypes.h"

class CbifDigitalOutput {
public:
    virtual ~CbifDigitalOutput() = default;
};

class LumDigitalOutput : public LumBase {
public:
    virtual LUM_RETVAL initialise() = 0;
    virtual LUM_RETVAL setActive(bool active) = 0;
    // Active when the controller reads back 1.
    virtual LUM_RETVAL getActive(bool& active) = 0;
};
