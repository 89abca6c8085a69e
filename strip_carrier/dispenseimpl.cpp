/*
 * Drives a dispense station: a radial arm and two Z motors carry the needles between wells and
 * wash, a stepper pump moves the liquid, and two DC pumps feed and empty the needle wash. Calls
 * from other threads store what is needed and queue an event; the actions then make their moves
 * and queue the event that says how they ended. DC pump runs go to two DCMotorThread objects,
 * whose reports come back as events too. inInitialise must have filled motors, positions and
 * speeds before a strip or a flush is handled. An action that fails queues evDispenseFailed, and
 * the report methods bring pump and valves to rest before they pass the error on.
 */
#include "dispenseimpl.h"

#include "dcmotorthread.h"
#include "dispensecbif.h"
#include "dispenseevents.h"
#include "dispenseflushcbif.h"
#include "dispprocessdesc.h"
#include "rotationplate.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "LumDCMotorCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLog.h"
#include "LumStepperMotorCtrl.h"

#include <climits>
#include <cstdio>
#include <functional>

namespace {

constexpr const char* kSection = "Initializations";
// Direction argument of moveRel for the stepper pump. The step count itself carries no sign, so
// drawing and delivering differ in this value alone.
constexpr unsigned char kDraw = 1;
constexpr unsigned char kDeliver = 0;

// A missing motor gives LUM_ERROR, so callers handle it on the same path as a move that failed and
// need no null test of their own.
LUM_RETVAL moveAbs(LumStepperMotor* motor, int position, int speed, int ramp) {
    return motor != nullptr ? motor->moveAbs(static_cast<unsigned>(position), static_cast<unsigned>(speed),
                                             static_cast<unsigned>(ramp))
                            : LUM_ERROR;
}

LUM_RETVAL moveRel(LumStepperMotor* motor, std::uint32_t steps, int speed, int ramp,
                   unsigned char direction) {
    return motor != nullptr
               ? motor->moveRel(steps, static_cast<unsigned>(speed), static_cast<unsigned>(ramp), direction)
               : LUM_ERROR;
}

// Looked up anew at every use.
LumDigitalOutput* output(DIGITAL_OUTPUT id) {
    // Null when the controller or the output is missing; callers test the result before they
    // switch anything.
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    return outputs != nullptr ? outputs->getDigitalOutput(id) : nullptr;
}

} // namespace

// The argument is ignored: the station runs on its own thread. The pump threads are created here
// but not started; startPumpThreads does that.
DispenseImpl::DispenseImpl(OMThread* /*activeContext*/)
    : itsWastePumpThread(std::make_unique<DCMotorThread>()),
      itsDispensePumpThread(std::make_unique<DCMotorThread>()),
      itsCompensationTable(std::make_unique<CompensationTable>()),
      itsDispWellPositions(std::make_unique<DispWellPositions>()) {
    setThread(this, 1);
    // The dispense pump can be switched off after a failure; the shared
    // waste pump runs its time.
    itsDispensePumpThread->setStoppable(true);
}

DispenseImpl::~DispenseImpl() {
    // The station's thread ends first, so no action can start another pump run. Both pump threads
    // are then stopped while all members still exist, because a last report calls back into this
    // object and reportingPump asks both thread objects.
    stopThread();
    // Runs still going end first; their reports find the station stopped.
    itsDispensePumpThread->stopThread();
    itsWastePumpThread->stopThread();
}

bool DispenseImpl::classInvariant() const {
    return true;
}

