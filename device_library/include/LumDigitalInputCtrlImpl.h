/*
 * Holds one slot per digital input id, all null after construction, so initialise must run before
 * getDigitalInput can hand out an input.
 */
#pragma once
// The digital-input control: creates, owns and hands out the 14 inputs.
#include "LumDigitalInputCtrl.h"

#include <array>
#include <memory>

class LumDigitalInputCtrlImpl : public LumDigitalInputCtrl, public CbifDigitalInput {
public:
    LumDigitalInputCtrlImpl() = default;
    ~LumDigitalInputCtrlImpl() override = default;

    LumDigitalInput* getDigitalInput(DIGITAL_INPUT digitalInput) override;
    LUM_RETVAL initialise() override;

protected:
    bool classInvariant() override;

private:
    // The slots own the inputs, so pointers handed out dangle once the control is destroyed.
    std::array<std::unique_ptr<LumDigitalInput>, MAX_NO_DIGITAL_INPUT> m_pDigitalInputs;
};
