/*
 * Runs the drier station as a statechart on its own thread: it dries a strip or rinses the needle
 * by moving the Z motor, switching two valves and running up to three pumps. Request methods store
 * the receiver and queue an event; the pump threads queue their reports the same way. Pump reports
 * do not say which pump ended, so the substates simply count them against the number of pumps
 * started. Device failures go through raise(), and while one is pending the success reports are
 * held back. The station must be initialised before a request, since positions, times and devices
 * are set there.
 */
#include "drierimpl.h"

#include "dcmotorthread.h"
#include "driercbif.h"
#include "drierevents.h"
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

#include "plat/clock.h"

#include <climits>
#include <iterator>
#include <string>

namespace {

constexpr const char* kSection = "Initializations";

// Gives null when there is no output controller; both valve methods test for that and treat it as
// a device failure.
LumDigitalOutput* digitalOutput(DIGITAL_OUTPUT id) {
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    return outputs != nullptr ? outputs->getDigitalOutput(id) : nullptr;
}

// A run time, position or level that the hardware cannot take.
struct Range {
    const char* key;
    long long low, high;
};

} // namespace

DrierImpl::DrierImpl(OMThread* /*activeContext*/)
    : itsWasteDcMotorThread(std::make_unique<DCMotorThread>()),
      itsFlushDcMotorThread(std::make_unique<DCMotorThread>()),
      itsSucktionDcMotorThread(std::make_unique<DCMotorThread>()) {
    // The object is its own event thread. Requests and pump reports from other threads are queued
    // to it, so the statechart's actions run one after another.
    setThread(this, 1);
    // The drier's own runs can be switched off after a failure; the shared
    // waste pump runs its time.
    itsFlushDcMotorThread->setStoppable(true);
    itsSucktionDcMotorThread->setStoppable(true);
}

DrierImpl::~DrierImpl() {
    // Our own thread first: a pump that reports while its thread is stopped
    // finds its event refused.
    stopThread();
    itsWasteDcMotorThread.reset();
    itsFlushDcMotorThread.reset();
    itsSucktionDcMotorThread.reset();
    // The device pointers were obtained from the controllers and are only dropped here, not
    // deleted.
    itsLumStepperMotor = nullptr;
    itsSuctionDCMotor = nullptr;
    itsWasteDCMotor = nullptr;
    itsWaterFeedDCMotor = nullptr;
    itsStrip = nullptr;
    itsDrierCbif.store(nullptr);
}

// "this != 0": always true for a live object in C++.
bool DrierImpl::classInvariant() const {
    return true;
}

