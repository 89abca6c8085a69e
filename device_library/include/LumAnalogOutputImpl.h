/*
 * Implements the LumAnalogOutput interface for a single output, tying its id and its owner to a
 * controller object.
 */
#pragma once
// One analog output, served by the controller's analog output id + 8.
#include "LumAnalogOutput.h"

class CAnalogOutput;

class LumAnalogOutputImpl : public LumAnalogOutput {
public:
    LumAnalogOutputImpl(CbifAnalogOutput* owner, ANALOG_OUTPUT analogOutputId);
    ~LumAnalogOutputImpl() override = default;

    LUM_RETVAL initialise() override;
    LUM_RETVAL getOutputLevel(unsigned short& level) override;
    LUM_RETVAL setOutputLevel(unsigned short level) override;
    unsigned int getMaxOutputLevel() override;
    unsigned int getDefaultOutputLevel() override;
    void setDefaultOutputLevel(unsigned short level) override;
    LUM_RETVAL reset() override;

protected:
    bool classInvariant() override;

private:
    // Plain pointer that the defaulted destructor does not delete, so the owner has to outlive its
    // use here.
    CbifAnalogOutput* m_pCbAnalogOutput;
    ANALOG_OUTPUT m_analogOutputId;
    // Null after construction and likewise not deleted here.
    CAnalogOutput* m_pAnalogOutput = nullptr;
};
