#pragma once
// The temperature regulation of the incubation climate as its callers see it:
// one instance, created at start-up (the regulation or its emulator).
// Temperatures are in thousandths of a degree Celsius.
#include "classinvariant.h"

#include <atomic>

class AppSettings;
class ERHError;
class TemperatureMonitoringCbif;

class TemperatureMonitoring : public ClassInvariant {
public:
    // Error codes: the configuration, a failed sensor read or Peltier write.
    static constexpr int kErrorInit = 13001;
    static constexpr int kErrorRegulation = 13002;

    // The one instance ("Assert" when there is none).
    static TemperatureMonitoring* instance();

    TemperatureMonitoring();
    ~TemperatureMonitoring() override;
    TemperatureMonitoring(const TemperatureMonitoring&) = delete;
    TemperatureMonitoring& operator=(const TemperatureMonitoring&) = delete;

    // Runs on the caller's thread: null, or a new error record the caller owns.
    virtual ERHError* inInitialise(TemperatureMonitoringCbif* pCaller, AppSettings* settings) = 0;
    // The working target becomes the configured one again.
    virtual void resetTargetTemperature() = 0;
    virtual void setTargetTemperature(int milliDegrees) = 0;
    // Only queue the request; safe from any thread.
    virtual void inStartRegulation() = 0;
    virtual void inStopRegulation() = 0;

private:
    static std::atomic<TemperatureMonitoring*> m_pInstance;
};