int DispenseImpl::startBehavior() {
    // The pump threads come first, so they are running before the station's thread can handle an
    // event that needs a pump.
    startPumpThreads();
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// Called from startBehavior and from inInitialise, whichever comes first. The repeat does no harm
// because DCMotorThread::startBehavior acts on its first call only.
void DispenseImpl::startPumpThreads() {
    itsDispensePumpThread->startBehavior();
    itsWastePumpThread->startBehavior();
}

// --------------------------------------------------------------- caller's thread

void DispenseImpl::inFlushNeedles(DispenseFlushCbif* pCaller, bool switchMediaValve) {
    // The results of the motor checks are not used: a missing motor does not hold the request
    // back. Its move or run fails later, and that failure goes to the flush receiver.
    PLA_CHECK("Require", itsPump != nullptr, "itsPump!=NULL");
    PLA_CHECK("Require", itsZConMotor != nullptr, "itsZConMotor!=NULL");
    PLA_CHECK("Require", itsXMotor != nullptr, "itsXMotor!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    PLA_CHECK("Require", itsLumDCMotor != nullptr, "itsLumDCMotor!=NULL");
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return; // nobody to report to: nothing is queued
    }
    // Both values are stored before the event is queued, so the station's thread finds them when
    // it takes the event. They are atomic because two threads use them.
    m_switchMediaValve.store(switchMediaValve);
    itsDispenseFlushCbif.store(pCaller);
    gen(new evFlushNeedles());
}

int DispenseImpl::getRadialDoorOpenPos() {
    // Meaningful after inInitialise has read both parts. With well 6 at 1200 and an offset of 300
    // the result is 1500.
    return itsDispWellPositions->getWell6Pos() + m_zZConOffset;
}

int DispenseImpl::getStationPosition() {
    return m_stationPosition;
}

// Queued instead of stored here, so the description changes on the station's thread between two
// actions and not in the middle of one.
void DispenseImpl::inSetDispProcessDesc(DispProcessDesc* desc) {
    PLA_INVARIANT(classInvariant());
    gen(new evSetDispProcessDesc(desc));
}

// inInitialise replaces this name with the one from its settings before it reads the file.
void DispenseImpl::setConfigFileName(OMString name) {
    m_configFileName = name;
}

void DispenseImpl::inProcessStrip() {
    PLA_INVARIANT(classInvariant());
    gen(new evProcessStrip());
}

// Queues the request and returns; a move under way is not cut short here. prNextOperation looks at
// m_stopRequested before it picks another operation.
void DispenseImpl::inStop() {
    PLA_INVARIANT(classInvariant());
    gen(new evStopDispense());
}

// The failing exits of inInitialise all come through here; each call makes a new record, which
// goes to the caller as the return value.
ERHError* DispenseImpl::initFailed() {
    LUM_LOG_ERROR(0, L"Failed During Dispense Init");
    return new ERHError(kErrorInit, 1, 0);
}

// Runs on the caller's thread and writes plain members without a lock, so it has to be finished
// before the station works on events that use them. Missing settings or motors end it at once;
// later problems are collected in ok, so that one call logs all of them. A null pCaller fails its
// check but does not end the initialisation.
ERHError* DispenseImpl::inInitialise(DispenseCbif* pCaller, AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL");
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return initFailed();
    }
    m_configFileName = settings->getDispenseIniFileName();
    m_compensationFileName = settings->getCompensationDataFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_configFileName.getBuffer());
    LUM_LOG_DEVINFO(0, L"Using compensation table file '%S'", m_compensationFileName.getBuffer());
    itsDispenseCbif.store(pCaller);

    LumStepperMotorCtrl* steppers = LumStepperMotorCtrl::instance();
    // Without a controller each motor becomes null, so the checks below cover a missing controller
    // as well as a missing motor.
    auto stepper = [steppers](STEPPER_MOTOR id) {
        return steppers != nullptr ? steppers->getMotor(id) : nullptr;
    };
    itsXMotor = stepper(SM_MOTOR_DISP_RAD_MOVE);
    itsZMotor = stepper(SM_MOTOR_DISP_Z_MOVE);
    itsZConMotor = stepper(SM_MOTOR_DISP_CON_Z_MOVE);
    itsPump = stepper(SM_PUMP_DISP_LARGE_DISP);
    bool motors = PLA_CHECK("Require", itsPump != nullptr, "itsPump != NULL");
    // The check stands left of && so that it runs even after an earlier one failed; the other way
    // round, the first missing motor would hide the rest.
    motors = PLA_CHECK("Require", itsZConMotor != nullptr, "itsZConMotor != NULL") && motors;
    motors = PLA_CHECK("Require", itsXMotor != nullptr, "itsXMotor != NULL") && motors;
    motors = PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor != NULL") && motors;
    if (!motors) {
        return initFailed(); // no reference positions without the motors
    }
    // Read once and kept: the Z targets are later formed as an ini offset plus one of these, and
    // the pump returns to its own reference position around a wash.
    m_xReferencePos = static_cast<int>(itsXMotor->getReferencePosition());
    m_zReferencePos = static_cast<int>(itsZMotor->getReferencePosition());
    m_zConReferencePos = static_cast<int>(itsZConMotor->getReferencePosition());
    m_pumpReferencePos = static_cast<int>(itsPump->getReferencePosition());

    // The ini directory comes with the call, whatever another module last set.
    const OMString iniDir = settings->getIniFilePath();
    const CfgIniSection ini(CfgConfigHandler::instance(), iniDir, kSection, m_configFileName);
    m_stationPosition = ini.number("StationPosition");
    bool ok = iniDir.getLength() > 0
                  ? itsDispWellPositions->readWellPositions(m_xReferencePos, iniDir, m_configFileName)
                  : itsDispWellPositions->readWellPositions(m_xReferencePos, m_configFileName);

    // One row per ini key, used by three loops below: reading, the check for missing keys and the
    // check for negative values. A key added to the table gets all three from its flags.
    struct Key {
        const char* name;
        int* field;
        bool firstCheck;  // one of the keys of the first check
        bool notNegative; // a time or a step count
    };
    // The three Z keys are left out of the first check and are tested on their own before success
    // is returned. flushtime is used as a step count: prEndWashNeedle passes it to moveRel, hence
    // its notNegative flag.
    const Key keys[] = {{"Z_ZCon_offSet", &m_zZConOffset, false, false},
                        {"zWellPos", &m_zWellPos, false, false},
                        {"zWashNeedlePos", &m_zWashNeedlePos, false, false},
                        {"needleWashtime", &m_needleWashTime, true, true},
                        {"flushtime", &m_flushTime, true, true},
                        {"pumpOffset", &m_pumpOffset, true, true},
                        {"xSpeed", &m_xSpeed, true, false},
                        {"xRamp", &m_xRamp, true, false},
                        {"zFastSpeed", &m_zFastSpeed, true, false},
                        {"zSlowSpeed", &m_zSlowSpeed, true, false},
                        {"zFastRamp", &m_zFastRamp, true, false},
                        {"zSlowRamp", &m_zSlowRamp, true, false},
                        {"pumpSpeed", &m_pumpSpeed, true, false},
                        {"pumpRamp", &m_pumpRamp, true, false},
                        {"ConjugateNeedleFlushTime", &m_conjugateNeedleFlushTime, true, true},
                        {"CommonNeedleFlushTime", &m_commonNeedleFlushTime, true, true}};
    // Nothing is judged while reading. A field that ends up as kMissingInt is found by the checks
    // further down.
    for (const Key& key : keys) {
        *key.field = ini.number(key.name);
    }

    // A missing DC pump does not fail the initialisation. It shows at the first run, which
    // DCMotorThread ends with dcMotorFailed when it has no motor.
    LumDCMotorCtrl* dcMotors = LumDCMotorCtrl::instance();
    itsLumDCMotor = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_DISP) : nullptr;
    itsWastePump = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_WASTE) : nullptr;
    startPumpThreads();

    // False means the file could not be opened. A file that opens but holds no pairs is accepted,
    // and getCompensation then gives 0 for any number of steps.
    if (!itsCompensationTable->loadTable(m_compensationFileName.getBuffer())) {
        LUM_LOG_ERROR(0, L"Failed During Dispense Init Failed load compensation table");
        ok = false;
    }
    // Once one required key is missing the flag stays false for the rest of the loop, so the group
    // is logged as a whole, in one line without the key's name.
    bool firstCheck = true;
    for (const Key& key : keys) {
        firstCheck = firstCheck && !(key.firstCheck && *key.field == CfgConfigHandler::kMissingInt);
    }
    if (!firstCheck) {
        ok = false;
        LUM_LOG_ERROR(0, L"Failed During Dispense Init ( first check)");
    }
    // A negative time or step count would run a pump for weeks or move the
    // pump by a wrapped-around count.
    for (const Key& key : keys) {
        // Zero is accepted. The loop goes on after a bad value, so each illegal key gets its own
        // log line.
        if (key.notNegative && *key.field < 0) {
            LUM_LOG_ERROR(0, L"Illegal value %d for key %S in file %S", *key.field, key.name,
                          m_configFileName.getBuffer());
            ok = false;
        }
    }
    // Kept apart from the other keys because the contract check at the end is about the station
    // position alone.
    const bool stationFound = m_stationPosition != CfgConfigHandler::kMissingInt;
    if (ok && stationFound && m_zZConOffset != CfgConfigHandler::kMissingInt &&
        m_zWashNeedlePos != CfgConfigHandler::kMissingInt && m_zWellPos != CfgConfigHandler::kMissingInt) {
        // The Z targets keep their ini offsets: each move adds the
        // reference position of the Z motor that makes it.
        return nullptr;
    }
    // Failures after the motor checks end here whatever their cause, a compensation file that did
    // not open included; the lines logged before this one tell them apart.
    LUM_LOG_ERROR(0, L"Could not find value in section %S in file %S", kSection,
                  m_configFileName.getBuffer());
    // Sized to the contract's text limit; snprintf cuts a longer text and still terminates it.
    char text[PLAContract::kMaxChars];
    std::snprintf(text, sizeof(text), "Could not find value in section %s in file %s", kSection,
                  m_configFileName.getBuffer());
    PLA_CHECK_EXPR(stationFound, text);
    return initFailed();
}

