/*
 * Runs the OD calibration as an event-driven loop on its own thread. startCalibration checks its
 * input on the caller's thread, parks it in m_request and queues the start; trLogStart copies it
 * into the plain members that the run works with. The OD reader's callbacks only queue events, so
 * the actions fetch the measured values from the strip at the OD station once evODMeasured
 * arrives. States that go on by themselves raise the null configuration on entry and lower it on
 * exit, and these calls must stay paired. Failures travel as queued error events and reach the
 * receiver through trReportError.
 */
#include "CalibrateODImpl.h"

#include "CalibrateODCbif.h"
#include "ODCalibrationCmd.h"

#include "OpticalAnalyte.h"
#include "rotationplate.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "placontract.h"

#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"
#include "LumLog.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Gives %S a valid pointer even when the string has no buffer.
const char* textOf(const OMString& s) {
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

// The value read from the OD module, or the default when it lies outside
// the plausible window.
uint16_t plausible(uint16_t value) {
    // Both bounds are exclusive: 3000 becomes 6371, while 3001 is kept.
    return value > 3000 && value < 9000 ? value : CalibrateODImpl::kDefaultCalibValue;
}

// value * target / measured (64-bit product, cut toward zero), or value +
// 5000 when nothing was measured; the module keeps 16 bits.
uint16_t corrected(uint16_t value, int target, int measured) {
    // Example: value 6371, target 1000 and measured 1100 give 5791 (5791.8 cut); with measured 0
    // the result is 11371. The test for at least 1 also keeps the division from a zero or negative
    // divisor. A 32-bit product could overflow, as the target may be close to INT_MAX.
    const int64_t next = measured >= 1 ? int64_t(value) * target / measured : int64_t(value) + 5000;
    return static_cast<uint16_t>(next);
}

} // namespace

CalibrateODImpl::CalibrateODImpl(OMThread* /*thread*/) {
    setDeleteAtEnd(false); // a part of the command handler, which deletes it
    // Makes this object its own event thread, so what other threads queue with gen() is dispatched
    // here and the plain members need no lock during a run.
    setThread(this, 1);
}

CalibrateODImpl::~CalibrateODImpl() {
    // No report to the owner that deletes it, and none from the OD reader
    // into a deleted object: its measurement ends first.
    itsCalibrateODCbif.store(nullptr);
    // The OD reader was given a pointer to this object by startMeasurement; its callbacks signal
    // the end of their work through m_measurement.ended().
    if (!m_measurement.closeAndWait(kMeasurementWaitMs)) {
        LUM_LOG_ERROR(0, L"OD calibration deleted while its measurement is still under way");
    }
    // Comes after the wait because a late callback still queues its event here.
    stopThread();
}

// "this != 0": always true for a live object in C++.
bool CalibrateODImpl::classInvariant() const {
    return true;
}

int CalibrateODImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    // The thread starts only after the base class has reported success, so no queued event is
    // dispatched before that. A zero result leaves the thread unstarted and goes back to the
    // caller.
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

OMString CalibrateODImpl::getCalibrateFileName() const {
    return m_calibrateFileName;
}

// ------------------------------------------------------------------ caller's thread

