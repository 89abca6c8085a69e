/*
 * Runs one optical measurement at a time on the strip at the reader's station, as a statechart
 * with an event thread of its own. Calls from other threads read the ini files or queue a start;
 * the tr... actions do the device work, block while they wait for it and queue the event that
 * leads to the next state. A strip in its first OD state gets a reference measurement whose levels
 * are kept on the strip; in its second OD state those levels are set again and the OD is measured.
 * inInitialise must come first, as it fills the file names, limits and channel pointers that the
 * rest uses.
 */
#include "OpticalAnalyteImpl.h"

#include "OdResultCalculationImpl.h"
#include "OpticalAnalyteCbif.h"
#include "OpticalAnalyteEvents.h"

#include "rotationplate.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLog.h"
#include "LumODModule.h"

#include "oxf/OMReactive.h"
#include "plat/clock.h"

#include <cfloat>
#include <climits>
#include <type_traits>
#include <utility>

namespace {

constexpr const char* kSection = "Initializations";
constexpr const char* kQcSection = "CutOffQualityCheck";
// Upper limit of the ini's StationPosition; the positions count from 1.
constexpr int kLastStationPosition = 30;
// Largest value that fits the 16-bit limits and readings.
constexpr int kMaxRawCount = 65535;

// One key of the reader's ini: its log line, the check of a missing value
// and the values it may take.
struct IniKey {
    const char* key;
    const wchar_t* logFormat;
    const char* missingCheck;
    // Both ends are legal values.
    int low, high;
};

const IniKey kStationPosition{"StationPosition", L"Reading parameter 'StationPosition' = %d",
                              "m_stationPosition != INT_MAX", 1, kLastStationPosition};
// The upper end stops one short of INT_MAX because INT_MAX stands for a value that was not found;
// the same holds for the two time-outs.
const IniKey kDelay{"DelayODMeasurementStart", L"Reading cfg parameter 'DelayODMeasurementStart' = %d",
                    "m_delayODMeasurementStart != INT_MAX", 0, INT_MAX - 1};
const IniKey kTimeoutRef{"TimeoutRefMeasurement", L"Reading cfg parameter 'TimeoutRefMeasurement' = %d",
                         "m_timeoutRefMeasurement != INT_MAX", 0, INT_MAX - 1};
const IniKey kTimeoutOd{"TimeoutODMeasurement", L"Reading cfg parameter 'TimeoutODMeasurement' = %d",
                        "m_timeoutODMeasurement != INT_MAX", 0, INT_MAX - 1};
// The four limits are stored in 16 bits, hence the ceiling: 65535 is accepted, 65536 is reported
// as illegal.
const IniKey kMinLed{"MinLEDValue", L"Reading cfg parameter 'MinLEDValue' = %d", "m_minLEDValue != INT_MAX",
                     0, kMaxRawCount};
const IniKey kMaxLed{"MaxLEDValue", L"Reading cfg parameter 'MaxLEDValue' = %d", "m_maxLEDValue != INT_MAX",
                     0, kMaxRawCount};
const IniKey kMinRef{"MinRefValue", L"Reading cfg parameter 'MinRefValue' = %d", "m_minRefValue != INT_MAX",
                     0, kMaxRawCount};
const IniKey kMaxRef{"MaxRefValue", L"Reading cfg parameter 'MaxRefValue' = %d", "m_maxRefValue != INT_MAX",
                     0, kMaxRawCount};

// The caller owns the new error. inInitialise and inReadCutOffQualityCheck hand it on as their
// return value, raiseDeviceError puts it into an event.
ERHError* newError(int code) {
    return new ERHError(code, 1, 0);
}

// Goes through unsigned char so that a status with its top bit set is not logged as a negative
// number where char is signed: the byte 0xF0 gives 240, not -16.
int statusValue(char status) {
    return static_cast<unsigned char>(status);
}

} // namespace

// ------------------------------------------------------------------ channels

struct OpticalAnalyteImpl::AnalogInputBinding {
    // The id to ask the controller for, the member that receives the channel and the text of the
    // check that reports a failed binding. The pointer to member lets one loop in bindChannels
    // fill separately named members.
    ANALOG_INPUT id;
    LumAnalogInput* OpticalAnalyteImpl::*relation;
    const char* ensure;
};
// Same scheme for the outputs that set the LED and reference levels before an OD measurement.
struct OpticalAnalyteImpl::AnalogOutputBinding {
    ANALOG_OUTPUT id;
    LumAnalogOutput* OpticalAnalyteImpl::*relation;
    const char* ensure;
};
// The triggers are digital outputs, but they are kept as LumODModule because the actions also wait
// on them for the end of a measurement.
struct OpticalAnalyteImpl::TriggerBinding {
    DIGITAL_OUTPUT id;
    LumODModule* OpticalAnalyteImpl::*relation;
    const char* ensure;
};

