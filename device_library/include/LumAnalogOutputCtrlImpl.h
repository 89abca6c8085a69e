/*
 * Holds one owning slot per analog output id and is itself a CbifAnalogOutput, the owner type an
 * output's constructor takes.
 */
#pragma once
// The analog-output control: creates, owns and hands out the 11 outputs.
#include "LumAnalogOutputCtrl.h"

#include <array>
#include <memory>

class LumAnalogOutputCtrlImpl : public LumAnalogOutputCtrl, public CbifAnalogOutput {
public:
    LumAnalogOutputCtrlImpl() = default;
    ~LumAnalogOutputCtrlImpl() override = default;

    LumAnalogOutput* getAnalogOutput(ANALOG_OUTPUT analogOutput) override;
    LUM_RETVAL initialise() override;

protected:
    bool classInvariant() override;

private:
    // Slots start out null; an output lives until its slot is reset or the control is destroyed.
    std::array<std::unique_ptr<LumAnalogOutput>, MAX_NO_ANALOG_OUTPUT> m_pAnalogOutputs;
};
