#pragma once
// One digital input, served by the controller's digital input of the same number.
#include "LumDigitalInput.h"

class CDigitalInput;

class LumDigitalInputImpl : public LumDigitalInput {
public:
    LumDigitalInputImpl() = default;
    LumDigitalInputImpl(CbifDigitalInput* owner, DIGITAL_INPUT digitalInputId);
    ~LumDigitalInputImpl() override = default;

    LUM_RETVAL initialise() override;
    // 1 is active, 0 inactive; any other reading is refused.
    LUM_RETVAL getActive(bool& active) override;

protected:
    bool classInvariant() override;

private:
    CbifDigitalInput* m_pCbDigitalInput = nullptr;
    CDigitalInput* m_pDigitalInput = nullptr;
    DIGITAL_INPUT m_digitalInputId = DI_UNDEFINED;
};
