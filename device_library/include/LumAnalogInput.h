#pragma once
// Analog input as the instrument program sees it (raw 16-bit readings), and
// the owner interface of its control.
#include "LumBase.h"
#include "LumTypes.h"

class CbifAnalogInput {
public:
    virtual ~CbifAnalogInput() = default;
};

class LumAnalogInput : public LumBase {
public:
    virtual LUM_RETVAL initialise() = 0;
    virtual LUM_RETVAL getValue(unsigned short& value) = 0;
    virtual LUM_RETVAL setGain(double gain) = 0;
    virtual LUM_RETVAL getGain(double& gain) = 0;
    // The controller's averaging time.
    virtual LUM_RETVAL setTimeForMeanValue(unsigned int time) = 0;
    // Mean of back-to-back readings over the averaging time (ms), one every
    // SAMPLE_RATE ms of it; the call lasts the averaging time. timestamp is
    // the tick count at its end.
    virtual LUM_RETVAL getAverageMean(double& mean, unsigned int& timestamp) = 0;
    virtual LUM_RETVAL getDetecSig(double* values, unsigned int count, unsigned int* times) = 0;
};
