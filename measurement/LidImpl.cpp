/*
 * Runs the lid's open and close sequences over the door motor, radial arm, rotation plate, climate
 * fan and door sensor. inOpenLid and inCloseLid store the caller and queue an event; dispatchEvent
 * runs the matching sequence to its end on the lid's thread, so queued requests follow one
 * another. A sequence stops at its first failed step and queues an error event, whose handling
 * passes the record to the stored caller, while success is reported directly. inInitialise has to
 * come first, because it binds the devices that a request is checked for.
 */
#include "LidImpl.h"

#include "LidCbif.h"
#include "LidEvents.h"

#include "dispense.h"
#include "rotationplate.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "LumAnalogOutputCtrl.h"
#include "LumDCMotorCtrl.h"
#include "LumDigitalInputCtrl.h"
#include "LumLog.h"
#include "LumStepperMotorCtrl.h"

#include <climits>
#include <memory>

namespace {

// Both the fan's and the lid's ini file are read from this section.
constexpr const char* kSection = "Initializations";

// The door motor's rule: a level up to 32767 drives towards the closed
// sensor, one from 32768 towards the open sensor.
constexpr int kLastCloseLevel = 32767;
constexpr int kLastOpenLevel = 65535;

ERHError* newError(int code) {
    return new ERHError(code, 1, 0);
}

} // namespace

// ------------------------------------------------------------------ life

LidImpl::LidImpl() {
    setThread(this, 1);
}

// The thread is stopped here, while the members its sequences use still exist.
LidImpl::~LidImpl() {
    stopThread();
}

// "this != 0": always true for a live object in C++.
bool LidImpl::classInvariant() const {
    return true;
}

int LidImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    // The thread starts only if the statechart did; a zero result is passed on with no thread
    // running.
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// ------------------------------------------------------------------ caller's thread

ERHError* LidImpl::inInitialise(AppSettings* settings) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        // Null settings give the same code as a missing fan level.
        return newError(kErrorFanInit);
    }
    // The directory goes with every read: the handler's one current
    // directory belongs to whichever thread set it last.
    CfgConfigHandler* cfg = CfgConfigHandler::instance();
    const OMString iniDir = settings->getIniFilePath();

    // The member serves both files in turn: the fan's name is replaced by the lid's below, which
    // is the one that remains after a complete run.
    m_configFileName = settings->getFanSpeedIniFileName();
    const int fan = CfgIniSection(cfg, iniDir, kSection, m_configFileName).number("FanClimaCooling");
    // Leaves before the devices are bound and the lid's keys are read, so those keep their earlier
    // values.
    if (fan == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Failed Fan Init");
        return newError(kErrorFanInit);
    }
    m_fanClimaCooling = fan;

    m_configFileName = settings->getLidIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_configFileName.getBuffer());
    const CfgIniSection ini(cfg, iniDir, kSection, m_configFileName);
    // Done before the keys are checked, so a missing or illegal key still leaves the devices
    // bound.
    bindDevices();

    // Ties a key to the member it fills and to its inclusive range.
    struct Key {
        const char* name;
        int& attribute;
        int low, high;
    };
    // The two speed ranges meet without overlap: 32767 is the highest close level and 32768 the
    // lowest open level, so an OpenSpeed of 32767 is refused. The extra units take any int except
    // the value that marks a missing key.
    Key keys[] = {{"CloseSpeed", m_closeSpeed, 0, kLastCloseLevel},
                  {"OpenSpeed", m_openSpeed, kLastCloseLevel + 1, kLastOpenLevel},
                  {"ExtraCloseUnits", m_extraCloseUnits, INT_MIN, INT_MAX},
                  {"ExtraOpenUnits", m_extraOpenUnits, INT_MIN, INT_MAX}};
    bool failed = false;
    // Goes through all keys even after a failure, so one run logs every illegal value. Good values
    // are stored although another key fails the call.
    for (Key& key : keys) {
        const int value = ini.number(key.name);
        if (value == CfgConfigHandler::kMissingInt) {
            failed = true;
        } else if (value < key.low || value > key.high) {
            // A close level that opens would report a closed lid at the
            // open end (and the other way round): kept as it was.
            LUM_LOG_ERROR(0, L"Illegal value for cfg parameter '%S' in ini-file", key.name);
            failed = true;
        } else {
            key.attribute = value;
        }
    }
    if (failed) {
        LUM_LOG_ERROR(0, L"Failed Lid Init");
        return newError(kErrorInit);
    }
    return nullptr;
}