// In id order: the inputs 1 to 15, the outputs 2 to 5, the triggers 9 and 10.
const OpticalAnalyteImpl::AnalogInputBinding OpticalAnalyteImpl::kAnalogInputs[] = {
    {AI_OD_RESULT1, &OpticalAnalyteImpl::itsAiResult1, "getItsAiResult1() != NULL"},
    {AI_OD_RESULT2, &OpticalAnalyteImpl::itsAiResult2, "getItsAiResult2() != NULL"},
    {AI_OD_LED1, &OpticalAnalyteImpl::itsAiLed1, "getItsAiLed1() != NULL"},
    {AI_OD_LED2, &OpticalAnalyteImpl::itsAiLed2, "getItsAiLed2() != NULL"},
    {AI_OD_REF1, &OpticalAnalyteImpl::itsAiRef1, "getItsAiRef1() != NULL"},
    {AI_OD_STD_REF1, &OpticalAnalyteImpl::itsAiStdRef1, "getItsAiStdRef1() != NULL"},
    {AI_OD_REF2, &OpticalAnalyteImpl::itsAiRef2, "getItsAiRef2() != NULL"},
    {AI_OD_STD_REF2, &OpticalAnalyteImpl::itsAiStdRef2, "getItsAiStdRef2() != NULL"},
    {AI_OD_SENSOR1, &OpticalAnalyteImpl::itsAiSensor1, "getItsAiSensor1() != NULL"},
    {AI_OD_STD_SENSOR1, &OpticalAnalyteImpl::itsAiStdSensor1, "getItsAiStdSensor1() != NULL"},
    {AI_OD_SENSOR2, &OpticalAnalyteImpl::itsAiSensor2, "getItsAiSensor2() != NULL"},
    {AI_OD_STD_SENSOR2, &OpticalAnalyteImpl::itsAiStdSensor2, "getItsAiStdSensor2() != NULL"},
    {AI_OD_PLUS_5V, &OpticalAnalyteImpl::itsAiPlus5VSensor, "getItsAiPlus5VSensor() != NULL"},
    {AI_OD_PLUS_12V, &OpticalAnalyteImpl::itsAiPlus12VSensor, "getItsAiPlus12VSensor() != NULL"},
    {AI_OD_MINUS_12V, &OpticalAnalyteImpl::itsAiMinus12VSensor, "getItsAiMinus12VSensor() != NULL"},
};
// A new channel needs its row here and its member in the class; bindChannels takes the tables as
// they are, whatever their length.
const OpticalAnalyteImpl::AnalogOutputBinding OpticalAnalyteImpl::kAnalogOutputs[] = {
    {AO_OD_SET_LED1, &OpticalAnalyteImpl::itsAoSetLed1, "getItsAoSetLed1() != NULL"},
    {AO_OD_SET_LED2, &OpticalAnalyteImpl::itsAoSetLed2, "getItsAoSetLed2() != NULL"},
    {AO_OD_SET_REF1, &OpticalAnalyteImpl::itsAoSetRef1, "getItsAoSetRef1() != NULL"},
    {AO_OD_SET_REF2, &OpticalAnalyteImpl::itsAoSetRef2, "getItsAoSetRef2() != NULL"},
};
const OpticalAnalyteImpl::TriggerBinding OpticalAnalyteImpl::kTriggers[] = {
    {DO_OD_MEASURE_REF, &OpticalAnalyteImpl::itsDoMeasureRef, "getItsDoMeasureRef() != NULL"},
    {DO_OD_MEASURE_OD, &OpticalAnalyteImpl::itsDoMeasureOD, "getItsDoMeasureOD() != NULL"},
};

// ------------------------------------------------------------------ life

OpticalAnalyteImpl::OpticalAnalyteImpl(const OdResultCalculation& calculation) : m_calculation(calculation) {
    // Makes the object its own event thread, so the waits and pauses in the actions hold up the
    // reader and not the thread that asked for a measurement.
    setThread(this, 1);
}

// The thread is stopped here, while the members still exist, because the actions it runs use them.
OpticalAnalyteImpl::~OpticalAnalyteImpl() {
    stopThread();
}

// "this != 0": always true for a live object in C++.
bool OpticalAnalyteImpl::classInvariant() const {
    return true;
}

// The statechart is started first and the thread only if that succeeded; a result of 0 means
// failure and leaves the thread unstarted.
int OpticalAnalyteImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// ------------------------------------------------------------------ caller's thread