// --------------------------------------------------------------- DC-motor threads

int DispenseImpl::reportingPump() const {
    // DCMotorThread makes its callbacks on its own thread, and they carry no pump number, so the
    // running thread tells which pump reports. On any other thread the result is -1.
    if (itsDispensePumpThread->isCurrentThread()) {
        return kDispensePump;
    }
    if (itsWastePumpThread->isCurrentThread()) {
        return kWastePump;
    }
    return -1;
}

// Runs on a DC-motor thread, so it touches no station state and just queues. The event carries the
// new record until takeError takes it out.
void DispenseImpl::dcMotorFailed() {
    LUM_LOG_ERROR(0, L"Dispense: Failed pumping with DC motor");
    gen(new evDispenseFailed(new ERHError(kErrorDevice, 1, 0), reportingPump()));
}

// A run cut short or skipped by stopRuns also reports here once the motor is off. Each run started
// thus gives one report, which the counting in takePumpReport relies on.
void DispenseImpl::dcMotorDone() {
    gen(new evDispensePumpDone(reportingPump()));
}

// Returns while the pump is still to run; the end comes back through dcMotorDone or dcMotorFailed.
// The count raised here is lowered again by takePumpReport, one report for one start.
void DispenseImpl::startPump(Pump pump, int level, int timeMs) {
    DCMotorThread* thread = pump == kDispensePump ? itsDispensePumpThread.get() : itsWastePumpThread.get();
    LumDCMotor* motor = pump == kDispensePump ? itsLumDCMotor : itsWastePump;
    ++m_runsGoing[pump];
    // A missing motor fails its run: the report still comes.
    thread->startDCMotor(this, motor, static_cast<unsigned>(level), static_cast<unsigned>(timeMs));
}

// True when the report belongs to the current work, false when it comes from a run already given
// up and is to be dropped. With one late run and one new run on a pump, m_runsGoing is 2 and
// m_lateRuns 1: the first report leaves 1 and 0 and gives false, the second leaves 0 and 0 and
// gives true. A pump number out of range, such as the -1 of a failure that is not a pump's,
// changes no count and counts as current.
bool DispenseImpl::takePumpReport(int pump) {
    if (pump < 0 || pump >= kPumpCount) {
        return true;
    }
    if (m_runsGoing[pump] > 0) {
        --m_runsGoing[pump];
    }
    // Runs on one DC-motor thread report in the order they were started.
    if (m_lateRuns[pump] > 0) {
        --m_lateRuns[pump];
        return false;
    }
    return true;
}