void LidImpl::bindDevices() {
    LumDCMotorCtrl* dcMotors = LumDCMotorCtrl::instance();
    // A missing controller leads to a null device instead of a crash. The checks below report it,
    // and acceptRequest later refuses requests that need it.
    itsDoorMove = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_DOOR_MOVE) : nullptr;
    LumStepperMotorCtrl* steppers = LumStepperMotorCtrl::instance();
    itsSmRadial = steppers != nullptr ? steppers->getMotor(SM_MOTOR_DISP_RAD_MOVE) : nullptr;
    LumAnalogOutputCtrl* outputs = LumAnalogOutputCtrl::instance();
    itsAoClimateFan = outputs != nullptr ? outputs->getAnalogOutput(AO_FAN_CLIMA_COOLING) : nullptr;
    LumDigitalInputCtrl* inputs = LumDigitalInputCtrl::instance();
    itsDiDoorOpen = inputs != nullptr ? inputs->getDigitalInput(DI_SENSOR_DOOR_OPEN) : nullptr;
    PLA_CHECK("Ensure", getItsAoClimateFan() != nullptr, "getItsAoClimateFan() != NULL");
    PLA_CHECK("Ensure", getItsDoorMove() != nullptr, "getItsDoorMove() != NULL");
    PLA_CHECK("Ensure", getItsSmRadial() != nullptr, "getItsSmRadial() != NULL");
    PLA_CHECK("Ensure", getItsDiDoorOpen() != nullptr, "getItsDiDoorOpen() != NULL");
}

bool LidImpl::acceptRequest(LidCbif* pCaller) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    bool accepted = PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL");
    // The check stands before the && so that it runs even when an earlier one failed; the other
    // way round, the first missing item would hide the rest.
    accepted = PLA_CHECK("Require", getItsAoClimateFan() != nullptr, "getItsAoClimateFan() != NULL") && accepted;
    accepted = PLA_CHECK("Require", getItsDoorMove() != nullptr, "getItsDoorMove() != NULL") && accepted;
    accepted = PLA_CHECK("Require", getItsSmRadial() != nullptr, "getItsSmRadial() != NULL") && accepted;
    accepted = PLA_CHECK("Require", getItsDiDoorOpen() != nullptr, "getItsDiDoorOpen() != NULL") && accepted;
    // A null caller would take away the receiver of earlier requests' reports.
    if (pCaller != nullptr) {
        // Stored even if a device check failed, as only null is kept out.
        itsLidCbif.store(pCaller);
    }
    return accepted;
}

void LidImpl::inCloseLid(LidCbif* pCaller) {
    // A refused request queues nothing, so no report follows it.
    if (acceptRequest(pCaller)) {
        gen(new evCloseLid());
    }
}

void LidImpl::inOpenLid(LidCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evOpenLid());
    }
}

void LidImpl::openLidSequence(LidCbif* pCaller) {
    // Success is reported on this thread, before the call returns. A failure is queued by
    // raiseError and arrives later from the lid's thread.
    if (acceptRequest(pCaller)) {
        runOpenSteps();
    }
}

ERHError* LidImpl::moveRadialToDoorOpenPosition() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (!PLA_CHECK("Require", getItsSmRadial() != nullptr, "getItsSmRadial() != NULL")) {
        return newError(kErrorRadialMove);
    }
    // The result goes back to the caller directly, without the callback or an event, so no
    // registered LidCbif is needed.
    const int rc = moveRadial();
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Faild move radial to the door open pos LUMApiError=%d", rc);
        return newError(kErrorRadialMove);
    }
    return nullptr;
}

// ------------------------------------------------------------------ sequences

int LidImpl::moveRadial() {
    Dispense* dispense = Dispense::instance();
    if (dispense == nullptr) {
        // A missing dispenser looks to the callers like a failed motor move and takes their error
        // path.
        return LUM_ERROR;
    }
    const int position = dispense->getRadialDoorOpenPos();
    return itsSmRadial->moveAbs(static_cast<unsigned int>(position), kRadialSpeed, kRadialRamp);
}

// Queues the error instead of calling the receiver, so the report comes from the lid's thread
// after the running sequence has returned, also when openLidSequence runs the steps elsewhere.
void LidImpl::raiseError(int code) {
    gen(new evLidError(newError(code)));
}

void LidImpl::trOpenLid() {
    // The fan goes off before anything moves; if that fails, arm, plate and door stay where they
    // are.
    if (itsAoClimateFan->setOutputLevel(0) != LUM_OK) {
        LUM_LOG_ERROR(0, L"LID: Failed turn climate fan off");
        raiseError(kErrorDevice);
        return;
    }
    runOpenSteps();
}