ERHError* OpticalAnalyteImpl::inInitialise(OpticalAnalyteCbif* pCaller, AppSettings* settings) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL");
    // Stored before the settings are looked at, even if null: the check above reports a null
    // caller but does not end the call. inStartMeasurement replaces the pointer with its own
    // caller.
    itsOpticalAnalyteCbif.store(pCaller);
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return newError(kErrorInit);
    }
    // The path and the file names are kept because inReadCutOffQualityCheck opens the quality
    // check file with them later, without the settings at hand.
    m_iniFilePath = settings->getIniFilePath();
    m_initFilename = settings->getOpticalAnalyteIniFileName();
    m_qcFileName = settings->getCutOffQualityCheckIniFileName();
    PLA_CHECK("Require", m_initFilename.getLength() != 0, "m_initFilename.GetLength() != 0");
    PLA_CHECK("Require", m_qcFileName.getLength() != 0, "m_qcFileName.GetLength() != 0");
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_initFilename.getBuffer());
    LUM_LOG_DEVINFO(0, L"Using cut off quality check file '%S'", m_qcFileName.getBuffer());

    // The directory goes with every read: the handler's one current
    // directory belongs to whichever thread set it last.
    const CfgIniSection ini(CfgConfigHandler::instance(), m_iniFilePath, kSection, m_initFilename);
    // The two flags gather the failures instead of returning at the first one, so that the log
    // shows what was read for all eight keys before the call fails.
    bool missing = false;
    bool illegal = false;
    // Reads one key, logs it as found and stores it only if it is legal. A missing or illegal
    // value leaves the attribute untouched and sets its flag. With StationPosition = 31 the limit
    // of 30 is passed, so illegal is set and the old position stays.
    auto read = [&](const IniKey& key, auto& attribute) {
        const int value = ini.number(key.key);
        LUM_LOG_DEVINFO(0, key.logFormat, value);
        if (value == CfgConfigHandler::kMissingInt) {
            missing = true;
        } else if (value < key.low || value > key.high) {
            // Kept as it was: a limit would wrap in 16 bits, a negative pause
            // or time-out would last for ever.
            LUM_LOG_ERROR(0, L"Illegal value for cfg parameter '%S' in ini-file", key.key);
            illegal = true;
        } else {
            // The cast goes to the attribute's own type, since the lambda serves int members and
            // 16-bit limits alike; the range check before it makes sure that no digits are lost.
            attribute = static_cast<std::remove_reference_t<decltype(attribute)>>(value);
        }
        // The value as read, not as stored: the checks at the end need it to tell which keys were
        // missing, which the untouched attributes could not show.
        return value;
    };
    const int stationPosition = read(kStationPosition, m_stationPosition);
    const int delay = read(kDelay, m_delayODMeasurementStart);
    const int timeoutRef = read(kTimeoutRef, m_timeoutRefMeasurement);
    const int timeoutOd = read(kTimeoutOd, m_timeoutODMeasurement);
    LUM_LOG_DEVINFO(0, L"Using cut-off qc filename '%S'", m_qcFileName.getBuffer());
    const int minLed = read(kMinLed, m_minLEDValue);
    const int maxLed = read(kMaxLed, m_maxLEDValue);
    const int minRef = read(kMinRef, m_minRefValue);
    const int maxRef = read(kMaxRef, m_maxRefValue);

    // Done before the flags are judged, so the channels are bound and their failures reported even
    // if the ini is incomplete.
    bindChannels();

    // Missing values are judged before illegal ones, so a file with both gets the detailed report
    // of the missing keys. Legal values read in the same call stay stored although the call fails.
    if (missing) {
        LUM_LOG_ERROR(0, L"Could not find value in section %S in file '%S'", kSection,
                      m_initFilename.getBuffer());
        const std::pair<int, const IniKey*> keys[] = {{stationPosition, &kStationPosition},
                                                      {delay, &kDelay},
                                                      {timeoutRef, &kTimeoutRef},
                                                      {timeoutOd, &kTimeoutOd},
                                                      {minLed, &kMinLed},
                                                      {maxLed, &kMaxLed},
                                                      {minRef, &kMinRef},
                                                      {maxRef, &kMaxRef}};
        // Goes through all eight keys; the check fails, and so reports, just for those without a
        // value.
        for (const auto& [value, key] : keys) {
            PLA_CHECK("Ensure", value != INT_MAX, key->missingCheck);
        }
        LUM_LOG_ERROR(0, L"Failed during Optical Analyte Init");
        return newError(kErrorInit);
    }
    if (illegal) {
        LUM_LOG_ERROR(0, L"Failed during Optical Analyte Init");
        return newError(kErrorInit);
    }
    return nullptr;
}

// Fills the channel members from the three tables. A failed binding is reported but does not make
// inInitialise fail; the action that needs the channel finds the null pointer later and raises a
// device error.
void OpticalAnalyteImpl::bindChannels() {
    LumAnalogInputCtrl* inputs = LumAnalogInputCtrl::instance();
    for (const AnalogInputBinding& b : kAnalogInputs) {
        // A missing controller gives null for each of its channels, so a repeated call leaves no
        // pointer from an earlier binding behind.
        this->*b.relation = inputs != nullptr ? inputs->getAnalogInput(b.id) : nullptr;
        PLA_CHECK("Ensure", this->*b.relation != nullptr, b.ensure);
    }
    LumAnalogOutputCtrl* outputs = LumAnalogOutputCtrl::instance();
    for (const AnalogOutputBinding& b : kAnalogOutputs) {
        this->*b.relation = outputs != nullptr ? outputs->getAnalogOutput(b.id) : nullptr;
        PLA_CHECK("Ensure", this->*b.relation != nullptr, b.ensure);
    }
    LumDigitalOutputCtrl* digital = LumDigitalOutputCtrl::instance();
    for (const TriggerBinding& b : kTriggers) {
        this->*b.relation = digital != nullptr ? LumODModule::from(digital->getDigitalOutput(b.id)) : nullptr;
        PLA_CHECK("Ensure", this->*b.relation != nullptr, b.ensure);
    }
}