// Failures found by the station itself take the same event as those of a pump run. It is only
// queued, so the caller has to return on its own and must not queue a success event as well.
void DispenseImpl::raise(int code, int pump) {
    gen(new evDispenseFailed(new ERHError(code, 1, 0), pump));
}

// --------------------------------------------------------------- taking a strip

void DispenseImpl::prStripInPlace() {
    // Looks at the strip under the station and queues exactly one event: nothing to do, operations
    // to run, or a further incubation round.
    PLA_INVARIANT(classInvariant());
    RotationPlate* plate = RotationPlate::instance();
    itsCurrentStrip = plate != nullptr ? plate->getStripAtPosition(m_stationPosition) : nullptr;
    // Cleared for each strip; left over from the one before, it would make prSelectCommand end
    // this strip with evOperationsDoneAfterWash although no wash was its last operation.
    m_washWasLast = false;
    m_operationIndex = 0;
    const Strip* strip = itsCurrentStrip;
    const int state = strip != nullptr ? strip->getState() : -1;
    const bool dueHere = state == StripState::FirstDispense || state == StripState::Incubation ||
                         state == StripState::SecondDispense || state == StripState::ThirdDispense;
    // Without a strip the state is -1, so dueHere is false and || keeps getStatus from being
    // called on a null pointer.
    if (!dueHere || strip->getStatus() != StripStatus::Valid) {
        gen(new evNoStripToDispense());
        return;
    }
    if (state != StripState::Incubation) {
        LUM_LOG_DEVINFO(0, L"Strip in place with State = %d", state);
        gen(new evStripInPlace());
    } else if (strip->getIncubationRounds() < 1) {
        // No rounds are set for this strip, so its incubation is handled once, like any other
        // state.
        gen(new evStripInPlace());
    } else if (strip->getIncubationRound() != 0) {
        // The round counter has left 0, so this visit only counts as a round and the operations
        // are not asked for again.
        LUM_LOG_DEVINFO(0, L"Incubation Round Started for strip");
        gen(new evIncubationRound());
    } else {
        // Round 0 is the first visit in incubation, the one that has operations to run.
        LUM_LOG_DEVINFO(0, L"Strip in place with State = %d", state);
        gen(new evStripInPlace());
    }
}

// Each strip state has its own list, and incubation takes the second, so SecondDispense reads list
// 3 and ThirdDispense list 4. A null result is what prSelectCommand reads as the end of the list.
DispOperationDesc* DispenseImpl::operationAt(int index) const {
    if (itsDispProcessDesc == nullptr || itsCurrentStrip == nullptr) {
        return nullptr;
    }
    switch (itsCurrentStrip->getState()) {
    case StripState::FirstDispense:
        return itsDispProcessDesc->getItsDispOperationDesc1(index);
    case StripState::Incubation:
        return itsDispProcessDesc->getItsDispOperationDesc2(index);
    case StripState::SecondDispense:
        return itsDispProcessDesc->getItsDispOperationDesc3(index);
    case StripState::ThirdDispense:
        return itsDispProcessDesc->getItsDispOperationDesc4(index);
    default:
        return nullptr;
    }
}

// prNextOperation has already moved m_operationIndex past the wash. For a wash at index 4 the
// member is 5: in FirstDispense index 4 is looked up, which is the wash itself, in the other
// states index 5, the operation after it.
bool DispenseImpl::operationAfterWash() const {
    // In the first pass the look-ahead lands on the wash itself, so a wash
    // there is never taken as the last operation.
    const bool firstPass =
        itsCurrentStrip != nullptr && itsCurrentStrip->getState() == StripState::FirstDispense;
    return operationAt(firstPass ? m_operationIndex - 1 : m_operationIndex) != nullptr;
}

// Takes one step through the strip's list and is called again for the next one. It ends in a stop,
// an error or a call of prSelectCommand, each of which leads to an event.
void DispenseImpl::prNextOperation() {
    const bool desc = PLA_CHECK("Require", itsDispProcessDesc != nullptr, "itsDispProcessDesc!=0");
    const bool strip = PLA_CHECK("Require", itsCurrentStrip != nullptr, "getItsCurrentStrip() != 0");
    // Tested before the description and the strip, so a stop is answered even when these are
    // missing. The flag is cleared here, so one request gives one evDispenseStopped.
    if (m_stopRequested) {
        m_stopRequested = false;
        gen(new evDispenseStopped());
        return;
    }
    if (!desc || !strip) {
        // Nothing to work from: the handling ends with an error instead of
        // waiting for ever.
        LUM_LOG_ERROR(0, L"ERROR: no dispense process description");
        raise(kErrorOperation);
        return;
    }
    // operationAt gives null for any other state, which would look like the end of the list and
    // let the strip pass as finished. Such a state is refused here first.
    const int state = itsCurrentStrip->getState();
    if (state != StripState::FirstDispense && state != StripState::Incubation &&
        state != StripState::SecondDispense && state != StripState::ThirdDispense) {
        PLA_CHECK_EXPR(false, "Wrong StripState");
        raise(kErrorOperation);
        return;
    }
    DispOperationDesc* op = operationAt(m_operationIndex);
    // Moved on before the command is selected, because operationAfterWash expects the index to
    // stand behind the current operation.
    ++m_operationIndex;
    prSelectCommand(op);
}

