#pragma once
// Digital input as the instrument program sees it ("active" is the logical
// state, after the controller's define-active polarity), and the owner
// interface of its control.
#include "LumBase.h"
#include "LumTypes.h"

class CbifDigitalInput {
public:
    virtual ~CbifDigitalInput() = default;
};

class LumDigitalInput : public LumBase {
public:
    virtual LUM_RETVAL initialise() = 0;
    virtual LUM_RETVAL getActive(bool& active) = 0;
};
