#pragma once
// One analog input, served by the controller's analog input of the same number.
#include "LumAnalogInput.h"

#include <cstdint>

class CAnalogInput;

class LumAnalogInputImpl : public LumAnalogInput {
public:
    LumAnalogInputImpl(CbifAnalogInput* owner, ANALOG_INPUT analogInputId);
    ~LumAnalogInputImpl() override = default;

    LUM_RETVAL initialise() override;
    LUM_RETVAL getValue(unsigned short& value) override;
    LUM_RETVAL setGain(double gain) override;
    LUM_RETVAL getGain(double& gain) override;
    LUM_RETVAL setTimeForMeanValue(unsigned int time) override;
    LUM_RETVAL getAverageMean(double& mean, unsigned int& timestamp) override;
    LUM_RETVAL getDetecSig(double* values, unsigned int count, unsigned int* times) override;

protected:
    bool classInvariant() override;
    double getMeanValue(const unsigned short* samples, unsigned int count) const;

private:
    CbifAnalogInput* m_pCbAnalogInput;
    ANALOG_INPUT m_analogInputId;
    CAnalogInput* m_pAnalogInput = nullptr;
    // Averaging time in ms, taken from the controller's time for the mean value.
    std::uint32_t m_measurementTime = 0;
};