// Null means that the list is used up. The event differs after a final wash because
// icDispenseFinished has then been sent already, when that wash began.
void DispenseImpl::prSelectCommand(DispOperationDesc* pCmd) {
    if (pCmd == nullptr) {
        if (m_washWasLast) {
            gen(new evOperationsDoneAfterWash());
        } else {
            gen(new evOperationsDone());
        }
        return;
    }
    // Kept for the whole operation: the setting of the pipette valve follows from it here and in
    // the wash.
    m_needle = pCmd->getConjugateNeedle();
    const int from = pCmd->getFromWell();
    const int to = pCmd->getToWell();
    // A wash is marked in the from well alone; the to well is not looked at then. For a dispense
    // both have to be 1 to 8: from 3 to 7 is run, from 0 to 7 is an error.
    if (from != DispOperationDesc::kNeedleWashWell) {
        if (from >= 1 && from <= 8 && to >= 1 && to <= 8) {
            prDispense(pCmd);
        } else {
            PLA_CHECK_EXPR(false, "To or from well >8 or <1 && != 9");
            LUM_LOG_ERROR(0, L"ERROR: To or from well >8 or <1 && != 9");
            raise(kErrorOperation);
        }
        return;
    }
    // trWashNeedleDone makes the same test at the end of the wash and then sets m_washWasLast, so
    // the early report and the closing event stay in step.
    if (!operationAfterWash()) {
        reportFinished(false); // the liquid work is over; the wash still runs
    }
    prWashNeedle();
}

// Multiplied as unsigned, so a large volume wraps instead of overflowing a signed type. prDispense
// works out the true product in 64 bits and refuses what does not fit before it moves by this
// value.
std::uint32_t DispenseImpl::prVolumeToSteps(std::int32_t volume) {
    PLA_CHECK("Require", volume > 0, "volume>0");
    return static_cast<std::uint32_t>(volume) * static_cast<std::uint32_t>(kStepsPerVolume);
}

// Accepts 1 to INT32_MAX and leaves out untouched otherwise. The sums come in as 64 bits, so a
// correction can neither wrap nor pass as a huge count: 100 steps with a correction of -100 give 0
// and are refused.
bool DispenseImpl::fitsPump(std::int64_t steps, std::uint32_t& out) {
    if (steps < 1 || steps > INT32_MAX) {
        return false;
    }
    out = static_cast<std::uint32_t>(steps);
    return true;
}

// The output is active for every needle but number 1. On false the failure is already queued, so
// the caller just returns. failedText needs exactly one %d, for the result code.
bool DispenseImpl::setPipetteValve(const wchar_t* missingText, const wchar_t* failedText) {
    LumDigitalOutput* valve = output(DO_VALVE_DISP_PIP_CHOICE);
    if (valve == nullptr) {
        LUM_LOG_ERROR(0, missingText);
        raise(kErrorDevice);
        return false;
    }
    const LUM_RETVAL rc = valve->setActive(m_needle != 1);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, failedText, static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    return true;
}