// The pump threads are started before the drier's own statechart, so they are running when its
// first request asks for a pump. The drier's thread starts only if its behaviour did.
int DrierImpl::startBehavior() {
    itsFlushDcMotorThread->startBehavior();
    itsSucktionDcMotorThread->startBehavior();
    itsWasteDcMotorThread->startBehavior();
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// --------------------------------------------------------------- caller's thread

ERHError* DrierImpl::inInitialise(DrierCbif* pCaller, AppSettings* settings) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    itsDrierCbif.store(pCaller);
    if (!PLA_CHECK("Require", settings != nullptr, "settings!=NULL")) {
        LUM_LOG_ERROR(0, L"Failed Drier Init");
        return new ERHError(kErrorInit, 1, 0);
    }
    m_configFileName = settings->getDrierIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_configFileName.getBuffer());

    // The ini directory comes with the call, whatever another module last set.
    const CfgIniSection ini(CfgConfigHandler::instance(), settings->getIniFilePath(), kSection, m_configFileName);
    // A key that is not found shows up as kMissingInt. The values are collected first and tested
    // together further down, after the devices have been fetched.
    m_stationPosition = ini.number("StationPosition");
    m_dryZPos = ini.number("dryZPos");
    m_zHomePos = ini.number("zHomePos");
    m_zRinsePos = ini.number("zRinsePos");
    m_zWashNeedlePos = ini.number("zWashNeedlePos");
    m_rinseSucktime = ini.number("rinseSucktime");
    m_rinseWastetime = ini.number("rinseWastetime");
    m_rinseFlushtime = ini.number("rinseFlushtime");
    m_sucktime = ini.number("sucktime");
    m_washReactionTime = ini.number("washReactionTime");
    m_dcSuctionSpeed = ini.number("dcSuctionSpeed");
    m_dcWaterFeedSpeed = ini.number("dcWaterFeedSpeed");
    m_WaitBeforeOpenValve = ini.number("WaitBeforeOpenValve");
    m_WaitBeforeGoUpWithNeedle = ini.number("WaitBeforeGoUpWithNeedle");

    // The suction must outlast the water feed.
    PLA_CHECK("Assert", m_rinseSucktime > m_rinseFlushtime, "m_rinseSucktime > m_rinseFlushtime");

    itsFlushDcMotorThread->startBehavior();
    itsSucktionDcMotorThread->startBehavior();
    itsWasteDcMotorThread->startBehavior();

    // A device that is not found does not fail the initialisation. For the Z motor the failure
    // appears at the first move, where moveZ() raises an error for a null motor.
    LumDCMotorCtrl* dcMotors = LumDCMotorCtrl::instance();
    itsWasteDCMotor = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_WASTE) : nullptr;
    itsWaterFeedDCMotor = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_WATER_FEED) : nullptr;
    itsSuctionDCMotor = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_DRIER_SUCTION) : nullptr;
    LumStepperMotorCtrl* steppers = LumStepperMotorCtrl::instance();
    itsLumStepperMotor = steppers != nullptr ? steppers->getMotor(SM_MOTOR_DRIER_Z_MOVE) : nullptr;

    // The order must match that of the ranges table below, because the two are paired by index.
    const int values[] = {m_stationPosition, m_dryZPos,           m_zHomePos,       m_zRinsePos,
                          m_zWashNeedlePos,  m_rinseSucktime,     m_rinseWastetime, m_rinseFlushtime,
                          m_sucktime,        m_washReactionTime,  m_dcSuctionSpeed, m_dcWaterFeedSpeed,
                          m_WaitBeforeOpenValve, m_WaitBeforeGoUpWithNeedle};
    for (int value : values) {
        if (value == CfgConfigHandler::kMissingInt) {
            const std::string text = std::string("Could not find value in section ") + kSection + " in file " +
                                     m_configFileName.getBuffer();
            PLA_CHECK_EXPR(false, text.c_str());
            LUM_LOG_ERROR(0, L"Failed Drier Init");
            // The caller takes over the returned record and must delete it.
            return new ERHError(kErrorInit, 1, 0);
        }
    }
    // Negative times or positions would become endless runs and moves.
    const Range ranges[] = {{"StationPosition", 1, 30},      {"dryZPos", 0, INT_MAX},
                            {"zHomePos", 0, INT_MAX},        {"zRinsePos", 0, INT_MAX},
                            {"zWashNeedlePos", 0, INT_MAX},  {"rinseSucktime", 0, INT_MAX},
                            {"rinseWastetime", 0, INT_MAX},  {"rinseFlushtime", 0, INT_MAX},
                            {"sucktime", 0, INT_MAX},        {"washReactionTime", 0, INT_MAX},
                            {"dcSuctionSpeed", 0, 65535},    {"dcWaterFeedSpeed", 0, 65535},
                            {"WaitBeforeOpenValve", 0, INT_MAX}, {"WaitBeforeGoUpWithNeedle", 0, INT_MAX}};
    // Catches an entry missing from one table, but not two entries in a different order.
    static_assert(std::size(ranges) == std::size(values));
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        // Both bounds are allowed values: a StationPosition of 30 passes, 31 is refused. The lower
        // bounds also matter for the later casts to unsigned, where a negative time would turn
        // into a huge one.
        if (values[i] < ranges[i].low || values[i] > ranges[i].high) {
            LUM_LOG_ERROR(0, L"Illegal value %d for '%S' in file %S", values[i], ranges[i].key,
                          m_configFileName.getBuffer());
            LUM_LOG_ERROR(0, L"Failed Drier Init");
            return new ERHError(kErrorInit, 1, 0);
        }
    }
    return nullptr;
}

// The receiver is stored before the event is queued, so it is in place when the drier's thread
// takes the request. There is one slot: a new request replaces the receiver even while earlier
// work is running, and that work then reports to the new one.
bool DrierImpl::acceptRequest(DrierCbif* pCaller) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return false;
    }
    itsDrierCbif.store(pCaller);
    return true;
}

