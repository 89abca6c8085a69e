/*
 * Finds a new home position for a plate by sampling optical density across a window of motor
 * positions, and writes it to an ini file. startCalibration validates the settings on the caller's
 * thread and leaves them in a mutex-guarded request; trInitArrays copies them into members that
 * the statechart then works on. Each sample is one loop: ask for a measurement, receive the
 * reader's report as an event, store the value with its position, move on. trEvaluate then turns
 * the stored arrays into one position. Failures travel as queued error events, so the receiver
 * hears of them from the calibration's thread.
 */
#include "CalibrateSystemImpl.h"

#include "CalibrateSystemCbif.h"

#include "OpticalAnalyte.h"
#include "rotationplate.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"
#include "LumStepperMotorCtrl.h"
#include "plat/paths.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A null buffer becomes an empty text, because building a std::string from a null pointer is
// undefined. The result points into s and must not outlive it.
const char* textOf(const OMString& s) {
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

// The rotation motor's reference position: the start of the turn that the
// plate's motor positions lie in.
int rotatorReference() {
    // Without a motor controller or rotation motor the reference is taken as 0, and the home
    // position is then counted from 0.
    LumStepperMotorCtrl* motors = LumStepperMotorCtrl::instance();
    LumStepperMotor* rotator = motors != nullptr ? motors->getMotor(SM_MOTOR_ROT_MOVE) : nullptr;
    return rotator != nullptr ? static_cast<int>(rotator->getReferencePosition()) : 0;
}

} // namespace

// Example with threshold 0.3: for 0.5, 0.1, 0.6, 0.1, 0.2 the first run is {1,1}, then {3,4}
// replaces it and onLonger hears 1.
std::optional<CalibRun> longestRunBelow(const std::vector<double>& samples, double threshold,
                                        const std::function<void(int)>& onLonger) {
    std::optional<CalibRun> chosen;
    int longest = 0;
    const int count = static_cast<int>(samples.size());
    int i = 0;
    while (i < count) {
        // The negated comparison also sends a NaN sample this way, so NaN counts as not below the
        // threshold and ends a run.
        if (!(samples[static_cast<size_t>(i)] < threshold)) {
            ++i;
            continue;
        }
        CalibRun run{i, i};
        while (run.stop + 1 < count && samples[static_cast<size_t>(run.stop + 1)] < threshold) {
            ++run.stop;
        }
        // A run of one sample has stop - start = 0 and can never pass the test for a longer run
        // below. Taking the first run here keeps such a run as the result when nothing longer
        // follows.
        if (!chosen) {
            chosen = run;
        }
        if (run.stop - run.start > longest) {
            longest = run.stop - run.start;
            chosen = run;
            if (onLonger) {
                onLonger(longest);
            }
        }
        i = run.stop + 1;
    }
    return chosen;
}

// With centre 307200 and reference 1000, a mean of 310000 gives d = 2800 and home 3800. A mean of
// 300000 gives d = -7200, and one turn is added: 1000 + 614400 - 7200 = 608200. The difference is
// taken in 64 bits so that the subtraction cannot overflow.
int newHomePosition(int mean, int centerCalibPoint, int reference) {
    const int64_t d = int64_t(mean) - centerCalibPoint;
    const int64_t home = d > 0 ? reference + d : reference + CalibrateSystemImpl::kStepsPerTurn + d;
    return static_cast<int>(home);
}

CalibrateSystemImpl::CalibrateSystemImpl(OMThread* /*thread*/) {
    setDeleteAtEnd(false); // a part of the command handler, which deletes it
    // The object is its own thread, so events it queues to itself, from whichever thread, are
    // dispatched on that thread.
    setThread(this, 1);
}

CalibrateSystemImpl::~CalibrateSystemImpl() {
    // No report to the owner that deletes it, and none from the OD reader
    // into a deleted object: its measurement ends first.
    itsCalibrateSystemCbif.store(nullptr);
    if (!m_measurement.closeAndWait(kMeasurementWaitMs)) {
        LUM_LOG_ERROR(0, L"Plate calibration deleted while its measurement is still under way");
    }
    // The thread has to end inside the destructor body, since the arrays, the latch and the mutex
    // are destroyed right after it and a running action would still use them.
    stopThread();
}

// "this != 0": always true for a live object in C++.
bool CalibrateSystemImpl::classInvariant() const {
    return true;
}

// The thread is started only when the base class reports that the behaviour has started; its
// result is passed on unchanged.
int CalibrateSystemImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// ------------------------------------------------------------------ caller's thread