void CalibrateODImpl::startCalibration(CalibrateODCbif* pCaller, AppSettings* configuration,
                                       const ODCalibrationCmd* command) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL") ||
        !PLA_CHECK("Require", configuration != nullptr, "configuration != NULL")) {
        return;
    }
    // Stored before the checks that can call fail(), because trReportError delivers the error
    // through this pointer.
    itsCalibrateODCbif.store(pCaller);
    itsConfiguration.store(configuration);
    const OMString fileName = configuration->getCalibrateFileName();

    bindDevices();
    // These checks do not stop the start. A device that is missing here shows up as a null pointer
    // in the action that needs it, which then queues kErrorDevice or, for the permanent output,
    // kErrorPermanent.
    PLA_CHECK("Ensure", getItsAiValueODCal1() != nullptr, "getItsAiValueODCal1() != NULL");
    PLA_CHECK("Ensure", getItsAiValueODCal2() != nullptr, "getItsAiValueODCal2() != NULL");
    PLA_CHECK("Ensure", getItsAoCalibOD1Tmp() != nullptr, "getItsAoCalibOD1Tmp() != NULL");
    PLA_CHECK("Ensure", getItsAoCalibOD2Tmp() != nullptr, "getItsAoCalibOD2Tmp() != NULL");
    PLA_CHECK("Ensure", getItsAoCalibPrm() != nullptr, "getItsAoCalibPrm() != NULL");

    // Both start as missing, so having no config handler ends in the same init error as a missing
    // key.
    int maxDiffOD = CfgConfigHandler::kMissingInt;
    int maxNoIterations = CfgConfigHandler::kMissingInt;
    if (CfgConfigHandler* config = CfgConfigHandler::instance()) {
        maxDiffOD = config->getInt("ODModule", "maxDiffOD", fileName);
        maxNoIterations = config->getInt("ODModule", "maxNoIterations ", fileName);
    }
    LUM_LOG_DEVINFO(0, L"m_maxDiffOD = %d", maxDiffOD);
    LUM_LOG_DEVINFO(0, L"m_maxNoIterations = %d", maxNoIterations);

    bool complete = true;
    if (maxDiffOD == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Could not find maxDiffOD value in section in file %S", textOf(fileName));
        complete = false;
    } else if (maxNoIterations == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Could not find maxNoIterations value in section in file %S", textOf(fileName));
        complete = false;
    }
    // A position off the plate would index past its items; a target that
    // does not fit the thousandths could not be compared.
    const int position = command != nullptr ? command->getPosition() : 0;
    // OD values are handled as whole thousandths from here on: a target of 1.25 becomes 1250. A
    // null command yields position 0, which the range check below turns down.
    const double target = command != nullptr ? command->getODValue() * 1000.0 : 0.0;
    if (complete && (command == nullptr || position < 1 || position > 30)) {
        LUM_LOG_ERROR(0, L"Calibration strip position %d is not a plate position 1 to 30", position);
        // Written as a negated "less than" so that NaN, for which every such comparison is false,
        // is rejected too. The later cast to int relies on this.
        complete = false;
    } else if (complete && !(std::fabs(target) < double(INT_MAX))) {
        LUM_LOG_ERROR(0, L"Target OD of the calibration out of range");
        complete = false;
    }
    if (!complete) {
        LUM_LOG_ERROR(0, L"Failed During ODCalibration Init");
        // Queued rather than reported directly, so the receiver is called on the calibration's
        // thread here as well; OdIdle accepts the error event.
        fail(kErrorInit);
        return;
    }
    {
        // Only the request is written here, not the members of the run, so a run under way keeps
        // its own values.
        std::lock_guard lock(m_requestMutex);
        m_request.calibrateFileName = fileName;
        m_request.maxDiffOD = maxDiffOD;
        m_request.maxNoIterations = maxNoIterations;
        m_request.calibStripPosition = position;
        m_request.ODValue = static_cast<int>(target); // cut toward zero
    }
    // Must follow the filled request, since trLogStart may read it as soon as the event is queued.
    gen(new evODCalibStart());
}

void CalibrateODImpl::bindDevices() {
    LumAnalogInputCtrl* inputs = LumAnalogInputCtrl::instance();
    LumAnalogOutputCtrl* outputs = LumAnalogOutputCtrl::instance();
    // A missing controller leaves its devices null instead of being called. The pointers are
    // atomic because they are bound on the caller's thread and used on the calibration's.
    itsAiValueODCal1.store(inputs != nullptr ? inputs->getAnalogInput(AI_OD_VALUEODCAL1) : nullptr);
    itsAiValueODCal2.store(inputs != nullptr ? inputs->getAnalogInput(AI_OD_VALUEODCAL2) : nullptr);
    itsAoCalibOD1Tmp.store(outputs != nullptr ? outputs->getAnalogOutput(AO_OD_CALIBOD1_TMP) : nullptr);
    itsAoCalibOD2Tmp.store(outputs != nullptr ? outputs->getAnalogOutput(AO_OD_CALIBOD2_TMP) : nullptr);
    itsAoCalibPrm.store(outputs != nullptr ? outputs->getAnalogOutput(AO_OD_CALIB_PRM) : nullptr);
}