// Reads the cut-off limits and may be called again to refresh them. It needs the path and file
// name that inInitialise stored. The caller owns the returned error; null means success.
ERHError* OpticalAnalyteImpl::inReadCutOffQualityCheck() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", m_qcFileName.getLength() != 0, "m_qcFileName.GetLength() != 0");
    LUM_LOG_DEVINFO(0, L"Using cut off quality check file '%S'", m_qcFileName.getBuffer());

    const CfgIniSection qc(CfgConfigHandler::instance(), m_iniFilePath, kQcSection, m_qcFileName);
    // Stored before they are checked, so after a failed call the attributes hold DBL_MAX for a
    // limit that was not found. The members are atomic because the reader's own thread may use
    // them while another thread reads the file.
    m_cutOffMin.store(qc.real("Min"));
    LUM_LOG_DEVINFO(0, L"Reading cfg parameter 'Min' = %f", m_cutOffMin.load());
    m_cutOffMax.store(qc.real("Max"));
    LUM_LOG_DEVINFO(0, L"Reading cfg parameter 'Max' = %f", m_cutOffMax.load());

    // In service mode a measurement ends without a result and the limits are not applied, so
    // missing limits are no error.
    if (m_serviceMode.load() != 0) {
        return nullptr;
    }
    const double min = m_cutOffMin.load();
    const double max = m_cutOffMax.load();
    // DBL_MAX marks a value that was not found. Both limits must be there: Min = 0.1 without a Max
    // still ends in the error below.
    if (min != DBL_MAX && max != DBL_MAX) {
        return nullptr;
    }
    LUM_LOG_ERROR(0, L"Could not find value in section %S in file '%S'", kQcSection,
                  m_qcFileName.getBuffer());
    PLA_CHECK("Ensure", min != DBL_MAX, "m_cutOffMin != DBL_MAX");
    PLA_CHECK("Ensure", max != DBL_MAX, "m_cutOffMax != DBL_MAX");
    LUM_LOG_ERROR(0, L"Failed during reading QC ini file");
    return newError(kErrorQualityCheck);
}

// Returns at once; the measurement runs on the reader's thread and ends in a callback to pCaller.
// The start is taken in Idle only. During a measurement it begins no second one, but the caller
// stored here receives the report of the running one.
void OpticalAnalyteImpl::inStartMeasurement(OpticalAnalyteCbif* pCaller) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    itsOpticalAnalyteCbif.store(pCaller);
    // Nobody would hear of the measurement.
    if (PLA_CHECK("Require", pCaller != nullptr, "itsOpticalAnalyteCbif!=NULL")) {
        gen(new evStartOpticalMeasurement());
    }
}

// ------------------------------------------------------------------ statechart

void OpticalAnalyteImpl::enterDefaultState() {
    enterStarting();
}

