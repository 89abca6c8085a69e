#pragma once
// Stand-in for the OD reader when the start-up switch OpticalAnalyteEmul is
// 1: no hardware, no ini. Each measurement request advances the strip at
// outer position 15 from state 10 to 11 or from 11 to 12; a strip in state
// 11 gets fixed result texts and a counting OD sample (0.1, 1.1, 2.1, ...).
// An armed failure reports only error 10000 and leaves the strip alone.
//
//   Emulating --evStartEmulatedMeasurement / prEmulateMeasurement--> Emulating
#include "OpticalAnalyte.h"

#include "oxf/OMThread.h"
#include "plareactive.h"
#include "tstemulator.h"

#include <atomic>
#include <cstdint>

class Strip;

class OpticalAnalyteEmul : public OMThread, public PLAReactive, public OpticalAnalyte, public TstEmulator {
public:
    enum class State { None, Emulating };
    static constexpr uint32_t kReportPauseMs = 100;
    static constexpr uint32_t kStopPauseMs = 1500;

    OpticalAnalyteEmul();
    ~OpticalAnalyteEmul() override;

    bool classInvariant() const override;
    // Only takes the caller.
    ERHError* inInitialise(OpticalAnalyteCbif* pCaller, AppSettings* settings) override;
    ERHError* inReadCutOffQualityCheck() override { return nullptr; }
    void setServiceMode(int /*flag*/) override {}
    void inStartMeasurement(OpticalAnalyteCbif* pCaller) override;
    // Pauses on the caller's thread, then reports stopped from there.
    void inStop() override;

    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    // One emulated measurement (the emulator's thread).
    void prEmulateMeasurement();
    void prNextStripState();

    State getState() const { return m_state; }
    int getResultCounter() const { return m_resultCounter; }
    int getEmulatedStationPosition() const { return m_emulatedStationPosition; }
    OpticalAnalyteCbif* getItsOpticalAnalyteCbif() const { return itsOpticalAnalyteCbif.load(); }
    Strip* getItsStrip() const { return itsStrip; }

private:
    // The receiver of a report; null (after the failed check) when there is none.
    OpticalAnalyteCbif* reportTo();

    State m_state = State::None;
    int m_resultCounter = 0;
    int m_emulatedStationPosition = 15;
    std::atomic<OpticalAnalyteCbif*> itsOpticalAnalyteCbif{nullptr};
    Strip* itsStrip = nullptr;
};