void CalibrateSystemImpl::startCalibration(CalibrateSystemCbif* pCaller, AppSettings* configuration) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL") ||
        !PLA_CHECK("Require", configuration != nullptr, "configuration != NULL")) {
        return;
    }
    // The receiver is stored before the settings are read, because trReportError takes it from
    // here when one of the checks below fails.
    itsCalibrateSystemCbif.store(pCaller);
    itsConfiguration.store(configuration);
    const OMString fileName = configuration->getCalibrateFileName();

    // Every value starts as missing, so a null configuration handler ends in the same error path
    // as an incomplete file.
    Request request;
    request.calibSteps = CfgConfigHandler::kMissingInt;
    request.microSteps = CfgConfigHandler::kMissingInt;
    request.centerCalibPoint = CfgConfigHandler::kMissingInt;
    request.offset = CfgConfigHandler::kMissingDouble;
    request.pointsForAccept = CfgConfigHandler::kMissingInt;
    if (CfgConfigHandler* config = CfgConfigHandler::instance()) {
        request.calibSteps = config->getInt("RotParameter", "calibSteps", fileName);
        request.microSteps = config->getInt("RotParameter", "microSteps", fileName);
        request.centerCalibPoint = config->getInt("RotParameter", "centerCalibPoint", fileName);
        request.offset = config->getDouble("RotParameter", "offset", fileName);
        request.pointsForAccept = config->getInt("RotParameter", "pointsForAccept", fileName);
    }

    // The first missing value in this order is the one that is logged; one missing value is enough
    // to refuse the start.
    const char* missing = nullptr;
    if (request.calibSteps == CfgConfigHandler::kMissingInt) {
        missing = "calibSteps";
    } else if (request.microSteps == CfgConfigHandler::kMissingInt) {
        missing = "microSteps";
    } else if (request.centerCalibPoint == CfgConfigHandler::kMissingInt) {
        missing = "centerCalibPoint";
    } else if (request.offset == CfgConfigHandler::kMissingDouble) {
        missing = "offset";
    } else if (request.pointsForAccept == CfgConfigHandler::kMissingInt) {
        missing = "pointsForAccept";
    }
    if (missing != nullptr) {
        LUM_LOG_ERROR(0, L"Could not find %S value in section in file %S", missing, textOf(fileName));
    } else if (request.calibSteps < 0) {
        // The arrays cannot have a negative size.
        LUM_LOG_ERROR(0, L"calibSteps = %d is negative in file %S", request.calibSteps, textOf(fileName));
    }
    // A refused start leaves m_request untouched and queues an error instead of the start event.
    if (missing != nullptr || request.calibSteps < 0) {
        LUM_LOG_ERROR(0, L"Failed During Calibration Init");
        fail(kErrorInit);
        return;
    }
    request.calibrateFileName = fileName;
    request.calibrationPath = configuration->getCalibrationDataFilePath();
    request.rotatCalibFileName = configuration->getRotatCalibDataFileName();
    // Half the window lies before the centre: centre 307200 with 100 steps of 64 gives 307200 -
    // 6400 / 2 = 304000. The product is formed in 64 bits, as two large int settings could
    // overflow 32.
    request.scanStart = static_cast<int>(int64_t(request.centerCalibPoint) -
                                         int64_t(request.calibSteps) * request.microSteps / 2);
    {
        // The request must be complete before the start event is queued, since trInitArrays may
        // run on the other thread at once.
        std::lock_guard lock(m_requestMutex);
        m_request = request;
    }
    gen(new evSysCalibStart());
}

// ------------------------------------------------------------------ OD reader's thread

void CalibrateSystemImpl::icOpticalAnalyteError(ERHError* error) {
    // The event is queued before the latch is told, because a destructor waiting in closeAndWait
    // may go on to delete this object once ended() has released it.
    gen(new evSysCalibError(error));
    m_measurement.ended();
}

void CalibrateSystemImpl::icOpticalAnalyteFinishedAck() {
    gen(new evSysCalibMeasured());
    m_measurement.ended();
}

void CalibrateSystemImpl::icOpticalAnalyteStopped() {
    // No action here asks the reader to stop, so this report counts as a broken contract.
    PLA_ASSERT(false);
}

// ------------------------------------------------------------------ statechart

void CalibrateSystemImpl::enterDefaultState() {
    enterSysIdle();
}

