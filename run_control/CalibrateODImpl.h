#pragma once
// The OD calibration: a reference strip and a calibration strip go on the
// plate; the reference measurement gives the LED and reference levels; then
// the calibration strip is measured again and again, each time scaling the
// OD module's two temporary calibration values by target / measured OD,
// until sample and cut-off OD lie within maxDiffOD of the target. Success
// makes the values permanent (128 to AO_OD_CALIB_PRM).
//
//   OdIdle --evODCalibStart / trLogStart--> OdStarting
//   OdStarting --[completion] / trStartCalibration--> OdWaitReference
//   OdWaitReference --evODMeasured / trPrepareODMeasurement--> OdPrepared
//   OdPrepared --[completion]--> OdWaitMeasurement
//   OdWaitMeasurement --evODMeasured / trODMeasurementFinished--> OdEvaluating
//   OdEvaluating --[completion, trContinue()] / trCalculateNewConst--> OdAdjusted
//   OdEvaluating --[completion, else] / trSaveResult--> OdSaving
//   OdAdjusted --[completion] / trStartODMeasurement--> OdPrepared
//   OdSaving --evODCalibDone / icODCalibrationFinished--> OdIdle
//   every state but OdEvaluating, OdAdjusted --evODCalibError / trReportError--> OdIdle
//
// An action that fails queues evODCalibError and returns; the completion
// transitions behind it still run and the next waiting state takes the error.
// An active object: startCalibration runs on the caller's thread, all the
// rest on the calibration's own thread.
#include "CalibrateODEvents.h"
#include "MeasurementLatch.h"

#include "OpticalAnalyteCbif.h"

#include "classinvariant.h"
#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>
#include <mutex>


class AppSettings;
class CalibrateODCbif;
class LumAnalogInput;
class LumAnalogOutput;
class ODCalibrationCmd;

class CalibrateODImpl : public OMThread,
                        public PLAReactive,
                        public OpticalAnalyteCbif,
                        public ClassInvariant {
public:
    enum class State {
        None,
        OdIdle,
        OdStarting,
        OdWaitReference,
        OdPrepared,
        OdWaitMeasurement,
        OdEvaluating,
        OdAdjusted,
        OdSaving
    };

    static constexpr int kErrorInit = 25000;
    static constexpr int kErrorDevice = 25001;
    static constexpr int kErrorPermanent = 25002;
    static constexpr int kErrorNotCalibrated = 25003;
    static constexpr int kErrorReference = 20002;
    // The OD station of both calibrations.
    static constexpr int kOdStation = 15;
    // The reference strip's outer position after placing (plate item 4).
    static constexpr int kReferencePosition = 5;
    // Calibration values outside (3000, 9000) are replaced by this one.
    static constexpr uint16_t kDefaultCalibValue = 6371;
    static constexpr uint16_t kMakePermanent = 128;
    // The longest wait of the destructor for the OD reader's report.
    static constexpr uint32_t kMeasurementWaitMs = 60000;

    // The thread is ignored: the calibration always runs on its own.
    explicit CalibrateODImpl(OMThread* thread = nullptr);
    ~CalibrateODImpl() override;
    CalibrateODImpl(const CalibrateODImpl&) = delete;
    CalibrateODImpl& operator=(const CalibrateODImpl&) = delete;

    bool classInvariant() const override;
    // Reads the calibration ini and queues the start (or the error); every
    // outcome is reported later through pCaller. The command is only read.
    virtual void startCalibration(CalibrateODCbif* pCaller, AppSettings* configuration,
                                  const ODCalibrationCmd* command);

    // OpticalAnalyteCbif (on the OD reader's thread: only queue)
    void icOpticalAnalyteError(ERHError* error) override;
    void icOpticalAnalyteFinishedAck() override;
    void icOpticalAnalyteStopped() override;

    // Reactive part
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }

    // The actions (on the calibration's thread).
    void trLogStart();
    void trStartCalibration();
    void trPrepareODMeasurement();
    void trODMeasurementFinished();
    bool trContinue();
    void trCalculateNewConst();
    void trStartODMeasurement();
    void trSaveResult();
    void trReportError();

    // Read them while the calibration waits for work.
    int getIteration() const { return m_iteration; }
    int getODCutOff() const { return m_ODCutOff; }
    int getODSample() const { return m_ODSample; }
    int getODValue() const { return m_ODValue; }
    int getMaxDiffOD() const { return m_maxDiffOD; }
    int getMaxNoIterations() const { return m_maxNoIterations; }
    int getCalibStripPosition() const { return m_calibStripPosition; }
    uint16_t getCalibValue1() const { return m_calibValue1; }
    uint16_t getCalibValue2() const { return m_calibValue2; }
    OMString getCalibrateFileName() const;
    CalibrateODCbif* getItsCalibrateODCbif() const { return itsCalibrateODCbif.load(); }
    LumAnalogInput* getItsAiValueODCal1() const { return itsAiValueODCal1.load(); }
    LumAnalogInput* getItsAiValueODCal2() const { return itsAiValueODCal2.load(); }
    LumAnalogOutput* getItsAoCalibOD1Tmp() const { return itsAoCalibOD1Tmp.load(); }
    LumAnalogOutput* getItsAoCalibOD2Tmp() const { return itsAoCalibOD2Tmp.load(); }
    LumAnalogOutput* getItsAoCalibPrm() const { return itsAoCalibPrm.load(); }

private:
    // What startCalibration hands to the run; taken by trLogStart.
    struct Request {
        OMString calibrateFileName;
        int maxDiffOD = 0;
        int maxNoIterations = 0;
        int calibStripPosition = 0;
        int ODValue = 0;
    };

    void enterOdIdle();
    void enterOdStarting();
    void exitOdStarting();
    void enterOdWaitReference();
    void enterOdPrepared();
    void exitOdPrepared();
    void enterOdWaitMeasurement();
    void enterOdEvaluating();
    void exitOdEvaluating();
    void enterOdAdjusted();
    void exitOdAdjusted();
    void enterOdSaving();
    void setState(State s) { m_state.store(s); }

    void bindDevices();
    // Queues evODCalibError with a new record (code, 1, 0).
    void fail(int code);
    // Queues evODCalibError with the plate's record; true when there was one.
    bool failWith(ERHError* error);
    void startMeasurement();
    bool withinTolerance() const;

    std::atomic<State> m_state{State::None};

    int m_iteration = 0;
    int m_ODCutOff = 0;
    int m_ODSample = 0;
    int m_ODValue = 0;
    uint16_t m_calibValue1 = 0;
    uint16_t m_calibValue2 = 0;
    OMString m_calibrateFileName;
    int m_maxDiffOD = 0;
    int m_maxNoIterations = 0;
    int m_calibStripPosition = 0;

    std::atomic<LumAnalogInput*> itsAiValueODCal1{nullptr};
    std::atomic<LumAnalogInput*> itsAiValueODCal2{nullptr};
    std::atomic<LumAnalogOutput*> itsAoCalibOD1Tmp{nullptr};
    std::atomic<LumAnalogOutput*> itsAoCalibOD2Tmp{nullptr};
    std::atomic<LumAnalogOutput*> itsAoCalibPrm{nullptr};

    std::atomic<CalibrateODCbif*> itsCalibrateODCbif{nullptr};
    MeasurementLatch m_measurement;
    std::atomic<AppSettings*> itsConfiguration{nullptr};

    mutable std::mutex m_requestMutex;
    Request m_request; // guarded by m_requestMutex
};
