#pragma once
// The digital-output control: creates, owns and hands out the 12 outputs,
// the OD module's triggers among them.
#include "LumDigitalOutputCtrl.h"

#include <array>
#include <memory>

class LumDigitalOutputCtrlImpl : public LumDigitalOutputCtrl, public CbifDigitalOutput {
public:
    LumDigitalOutputCtrlImpl() = default;
    ~LumDigitalOutputCtrlImpl() override = default;

    LumDigitalOutput* getDigitalOutput(DIGITAL_OUTPUT digitalOutput) override;
    LUM_RETVAL initialise() override;

protected:
    bool classInvariant() override;

private:
    std::array<std::unique_ptr<LumDigitalOutput>, MAX_NO_DIGITAL_OUTPUT> m_pDigitalOutputs;
};
