/*
 * Wraps one analog input of the controller: calls are passed on, controller errors are logged and
 * turned into library codes, and output parameters are written only on success. initialise() has
 * to find the controller object first; until then the calls that need it return an error.
 * getAverageMean() goes further and combines several readings with the averaging time held by the
 * controller and the sample rate from LumConfig.
 */
#include "LumAnalogInputImpl.h"

#include "LumAPI.h"
#include "LumConfig.h"
#include "LumContract.h"
#include "LumLog.h"

#include "CAnalogInput.h"
#include "COstrand.h"

#include "plat/clock.h"

#include <new>
#include <vector>

LumAnalogInputImpl::LumAnalogInputImpl(CbifAnalogInput* owner, ANALOG_INPUT analogInputId)
    : m_pCbAnalogInput(owner), m_analogInputId(analogInputId) {}

bool LumAnalogInputImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    LUM_ASSERT(m_pCbAnalogInput != NULL);
    LUM_ASSERT(m_analogInputId != AI_UNDEFINED);
    LUM_ASSERT(m_pAnalogInput != NULL);
    return true;
}

LUM_RETVAL LumAnalogInputImpl::initialise() {
    // The root exists only after LumAPI has created it, hence the null check before the input is
    // looked up.
    COstrand* ostrand = LumAPI::instance()->getOstrand();
    m_pAnalogInput =
        ostrand != nullptr ? ostrand->getAnalogInput(static_cast<unsigned char>(m_analogInputId)) : nullptr;
    LUM_INVARIANT(); // also reports a missing controller object
    if (m_pAnalogInput == nullptr) {
        LUM_LOG_ERROR(0, L"Failed getting MCU analog input. ID = %u", unsigned{m_analogInputId});
        return LUM_ERROR;
    }
    return LUM_OK;
}

LUM_RETVAL LumAnalogInputImpl::getValue(unsigned short& value) {
    if (!LUM_INVARIANT() || m_pAnalogInput == nullptr) {
        return LUM_ERR_MCU;
    }
    // Reading into a local keeps the caller's value unchanged when the controller fails.
    unsigned short reading = 0;
    MCU_RETVAL rc = m_pAnalogInput->GetValue(reading);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get value. Analog Input = %u", unsigned{m_analogInputId});
        logMcuError(rc);
        return LUM_ERR_MCU;
    }
    value = reading;
    return LUM_OK;
}

LUM_RETVAL LumAnalogInputImpl::setGain(double gain) {
    if (m_pAnalogInput == nullptr) {
        return LUM_ERR_MCU;
    }
    MCU_RETVAL rc = m_pAnalogInput->SetGain(gain);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the gain for AnalogInput in SetGain. ID=%u",
                      unsigned{m_analogInputId});
        logMcuError(rc);
        return LUM_ERR_MCU;
    }
    return LUM_OK;
}

LUM_RETVAL LumAnalogInputImpl::getGain(double& gain) {
    if (m_pAnalogInput == nullptr) {
        return LUM_ERROR;
    }
    double value = 0;
    MCU_RETVAL rc = m_pAnalogInput->GetGain(value);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to get the gain for AnalogInput in GetGain. ID=%u",
                      unsigned{m_analogInputId});
        logMcuError(rc);
        return LUM_ERROR;
    }
    gain = value;
    return LUM_OK;
}

LUM_RETVAL LumAnalogInputImpl::setTimeForMeanValue(unsigned int time) {
    if (!LUM_INVARIANT() || m_pAnalogInput == nullptr) {
        return LUM_ERR_MCU;
    }
    MCU_RETVAL rc = m_pAnalogInput->SetTimeForMeanValue(time);
    if (rc != MCU_OK) {
        LUM_LOG_ERROR(0, L"Failed to set the time for mean value. Analog Input = %u",
                      unsigned{m_analogInputId});
        logMcuError(rc);
        return LUM_ERR_MCU;
    }
    return LUM_OK;
}