void DrierImpl::inDryStripNow(DrierCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        // This event starts work only in Idle, as do the other three requests. A request that
        // arrives during a drying or rinse is not taken by the statechart, so callers should wait
        // for the report first.
        gen(new evDryStripNow());
    }
}

void DrierImpl::inRinseAtDryPos(DrierCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evRinseAtDryPos());
    }
}

void DrierImpl::inDryStrip(DrierCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evDryStrip());
    }
}

void DrierImpl::inRinse(DrierCbif* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evRinse());
    }
}

// --------------------------------------------------------------- DC-motor threads

void DrierImpl::dcMotorFailed() {
    PLA_CHECK("Assert", false, "false");
    LUM_LOG_ERROR(0, L"Drier station Failed pumping with DC motor");
    // Called on a pump thread, so it only queues the failure; the valves are closed later on the
    // drier's own thread.
    raise(kErrorPump);
}

// The event does not name the pump. A state that starts two pumps must therefore wait for two of
// these, and one that starts three for three.
void DrierImpl::dcMotorDone() {
    gen(new evDrierPumpDone());
}

void DrierImpl::raise(int errorCode) {
    auto* error = new ERHError(errorCode, 1, 0);
    // Counted before the event is queued. The drier's thread could otherwise handle the event and
    // lower the count before it was raised, or send a success report in between.
    m_pendingErrors.fetch_add(1);
    if (gen(new evDrierFailed(error)) == 0) {
        // Refused (the drier is going): nobody will hand the record on.
        m_pendingErrors.fetch_sub(1);
        delete error;
    }
}

// --------------------------------------------------------------- statechart

void DrierImpl::enterDefaultState() {
    enterIdle();
}

int DrierImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_topState) {
    case State::Idle:
        if (isEvent(evDryStrip::classId)) {
            // The action runs before the state is entered, and it may sleep. Whatever it or the
            // pumps queue meanwhile waits until this dispatch ends and is then handled in Drying1.
            trDryStrip();
            enterDrying1();
            return 1;
        }
        if (isEvent(evDryStripNow::classId)) {
            trDryStripNow();
            enterDrying1();
            return 1;
        }
        if (isEvent(evRinseAtDryPos::classId)) {
            // No pumps after a failed move: the error ends the rinse.
            if (prMoveToRinsePos()) {
                prStartRinsePumps();
            }
            // Entered even after a failed move, because the queued evDrierFailed is then taken by
            // the rinsing state and ends it.
            enterRinsingAtDryPos(State::Rinse1);
            return 1;
        }
        if (isEvent(evRinse::classId)) {
            prStartNeedleRinse();
            enterRinsing(State::NeedleRinse1);
            return 1;
        }
        // A second failure of the same run arrives here after the first one has already led back
        // to Idle. It is still reported, which also hands on its record and lowers the pending
        // count.
        if (isEvent(evDrierFailed::classId)) {
            prReportError();
            enterIdle();
            return 1;
        }
        break;
    case State::Drying1:
        // Queued by dry() when there is nothing to dry, so no pump report has to be awaited.
        if (isEvent(evDryDone::classId)) {
            prDryDone();
            enterIdle();
            return 1;
        }
        if (isEvent(evDrierFailed::classId)) {
            prReportError();
            enterIdle();
            return 1;
        }
        // First of two reports, as a drying starts the suction and the waste pump; Drying2 waits
        // for the other.
        if (isEvent(evDrierPumpDone::classId)) {
            enterDrying2();
            return 1;
        }
        break;
    case State::Drying2:
        if (isEvent(evDrierFailed::classId)) {
            prReportError();
            enterIdle();
            return 1;
        }
        if (isEvent(evDrierPumpDone::classId)) {
            // A drying that raised an error does not count: the strip stays.
            if (!errorPending()) {
                // The strip moves on before dryDone() is sent, so the receiver already sees its
                // new state.
                prSetNextStripState();
                prDryDone();
            }
            // If an error was pending, its event is still in the queue and is reported from Idle.
            enterIdle();
            return 1;
        }
        break;
    case State::RinsingAtDryPos:
        return dispatchRinsingAtDryPos();
    case State::Rinsing:
        return dispatchRinsing();
    default:
        break;
    }
    return 0;
}