// ------------------------------------------------------------------ OD reader's thread

void CalibrateODImpl::icOpticalAnalyteError(ERHError* error) {
    // The event is queued before ended(), because a destructor waiting on the latch may go on once
    // ended() has been called; nothing of this object may be touched after it. The same order
    // holds in icOpticalAnalyteFinishedAck. The event takes over the error record.
    gen(new evODCalibError(error));
    m_measurement.ended();
}

void CalibrateODImpl::icOpticalAnalyteFinishedAck() {
    LUM_LOG_DEVINFO(0, L"icOpticalAnalyteFinishedAck");
    gen(new evODMeasured());
    m_measurement.ended();
}

void CalibrateODImpl::icOpticalAnalyteStopped() {
    PLA_ASSERT(false);
}

// ------------------------------------------------------------------ statechart

void CalibrateODImpl::enterDefaultState() {
    enterOdIdle();
}

// Returns 1 when the event was consumed and 0 when not. A case that ends in break goes on to the
// common error handling below the switch, whereas return 0 bypasses it.
int CalibrateODImpl::dispatchEvent(OMEventId /*id*/) {
    const bool error = isEvent(evODCalibError::classId);
    switch (m_state.load()) {
    case State::OdIdle:
        if (isEvent(evODCalibStart::classId)) {
            trLogStart();
            enterOdStarting();
            return 1;
        }
        break;
    case State::OdStarting:
        if (isEvent(OMEventIdNull)) {
            // The exit lowers the null configuration before the action runs and the next state is
            // entered; left out, the count would stay raised and the framework would go on sending
            // null events.
            exitOdStarting();
            trStartCalibration();
            enterOdWaitReference();
            return 1;
        }
        if (error) {
            // The common error handling knows nothing of the state being left, so the exit is done
            // here. The waiting states raise no null configuration and can break directly.
            exitOdStarting();
            break;
        }
        return 0;
    case State::OdWaitReference:
        if (isEvent(evODMeasured::classId)) {
            trPrepareODMeasurement();
            enterOdPrepared();
            return 1;
        }
        break;
    case State::OdPrepared:
        if (isEvent(OMEventIdNull)) {
            exitOdPrepared();
            enterOdWaitMeasurement();
            return 1;
        }
        if (error) {
            exitOdPrepared();
            break;
        }
        return 0;
    case State::OdWaitMeasurement:
        if (isEvent(evODMeasured::classId)) {
            trODMeasurementFinished();
            enterOdEvaluating();
            return 1;
        }
        break;
    case State::OdEvaluating:
        if (isEvent(OMEventIdNull)) {
            exitOdEvaluating();
            // Call this once per evaluation only: besides deciding, it counts the iteration.
            if (trContinue()) {
                trCalculateNewConst();
                enterOdAdjusted();
            } else {
                trSaveResult();
                enterOdSaving();
            }
            return 1;
        }
        return 0;
    case State::OdAdjusted:
        if (isEvent(OMEventIdNull)) {
            exitOdAdjusted();
            trStartODMeasurement();
            enterOdPrepared();
            return 1;
        }
        return 0;
    case State::OdSaving:
        if (isEvent(evODCalibDone::classId)) {
            PLA_INVARIANT(classInvariant());
            // The receiver is called while the state is still OdSaving. If it starts another
            // calibration from inside this call, the start event waits in the queue until OdIdle
            // has been entered.
            if (CalibrateODCbif* caller = itsCalibrateODCbif.load()) {
                caller->icODCalibrationFinished();
            }
            enterOdIdle();
            return 1;
        }
        break;
    case State::None:
        return 0;
    }
    // Reached from the waiting states, from OdIdle, and from OdStarting and OdPrepared after their
    // exits.
    if (error) {
        trReportError();
        enterOdIdle();
        return 1;
    }
    return 0;
}

void CalibrateODImpl::enterOdIdle() {
    setState(State::OdIdle);
}

void CalibrateODImpl::enterOdStarting() {
    setState(State::OdStarting);
    // Asks the framework for a null event, which triggers the completion transition without
    // anything being queued by the actions.
    incrementNullConfig();
}