// Returns 1 if the event was taken and 0 if the current state has no use for it. The order within
// a transition is exit, action, enter. An action's events are queued, so they are handled after
// this call, when the new state is already set.
int OpticalAnalyteImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Starting:
        // The null event needs no sender: the framework delivers it while the null configuration
        // counted in enterStarting is set, so Starting is left by itself after the pause.
        if (isEvent(OMEventIdNull)) {
            exitStarting();
            plat::sleepMs(kStartingPauseMs);
            enterIdle();
            return 1;
        }
        break;
    case State::Idle:
        if (isEvent(evStartOpticalMeasurement::classId)) {
            // The strip check runs before the state is entered, yet the event it queues is first
            // looked at when CheckingStrip is set.
            trCheckStrip();
            enterMeasuring(MeasuringState::CheckingStrip);
            return 1;
        }
        if (isEvent(evOpticalStop::classId)) {
            trReportStopped();
            enterIdle();
            return 1;
        }
        break;
    case State::Measuring:
        // The substate comes first; what it does not take falls to the transitions of the whole
        // Measuring state below, which therefore hold in every substate.
        if (takeMeasuringTransition()) {
            return 1;
        }
        // A normal end, a failed cut-off check and a failed reference all come through here, so
        // the strip moves to its next state in each case. It does so before the report, and the
        // caller finds it already advanced.
        if (isEvent(evOpticalMeasurementDone::classId) || isEvent(evReferenceFailed::classId)) {
            exitMeasuring();
            trNextStripState();
            trReportFinished();
            enterIdle();
            return 1;
        }
        // The strip was not measured, so it keeps its state. The caller still hears that the
        // reader has finished.
        if (isEvent(evNoStripAtStation::classId) || isEvent(evStripWrongState::classId)) {
            exitMeasuring();
            trReportFinished();
            enterIdle();
            return 1;
        }
        // After a device error the strip is not advanced either; the caller gets the error instead
        // of the finished report.
        if (isEvent(evOpticalError::classId)) {
            exitMeasuring();
            trReportError();
            enterIdle();
            return 1;
        }
        if (isEvent(evOpticalAbort::classId)) {
            exitMeasuring();
            trReportStopped();
            enterIdle();
            return 1;
        }
        // Leaves Measuring and goes straight back to the substate it was in. No action runs and
        // nothing is reported, so an event already queued by the last action still finds the
        // substate that takes it.
        if (isEvent(evOpticalStop::classId)) {
            exitMeasuring();
            enterMeasuringHistory();
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

// The substates' own transitions, before the composite's.
bool OpticalAnalyteImpl::takeMeasuringTransition() {
    // A true result ends the search in dispatchEvent. Each taken event runs its action and then
    // sets the next substate; a substate without a matching case leaves the event to the
    // composite.
    switch (m_measuringState) {
    case MeasuringState::CheckingStrip:
        if (isEvent(evStripReadyForReference::classId)) {
            trStartReferenceMeasurement();
            enterSubstate(MeasuringState::ReferenceMeasuring);
            return true;
        }
        if (isEvent(evStripReadyForOd::classId)) {
            trStartOdMeasurement();
            enterSubstate(MeasuringState::OdMeasuring);
            return true;
        }
        break;
    case MeasuringState::ReferenceMeasuring:
        if (isEvent(evReferenceMeasured::classId)) {
            trReadReferenceValues();
            enterSubstate(MeasuringState::ReferenceChecking);
            return true;
        }
        // evReferenceOutOfRange is taken alike in both substates, so the case below serves the
        // two. A passed check needs no case here: its evOpticalMeasurementDone goes to the
        // composite.
        [[fallthrough]];
    case MeasuringState::ReferenceChecking:
        if (isEvent(evReferenceOutOfRange::classId)) {
            trReferenceFailed();
            enterSubstate(MeasuringState::ReferenceFailed);
            return true;
        }
        break;
    case MeasuringState::OdMeasuring:
        if (isEvent(evOdMeasured::classId)) {
            trReadOdValues();
            enterSubstate(MeasuringState::OdValuesRead);
            return true;
        }
        break;
    case MeasuringState::OdValuesRead:
        if (isEvent(evOdValuesRead::classId)) {
            // The service mode is read at this moment, not at the start, so a change made during
            // the measurement still decides whether a result is calculated.
            if (m_serviceMode.load() != 0) {
                trFinishWithoutResult();
                enterSubstate(MeasuringState::FinishedWithoutResult);
            } else {
                trCheckCutOff();
                enterSubstate(MeasuringState::CutOffChecking);
            }
            return true;
        }
        break;
    case MeasuringState::CutOffChecking:
        if (isEvent(evCutOffQcPassed::classId)) {
            trCalculateResult();
            enterSubstate(MeasuringState::ResultStored);
            return true;
        }
        if (isEvent(evCutOffQcFailed::classId)) {
            trCutOffFailed();
            enterSubstate(MeasuringState::CutOffFailed);
            return true;
        }
        break;
    case MeasuringState::ReferenceFailed:
    case MeasuringState::FinishedWithoutResult:
    case MeasuringState::ResultStored:
    case MeasuringState::CutOffFailed:
    case MeasuringState::None:
        break; // the composite takes what their actions raised
    }
    return false;
}

void OpticalAnalyteImpl::enterStarting() {
    m_state = State::Starting;
    // Paired with the decrement in exitStarting. Without that one the framework would go on
    // offering null events after Starting is left.
    incrementNullConfig();
}

void OpticalAnalyteImpl::exitStarting() {
    decrementNullConfig();
}

void OpticalAnalyteImpl::enterIdle() {
    m_state = State::Idle;
}

// Sets both levels together, so Measuring has a substate from its first event on.
void OpticalAnalyteImpl::enterMeasuring(MeasuringState substate) {
    m_state = State::Measuring;
    m_measuringState = substate;
}

// Relies on exitMeasuring having been called before, as that is what fills the history; with an
// empty one the state stays as it was.
void OpticalAnalyteImpl::enterMeasuringHistory() {
    if (m_measuringHistory == MeasuringState::None) {
        omOutputSink("\nInternal Error - No last state in history\n\n");
        return;
    }
    enterMeasuring(m_measuringHistory);
}

// The substate is saved before it is cleared; in the other order the history would hold None.
// m_state is left to the enter function that follows.
void OpticalAnalyteImpl::exitMeasuring() {
    m_measuringHistory = m_measuringState;
    m_measuringState = MeasuringState::None;
}

// ------------------------------------------------------------------ actions

void OpticalAnalyteImpl::raiseDeviceError() {
    // The event carries the error until trReportError takes it out. Callers return right after
    // this call, so one failed action raises one error.
    gen(new evOpticalError(newError(kErrorDevice)));
}

// Picks the strip for the whole measurement: the later actions use itsStrip and do not ask the
// plate again. Queues one of four outcomes: no strip, wrong state or status, ready for the
// reference, ready for the OD.
void OpticalAnalyteImpl::trCheckStrip() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    RotationPlate* plate = RotationPlate::instance();
    itsStrip = plate != nullptr ? plate->getStripAtPosition(m_stationPosition) : nullptr;
    if (itsStrip == nullptr) {
        LUM_LOG_DEVINFO(0, L"No strip in position");
        gen(new evNoStripAtStation());
        return;
    }
    const int state = itsStrip->getState();
    // The state is tested before the status, so a strip that is not due for a measurement is
    // passed over without a log line, whatever its status.
    if (state != StripState::FirstOd && state != StripState::SecondOd) {
        gen(new evStripWrongState());
        return;
    }
    if (itsStrip->getStatus() != StripStatus::Valid) {
        LUM_LOG_DEVINFO(0, L"Strip has wrong status = %d", itsStrip->getStatus());
        gen(new evStripWrongState());
        return;
    }
    if (state == StripState::FirstOd) {
        LUM_LOG_INFO(0, L"Strip in OPANA1 state");
        gen(new evStripReadyForReference());
    } else {
        LUM_LOG_INFO(0, L"Strip in OPANA2 state");
        gen(new evStripReadyForOd());
    }
}