// Works out and checks all amounts and positions first, then runs a fixed list of steps, each
// waiting for the one before to succeed. With 1000 steps wanted, a correction of 12 and a pump
// offset of 50, it draws 1012, delivers 1062 and draws 50 again, so the pump ends where it began.
void DispenseImpl::prDispense(DispOperationDesc* pCmd) {
    PLA_CHECK("Require", pCmd != nullptr, "pCmd!=NULL");
    PLA_CHECK("Require", itsPump != nullptr, "itsPump!=NULL");
    PLA_CHECK("Require", itsZConMotor != nullptr, "itsZConMotor!=NULL");
    PLA_CHECK("Require", itsXMotor != nullptr, "itsXMotor!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    PLA_CHECK("Require", itsDispProcessDesc != nullptr, "itsDispProcessDesc!=NULL");
    const std::int32_t volume = pCmd->getVolume();
    const std::uint32_t s = prVolumeToSteps(volume);
    if (volume <= 0) {
        // Nothing sensible to draw: the operation is refused before anything moves.
        LUM_LOG_ERROR(0, L"ERROR: Dispense volume %d is not above 0", volume);
        raise(kErrorOperation);
        return;
    }
    const std::int64_t wanted = std::int64_t{volume} * kStepsPerVolume;
    // The table is asked only when the product fits; otherwise s has wrapped and would find the
    // correction of some other volume.
    const std::int64_t c = wanted <= INT32_MAX ? itsCompensationTable->getCompensation(s) : 0;
    std::uint32_t sc = 0;
    std::uint32_t delivered = 0;
    // The tests run from left to right, and both counts are filled only when all of them pass. The
    // delivery is tested on its own because the offset can push it over the limit when the draw
    // still fits.
    if (wanted > INT32_MAX || !fitsPump(wanted + c, sc) || !fitsPump(wanted + c + m_pumpOffset, delivered)) {
        LUM_LOG_ERROR(0, L"ERROR: Dispense volume %d gives no pump move the pump can take", volume);
        raise(kErrorOperation);
        return;
    }
    // Used in log texts only: for the last two pump moves they show the uncorrected count, not the
    // steps moved. The range check above makes the conversion and the sign change fit.
    const int minusS = -static_cast<int>(s);
    const int offset = needleOffset();
    const int fromPos = prGetWellPosition(pCmd->getFromWell()) + offset;
    const int toPos = prGetWellPosition(pCmd->getToWell()) + offset;
    LumStepperMotor* z = workingZMotor();
    // Up is the reference position of the Z motor in use, and down is the ini offset from it: with
    // a reference of 200 and an offset of 3000 the needle goes between 3200 and 200.
    const int zDown = m_zWellPos + workingZReference();
    const int zUp = workingZReference();
    const auto offsetSteps = static_cast<std::uint32_t>(m_pumpOffset);

    // Fetched before the first move, so a missing valve fails the operation while the arm is still
    // at rest.
    LumDigitalOutput* valve = output(DO_VALVE_DISP_PIP_CHOICE);
    if (valve == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput");
        raise(kErrorDevice);
        return;
    }
    // The work is held as a function so that building the list moves nothing. withValue has to
    // match the text: true for two %d, false for one, since the log call passes as many values.
    struct Step {
        std::function<LUM_RETVAL()> run;
        const wchar_t* failure;
        bool withValue; // the text shows the value before the result
        int value;
    };
    // The order matters: the valve selects the needle before the pump turns, and the needle goes
    // up before each radial move that follows a stay in a well. The functions refer to locals of
    // this method, so the list must not outlive the call.
    const Step steps[] = {
        {[&] { return valve->setActive(m_needle != 1); },
         L"Failed to set DipsPipChoice Digitalotput to active. Error=%d", false, 0},
        {[&] { return moveAbs(itsXMotor, fromPos, m_xSpeed, m_xRamp); },
         L"Dispense Radial sm-motor move(%d) Error=%d", true, fromPos},
        {[&] { return moveAbs(z, zDown, m_zFastSpeed, m_zFastRamp); }, L"Dispense ZMotor->move(%d) Error=%d",
         true, zDown},
        {[&] { return moveRel(itsPump, sc, m_pumpSpeed, m_pumpRamp, kDraw); },
         L"Dispense sm-Pump->moveRel(%d) Error=%d", true, static_cast<int>(sc)},
        {[&] { return moveAbs(z, zUp, m_zFastSpeed, m_zFastRamp); },
         L" Dispense Go up with needle ZMotor->moveAbs(%d) Error=%d", true, zUp},
        {[&] { return moveAbs(itsXMotor, toPos, m_xSpeed, m_xRamp); },
         L"Dispense Go to toWell Radial->moveAbs(%d) Error=%d", true, toPos},
        {[&] { return moveAbs(z, zDown, m_zFastSpeed, m_zFastRamp); },
         L"Dispense Go Down ZMotor->move(%d) Error=%d", true, zDown},
        {[&] { return moveRel(itsPump, delivered, m_pumpSpeed, m_pumpRamp, kDeliver); },
         L"Dispense Pump itsPump->move(%d) Error=%d", true, minusS},
        {[&] { return moveAbs(z, zUp, m_zFastSpeed, m_zFastRamp); },
         L"Dispense go up with neeedle ZMotor->moveabs(%d) Error=%d", true, zUp},
        {[&] { return moveRel(itsPump, offsetSteps, m_pumpSpeed, m_pumpRamp, kDraw); },
         L"Dispense Pump itsPump->moveRel(%d) Error=%d", true, minusS},
    };
    // Ends at the first failure and leaves arm and pump where they are. That failure queues one
    // evDispenseFailed, and evOperationDone is not reached.
    for (const Step& step : steps) {
        const LUM_RETVAL rc = step.run();
        if (rc != LUM_OK) {
            if (step.withValue) {
                LUM_LOG_ERROR(0, step.failure, step.value, static_cast<int>(rc));
            } else {
                LUM_LOG_ERROR(0, step.failure, static_cast<int>(rc));
            }
            LUM_LOG_ERROR(0, L"Dispensing Failed LUMAPI Error=%d", static_cast<int>(rc));
            raise(kErrorDevice);
            return;
        }
    }
    gen(new evOperationDone());
}

// --------------------------------------------------------------- needle wash and flush

void DispenseImpl::prWashNeedle() {
    // The checks only record what is missing; the wash is started all the same and fails at the
    // move or run concerned.
    PLA_CHECK("Require", itsPump != nullptr, "itsPump!=NULL");
    PLA_CHECK("Require", itsZConMotor != nullptr, "itsZConMotor!=NULL");
    PLA_CHECK("Require", itsXMotor != nullptr, "itsXMotor!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    PLA_CHECK("Require", itsLumDCMotor != nullptr, "itsLumDCMotor!=NULL");
    prStartWashNeedle();
}

// Shared by wash and flush. The radial move comes first, so the needle has to be up when this is
// called; the pump goes to its reference position last, with the needle already down in the wash.
// On false the failure is already queued.
bool DispenseImpl::moveIntoNeedleWash() {
    const int radial = itsDispWellPositions->getXNeedleWashPos() + needleOffset();
    LUM_RETVAL rc = moveAbs(itsXMotor, radial, m_xSpeed, m_xRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense Wash Needle Radial->moveAbs(%d) Error=%d", radial, static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    const int zDown = m_zWashNeedlePos + workingZReference();
    rc = moveAbs(workingZMotor(), zDown, m_zFastSpeed, m_zFastRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense Wash Needle, Zmotor->moveAbs(%d) Error=%d", zDown, static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    rc = moveAbs(itsPump, m_pumpReferencePos, m_pumpSpeed, m_pumpRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense Wash Needle,Pump->moveAbs(%d) Error=%d", m_pumpReferencePos,
                      static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    return true;
}

// quiet is for prSafeState, which runs while a failure is being reported: a further
// evDispenseFailed from there would announce a second error for the same event.
bool DispenseImpl::setWaterFeed(bool active, bool quiet) {
    LumDigitalOutput* valve = output(DO_VALVE_DISP_WATER_FEED);
    if (valve == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (dispWaterFeed)");
        if (!quiet) {
            raise(kErrorDevice);
        }
        return false;
    }
    if (active) {
        m_waterFeedOpen = true; // also when the switch fails: its state is unknown
    }
    const LUM_RETVAL rc = valve->setActive(active);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to set DODispWaterFeed Digitaloutput Error=%d", static_cast<int>(rc));
        if (!quiet) {
            raise(kErrorDevice);
        }
        return false;
    }
    // Cleared only after a close that worked, so prSafeState tries again after one that failed.
    if (!active) {
        m_waterFeedOpen = false;
    }
    return true;
}

// Called before an error is reported. stopRuns can hold this thread for up to kStopWait, until the
// dispense pump is off; the waste pump runs out its time. The two flags limit the switching to
// valves that this station has moved, failures are only logged, and the arm stays where it is.
void DispenseImpl::prSafeState() {
    // The pump first: nothing is fed while the feed closes.
    itsDispensePumpThread->stopRuns();
    if (m_waterFeedOpen) {
        setWaterFeed(false, true);
    }
    // As with the feed, the flag stays set when the switch fails, so a later call tries again.
    if (m_mediaValveOff) {
        LumDigitalOutput* valve = output(DO_VALVE_WB_MEDIA_SELECTION4);
        if (valve == nullptr || valve->setActive(true) != LUM_OK) {
            LUM_LOG_ERROR(0, L"Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)");
        } else {
            m_mediaValveOff = false;
        }
    }
}

// Valve, position and feed are set in this order, and || stops at the first that fails; the
// failing one has queued its own error.
void DispenseImpl::prStartWashNeedle() {
    if (!setPipetteValve(L"Failed to get Disp_pip_choice Digitalotput",
                         L"Failed to set Disp_pip_choice Digitalotput to active. Error=%d") ||
        !moveIntoNeedleWash() || !setWaterFeed(true)) {
        return; // no pump is started
    }
    // The waste pump starts first and runs longer by kWasteOverrunWashMs, so it still empties the
    // wash after the feed has ended. The method returns while both run, and two reports follow.
    startPump(kWastePump, m_dcPumpLevel, m_needleWashTime + kWasteOverrunWashMs);
    startPump(kDispensePump, m_dcPumpLevel - kDispensePumpLevelBelow, m_needleWashTime);
}

// The result of prEndWashNeedle is not needed here: when it fails, the error event is already in
// the queue.
void DispenseImpl::trWashNeedleDone() {
    prEndWashNeedle();
    if (m_stopRequested) {
        // Left set: the operation decision that follows at once acts on it,
        // so no further operation of the strip is started after the stop.
        return;
    }
    // m_operationIndex has not moved since prSelectCommand made this test. When nothing follows
    // the wash, the next prNextOperation finds the end of the list and this flag picks
    // evOperationsDoneAfterWash.
    if (!operationAfterWash()) {
        m_washWasLast = true;
    }
}

// Undoes the wash in order: feed closed, pump back to its reference position while the needle is
// still down, needle up, then a short draw. The first failure queues an error and skips the rest.
bool DispenseImpl::prEndWashNeedle() {
    if (!setWaterFeed(false)) {
        return false;
    }
    LUM_RETVAL rc = moveAbs(itsPump, m_pumpReferencePos, m_pumpSpeed, m_pumpRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense Wash Needle,Pump->moveAbs(%d) Error=%d", m_pumpReferencePos,
                      static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    const int zUp = workingZReference();
    rc = moveAbs(workingZMotor(), zUp, m_zFastSpeed, m_zFastRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense Wash Needle, zMotor->moveAbs(%d) Error=%d", zUp, static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    // m_flushTime is a number of steps here, not a time: a value of 200 leaves the pump 200 steps
    // from its reference position, drawn with the needle already raised.
    rc = moveRel(itsPump, static_cast<std::uint32_t>(m_flushTime), m_pumpSpeed, m_pumpRamp, kDraw);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense Wash Needle, Pump->moveRel(%d) Error=%d", m_flushTime,
                      static_cast<int>(rc));
        raise(kErrorDevice);
        return false;
    }
    return true; // the radial arm stays at the needle wash
}

// Flushes the one needle named by m_needle, so two needles take two calls. Like the wash it
// returns with both DC pumps running, and their reports mark its end.
void DispenseImpl::prFlushNeedles() {
    if (!setPipetteValve(L"Failed to get Disp_pip_choice Digitalotput",
                         L"Failed to set Disp_pip_choice Digitalotput to active. Error=%d")) {
        return;
    }
    const int runTime = m_needle == 1 ? m_conjugateNeedleFlushTime : m_commonNeedleFlushTime;
    std::uint32_t steps = 0;
    // The corrected draw is worked out before the arm moves, so a correction that leaves no usable
    // count is refused with nothing moved but the valve.
    if (!fitsPump(std::int64_t{kFlushSteps} + itsCompensationTable->getCompensation(kFlushSteps), steps)) {
        LUM_LOG_ERROR(0, L"ERROR: Flush of %d steps gives no pump move the pump can take",
                      static_cast<int>(kFlushSteps));
        raise(kErrorDevice);
        return;
    }
    if (!moveIntoNeedleWash()) {
        return;
    }
    // Drawn from the reference position, where moveIntoNeedleWash has left the pump, and before
    // the feed opens.
    const LUM_RETVAL rc = moveRel(itsPump, steps, m_pumpSpeed, m_pumpRamp, kDraw);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Dispense sm-Pump->moveRel(%d) Error=%d", static_cast<int>(steps),
                      static_cast<int>(rc));
        raise(kErrorDevice);
        return;
    }
    if (!setWaterFeed(true)) {
        return;
    }
    // The waste pump again outlasts the feed, here by kWasteOverrunFlushMs: a run time of 3000
    // feeds for 3000 ms and empties for 3000 ms plus that overrun.
    startPump(kDispensePump, m_dcPumpLevel - kDispensePumpLevelBelow, runTime);
    startPump(kWastePump, m_dcPumpLevel, runTime + kWasteOverrunFlushMs);
}

// False switches the media valve off for the flush, true switches it back. A flush requested
// without the switch leaves the valve alone and counts as success.
bool DispenseImpl::prSetMediaValve(bool value) {
    if (!m_switchMediaValve.load()) {
        return true;
    }
    LumDigitalOutput* valve = output(DO_VALVE_WB_MEDIA_SELECTION4);
    if (valve == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)");
        raise(kErrorDevice);
        return false;
    }
    if (!value) {
        m_mediaValveOff = true; // also when the switch fails: its state is unknown
    }
    if (valve->setActive(value) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)");
        raise(kErrorDevice);
        return false;
    }
    // Only a switch back that worked clears the flag; otherwise prSafeState tries once more when
    // the failure is reported.
    if (value) {
        m_mediaValveOff = false;
    }
    return true;
}

