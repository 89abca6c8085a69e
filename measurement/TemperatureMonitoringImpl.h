#pragma once
// The temperature regulation: every RegulatorPeriod ms it reads the climate
// sensor, runs one step of an integer PI controller, writes the Peltier level
// and tells its caller when the mean of the last TempArrayLength readings
// enters or leaves target +/- TemperatureTolerance.
//
//   Initial    --[completion]--> Idle
//   Idle       --evStartRegulation--> Regulating
//   Regulating --tm(RegulatorPeriod) / trRegulate--> Regulating
//   Regulating --evStopRegulation / icRegulationStopped--> Idle
//   Idle, Regulating: evTemperatureError / icTemperatureError (internal)
#include "TemperatureMonitoring.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>
#include <memory>

class LumAnalogInput;
class LumAnalogOutput;

class TemperatureMonitoringImpl : public OMThread, public PLAReactive, public TemperatureMonitoring {
public:
    enum class State { None, Initial, Idle, Regulating };
    static constexpr int16_t kPeriodTimeout = 1;
    // u = 0: the Peltier neither heats nor cools.
    static constexpr unsigned short kNeutralLevel = 32767;
    // The band the sensor's 16-bit reading can show.
    static constexpr uint32_t kSensorMax = 65535;

    TemperatureMonitoringImpl();
    ~TemperatureMonitoringImpl() override;

    // TemperatureMonitoring
    bool classInvariant() const override;
    ERHError* inInitialise(TemperatureMonitoringCbif* pCaller, AppSettings* settings) override;
    void resetTargetTemperature() override;
    // Refused (logged, target kept) when target -/+ tolerance leaves 0..65535.
    void setTargetTemperature(int milliDegrees) override;
    void inStartRegulation() override;
    void inStopRegulation() override;

    // Reactive part
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    // One regulator period (the module's thread).
    void trRegulate();
    // PI step on one reading: the Peltier level (32767 - u).
    unsigned short computePeltierLevel(unsigned short reading);
    // Stores the reading in the ring; the mean of its non-zero entries.
    unsigned short computeMeanTemperature(unsigned short reading);

    State getState() const { return m_state; }

    int getAdcScaleI() const { return m_adcScaleI; }
    void setAdcScaleI(int v) { m_adcScaleI = v; }
    int getAdcScaleP() const { return m_adcScaleP; }
    void setAdcScaleP(int v) { m_adcScaleP = v; }
    uint32_t getIniTempTarget() const { return m_iniTempTarget; }
    void setIniTempTarget(uint32_t v) { m_iniTempTarget = v; }
    OMString getInitFilename() const { return m_initFilename; }
    void setInitFilename(const OMString& v) { m_initFilename = v; }
    int getLogCounter() const { return m_logCounter; }
    void setLogCounter(int v) { m_logCounter = v; }
    int getLogInterval() const { return m_logInterval; }
    void setLogInterval(int v) { m_logInterval = v; }
    const unsigned short* getTempArray() const { return m_tempArray.get(); }
    int getRegulatorPeriod() const { return m_regulatorPeriod; }
    void setRegulatorPeriod(int v) { m_regulatorPeriod = v; }
    int getTempArrIndex() const { return m_tempArrIndex; }
    void setTempArrIndex(int v) { m_tempArrIndex = v; }
    int getTempArrayLength() const { return m_tempArrayLength; }
    int getTemperatureState() const { return m_temperatureState; }
    void setTemperatureState(int v) { m_temperatureState = v; }
    uint32_t getTempTarget() const { return m_tempTarget.load(std::memory_order_relaxed); }
    uint32_t getTempTolerance() const { return m_tempTolerance; }
    void setTempTolerance(uint32_t v) { m_tempTolerance = v; }
    LumAnalogInput* getItsAiClimateTemperature() const { return itsAiClimateTemperature; }
    void setItsAiClimateTemperature(LumAnalogInput* p) { itsAiClimateTemperature = p; }
    LumAnalogOutput* getItsAoPeltierFan() const { return itsAoPeltierFan; }
    void setItsAoPeltierFan(LumAnalogOutput* p) { itsAoPeltierFan = p; }
    LumAnalogOutput* getItsAoPeltierTemperature() const { return itsAoPeltierTemperature; }
    void setItsAoPeltierTemperature(LumAnalogOutput* p) { itsAoPeltierTemperature = p; }
    TemperatureMonitoringCbif* getItsTemperatureMonitoringCbif() const {
        return itsTemperatureMonitoringCbif;
    }
    void setItsTemperatureMonitoringCbif(TemperatureMonitoringCbif* p) { itsTemperatureMonitoringCbif = p; }

    // The controller's process-wide state (only the module's thread uses it).
    static int32_t getIntegral() { return s_integral; }
    static void setIntegral(int32_t v) { s_integral = v; }
    static int8_t getHoldCounter() { return s_holdCounter; }
    static void setHoldCounter(int8_t v) { s_holdCounter = v; }

private:
    void enterInitial();
    void exitInitial();
    void enterIdle();
    void exitIdle();
    void enterRegulating();
    void exitRegulating();
    void trRegulationStopped();
    void trTemperatureError();

    // Ends a failed period: the Peltier to neutral, the error to the statechart.
    void failPeriod();

    State m_state = State::None;

    int m_adcScaleI = 0;
    int m_adcScaleP = 0;
    uint32_t m_iniTempTarget = 0;
    OMString m_initFilename;
    int m_logCounter = 0;
    int m_logInterval = 0;
    std::unique_ptr<unsigned short[]> m_tempArray;
    int m_regulatorPeriod = 0;
    int m_tempArrIndex = 0;
    int m_tempArrayLength = 0;
    int m_temperatureState = 2;
    // Written by callers, read once a period by the module's thread.
    std::atomic<uint32_t> m_tempTarget{0};
    uint32_t m_tempTolerance = 0;
    LumAnalogInput* itsAiClimateTemperature = nullptr;
    LumAnalogOutput* itsAoPeltierFan = nullptr;
    LumAnalogOutput* itsAoPeltierTemperature = nullptr;
    TemperatureMonitoringCbif* itsTemperatureMonitoringCbif = nullptr;

    static int32_t s_integral;
    static int8_t s_holdCounter;
};