void OpticalAnalyteImpl::trStartReferenceMeasurement() {
    // Without its trigger the measurement fails like a device (the caller
    // must hear of it).
    if (!PLA_CHECK("Require", getItsDoMeasureRef() != nullptr, "getItsDoMeasureRef() != NULL")) {
        raiseDeviceError();
        return;
    }
    // Set to 0 so that the log below has a defined value even if the wait leaves it alone.
    char status = 0;
    if (itsDoMeasureRef->setActive(true) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error setting DO_OD_MEASURE_REF active");
        raiseDeviceError();
        return;
    }
    // Blocks the reader's thread until the module is done or the time-out has passed. Events that
    // arrive meanwhile, a stop or an abort included, stay in the queue until this action has
    // returned.
    const LUM_RETVAL result =
        itsDoMeasureRef->wait(static_cast<unsigned int>(m_timeoutRefMeasurement), status);
    switch (result) {
    case LUM_OK:
        gen(new evReferenceMeasured());
        break;
    case LUM_TIME_OUT:
        LUM_LOG_ERROR(0, L"Error LUM_TIME_OUT waiting on DO_OD_MEASURE_REF");
        raiseDeviceError();
        break;
    case LUM_ERR_OD_CALIB_DEVIATION:
        // The levels are read and checked as usual.
        LUM_LOG_INFO(0, L"LUM_ERR_OD_CALIB_DEVIATION (status = %d) waiting on DO_OD_MEASURE_REF ",
                     statusValue(status));
        gen(new evReferenceMeasured());
        break;
    default:
        LUM_LOG_ERROR(0, L"Error %d waiting on DO_OD_MEASURE_REF", static_cast<int>(result));
        raiseDeviceError();
        break;
    }
}

void OpticalAnalyteImpl::trReadReferenceValues() {
    // The flag is combined as check && bound, with the check on the left, so a failed one does not
    // cut off those after it and every missing channel is reported before the action gives up.
    bool bound = PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL");
    struct Reading {
        LumAnalogInput* input;
        const char* check;
        const wchar_t* failure;
        unsigned short value;
    };
    // The order of the rows matters: the values are picked out by index below.
    Reading readings[] = {
        {itsAiLed1, "getItsAiLed1() != NULL", L"Error reading  AI_OD_LED1 value", 0},
        {itsAiLed2, "getItsAiLed2() != NULL", L"Error reading AI_OD_LED2 value", 0},
        {itsAiRef1, "getItsAiRef1() != NULL", L"Error reading AI_OD_REF1 value", 0},
        {itsAiStdRef1, "getItsAiStdRef1() != NULL", L"Error reading AI_OD_STD_REF1 value", 0},
        {itsAiRef2, "getItsAiRef2() != NULL", L"Error reading AI_OD_REF2 value", 0},
        {itsAiStdRef2, "getItsAiStdRef2() != NULL", L"Error reading AI_OD_STD_REF2 value", 0},
    };
    for (const Reading& r : readings) {
        bound = PLA_CHECK("Require", r.input != nullptr, r.check) && bound;
    }
    if (!bound) {
        raiseDeviceError();
        return;
    }
    // All six values are read before the first is written to the strip. If the fourth read fails,
    // the strip keeps its old levels rather than a mixture of old and new.
    for (Reading& r : readings) {
        if (r.input->getValue(r.value) != LUM_OK) {
            LUM_LOG_ERROR(0, r.failure);
            raiseDeviceError();
            return;
        }
    }
    const unsigned short led1 = readings[0].value;
    const unsigned short led2 = readings[1].value;
    const unsigned short ref1 = readings[2].value;
    const unsigned short stdRef1 = readings[3].value;
    const unsigned short ref2 = readings[4].value;
    const unsigned short stdRef2 = readings[5].value;
    // trStartOdMeasurement sets these four levels again for the same strip. They are stored before
    // the range check, so a strip whose reference fails carries them as well. The standard
    // references are logged but not stored.
    itsStrip->setLed1(led1);
    itsStrip->setLed2(led2);
    itsStrip->setRef1(ref1);
    itsStrip->setRef2(ref2);
    LUM_LOG_INFO(0, L"Reference measurement for strip #%d", itsStrip->getStripNumber());
    LUM_LOG_INFO(0, L">> AI_OD_LED1 = %d", int{led1});
    LUM_LOG_INFO(0, L">> AI_OD_LED2 = %d", int{led2});
    LUM_LOG_INFO(0, L">> AI_OD_REF1 = %d", int{ref1});
    LUM_LOG_INFO(0, L">> AI_OD_REF2 = %d", int{ref2});
    LUM_LOG_INFO(0, L">> AI_OD_STD_REF1 = %d", int{stdRef1});
    LUM_LOG_INFO(0, L">> AI_OD_STD_REF2 = %d", int{stdRef2});

    // Both bounds belong to the window; the standard references take no part.
    struct Window {
        unsigned short value, min, max;
        const wchar_t* failure;
    };
    const Window windows[] = {
        {led1, m_minLEDValue, m_maxLEDValue, L"LED 1 value out of range after ref measurement"},
        {led2, m_minLEDValue, m_maxLEDValue, L"LED 2 value out of range after ref measurement"},
        {ref1, m_minRefValue, m_maxRefValue, L"Ref 1 value out of range after ref measurement"},
        {ref2, m_minRefValue, m_maxRefValue, L"Ref 2 value out of range after ref measurement"},
    };
    for (const Window& w : windows) {
        // With a window of 100 to 200 the values 100 and 200 pass, 99 and 201 fail. The first
        // failure ends the action, so at most one out-of-range event is queued and later values
        // are not reported.
        if (w.value < w.min || w.value > w.max) {
            LUM_LOG_ERROR(0, w.failure);
            gen(new evReferenceOutOfRange());
            return;
        }
    }
    gen(new evOpticalMeasurementDone());
}