void CalibrateODImpl::exitOdStarting() {
    decrementNullConfig();
}

void CalibrateODImpl::enterOdWaitReference() {
    setState(State::OdWaitReference);
}

void CalibrateODImpl::enterOdPrepared() {
    setState(State::OdPrepared);
    incrementNullConfig();
}

void CalibrateODImpl::exitOdPrepared() {
    decrementNullConfig();
}

void CalibrateODImpl::enterOdWaitMeasurement() {
    setState(State::OdWaitMeasurement);
}

void CalibrateODImpl::enterOdEvaluating() {
    setState(State::OdEvaluating);
    incrementNullConfig();
}

void CalibrateODImpl::exitOdEvaluating() {
    decrementNullConfig();
}

void CalibrateODImpl::enterOdAdjusted() {
    setState(State::OdAdjusted);
    incrementNullConfig();
}

void CalibrateODImpl::exitOdAdjusted() {
    decrementNullConfig();
}

void CalibrateODImpl::enterOdSaving() {
    setState(State::OdSaving);
}

// ------------------------------------------------------------------ actions

void CalibrateODImpl::fail(int code) {
    gen(new evODCalibError(new ERHError(code, 1, 0)));
}

// A null record means the plate operation succeeded. Otherwise ownership moves to the queued
// event, and the calling action should return at once.
bool CalibrateODImpl::failWith(ERHError* error) {
    if (error == nullptr) {
        return false;
    }
    gen(new evODCalibError(error));
    return true;
}

void CalibrateODImpl::startMeasurement() {
    // Each begin() that succeeds is matched by ended() in the reader's callback. When it refuses,
    // as the latch is there to do during destruction, the reader is not given a pointer to this
    // object.
    if (m_measurement.begin()) {
        OpticalAnalyte::instance()->inStartMeasurement(this);
    }
}

void CalibrateODImpl::trLogStart() {
    PLA_INVARIANT(classInvariant());
    {
        // The lock covers the copy alone; afterwards the run reads its members without it.
        std::lock_guard lock(m_requestMutex);
        m_calibrateFileName = m_request.calibrateFileName;
        m_maxDiffOD = m_request.maxDiffOD;
        m_maxNoIterations = m_request.maxNoIterations;
        m_calibStripPosition = m_request.calibStripPosition;
        m_ODValue = m_request.ODValue;
    }
    // A zero count matters to trContinue, which does not accept a result before the first
    // adjustment.
    m_iteration = 0;
    m_ODSample = 0;
    m_ODCutOff = 0;
    LUM_LOG_DEVINFO(0, L"Start of OD calibration init. InitFile=");
}

void CalibrateODImpl::trStartCalibration() {
    RotationPlate* plate = RotationPlate::instance();
    plate->deleteAllStrips();
    if (failWith(plate->placeCalibrationStrips(m_calibStripPosition, true))) {
        return;
    }
    // Brings the reference strip to the OD station: from outer position 5, 20 steps count down
    // round the 30 positions to 15.
    if (failWith(plate->moveStripSteps(20))) {
        return;
    }
    startMeasurement();
}

