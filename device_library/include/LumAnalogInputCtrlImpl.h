/*
 * Holds one owning slot per analog input id and is itself a CbifAnalogInput, the owner type an
 * input's constructor takes.
 */
#pragma once
// The analog-input control: creates, owns and hands out the 19 inputs.
#include "LumAnalogInputCtrl.h"

#include <array>
#include <memory>

class LumAnalogInputCtrlImpl : public LumAnalogInputCtrl, public CbifAnalogInput {
public:
    LumAnalogInputCtrlImpl() = default;
    ~LumAnalogInputCtrlImpl() override = default;

    LumAnalogInput* getAnalogInput(ANALOG_INPUT analogInput) override;
    LUM_RETVAL initialise() override;

protected:
    bool classInvariant() override;

private:
    // Slots start out null; an input lives until its slot is reset or the control is destroyed.
    std::array<std::unique_ptr<LumAnalogInput>, MAX_NO_ANALOG_INPUT> m_pAnalogInputs;
};