int DrierImpl::dispatchRinsingAtDryPos() {
    // Three pumps were started: waste, suction and water feed. Rinse1 to Rinse3 take one report
    // each, in whatever order the pumps end.
    if (isEvent(evDrierPumpDone::classId)) {
        switch (m_rinsingAtDryPosSubState) {
        case State::Rinse1:
            enterRinsingAtDryPos(State::Rinse2);
            return 1;
        case State::Rinse2:
            enterRinsingAtDryPos(State::Rinse3);
            return 1;
        case State::Rinse3:
            exitRinsingAtDryPos();
            // Moving home comes before the final report, so that a failed move is already pending
            // when prRinseDone() decides whether to send it.
            prMoveHome();
            prRinseDone();
            enterIdle();
            return 1;
        default:
            break;
        }
    }
    // Reached from each of the three substates. If the water feed was never started, its report
    // never comes, and this event is what ends the rinse.
    if (isEvent(evDrierFailed::classId)) {
        exitRinsingAtDryPos();
        prReportError();
        enterIdle();
        return 1;
    }
    return 0;
}

int DrierImpl::dispatchRinsing() {
    switch (m_rinsingSubState) {
    case State::NeedleRinse1:
        if (isEvent(evDrierPumpDone::classId)) {
            // The needle valve closes on the first of the three pump reports, whichever pump sent
            // it.
            prSetNeedleValve(false);
            enterRinsing(State::NeedleRinse2);
            return 1;
        }
        break;
    case State::NeedleRinse2:
        if (isEvent(evDrierPumpDone::classId)) {
            enterRinsing(State::NeedleRinse3);
            return 1;
        }
        break;
    case State::NeedleRinse3:
        if (isEvent(evDrierPumpDone::classId)) {
            prCloseSuctionValve();
            // The result is not needed here: a failed move has queued evDrierFailed, which is
            // taken during the soak and cancels it.
            prMoveToRinsePos();
            enterNeedleSoak();
            return 1;
        }
        break;
    case State::NeedleSoak:
        if (isTimeout(kSoakTimeout)) {
            exitNeedleSoak();
            // The pumps are started before the suction valve opens. This second suction uses two
            // pumps, so NeedleSuck1 and NeedleSuck2 take one report each.
            prStartNeedleSuction();
            prOpenSuctionValve();
            enterRinsing(State::NeedleSuck1);
            return 1;
        }
        break;
    case State::NeedleSuck1:
        if (isEvent(evDrierPumpDone::classId)) {
            enterRinsing(State::NeedleSuck2);
            return 1;
        }
        break;
    case State::NeedleSuck2:
        if (isEvent(evDrierPumpDone::classId)) {
            exitRinsing();
            // As in the other rinse, the move must come before the final report so that its
            // failure holds the report back.
            prMoveHome();
            prNeedleRinseDone();
            enterIdle();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evDrierFailed::classId)) {
        // The child goes first because it reads m_rinsingSubState, which exitRinsing() clears. In
        // the other order the soak timer would stay armed after the rinse had ended.
        exitRinsingChild();
        exitRinsing();
        prReportError();
        enterIdle();
        return 1;
    }
    return 0;
}

void DrierImpl::enterIdle() {
    m_topState = State::Idle;
    m_leafState = State::Idle;
}

void DrierImpl::enterDrying1() {
    m_topState = State::Drying1;
    m_leafState = State::Drying1;
}

void DrierImpl::enterDrying2() {
    m_topState = State::Drying2;
    m_leafState = State::Drying2;
}

// Used for the first entry and for each later step. m_topState selects the dispatch method, the
// child selects the step within it.
void DrierImpl::enterRinsingAtDryPos(State child) {
    m_topState = State::RinsingAtDryPos;
    m_rinsingAtDryPosSubState = child;
    m_leafState = child;
}

void DrierImpl::exitRinsingAtDryPos() {
    m_rinsingAtDryPosSubState = State::None;
}

void DrierImpl::enterRinsing(State child) {
    m_topState = State::Rinsing;
    m_rinsingSubState = child;
    m_leafState = child;
}

void DrierImpl::exitRinsing() {
    m_rinsingSubState = State::None;
}

void DrierImpl::enterNeedleSoak() {
    enterRinsing(State::NeedleSoak);
    // inInitialise() refuses negative times, so the cast keeps the configured value.
    armTimeout(kSoakTimeout, static_cast<uint32_t>(m_washReactionTime));
}

void DrierImpl::exitNeedleSoak() {
    disarmTimeout(kSoakTimeout);
}