void CalibrateODImpl::trPrepareODMeasurement() {
    LUM_LOG_DEVINFO(0, L"enter trPrepareODMeasurement");
    uint16_t reading1 = 0;
    LumAnalogInput* ai1 = itsAiValueODCal1.load();
    if (ai1 == nullptr || ai1->getValue(reading1) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error reading  AI_OD_VALUEODCAL1 value");
        fail(kErrorDevice);
        return;
    }
    uint16_t reading2 = 0;
    LumAnalogInput* ai2 = itsAiValueODCal2.load();
    if (ai2 == nullptr || ai2->getValue(reading2) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error reading  AI_OD_VALUEODCAL2 value");
        fail(kErrorDevice);
        return;
    }
    // These are the starting points of the correction; each later round scales the result of the
    // round before, not the module's reading.
    m_calibValue1 = plausible(reading1);
    m_calibValue2 = plausible(reading2);
    LUM_LOG_INFO(0, L"Reading AO_OD_VALUEODCAL1 = %d", int(m_calibValue1));
    LUM_LOG_INFO(0, L"Reading AO_OD_VALUEODCAL2 = %d", int(m_calibValue2));

    RotationPlate* plate = RotationPlate::instance();
    Strip* pStrip1 = plate->getStripAtPosition(kOdStation);
    if (!PLA_CHECK("Ensure", pStrip1 != nullptr, "pStrip1 != NULL")) {
        return;
    }
    LUM_LOG_INFO(0, L"Reference LED1 = %d", int(pStrip1->getLed1()));
    LUM_LOG_INFO(0, L"Reference LED2 = %d", int(pStrip1->getLed2()));
    LUM_LOG_INFO(0, L"Reference Ref1 = %d", int(pStrip1->getRef1()));
    LUM_LOG_INFO(0, L"Reference Ref2 = %d", int(pStrip1->getRef2()));
    if (pStrip1->getStatus() != StripStatus::Valid) {
        LUM_LOG_ERROR(0, L"Calibrate: OD reference measurement failed");
        fail(kErrorReference);
        return;
    }
    // Taken before the plate moves, because the strip at the OD station is a different one
    // afterwards.
    const uint16_t led1 = pStrip1->getLed1();
    const uint16_t led2 = pStrip1->getLed2();
    const uint16_t ref1 = pStrip1->getRef1();
    const uint16_t ref2 = pStrip1->getRef2();
    const int status = pStrip1->getStatus();

    // Distance from the reference strip to the calibration strip, wrapped round 30 positions.
    // Position 8 needs 3 steps, position 2 needs 27 (2 - 5 + 30), and position 5 needs none.
    int steps = 0;
    if (m_calibStripPosition < kReferencePosition) {
        steps = m_calibStripPosition + 25;
    } else if (m_calibStripPosition > kReferencePosition) {
        steps = m_calibStripPosition - kReferencePosition;
    }
    if (failWith(plate->moveStripSteps(steps))) {
        return;
    }
    Strip* pStrip2 = plate->getStripAtPosition(kOdStation);
    if (!PLA_CHECK("Ensure", pStrip2 != nullptr, "pStrip2 != NULL")) {
        return;
    }
    // The calibration strip takes over the levels and the valid status of the reference strip, so
    // they must be set before its measurement starts.
    pStrip2->setLed1(led1);
    pStrip2->setLed2(led2);
    pStrip2->setRef1(ref1);
    pStrip2->setRef2(ref2);
    pStrip2->setStatus(status);
    pStrip2->setState(StripState::SecondOd);
    startMeasurement();
}

void CalibrateODImpl::trODMeasurementFinished() {
    LUM_LOG_INFO(0, L"TRODMEASUREMENTFINISHED");
    Strip* pStrip = RotationPlate::instance()->getStripAtPosition(kOdStation);
    if (!PLA_CHECK("Ensure", pStrip != nullptr, "pStrip != NULL")) {
        return;
    }
    // Cut to thousandths like the target, so the two compare directly: 0.8765 becomes 876.
    m_ODSample = static_cast<int>(pStrip->getOdSample() * 1000.0);
    m_ODCutOff = static_cast<int>(pStrip->getCutOff() * 1000.0);
}

bool CalibrateODImpl::withinTolerance() const {
    // Both limits are inclusive: with target 1000 and maxDiffOD 20, readings from 980 to 1020
    // pass. The 64-bit difference cannot overflow, and both sample and cut-off must fit.
    return std::llabs(int64_t(m_ODValue) - m_ODSample) <= m_maxDiffOD &&
           std::llabs(int64_t(m_ODValue) - m_ODCutOff) <= m_maxDiffOD;
}

