#pragma once
// The OD reader: measures the strip at its station with the OD module, in two
// passes. A strip in state 10 gets the reference measurement (its LED and
// reference levels, checked against the ini's windows), a strip in state 11
// the OD measurement with those levels (sample and cut-off OD), whose result
// the result calculation writes into the strip. Every step reports to the
// last caller; the whole measurement runs on the reader's own thread.
//
//   Starting --[completion] / pause 200 ms--> Idle
//   Idle --evStartOpticalMeasurement / trCheckStrip--> Measuring.CheckingStrip
//   Idle --evOpticalStop / trReportStopped--> Idle
//   Measuring (composite, history):
//     evOpticalMeasurementDone, evReferenceFailed / trNextStripState, trReportFinished --> Idle
//     evNoStripAtStation, evStripWrongState / trReportFinished --> Idle
//     evOpticalError / trReportError --> Idle
//     evOpticalAbort / trReportStopped --> Idle
//     evOpticalStop --> Measuring at its history
//   CheckingStrip --evStripReadyForReference / trStartReferenceMeasurement--> ReferenceMeasuring
//   CheckingStrip --evStripReadyForOd / trStartOdMeasurement--> OdMeasuring
//   ReferenceMeasuring --evReferenceMeasured / trReadReferenceValues--> ReferenceChecking
//   ReferenceMeasuring, ReferenceChecking --evReferenceOutOfRange / trReferenceFailed--> ReferenceFailed
//   OdMeasuring --evOdMeasured / trReadOdValues--> OdValuesRead
//   OdValuesRead --evOdValuesRead [service mode] / trFinishWithoutResult--> FinishedWithoutResult
//   OdValuesRead --evOdValuesRead [else] / trCheckCutOff--> CutOffChecking
//   CutOffChecking --evCutOffQcPassed / trCalculateResult--> ResultStored
//   CutOffChecking --evCutOffQcFailed / trCutOffFailed--> CutOffFailed
#include "OdResultCalculation.h"
#include "OpticalAnalyte.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>

class LumAnalogInput;
class LumAnalogOutput;
class LumODModule;
class Strip;

class OpticalAnalyteImpl : public OMThread, public PLAReactive, public OpticalAnalyte {
public:
    enum class State { None, Starting, Idle, Measuring };
    enum class MeasuringState {
        None,
        CheckingStrip,
        ReferenceMeasuring,
        ReferenceChecking,
        ReferenceFailed,
        OdMeasuring,
        OdValuesRead,
        FinishedWithoutResult,
        CutOffChecking,
        ResultStored,
        CutOffFailed,
    };
    // Pauses on the reader's thread (device milliseconds).
    static constexpr uint32_t kStartingPauseMs = 200;
    static constexpr uint32_t kReportPauseMs = 100;

    // The result of a measured strip comes from calculation (the system's
    // own unless a test gives another); it must outlive the reader.
    explicit OpticalAnalyteImpl(const OdResultCalculation& calculation = OdResultCalculation::standard());
    ~OpticalAnalyteImpl() override;

    // OpticalAnalyte
    bool classInvariant() const override;
    ERHError* inInitialise(OpticalAnalyteCbif* pCaller, AppSettings* settings) override;
    ERHError* inReadCutOffQualityCheck() override;
    void setServiceMode(int flag) override { m_serviceMode.store(flag); }
    void inStartMeasurement(OpticalAnalyteCbif* pCaller) override;
    // The reader has nothing to stop.
    void inStop() override {}

    // Reactive part
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    // The actions (on the reader's thread).
    void trCheckStrip();
    void trStartReferenceMeasurement();
    void trReadReferenceValues();
    void trReferenceFailed();
    void trStartOdMeasurement();
    void trReadOdValues();
    void trFinishWithoutResult();
    void trCheckCutOff();
    void trCutOffFailed();
    void trCalculateResult();
    void trNextStripState();
    void trReportFinished();
    void trReportStopped();
    void trReportError();

    // The statechart words (read them while the reader waits for work).
    State getState() const { return m_state; }
    MeasuringState getMeasuringState() const { return m_measuringState; }
    MeasuringState getMeasuringHistory() const { return m_measuringHistory; }

    OdCutOffBounds getCutOffBounds() const { return {m_cutOffMin.load(), m_cutOffMax.load()}; }
    double getCutOffMax() const { return m_cutOffMax.load(); }
    double getCutOffMin() const { return m_cutOffMin.load(); }
    int getDelayODMeasurementStart() const { return m_delayODMeasurementStart; }
    OMString getIniFilePath() const { return m_iniFilePath; }
    OMString getInitFilename() const { return m_initFilename; }
    uint16_t getMaxLEDValue() const { return m_maxLEDValue; }
    uint16_t getMaxRefValue() const { return m_maxRefValue; }
    uint16_t getMinLEDValue() const { return m_minLEDValue; }
    uint16_t getMinRefValue() const { return m_minRefValue; }
    OMString getQcFileName() const { return m_qcFileName; }
    int getServiceMode() const { return m_serviceMode.load(); }
    int getStationPosition() const { return m_stationPosition; }
    int getTimeoutODMeasurement() const { return m_timeoutODMeasurement; }
    int getTimeoutRefMeasurement() const { return m_timeoutRefMeasurement; }