// --------------------------------------------------------------- bookkeeping and reports

void DispenseImpl::prNextStripState() {
    if (!PLA_CHECK("Require", itsCurrentStrip != nullptr, "itsCurrentStrip!=NULL")) {
        return;
    }
    Strip& strip = *itsCurrentStrip;
    // The counter runs from 0 up to the number of rounds, and the state changes on the visit after
    // that. With 3 rounds, four calls are needed: 0 to 1, 1 to 2, 2 to 3, then nextState. A strip
    // without rounds changes state at once.
    if (strip.getState() == StripState::Incubation && strip.getIncubationRounds() >= 1) {
        if (strip.getIncubationRound() != strip.getIncubationRounds()) {
            strip.setIncubationRound(strip.getIncubationRound() + 1);
            LUM_LOG_DEVINFO(0, L"Incubation Round nr = %d finished for strip", strip.getIncubationRound());
        } else {
            LUM_LOG_DEVINFO(0, L"Last Incubation Round finished for strip");
            strip.nextState();
        }
    } else {
        strip.nextState();
    }
    LUM_LOG_DEVINFO(0, L"Dispense setnextStripSate state=%d", strip.getState());
}

// closing is false for the early report at the start of a last wash. The index must survive that
// call, because the test after the wash and the next prNextOperation still use it. A missing
// receiver is a broken contract only for the closing report.
void DispenseImpl::reportFinished(bool closing) {
    DispenseCbif* receiver = itsDispenseCbif.load();
    if (closing) {
        m_operationIndex = 0;
        if (!PLA_CHECK("Require", receiver != nullptr, "itsDispenseCbif!=NULL")) {
            return;
        }
    }
    if (receiver != nullptr) {
        receiver->icDispenseFinished();
    }
}

