#pragma once
// Stand-in for the temperature regulation when the start-up switch
// TemperatureMonitoringEmul is 1: no ini, no channels. Once a second while
// started it reports out of range on the first nine ticks since program
// start and in range from the tenth on. An armed failure reports 13002 at a
// start.
//
//   Initial    --[completion]--> Idle
//   Idle       --evStartRegulationEmul / [shouldFail] icTemperatureError--> Regulating
//   Regulating --tm(1000) / emulateRegulationTick--> Regulating
//   Regulating --evStopRegulationEmul / icRegulationStopped--> Idle
#include "TemperatureMonitoring.h"

#include "oxf/OMThread.h"
#include "plareactive.h"
#include "tstemulator.h"

#include <cstdint>

class TemperatureMonitoringEmul : public OMThread,
                                  public PLAReactive,
                                  public TemperatureMonitoring,
                                  public TstEmulator {
public:
    enum class State { None, Initial, Idle, Regulating };
    static constexpr int16_t kTickTimeout = 1;
    static constexpr uint32_t kTickMs = 1000;
    static constexpr int kInRangeFromTick = 10;

    TemperatureMonitoringEmul();
    ~TemperatureMonitoringEmul() override;

    bool classInvariant() const override;
    ERHError* inInitialise(TemperatureMonitoringCbif* pCaller, AppSettings* settings) override;
    void resetTargetTemperature() override {}
    void setTargetTemperature(int /*milliDegrees*/) override {}
    void inStartRegulation() override;
    void inStopRegulation() override;

    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    void emulateRegulationTick();

    State getState() const { return m_state; }
    TemperatureMonitoringCbif* getItsTemperatureMonitoringCbif() const {
        return itsTemperatureMonitoringCbif;
    }
    static int getEmulTickCount() { return s_emulTickCount; }

private:
    void enterInitial();
    void exitInitial();
    void enterIdle();
    void trStartRegulation();
    void enterRegulating();
    void exitRegulating();

    State m_state = State::None;
    TemperatureMonitoringCbif* itsTemperatureMonitoringCbif = nullptr;

    // Ticks since program start, across stops and starts.
    static int s_emulTickCount;
};