void LidImpl::runOpenSteps() {
    // The order matters: the door motor starts only after the arm and the plate have both reported
    // success, so a failure of either leaves the door alone.
    const int radial = moveRadial();
    if (radial != LUM_OK) {
        LUM_LOG_ERROR(0, L"Faild move radial to the door open pos LUMApiError=%d", radial);
        raiseError(kErrorRadialMove);
        return;
    }
    // The plate reports a record, not a device result: its code is logged.
    RotationPlate* plate = RotationPlate::instance();
    // The plate's record is owned and freed here; the receiver gets a new one with kErrorPlate
    // instead. A missing plate is turned into a record too, so both cases share one path.
    const std::unique_ptr<ERHError> plateError(plate != nullptr ? plate->moveToCakePosition()
                                                                : newError(kErrorPlate));
    if (plateError != nullptr) {
        LUM_LOG_ERROR(0, L"Faild Rotate plate sm-motor moveabs LUMApiError=%d", plateError->getErrorCode());
        raiseError(kErrorPlate);
        return;
    }
    const LUM_RETVAL door = itsDoorMove->run(static_cast<unsigned int>(m_openSpeed),
                                             static_cast<unsigned int>(m_extraOpenUnits));
    if (door != LUM_OK) {
        LUM_LOG_ERROR(0, L"Faild open lid sm-motor moveabs LUMApiError=%d", int(door));
        raiseError(kErrorDevice);
        return;
    }
    bool open = false;
    // A successful motor run is not taken as proof of an open door. A sensor that cannot be read
    // gives kErrorDevice, one that reads inactive gives kErrorNotOpen.
    if (itsDiDoorOpen->getActive(open) != LUM_OK) {
        LUM_LOG_ERROR(0, L"LID: Failed reading DI_SENSOR_DOOR_OPEN");
        raiseError(kErrorDevice);
        return;
    }
    if (!open) {
        LUM_LOG_ERROR(0, L"LID: Failed to open lid.  The DI_SENSOR_DOOR_OPEN is not Active");
        raiseError(kErrorNotOpen);
        return;
    }
    report(&LidCbif::icLidOpened);
}

// The door motor's run watches the door-closed sensor: no sensor read here.
void LidImpl::trCloseLid() {
    // The door comes first: the fan is switched on and the plate synchronised only after the motor
    // has reported success. A later failure does not open the door again, so an error report can
    // arrive with the door closed.
    const LUM_RETVAL door = itsDoorMove->run(static_cast<unsigned int>(m_closeSpeed),
                                             static_cast<unsigned int>(m_extraCloseUnits));
    if (door != LUM_OK) {
        LUM_LOG_ERROR(0, L"Faild close lid sm-motor moveabs LUMApiError=%d", int(door));
        raiseError(kErrorClose);
        return;
    }
    if (itsAoClimateFan->setOutputLevel(static_cast<unsigned short>(m_fanClimaCooling)) != LUM_OK) {
        LUM_LOG_ERROR(0, L"LID: Failed turn climate fan on");
        raiseError(kErrorDevice);
        return;
    }
    RotationPlate* plate = RotationPlate::instance();
    // As in the open sequence, a missing plate becomes a record and the record is freed here.
    const std::unique_ptr<ERHError> plateError(plate != nullptr ? plate->syncPosition() : newError(kErrorPlate));
    if (plateError != nullptr) {
        LUM_LOG_ERROR(0, L"Faild Sync rotate position");
        raiseError(kErrorPlate);
        return;
    }
    report(&LidCbif::icLidClosed);
}

void LidImpl::report(void (LidCbif::*done)()) {
    // Read at the end of the sequence, so a caller registered while it ran gets the report in
    // place of the one that started it.
    LidCbif* caller = itsLidCbif.load();
    if (PLA_CHECK("Require", caller != nullptr, "getItsLidCbif() != NULL")) {
        (caller->*done)();
    }
}

void LidImpl::trReportError() {
    // From here this method holds the record: it is passed to the receiver, or deleted when there
    // is none.
    ERHError* error = currentEventAs<evLidError>()->take();
    LidCbif* caller = itsLidCbif.load();
    if (PLA_CHECK("Require", caller != nullptr, "getItsLidCbif() != NULL")) {
        caller->icLidError(error);
    } else {
        delete error;
    }
}

// ------------------------------------------------------------------ statechart

void LidImpl::enterDefaultState() {
    enterInitial();
}

int LidImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Initial:
        // The null event takes the chart from Initial to Working; other events are not consumed in
        // Initial.
        if (isEvent(OMEventIdNull)) {
            exitInitial();
            enterWorking();
            return 1;
        }
        break;
    case State::Working:
        // Each handler runs to completion before Working is entered again, so an error raised by a
        // sequence is handled as a later event, after requests that were queued before it.
        if (isEvent(evLidError::classId)) {
            trReportError();
            enterWorking();
            return 1;
        }
        if (isEvent(evCloseLid::classId)) {
            trCloseLid();
            enterWorking();
            return 1;
        }
        if (isEvent(evOpenLid::classId)) {
            trOpenLid();
            enterWorking();
            return 1;
        }
        break;
    // Before enterDefaultState has run, nothing is consumed.
    case State::None:
        break;
    }
    return 0;
}

void LidImpl::enterInitial() {
    m_state = State::Initial;
    // Announces the pending null transition. exitInitial must take it back exactly once, or the
    // count would stay raised after the chart has left Initial.
    incrementNullConfig();
}

void LidImpl::exitInitial() {
    decrementNullConfig();
}

void LidImpl::enterWorking() {
    m_state = State::Working;
}