bool CalibrateODImpl::trContinue() {
    LUM_LOG_INFO(0, L"TRCONTINUE");
    LUM_LOG_INFO(0, L"m_ODValue = %d", m_ODValue);
    LUM_LOG_INFO(0, L"m_ODSample = %d", m_ODSample);
    LUM_LOG_INFO(0, L"m_ODCutOff = %d", m_ODCutOff);
    LUM_LOG_INFO(0, L"m_maxNoIterations = %d", m_maxNoIterations);
    LUM_LOG_INFO(0, L"m_iteration = %d", m_iteration);
    // Even a first measurement within tolerance is followed by one adjustment, so the temporary
    // outputs have been written by this run before they can be made permanent.
    if (withinTolerance() && m_iteration != 0) {
        return false;
    }
    // With a maximum of 3, adjustments follow at counts 0, 1, 2 and 3; the fifth evaluation finds
    // count 4 and stops.
    if (m_iteration > m_maxNoIterations) {
        return false;
    }
    ++m_iteration;
    return true;
}

void CalibrateODImpl::trCalculateNewConst() {
    LUM_LOG_INFO(0, L"TRCALCULATENEWCONST");
    // The cut-off OD corrects value 2 and the sample OD value 1. A reading above the target lowers
    // its value, one below raises it.
    m_calibValue2 = corrected(m_calibValue2, m_ODValue, m_ODCutOff);
    m_calibValue1 = corrected(m_calibValue1, m_ODValue, m_ODSample);
    LUM_LOG_INFO(0, L"Setting new AO_OD_CALIBOD1_TMP = %d", int(m_calibValue1));
    LUM_LOG_INFO(0, L"Setting new AO_OD_CALIBOD2_TMP = %d", int(m_calibValue2));
    LumAnalogOutput* ao1 = itsAoCalibOD1Tmp.load();
    if (ao1 == nullptr || ao1->setOutputLevel(m_calibValue1) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error setting AO_OD_CALIBOD1TMP value");
        fail(kErrorDevice);
        return;
    }
    LumAnalogOutput* ao2 = itsAoCalibOD2Tmp.load();
    if (ao2 == nullptr || ao2->setOutputLevel(m_calibValue2) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error setting AO_OD_CALIBOD2TMP value");
        fail(kErrorDevice);
        return;
    }
    LUM_LOG_INFO(0, L"TRCALCULATENEWCONSTFINISHED");
}

void CalibrateODImpl::trStartODMeasurement() {
    LUM_LOG_INFO(0, L"TRSTARTODMEASUREMENT");
    Strip* pStrip2 = RotationPlate::instance()->getStripAtPosition(kOdStation);
    if (!PLA_CHECK("Ensure", pStrip2 != nullptr, "pStrip2 != NULL")) {
        return;
    }
    // The strip is still at the station from the previous round, so no move is needed; only its
    // state is set again before the measurement.
    pStrip2->setState(StripState::SecondOd);
    startMeasurement();
}

void CalibrateODImpl::trSaveResult() {
    LUM_LOG_DEVINFO(0, L"Setting AO_OD_CALIB_PRM = %d", int(kMakePermanent));
    // trContinue also ends the loop when the iterations are used up, so the tolerance decides
    // again here whether the run succeeded. Without this test, values that missed the target would
    // be made permanent.
    if (!withinTolerance()) {
        LUM_LOG_ERROR(0, L"Failed to calibrate OD module");
        fail(kErrorNotCalibrated);
        return;
    }
    LumAnalogOutput* prm = itsAoCalibPrm.load();
    if (prm == nullptr || prm->setOutputLevel(kMakePermanent) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error setting AO_OD_CALIB_PRM value");
        fail(kErrorPermanent);
        return;
    }
    LUM_LOG_INFO(0, L"SAVERESULT");
    // Success is queued like an error would be, so OdSaving waits for exactly one of the two
    // outcomes.
    gen(new evODCalibDone());
}

void CalibrateODImpl::trReportError() {
    // The cast relies on dispatchEvent having checked the event's class. take() hands over the
    // record, which from here on must be either passed to the receiver or deleted.
    ERHError* error = currentEventAs<evODCalibError>()->take();
    if (error != nullptr) {
        LUM_LOG_ERROR(0, L"Calibrate Error errorId =  %d", error->getErrorCode());
    }
    CalibrateODCbif* caller = itsCalibrateODCbif.load();
    // The destructor clears the receiver, so an error handled after that is deleted here instead
    // of being reported.
    if (caller == nullptr) {
        delete error;
        return;
    }
    caller->icCalibrationFailed(error);
}