// Marks the strip before evReferenceFailed moves it on. While the status stays AnalysisFailed,
// trCheckStrip turns the strip away and no OD measurement is made with these levels. Without a
// strip the event is still raised, or the reader would stay in Measuring.
void OpticalAnalyteImpl::trReferenceFailed() {
    if (PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL")) {
        itsStrip->setResult(OdResultCalculationImpl::prGetInterpretationText(
            static_cast<int>(OdInterpretation::AnalyseFailed)));
        itsStrip->setStatus(StripStatus::AnalysisFailed);
    }
    LUM_LOG_ERROR(0, L"RefMeasurment Faild");
    gen(new evReferenceFailed());
}

void OpticalAnalyteImpl::trStartOdMeasurement() {
    struct Level {
        LumAnalogOutput* output;
        const wchar_t* setting;
        const wchar_t* failure;
        uint16_t value;
    };
    // Everything is checked before any output is touched; the strip has to be there too, since the
    // table below reads its levels.
    bool bound = PLA_CHECK("Require", getItsAoSetLed1() != nullptr, "getItsAoSetLed1() != NULL");
    bound = PLA_CHECK("Require", getItsAoSetLed2() != nullptr, "getItsAoSetLed2() != NULL") && bound;
    bound = PLA_CHECK("Require", getItsAoSetRef1() != nullptr, "getItsAoSetRef1() != NULL") && bound;
    bound = PLA_CHECK("Require", getItsAoSetRef2() != nullptr, "getItsAoSetRef2() != NULL") && bound;
    bound = PLA_CHECK("Require", getItsDoMeasureOD() != nullptr, "getItsDoMeasureOD() != NULL") && bound;
    bound = PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL") && bound;
    if (!bound) {
        raiseDeviceError();
        return;
    }
    char status = 0;
    // Puts back the levels that the reference measurement found for this strip: an LED 1 reading
    // of 30000 then is an LED 1 setting of 30000 now.
    const Level levels[] = {
        {itsAoSetLed1, L"Setting AO_OD_SET_LED1 = %d", L"Error setting AO_OD_SET_LED1 value",
         itsStrip->getLed1()},
        {itsAoSetLed2, L"Setting AO_OD_SET_LED2 = %d", L"Error setting AO_OD_SET_LED2 value",
         itsStrip->getLed2()},
        {itsAoSetRef1, L"Setting AO_OD_SET_REF1 = %d", L"Error setting AO_OD_SET_REF1 value",
         itsStrip->getRef1()},
        {itsAoSetRef2, L"Setting AO_OD_SET_REF2 = %d", L"Error setting AO_OD_SET_REF2 value",
         itsStrip->getRef2()},
    };
    for (const Level& l : levels) {
        LUM_LOG_INFO(0, l.setting, int{l.value});
    }
    // A separate loop, so the log holds all four intended levels even if setting one of them
    // fails. Outputs set before the failure keep their new level.
    for (const Level& l : levels) {
        if (l.output->setOutputLevel(l.value) != LUM_OK) {
            LUM_LOG_ERROR(0, l.failure);
            raiseDeviceError();
            return;
        }
    }
    // The configured pause lies between setting the levels and the trigger, so the outputs have
    // that time before the measurement starts.
    plat::sleepMs(static_cast<uint32_t>(m_delayODMeasurementStart));

    const LUM_RETVAL started = itsDoMeasureOD->setActive(true);
    if (started != LUM_OK) {
        if (started == LUM_TIME_OUT) {
            LUM_LOG_ERROR(0, L"Error DO_OD_MEASURE_OD timeout");
        } else {
            LUM_LOG_ERROR(0, L"Error setting DO_OD_MEASURE_OD active");
        }
        raiseDeviceError();
        return;
    }
    // A calibration deviation fails the OD measurement too.
    if (itsDoMeasureOD->wait(static_cast<unsigned int>(m_timeoutODMeasurement), status) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error DO_OD_MEASURE_OD wait (status = %d)", statusValue(status));
        raiseDeviceError();
        return;
    }
    gen(new evOdMeasured());
}

