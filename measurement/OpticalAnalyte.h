#pragma once
// The OD reader as its callers see it: one instance, created at start-up (the
// reader or its emulator). inInitialise, inReadCutOffQualityCheck and
// setServiceMode run on the caller's thread; inStartMeasurement only queues
// the measurement, which reports through the OpticalAnalyteCbif.
#include "classinvariant.h"

#include <atomic>

class AppSettings;
class ERHError;
class OpticalAnalyteCbif;

class OpticalAnalyte : public ClassInvariant {
public:
    // Error codes: a failed device operation of a measurement, a missing key
    // of the reader's ini, a missing key of the cut-off quality-check ini.
    static constexpr int kErrorDevice = 10000;
    static constexpr int kErrorInit = 10001;
    static constexpr int kErrorQualityCheck = 10002;

    // The one instance ("Assert" when there is none).
    static OpticalAnalyte* instance();

    OpticalAnalyte();
    ~OpticalAnalyte() override;
    OpticalAnalyte(const OpticalAnalyte&) = delete;
    OpticalAnalyte& operator=(const OpticalAnalyte&) = delete;

    // Null, or a new error record the caller owns.
    virtual ERHError* inInitialise(OpticalAnalyteCbif* pCaller, AppSettings* settings) = 0;
    // Reads the cut-off window; null, or a new error record the caller owns.
    virtual ERHError* inReadCutOffQualityCheck() = 0;
    // Not 0 while the service PC is connected: measurements end without a result.
    virtual void setServiceMode(int flag) = 0;
    // Measures the strip at the station; later reports go to pCaller.
    virtual void inStartMeasurement(OpticalAnalyteCbif* pCaller) = 0;
    virtual void inStop() = 0;

private:
    static inline std::atomic<OpticalAnalyte*> m_pInstance{nullptr};
};