    OpticalAnalyteCbif* getItsOpticalAnalyteCbif() const { return itsOpticalAnalyteCbif.load(); }
    Strip* getItsStrip() const { return itsStrip; }
    LumAnalogInput* getItsAiResult1() const { return itsAiResult1; }
    LumAnalogInput* getItsAiResult2() const { return itsAiResult2; }
    LumAnalogInput* getItsAiLed1() const { return itsAiLed1; }
    LumAnalogInput* getItsAiLed2() const { return itsAiLed2; }
    LumAnalogInput* getItsAiRef1() const { return itsAiRef1; }
    LumAnalogInput* getItsAiStdRef1() const { return itsAiStdRef1; }
    LumAnalogInput* getItsAiRef2() const { return itsAiRef2; }
    LumAnalogInput* getItsAiStdRef2() const { return itsAiStdRef2; }
    LumAnalogInput* getItsAiSensor1() const { return itsAiSensor1; }
    LumAnalogInput* getItsAiStdSensor1() const { return itsAiStdSensor1; }
    LumAnalogInput* getItsAiSensor2() const { return itsAiSensor2; }
    LumAnalogInput* getItsAiStdSensor2() const { return itsAiStdSensor2; }
    LumAnalogInput* getItsAiPlus5VSensor() const { return itsAiPlus5VSensor; }
    LumAnalogInput* getItsAiPlus12VSensor() const { return itsAiPlus12VSensor; }
    LumAnalogInput* getItsAiMinus12VSensor() const { return itsAiMinus12VSensor; }
    LumAnalogOutput* getItsAoSetLed1() const { return itsAoSetLed1; }
    LumAnalogOutput* getItsAoSetLed2() const { return itsAoSetLed2; }
    LumAnalogOutput* getItsAoSetRef1() const { return itsAoSetRef1; }
    LumAnalogOutput* getItsAoSetRef2() const { return itsAoSetRef2; }
    LumODModule* getItsDoMeasureRef() const { return itsDoMeasureRef; }
    LumODModule* getItsDoMeasureOD() const { return itsDoMeasureOD; }

private:
    struct AnalogInputBinding;
    struct AnalogOutputBinding;
    struct TriggerBinding;
    static const AnalogInputBinding kAnalogInputs[];
    static const AnalogOutputBinding kAnalogOutputs[];
    static const TriggerBinding kTriggers[];

    bool takeMeasuringTransition();
    void enterStarting();
    void exitStarting();
    void enterIdle();
    void enterMeasuring(MeasuringState substate);
    void enterMeasuringHistory();
    void exitMeasuring();
    void enterSubstate(MeasuringState substate) { m_measuringState = substate; }

    void bindChannels();
    // A device operation of the measurement failed: error 10000 to the statechart.
    void raiseDeviceError();

    const OdResultCalculation& m_calculation;

    State m_state = State::None;
    MeasuringState m_measuringState = MeasuringState::None;
    MeasuringState m_measuringHistory = MeasuringState::None;

    // Written by the analyse process on its thread, read by the reader's.
    std::atomic<double> m_cutOffMax{-1.0};
    std::atomic<double> m_cutOffMin{-1.0};
    int m_delayODMeasurementStart = 0;
    OMString m_iniFilePath;
    OMString m_initFilename;
    uint16_t m_maxLEDValue = 0;
    uint16_t m_maxRefValue = 0;
    uint16_t m_minLEDValue = 0;
    uint16_t m_minRefValue = 0;
    OMString m_qcFileName;
    // Set by the session whenever the service PC comes or goes.
    std::atomic<int> m_serviceMode{0};
    int m_stationPosition = 0;
    int m_timeoutODMeasurement = 0;
    int m_timeoutRefMeasurement = 0;

    LumAnalogInput* itsAiResult1 = nullptr;
    LumAnalogInput* itsAiResult2 = nullptr;
    LumAnalogInput* itsAiLed1 = nullptr;
    LumAnalogInput* itsAiLed2 = nullptr;
    LumAnalogInput* itsAiRef1 = nullptr;
    LumAnalogInput* itsAiStdRef1 = nullptr;
    LumAnalogInput* itsAiRef2 = nullptr;
    LumAnalogInput* itsAiStdRef2 = nullptr;
    LumAnalogInput* itsAiSensor1 = nullptr;
    LumAnalogInput* itsAiStdSensor1 = nullptr;
    LumAnalogInput* itsAiSensor2 = nullptr;
    LumAnalogInput* itsAiStdSensor2 = nullptr;
    LumAnalogInput* itsAiPlus5VSensor = nullptr;
    LumAnalogInput* itsAiPlus12VSensor = nullptr;
    LumAnalogInput* itsAiMinus12VSensor = nullptr;
    LumAnalogOutput* itsAoSetLed1 = nullptr;
    LumAnalogOutput* itsAoSetLed2 = nullptr;
    LumAnalogOutput* itsAoSetRef1 = nullptr;
    LumAnalogOutput* itsAoSetRef2 = nullptr;
    LumODModule* itsDoMeasureRef = nullptr;
    LumODModule* itsDoMeasureOD = nullptr;
    // Replaced by every caller, possibly while a measurement runs.
    std::atomic<OpticalAnalyteCbif*> itsOpticalAnalyteCbif{nullptr};
    Strip* itsStrip = nullptr;
};