int CalibrateSystemImpl::dispatchEvent(OMEventId /*id*/) {
    // Errors are handled ahead of the per-state switch, so the waiting states need no error branch
    // of their own. The two states that hold a pending completion must leave through their exit
    // method to keep the completion count balanced.
    if (isEvent(evSysCalibError::classId) && m_state.load() != State::None) {
        switch (m_state.load()) {
        case State::SysStarting:
            exitSysStarting();
            break;
        case State::SysStepping:
            exitSysStepping();
            break;
        default:
            break;
        }
        trReportError();
        enterSysIdle();
        return 1;
    }
    switch (m_state.load()) {
    case State::SysIdle:
        if (isEvent(evSysCalibStart::classId)) {
            trInitArrays();
            enterSysStarting();
            return 1;
        }
        break;
    case State::SysStarting:
        // The null event is the completion event that enterSysStarting requested.
        if (isEvent(OMEventIdNull)) {
            exitSysStarting();
            trStartCalibration();
            enterSysWaitReference();
            return 1;
        }
        break;
    case State::SysWaitReference:
        if (isEvent(evSysCalibMeasured::classId)) {
            trCheckReference();
            enterSysAtStart();
            return 1;
        }
        break;
    case State::SysAtStart:
        if (isEvent(evSysCalibAtStart::classId)) {
            enterSysStepping();
            return 1;
        }
        break;
    case State::SysStepping:
        if (isEvent(OMEventIdNull)) {
            exitSysStepping();
            // trNextStep both counts and decides, so it must be called exactly once per pass
            // through this state.
            if (trNextStep()) {
                trStartODMeasurement();
                enterSysWaitMeasurement();
            } else {
                trEvaluate();
                enterSysEvaluated();
            }
            return 1;
        }
        break;
    case State::SysWaitMeasurement:
        if (isEvent(evSysCalibMeasured::classId)) {
            trStoreSample();
            enterSysStepping();
            return 1;
        }
        break;
    case State::SysEvaluated:
        if (isEvent(evSysCalibDone::classId)) {
            PLA_INVARIANT(classInvariant());
            // The pointer is loaded once into a local, as the destructor may clear the member
            // between the test and the call.
            if (CalibrateSystemCbif* caller = itsCalibrateSystemCbif.load()) {
                caller->icSystemCalibrationFinished();
            }
            enterSysIdle();
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

void CalibrateSystemImpl::enterSysIdle() {
    setState(State::SysIdle);
}

void CalibrateSystemImpl::enterSysStarting() {
    setState(State::SysStarting);
    // Announces a completion transition, so the framework delivers the null event that leaves this
    // state; decrementNullConfig on exit takes it back.
    incrementNullConfig();
}

void CalibrateSystemImpl::exitSysStarting() {
    decrementNullConfig();
}

void CalibrateSystemImpl::enterSysWaitReference() {
    setState(State::SysWaitReference);
}

void CalibrateSystemImpl::enterSysAtStart() {
    setState(State::SysAtStart);
}

void CalibrateSystemImpl::enterSysStepping() {
    setState(State::SysStepping);
    incrementNullConfig();
}

void CalibrateSystemImpl::exitSysStepping() {
    decrementNullConfig();
}

void CalibrateSystemImpl::enterSysWaitMeasurement() {
    setState(State::SysWaitMeasurement);
}

void CalibrateSystemImpl::enterSysEvaluated() {
    setState(State::SysEvaluated);
}

// ------------------------------------------------------------------ actions

void CalibrateSystemImpl::fail(int code) {
    // The new error belongs to the event until trReportError takes it out.
    gen(new evSysCalibError(new ERHError(code, 1, 0)));
}

// Plate calls return null on success. Anything else is queued with its ownership, and true tells
// the calling action to go no further.
bool CalibrateSystemImpl::failWith(ERHError* error) {
    if (error == nullptr) {
        return false;
    }
    gen(new evSysCalibError(error));
    return true;
}

// After this copy a later startCalibration can replace m_request without changing the settings of
// the run under way.
void CalibrateSystemImpl::trInitArrays() {
    PLA_INVARIANT(classInvariant());
    {
        std::lock_guard lock(m_requestMutex);
        m_calibrateFileName = m_request.calibrateFileName;
        m_calibrationPath = m_request.calibrationPath;
        m_rotatCalibFileName = m_request.rotatCalibFileName;
        m_calibSteps = m_request.calibSteps;
        m_centerCalibPoint = m_request.centerCalibPoint;
        m_microSteps = m_request.microSteps;
        m_offset = m_request.offset;
        m_pointsForAccept = m_request.pointsForAccept;
        m_scanStart = m_request.scanStart;
    }
    LUM_LOG_DEVINFO(0, L"Start of Init calibration. InitFile=");
    // The cast relies on startCalibration having refused a negative calibSteps. assign also clears
    // the values of an earlier run.
    const auto n = static_cast<size_t>(m_calibSteps);
    m_ODSample.assign(n, 0.0);
    m_ODCutOff.assign(n, 0.0);
    m_positions.assign(n, 0);
    m_steps = 0;
}

// The measurement is requested only after both plate calls have succeeded. On failure the queued
// error is picked up in SysWaitReference.
void CalibrateSystemImpl::trStartCalibration() {
    RotationPlate* plate = RotationPlate::instance();
    plate->deleteAllStrips();
    if (failWith(plate->placeCalibrationStrips(1, true))) {
        return;
    }
    if (failWith(plate->moveStripSteps(20))) {
        return;
    }
    startMeasurement();
}

void CalibrateSystemImpl::startMeasurement() {
    // The measurement is counted before the reader is asked, because its report can arrive on the
    // other thread before the call returns. Once the destructor has closed the latch, nothing is
    // requested.
    if (m_measurement.begin()) {
        OpticalAnalyte::instance()->inStartMeasurement(this);
    }
}

void CalibrateSystemImpl::trCheckReference() {
    RotationPlate* plate = RotationPlate::instance();
    Strip* pStrip = plate->getStripAtPosition(kOdStation);
    if (PLA_CHECK("Ensure", pStrip != nullptr, "pStrip != NULL")) {
        LUM_LOG_DEVINFO(0, L"Reference LED1 = %d", int(pStrip->getLed1()));
        LUM_LOG_DEVINFO(0, L"Reference LED2 = %d", int(pStrip->getLed2()));
        LUM_LOG_DEVINFO(0, L"Reference Ref1 = %d", int(pStrip->getRef1()));
        LUM_LOG_DEVINFO(0, L"Reference Ref2 = %d", int(pStrip->getRef2()));
    }
    // The strip at the OD station only supplies log values; whether the scan goes on depends on
    // the status of this reference item.
    Strip* reference = plate->getStrip(kReferenceItem);
    if (reference != nullptr && reference->getStatus() == StripStatus::Valid) {
        // The scan starts only if the move succeeded; otherwise the queued error ends the wait in
        // SysAtStart.
        if (!failWith(plate->moveToMotorPosition(static_cast<unsigned int>(m_scanStart)))) {
            gen(new evSysCalibAtStart());
        }
        return;
    }
    LUM_LOG_ERROR(0, L"Calibrate: OD reference measurement failed");
    fail(kErrorReference);
}

// m_steps runs from 1: with calibSteps = 3 the calls give true for 1, 2 and 3 and false for 4.
// With calibSteps = 0 the first call is already false, and trEvaluate finds no run in the empty
// arrays and reports kErrorNoHome.
bool CalibrateSystemImpl::trNextStep() {
    ++m_steps;
    return m_steps <= m_calibSteps;
}

void CalibrateSystemImpl::trStartODMeasurement() {
    Strip* pStrip2 = RotationPlate::instance()->getStripAtPosition(kOdStation);
    if (!PLA_CHECK("Ensure", pStrip2 != nullptr, "pStrip2 != NULL")) {
        return;
    }
    pStrip2->setState(StripState::SecondOd);
    startMeasurement();
}

void CalibrateSystemImpl::trStoreSample() {
    RotationPlate* plate = RotationPlate::instance();
    Strip* pStrip = plate->getStripAtPosition(kOdStation);
    if (!PLA_CHECK("Ensure", pStrip != nullptr, "pStrip != NULL")) {
        return;
    }
    if (!PLA_CHECK("Require", m_steps - 1 > -1, "m_steps-1 > -1") ||
        !PLA_CHECK("Require", m_steps - 1 < m_calibSteps, "m_steps-1 < m_calibSteps")) {
        return;
    }
    // Step 1 is stored at index 0.
    const auto i = static_cast<size_t>(m_steps - 1);
    // The position is read before the move below, so that it belongs to the sample just measured.
    m_positions[i] = static_cast<int>(plate->getRotatorPosition());
    m_ODSample[i] = pStrip->getOdSample();
    m_ODCutOff[i] = pStrip->getCutOff();
    // This also moves the plate on after the last sample, as the step count is checked only
    // afterwards.
    failWith(plate->moveRelative(static_cast<unsigned int>(m_microSteps), 1));
}

void CalibrateSystemImpl::logSample(int i) const {
    const auto k = static_cast<size_t>(i);
    LUM_LOG_INFO(0, L"m_ODSample[i]=%f", m_ODSample[k]);
    LUM_LOG_INFO(0, L"m_ODCutOff[i]=%f", m_ODCutOff[k]);
    LUM_LOG_INFO(0, L"Rotation Position  = %d", m_positions[k]);
}

void CalibrateSystemImpl::trEvaluate() {
    LUM_LOG_DEVINFO(0, L"m_offset=%f", m_offset);
    for (int i = 0; i < m_calibSteps; ++i) {
        logSample(i);
    }
    const std::optional<CalibRun> run =
        longestRunBelow(m_ODSample, m_offset, [](int longest) { LUM_LOG_DEVINFO(0, L"max = %d", longest); });
    if (!run) {
        LUM_LOG_ERROR(0, L"Calibrate: No values threshold. No new homeposition ");
        fail(kErrorNoHome);
        return;
    }
    LUM_LOG_DEVINFO(0, L"CALIbrate startIndex =%d", run->start);
    LUM_LOG_DEVINFO(0, L"CALIbrate stopIndex =%d", run->stop);
    // Both ends belong to the run: indexes 3 to 7 are 5 points, accepted with pointsForAccept = 5
    // and refused with 6.
    const int count = run->stop - run->start + 1;
    if (m_pointsForAccept > count) {
        LUM_LOG_ERROR(0,
                      L"Calibrate: The values under the threashold value are less then number of points for "
                      L"accept (pointsForAccept)");
        fail(kErrorNoHome);
        return;
    }
    // 64 bits: a long window of large positions would overflow 32.
    int64_t sum = 0;
    for (int i = run->start; i <= run->stop; ++i) {
        sum += m_positions[static_cast<size_t>(i)];
    }
    // Integer division drops the fraction: a sum of 4385 over 4 points gives 1096. The mean of int
    // values fits an int again.
    const int mean = static_cast<int>(sum / count);
    LUM_LOG_DEVINFO(0, L"CALIbrateMeanValue =%d", mean);
    LUM_LOG_DEVINFO(0, L"CalibPoint =%d", m_centerCalibPoint);
    const int home = newHomePosition(mean, m_centerCalibPoint, rotatorReference());
    LUM_LOG_DEVINFO(0, L"New homepos =%d", home);
    // If writing fails, its error is queued ahead of the done event. The error returns the
    // statechart to SysIdle, where the done event has no effect, so the receiver hears of the
    // failure and not of a finish.
    writeCalibrationFile(home);
    gen(new evSysCalibDone());
}

bool CalibrateSystemImpl::writeCalibrationFile(int homePosition) {
    const std::string folder = textOf(m_calibrationPath);
    const std::string path = folder + "\\" + textOf(m_rotatCalibFileName);
    char number[32];
    std::snprintf(number, sizeof number, "%d\r\n", homePosition);
    // For 608200 the file holds the section line and then calibHomePos =608200, both ending in CR
    // LF. The whole file is replaced, so other entries in it do not survive.
    const std::string content = std::string("[parameterData]\r\n") + "calibHomePos =" + number;

    bool written = plat::writeFileAtomic(path, content);
    if (!written) {
        // The folder may not exist yet: one level is made.
        if (const auto hostFolder = plat::resolvePath(folder)) {
            // The error code keeps create_directory from throwing; its value is not needed,
            // because the second write decides the outcome.
            std::error_code ec;
            std::filesystem::create_directory(*hostFolder, ec);
        }
        written = plat::writeFileAtomic(path, content);
    }
    if (!written) {
        LUM_LOG_INFO(0, L"Failed to create calibration file");
        fail(kErrorFile);
    }
    return written;
}

void CalibrateSystemImpl::trReportError() {
    // take() moves the error out of the event, so from here it is either deleted or handed to the
    // receiver. Its code is logged first, since the receiver may delete it during the call.
    ERHError* error = currentEventAs<evSysCalibError>()->take();
    if (error != nullptr) {
        LUM_LOG_ERROR(0, L"Calibrate Error errorId =  %d", error->getErrorCode());
    }
    CalibrateSystemCbif* caller = itsCalibrateSystemCbif.load();
    if (caller == nullptr) {
        delete error;
        return;
    }
    caller->icCalibrationFailed(error);
}