// An empty set gives 0.0 instead of a division by zero. Summing as double keeps the fraction: 1, 2
// and 2 give 1.667.
double LumAnalogInputImpl::getMeanValue(const unsigned short* samples, unsigned int count) const {
    if (count == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (unsigned int i = 0; i < count; ++i) {
        sum += samples[i];
    }
    return sum / count;
}

// Blocks the caller for at least about the averaging time. The number of readings is that time
// divided by the sample rate, so the rate acts as an interval: 1000 with a rate of 125 gives 8
// readings.
LUM_RETVAL LumAnalogInputImpl::getAverageMean(double& mean, unsigned int& timestamp) {
    if (!LUM_INVARIANT() || m_pAnalogInput == nullptr) {
        return LUM_ERROR;
    }
    // The averaging time is the one the controller object holds (configured
    // or set through setTimeForMeanValue).
    std::uint32_t controllerTime = 0;
    // If the query fails, the time from the last successful one stays in use.
    if (m_pAnalogInput->GetTimeForMeanValue(controllerTime) == MCU_OK) {
        m_measurementTime = controllerTime;
    }
    LumConfig* config = LumConfig::instance();
    const std::uint32_t rate = config != nullptr ? config->getSampleRate() : 100;
    const std::uint32_t time = m_measurementTime;
    // An interval longer than the averaging time would give no reading at all. This check comes
    // first, so a rate of 100 with a time of 50 returns LUM_ERR_SAMPLE_RATE, while the same rate
    // with a time of 1000 reaches the next check and returns LUM_ERR_MCU.
    if (rate > time) {
        LUM_LOG_ERROR(0, L"The SAMPLE_RATE LumAPIConfiguration value is is bigger then the Measurement Time");
        return LUM_ERR_SAMPLE_RATE;
    }
    // Also keeps a configured rate of 0 away from the division below, since 0 passes the
    // comparison with the time.
    if (rate < 125) {
        LUM_LOG_ERROR(0, L"The SAMPLE_RATE LumAPIConfiguration value is < 125");
        return LUM_ERR_MCU;
    }
    // Integer division drops the remainder: 1000 / 300 gives 3 readings.
    const std::uint32_t n = time / rate; // at least 1: rate <= time
    std::vector<unsigned short> samples;
    try {
        samples.resize(n);
    } catch (const std::bad_alloc&) {
        LUM_LOG_ERROR(0, L"The Temporary ValArr is NULL");
        return LUM_ERROR;
    }
    std::uint32_t t0 = 0;
    readTickCount(t0);
    // One failed reading abandons the whole mean; no average over fewer samples is returned, and
    // the outputs stay unwritten.
    for (std::uint32_t i = 0; i < n; ++i) {
        MCU_RETVAL rc = m_pAnalogInput->GetValue(samples[i]);
        if (rc != MCU_OK) {
            LUM_LOG_ERROR(0, L"Failed to get Analog Input value in getAverageMean. ID = %u",
                          unsigned{m_analogInputId});
            logMcuError(rc);
            return LUM_ERROR;
        }
    }
    const double value = getMeanValue(samples.data(), n);
    std::uint32_t t1 = 0;
    readTickCount(t1);
    // Waits for what is left of the averaging time: if the readings took 80 of 1000, it sleeps
    // 920. The unsigned difference stays right when the tick count wraps between the two reads. If
    // the readings took longer, there is no wait.
    if (t1 - t0 < time) {
        plat::sleepMs(time - (t1 - t0));
    }
    std::uint32_t end = 0;
    // Read after the wait, so the timestamp marks the end of the averaging period and not the last
    // reading.
    readTickCount(end);
    mean = value;
    timestamp = end;
    return LUM_OK;
}

LUM_RETVAL LumAnalogInputImpl::getDetecSig(double* /*values*/, unsigned int /*count*/,
                                           unsigned int* /*times*/) {
    return LUM_OK;
}