void DrierImpl::exitRinsingChild() {
    // Only the soak holds something that must be undone, its timer; the other substates just wait
    // for pump reports.
    if (m_rinsingSubState == State::NeedleSoak) {
        exitNeedleSoak();
    }
}

// --------------------------------------------------------------- drying

void DrierImpl::trDryStrip() {
    dry(true);
}

void DrierImpl::trDryStripNow() {
    dry(false);
}

// Does the whole mechanical part of a drying in one blocking call. On return either evDryDone or a
// failure is queued, or two pump runs have been handed to their threads.
void DrierImpl::dry(bool withWait) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    RotationPlate* plate = RotationPlate::instance();
    // The strip is looked up anew for each drying, since the plate may have turned;
    // prSetNextStripState() later uses this same pointer.
    itsStrip = plate != nullptr ? plate->getStripAtPosition(m_stationPosition) : nullptr;
    const bool toDry = itsStrip != nullptr &&
                       (itsStrip->getState() == StripState::DrierFirst ||
                        itsStrip->getState() == StripState::DrierSecond) &&
                       itsStrip->getStatus() == StripStatus::Valid;
    if (!toDry) {
        // An empty position, a strip in another state or one that is not valid is not a failure.
        // The queued event still leads through Drying1, so the receiver gets its dryDone().
        gen(new evDryDone());
        return;
    }
    if (withWait) {
        // Blocks the drier's thread; events that arrive meanwhile stay queued.
        plat::sleepMs(kDryWaitMs);
    }
    if (!moveZ(m_dryZPos, L"Failed Going down with Drier z-motor", kErrorPump)) {
        // No pump is started, and the error raised by moveZ() ends Drying1.
        return;
    }
    // The pumps start against a closed valve. With waits of 200 and 500 ms the valve opens 200 ms
    // after the pumps were started, and the needle goes up 500 ms after that.
    prCloseSuctionValve();
    startPump(itsSucktionDcMotorThread.get(), itsSuctionDCMotor, m_dcSuctionSpeed, m_sucktime);
    startPump(itsWasteDcMotorThread.get(), itsWasteDCMotor, m_dcSuctionSpeed, m_sucktime);
    plat::sleepMs(static_cast<uint32_t>(m_WaitBeforeOpenValve));
    prOpenSuctionValve();
    plat::sleepMs(static_cast<uint32_t>(m_WaitBeforeGoUpWithNeedle));
    // The needle may go up while the pumps still run; the drying ends with their reports, not with
    // this move.
    prMoveHome();
}

void DrierImpl::prDryDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    DrierCbif* receiver = itsDrierCbif.load();
    if (!PLA_CHECK("Require", receiver != nullptr, "itsDrierCbif!=NULL")) {
        return;
    }
    // Closing comes before the test, so a valve that fails to close leaves an error pending and
    // its report replaces dryDone().
    prCloseSuctionValve();
    if (!errorPending()) {
        receiver->dryDone();
    }
}

void DrierImpl::prSetNextStripState() {
    if (PLA_CHECK("Require", itsStrip != nullptr, "itsStrip!=NULL")) {
        itsStrip->nextState();
    }
}

// --------------------------------------------------------------- rinses

void DrierImpl::requireRinsePumps() {
    PLA_CHECK("Require", itsSucktionDcMotorThread != nullptr, "itsSucktionDcMotorThread!=NULL");
    PLA_CHECK("Require", itsFlushDcMotorThread != nullptr, "itsFlushDcMotorThread!=NULL");
    PLA_CHECK("Require", getItsSuctionDCMotor() != nullptr, "getItsSuctionDCMotor()!=NULL");
    PLA_CHECK("Require", getItsWaterFeedDCMotor() != nullptr, "getItsWaterFeedDCMotor()!=NULL");
}

bool DrierImpl::prMoveToRinsePos() {
    PLA_CHECK("Require", itsLumStepperMotor != nullptr, "itsLumStepperMotor!=NULL");
    // False means the error has already been raised; the caller only has to leave out what
    // follows.
    return moveZ(m_zRinsePos, L"Failed Going down with Drier Z motor", kErrorDevice);
}

