#pragma once
// One digital output, served by the controller's digital output of the same number.
#include "LumDigitalOutput.h"

class CDigitalOutput;

class LumDigitalOutputImpl : public virtual LumDigitalOutput {
public:
    LumDigitalOutputImpl() = default;
    LumDigitalOutputImpl(CbifDigitalOutput* owner, DIGITAL_OUTPUT digitalOutputId);
    ~LumDigitalOutputImpl() override = default;

    LUM_RETVAL initialise() override;
    LUM_RETVAL setActive(bool active) override;
    LUM_RETVAL getActive(bool& active) override;

protected:
    bool classInvariant() override;

    CbifDigitalOutput* m_pCbDigitalOutput = nullptr;
    CDigitalOutput* m_pDigitalOutput = nullptr;
    DIGITAL_OUTPUT m_digitalOutputId = DO_UNDEFINED;
};