// Turns the two raw results into ODs and puts them on the strip, where the cut-off check and the
// result calculation find them.
void OpticalAnalyteImpl::trReadOdValues() {
    bool bound = PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL");
    bound = PLA_CHECK("Require", getItsAiResult1() != nullptr, "getItsAiResult1() != NULL") && bound;
    bound = PLA_CHECK("Require", getItsAiResult2() != nullptr, "getItsAiResult2() != NULL") && bound;
    if (!bound) {
        raiseDeviceError();
        return;
    }
    double sample = 0.0;
    double cutOff = 0.0;
    unsigned short raw = 0;
    if (itsAiResult1->getValue(raw) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error reading AI_OD_RESULT1 value");
        raiseDeviceError();
        return;
    }
    // Converted at once, because raw is used again for the second result.
    sample = odFromRawCount(raw);
    if (itsAiResult2->getValue(raw) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Error reading AI_OD_RESULT2 value");
        raiseDeviceError();
        return;
    }
    cutOff = odFromRawCount(raw);
    LUM_LOG_INFO(0, L"OD measurement for strip #%d", itsStrip->getStripNumber());
    LUM_LOG_INFO(0, L">> AI_OD_RESULT1(sample) = %.2f", sample);
    LUM_LOG_INFO(0, L">> AI_OD_RESULT2(cutOff) = %.2f", cutOff);

    // Written only after both reads have succeeded, so the strip never gets a new sample value
    // beside an old cut-off. It receives the full values; the two decimals apply to the log.
    itsStrip->setOdSample(sample);
    itsStrip->setCutOff(cutOff);
    RotationPlate* plate = RotationPlate::instance();
    // Without a plate the position is recorded as 0 and the measurement goes on.
    const int position = plate != nullptr ? static_cast<int>(plate->getRotatorPosition()) : 0;
    itsStrip->setOdRotatorPosition(position);
    LUM_LOG_DEVINFO(0, L">>Rotatating pos = %d", position);
    gen(new evOdValuesRead());
}

// The way out in service mode. The texts and the method are reset so that none from an earlier
// evaluation remain, while the OD values just stored stay on the strip.
void OpticalAnalyteImpl::trFinishWithoutResult() {
    if (PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL")) {
        itsStrip->setResult("");
        itsStrip->setInterpretedResult("");
        itsStrip->setCalcMethod(StripCalcMethod::Unknown);
        itsStrip->setTestName(OdResultCalculationImpl::prGetTestTypeText(StripCalcMethod::Unknown));
    }
    gen(new evOpticalMeasurementDone());
}

void OpticalAnalyteImpl::trCheckCutOff() {
    if (!PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL")) {
        // Without a strip nothing can be evaluated; the failed check still leads to the end of the
        // measurement and a report to the caller.
        gen(new evCutOffQcFailed());
        return;
    }
    // The evaluation covers the cut-off check and the result in one call. Every outcome other than
    // CutOffQcFailed goes on as passed, whatever it says about the result itself.
    const OdResultOutcome outcome = m_calculation.evaluate(*itsStrip, getCutOffBounds());
    if (outcome == OdResultOutcome::CutOffQcFailed) {
        gen(new evCutOffQcFailed());
    } else {
        gen(new evCutOffQcPassed());
    }
}

// The result calculation has written the strip's texts already.
void OpticalAnalyteImpl::trCutOffFailed() {
    // A failed cut-off check is a finished measurement, not a device error: the strip is advanced
    // and the caller gets the normal report.
    PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL");
    gen(new evOpticalMeasurementDone());
}

// Calculates nothing itself, since trCheckCutOff has had the result evaluated already; it just
// ends the measurement.
void OpticalAnalyteImpl::trCalculateResult() {
    PLA_CHECK("Require", getItsStrip() != nullptr, "getItsStrip() != NULL");
    gen(new evOpticalMeasurementDone());
}

void OpticalAnalyteImpl::trNextStripState() {
    if (PLA_CHECK("Require", itsStrip != nullptr, "itsStrip != NULL")) {
        itsStrip->nextState();
    }
}

void OpticalAnalyteImpl::trReportFinished() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // Runs on the reader's thread before Idle is entered. A start that comes during the pause or
    // from within the callback waits in the queue and is taken in Idle.
    plat::sleepMs(kReportPauseMs);
    // Read after the pause: a caller that came meanwhile gets the report.
    OpticalAnalyteCbif* caller = itsOpticalAnalyteCbif.load();
    if (PLA_CHECK("Require", caller != nullptr, "itsOpticalAnalyteCbif != NULL")) {
        caller->icOpticalAnalyteFinishedAck();
    }
}

// Reports without the pause of trReportFinished. It serves a stop in Idle and an abort during a
// measurement.
void OpticalAnalyteImpl::trReportStopped() {
    OpticalAnalyteCbif* caller = itsOpticalAnalyteCbif.load();
    if (PLA_CHECK("Require", caller != nullptr, "itsOpticalAnalyteCbif!=NULL")) {
        caller->icOpticalAnalyteStopped();
    }
}

void OpticalAnalyteImpl::trReportError() {
    // Valid only while an evOpticalError is being dispatched, as the current event is taken for
    // one. From here on the error belongs to this function, which either passes it to the caller
    // or deletes it.
    ERHError* error = currentEventAs<evOpticalError>()->take();
    OpticalAnalyteCbif* caller = itsOpticalAnalyteCbif.load();
    if (PLA_CHECK("Require", caller != nullptr, "itsOpticalAnalyteCbif != NULL")) {
        caller->icOpticalAnalyteError(error);
    } else {
        delete error;
    }
}