void DrierImpl::prStartRinsePumps() {
    requireRinsePumps();
    startPump(itsWasteDcMotorThread.get(), itsWasteDCMotor, m_dcSuctionSpeed, m_rinseWastetime);
    prOpenSuctionValve();
    startPump(itsSucktionDcMotorThread.get(), itsSuctionDCMotor, m_dcSuctionSpeed, m_rinseSucktime);
    // The water comes last, when both suction pumps have been started and the valve to them has
    // been switched.
    startWaterFeed();
}

void DrierImpl::prStartNeedleRinse() {
    PLA_CHECK("Require", itsLumStepperMotor != nullptr, "itsLumStepperMotor!=NULL");
    requireRinsePumps();
    if (!moveZ(m_zWashNeedlePos, L"Failed Going down with Drier Z motor", kErrorDevice)) {
        // With the needle not at the wash position, neither pumps nor water are started; the
        // raised error ends the rinse from NeedleRinse1.
        return;
    }
    startPump(itsWasteDcMotorThread.get(), itsWasteDCMotor, m_dcSuctionSpeed, m_rinseWastetime);
    startPump(itsSucktionDcMotorThread.get(), itsSuctionDCMotor, m_dcSuctionSpeed, m_rinseSucktime);
    prOpenSuctionValve();
    startWaterFeed();
}

// Asks the pump threads directly, because a failure event they have queued cannot be handled while
// the drier's thread is still inside this action.
bool DrierImpl::suctionFailed() {
    return itsSucktionDcMotorThread->latestRunFailed() || itsWasteDcMotorThread->latestRunFailed();
}

void DrierImpl::startWaterFeed() {
    // No water where nothing sucks it off: the failure already raised ends
    // the rinse. The check comes again after the valve's wait.
    if (suctionFailed()) {
        LUM_LOG_ERROR(0, L"Drier station: no water feed after a failed suction");
        return;
    }
    // Nor against a needle valve that did not open.
    if (!setNeedleValve(true, false)) {
        return;
    }
    if (suctionFailed()) {
        LUM_LOG_ERROR(0, L"Drier station: no water feed after a failed suction");
        return;
    }
    startPump(itsFlushDcMotorThread.get(), itsWaterFeedDCMotor, m_dcWaterFeedSpeed, m_rinseFlushtime);
}

// Called for each reported failure, also for a second one in Idle. The waste pump is left to run
// its time, and a valve already known to be closed is not switched again.
void DrierImpl::prSafeState() {
    // The feed first: nothing is fed while the valves close.
    itsFlushDcMotorThread->stopRuns();
    itsSucktionDcMotorThread->stopRuns();
    if (m_needleValveOpen) {
        // Quiet, because raising an error here would queue another evDrierFailed, and with a valve
        // that stays stuck each report would cause the next.
        setNeedleValve(false, true);
    }
    if (m_suctionValveOpen) {
        switchSuctionValve(false, true);
    }
}

void DrierImpl::prStartNeedleSuction() {
    startPump(itsWasteDcMotorThread.get(), itsWasteDCMotor, m_dcSuctionSpeed, m_rinseWastetime);
    startPump(itsSucktionDcMotorThread.get(), itsSuctionDCMotor, m_dcSuctionSpeed, m_rinseSucktime);
}

bool DrierImpl::prMoveHome() {
    PLA_CHECK("Require", itsLumStepperMotor != nullptr, "itsLumStepperMotor!=NULL");
    return moveZ(m_zHomePos, L"Failed Going up with Drier Z motor to homeposition", kErrorDevice);
}

void DrierImpl::prRinseDone() {
    prCloseSuctionValve();
    prSetNeedleValve(false);
    // A failed move home or valve switch: only its error ends the rinse.
    DrierCbif* receiver = itsDrierCbif.load();
    if (!errorPending() && receiver != nullptr) {
        receiver->rinseAtDryPosDone();
    }
}

void DrierImpl::prNeedleRinseDone() {
    // Only the suction valve is left to close; the needle valve was closed after the first pump
    // report of this rinse.
    prCloseSuctionValve();
    DrierCbif* receiver = itsDrierCbif.load();
    if (!errorPending() && receiver != nullptr) {
        receiver->rinseDone();
    }
}

