#pragma once
// The rotation plate's home calibration: a reference strip is measured for
// its LED and reference levels, then the rotator turns in microSteps across
// a window of calibSteps steps around centerCalibPoint and the OD reader
// measures at every step. The longest run of steps whose sample OD lies
// below offset gives, by its mean rotator position relative to
// centerCalibPoint, the new home position, written to the rotation
// calibration file (section "parameterData", key "calibHomePos") that the
// plate reads at its next initialisation.
//
//   SysIdle --evSysCalibStart / trInitArrays--> SysStarting
//   SysStarting --[completion] / trStartCalibration--> SysWaitReference
//   SysWaitReference --evSysCalibMeasured / trCheckReference--> SysAtStart
//   SysAtStart --evSysCalibAtStart--> SysStepping
//   SysStepping --[completion, trNextStep()] / trStartODMeasurement--> SysWaitMeasurement
//   SysStepping --[completion, else] / trEvaluate--> SysEvaluated
//   SysWaitMeasurement --evSysCalibMeasured / trStoreSample--> SysStepping
//   SysEvaluated --evSysCalibDone / icSystemCalibrationFinished--> SysIdle
//   every state --evSysCalibError / trReportError--> SysIdle
//
// An action that fails queues evSysCalibError and returns; the completion
// transitions behind it still run and the next waiting state takes the error.
// An active object: startCalibration runs on the caller's thread, all the
// rest on the calibration's own thread.
#include "CalibrateSystemEvents.h"
#include "MeasurementLatch.h"

#include "OpticalAnalyteCbif.h"

#include "classinvariant.h"
#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>


class AppSettings;
class CalibrateSystemCbif;

// The run of consecutive samples below the threshold that decides the home
// position: first and last index.
struct CalibRun {
    int start = 0;
    int stop = 0;
    bool operator==(const CalibRun&) const = default;
};

// The longest run of samples strictly below threshold; of equal ones the
// first, and a run of one sample only when none is longer. None when no
// sample lies below it. onLonger hears stop - start of each longer run found.
std::optional<CalibRun> longestRunBelow(const std::vector<double>& samples, double threshold,
                                        const std::function<void(int)>& onLonger = nullptr);

// The home position from the mean rotator position of the run: reference +
// (mean - centre), brought into the turn [reference, reference + 614400).
int newHomePosition(int mean, int centerCalibPoint, int reference);

class CalibrateSystemImpl : public OMThread,
                            public PLAReactive,
                            public OpticalAnalyteCbif,
                            public ClassInvariant {
public:
    enum class State {
        None,
        SysIdle,
        SysStarting,
        SysWaitReference,
        SysAtStart,
        SysStepping,
        SysWaitMeasurement,
        SysEvaluated
    };

    static constexpr int kErrorInit = 20000;
    static constexpr int kErrorNoHome = 20001;
    static constexpr int kErrorReference = 20002;
    static constexpr int kErrorFile = 2005;
    static constexpr int kOdStation = 15;
    static constexpr int kReferenceItem = 4;
    static constexpr int kStepsPerTurn = 614400;
    // The longest wait of the destructor for the OD reader's report.
    static constexpr uint32_t kMeasurementWaitMs = 60000;

    // The thread is ignored: the calibration always runs on its own.
    explicit CalibrateSystemImpl(OMThread* thread = nullptr);
    ~CalibrateSystemImpl() override;
    CalibrateSystemImpl(const CalibrateSystemImpl&) = delete;
    CalibrateSystemImpl& operator=(const CalibrateSystemImpl&) = delete;

    bool classInvariant() const override;
    // Reads section "RotParameter" of the calibration ini and queues the
    // start (or the error); every outcome is reported through pCaller.
    virtual void startCalibration(CalibrateSystemCbif* pCaller, AppSettings* configuration);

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
    void trInitArrays();
    void trStartCalibration();
    void trCheckReference();
    bool trNextStep();
    void trStartODMeasurement();
    void trStoreSample();
    void trEvaluate();
    // Replaces the rotation calibration file; false (and error 2005 queued)
    // when it cannot be written.
    bool writeCalibrationFile(int homePosition);
    void trReportError();

    // Read them while the calibration waits for work.
    int getCalibSteps() const { return m_calibSteps; }
    int getCenterCalibPoint() const { return m_centerCalibPoint; }
    int getMicroSteps() const { return m_microSteps; }
    double getOffset() const { return m_offset; }
    int getPointsForAccept() const { return m_pointsForAccept; }
    int getScanStart() const { return m_scanStart; }
    int getSteps() const { return m_steps; }
    const std::vector<double>& getODSample() const { return m_ODSample; }
    const std::vector<double>& getODCutOff() const { return m_ODCutOff; }
    const std::vector<int>& getPositions() const { return m_positions; }
    OMString getCalibrateFileName() const { return m_calibrateFileName; }
    CalibrateSystemCbif* getItsCalibrateSystemCbif() const { return itsCalibrateSystemCbif.load(); }

private:
    struct Request {
        OMString calibrateFileName;
        OMString calibrationPath;
        OMString rotatCalibFileName;
        int calibSteps = 0;
        int centerCalibPoint = 0;
        int microSteps = 0;
        double offset = 0.0;
        int pointsForAccept = 0;
        int scanStart = 0;
    };

    void enterSysIdle();
    void enterSysStarting();
    void exitSysStarting();
    void enterSysWaitReference();
    void enterSysAtStart();
    void enterSysStepping();
    void exitSysStepping();
    void enterSysWaitMeasurement();
    void enterSysEvaluated();
    void setState(State s) { m_state.store(s); }

    void fail(int code);
    bool failWith(ERHError* error);
    // Asks the OD reader for a measurement unless the calibration is going.
    void startMeasurement();
    void logSample(int i) const;

    std::atomic<State> m_state{State::None};

    int m_calibSteps = 0;
    int m_centerCalibPoint = 0;
    OMString m_calibrateFileName;
    OMString m_calibrationPath;
    OMString m_rotatCalibFileName;
    int m_microSteps = 0;
    double m_offset = 0.0;
    int m_pointsForAccept = 0;
    std::vector<double> m_ODSample;
    std::vector<double> m_ODCutOff;
    std::vector<int> m_positions;
    int m_scanStart = 0;
    int m_steps = 0;

    std::atomic<CalibrateSystemCbif*> itsCalibrateSystemCbif{nullptr};
    MeasurementLatch m_measurement;
    std::atomic<AppSettings*> itsConfiguration{nullptr};

    mutable std::mutex m_requestMutex;
    Request m_request; // guarded by m_requestMutex
};