void DispenseImpl::reportReady() {
    m_operationIndex = 0;
    DispenseCbif* receiver = itsDispenseCbif.load();
    if (PLA_CHECK("Require", receiver != nullptr, "itsDispenseCbif!=NULL")) {
        receiver->icDispenseStationReady();
    }
}

// The operation index is left as it stands; prStripInPlace sets it to 0 for the next strip.
void DispenseImpl::reportStopped() {
    DispenseCbif* receiver = itsDispenseCbif.load();
    if (PLA_CHECK("Require", receiver != nullptr, "itsDispenseCbif!=NULL")) {
        receiver->icDispenseStopped();
    }
}

// Works only while an evDispenseFailed is being handled, since it reads the current event.
// Clearing the pointer there leaves a single owner: the caller now has to pass the record on or
// delete it.
ERHError* DispenseImpl::takeError() {
    auto* failed = currentEventAs<evDispenseFailed>();
    ERHError* error = failed->error;
    failed->error = nullptr;
    return error;
}

// The pump and the valves are dealt with before the receiver hears of the error, so it does not
// react while liquid is still being fed. Without a receiver the record is deleted here, as nobody
// else would do it.
void DispenseImpl::reportError() {
    m_operationIndex = 0;
    ERHError* error = takeError();
    prSafeState();
    DispenseCbif* receiver = itsDispenseCbif.load();
    if (receiver != nullptr) {
        receiver->icDispenseError(error);
    } else {
        delete error;
    }
}

void DispenseImpl::reportFlushDone() {
    DispenseFlushCbif* receiver = itsDispenseFlushCbif.load();
    if (PLA_CHECK("Require", receiver != nullptr, "itsDispenseFlushCbif!=NULL")) {
        receiver->flushDone();
    }
}

// The flush counterpart of reportError, with the same order and the same ownership of the record;
// it goes to the flush receiver and leaves the operation index alone.
void DispenseImpl::reportFlushFailed() {
    ERHError* error = takeError();
    prSafeState();
    DispenseFlushCbif* receiver = itsDispenseFlushCbif.load();
    if (PLA_CHECK("Require", receiver != nullptr, "itsDispenseFlushCbif!=NULL")) {
        receiver->flushFailed(error);
    } else {
        delete error;
    }
}