void DrierImpl::prReportError() {
    auto* event = currentEventAs<evDrierFailed>();
    // The record is taken out of the event so that it has one owner from here on, the receiver or
    // this method.
    ERHError* error = event->error;
    event->error = nullptr;
    // Takes off just this failure. If two were raised, the other stays pending until its own event
    // is handled.
    m_pendingErrors.fetch_sub(1);
    // Pumps and valves are dealt with before the receiver hears of the failure, so it may react at
    // once.
    prSafeState();
    DrierCbif* receiver = itsDrierCbif.load();
    if (receiver != nullptr) {
        receiver->drierError(error);
    } else {
        delete error;
    }
}

// --------------------------------------------------------------- devices

bool DrierImpl::moveZ(int position, const wchar_t* failText, int errorCode) {
    // Starting from LUM_ERROR makes a missing motor take the same path as a failed move.
    LUM_RETVAL result = LUM_ERROR;
    if (itsLumStepperMotor != nullptr) {
        result = itsLumStepperMotor->moveAbs(static_cast<unsigned int>(position),
                                             static_cast<unsigned int>(m_zSpeed),
                                             static_cast<unsigned int>(m_zRamp));
    }
    if (result != LUM_OK) {
        LUM_LOG_ERROR(0, L"%s", failText);
        // The caller chooses the code, so the same motor failure is reported as kErrorPump when
        // going down to dry and as kErrorDevice elsewhere.
        raise(errorCode);
        return false;
    }
    return true;
}

void DrierImpl::startPump(DCMotorThread* thread, LumDCMotor* motor, int speed, int timeMs) {
    // Passing this object makes the pump thread report through dcMotorDone() or dcMotorFailed().
    // The casts rely on the ranges checked at initialisation.
    thread->startDCMotor(this, motor, static_cast<unsigned int>(speed), static_cast<unsigned int>(timeMs));
}

void DrierImpl::prCloseSuctionValve() {
    switchSuctionValve(false);
}

void DrierImpl::prOpenSuctionValve() {
    switchSuctionValve(true);
}

// With quiet set, failures are logged but not raised; prSafeState() needs that while it is already
// handling one.
void DrierImpl::switchSuctionValve(bool open, bool quiet) {
    LumDigitalOutput* valve = digitalOutput(DO_VALVE_DRIER_SUCTION);
    if (valve == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_DRIER_SUCTION)");
        if (!quiet) {
            raise(kErrorDevice);
        }
        return;
    }
    if (open) {
        m_suctionValveOpen = true; // also when the switch fails: its state is unknown
    }
    const LUM_RETVAL result = valve->setActive(open);
    // The flag is cleared only by a successful close. After a failed one the valve still counts as
    // open, and the next prSafeState() tries again.
    if (result == LUM_OK && !open) {
        m_suctionValveOpen = false;
    }
    if (result != LUM_OK && quiet) {
        LUM_LOG_ERROR(0, L"DrierStation%d Failed to close valve Error=%d", m_stationPosition, int(result));
        return;
    }
    if (result != LUM_OK) {
        // A valve that does not open is a failure too: without suction
        // nothing is dried or rinsed.
        LUM_LOG_ERROR(0, open ? L"DrierStation%d Failed to open valve Error=%d"
                              : L"DrierStation%d Failed to close valve Error=%d",
                      m_stationPosition, int(result));
        raise(kErrorDevice);
    }
}

void DrierImpl::prSetNeedleValve(bool on) {
    setNeedleValve(on, false);
}

// Returns whether the valve was switched, so that startWaterFeed() can hold back the water. Unless
// quiet, a false result also means that an error has been queued.
bool DrierImpl::setNeedleValve(bool on, bool quiet) {
    LumDigitalOutput* valve = digitalOutput(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE);
    if (valve == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE)");
        if (!quiet) {
            raise(kErrorDevice);
        }
        return false;
    }
    // The wait comes before the switch, for closing as well as opening, and holds up the drier's
    // thread each time.
    plat::sleepMs(kNeedleValveWaitMs);
    if (on) {
        m_needleValveOpen = true; // also when the switch fails: its state is unknown
    }
    const LUM_RETVAL result = valve->setActive(on);
    // As with the suction valve, a failed close leaves the flag set so that a later failure report
    // tries to close it again.
    if (result == LUM_OK && !on) {
        m_needleValveOpen = false;
    }
    if (result != LUM_OK) {
        LUM_LOG_ERROR(0, L"Drystation Failed to set valve(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE) Error=%d",
                      int(result));
        if (!quiet) {
            raise(kErrorDevice);
        }
        return false;
    }
    return true;
}
