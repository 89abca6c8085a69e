/*
 * Drives one wash station through strip washing, needle washing and flushing as a statechart on
 * the station's own thread. A request stores the receiver and queues an event; from Idle, that
 * event moves the Z motor, starts timed pump runs and enters the first of several waiting states.
 * Pump runs go on in separate motor threads, which queue a done or failed event that moves the
 * chart one waiting state on. After the last report the head goes home and the receiver is told. A
 * failure stops the station's own pumps, closes the wash valve and returns the chart to Idle.
 * inInitialise has to succeed before the first request, as it fetches the motors and reads
 * positions, times and levels.
 */
#include "washimpl.h"

#include "dcmotorthread.h"
#include "rotationplate.h"
#include "strip.h"
#include "washcbif.h"
#include "washevents.h"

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
#include <cstdio>
#include <string>

namespace {

constexpr const char* kSection = "Initializations";

} // namespace

// Groups the waiting states so that takeCompositeTransition can end a whole sequence on a failure.
// A waiting state that yields None here would have no way out when its step fails; Idle yields
// None because it handles failures itself.
WashImpl::Composite WashImpl::compositeOf(State state) {
    switch (state) {
    case State::WaitSuckDry1:
    case State::WaitSuckDry2:
    case State::WaitFill1:
    case State::WaitFill2:
    case State::WaitFill3:
        return Composite::WashingStrip;
    case State::NeedleRinse1:
    case State::NeedleRinse2:
    case State::NeedleRinse3:
    case State::NeedleSoak:
    case State::NeedleSuck1:
    case State::NeedleSuck2:
        return Composite::WashingNeedle;
    case State::Flush1:
    case State::Flush2:
    case State::Flush3:
        return Composite::Flushing;
    case State::None:
    case State::Initial:
    case State::Idle:
        break;
    }
    return Composite::None;
}

// The station is its own active object, so the context passed in is ignored. Each pump gets a
// thread of its own because the runs of one step overlap in time.
WashImpl::WashImpl(int stationNr, OMThread* /*activeContext*/)
    : m_stationNr(stationNr),
      itsWashBufferFeedThread(std::make_unique<DCMotorThread>()),
      itsWashSuctionThread(std::make_unique<DCMotorThread>()),
      itsWastePumpThread(std::make_unique<DCMotorThread>()) {
    setThread(this, 1);
    // The station's own pumps can be switched off after a failure; the
    // shared waste pump runs its time.
    itsWashBufferFeedThread->setStoppable(true);
    itsWashSuctionThread->setStoppable(true);
}

// The station's thread stops first, so no transition can start another run while the pump threads
// are being ended. The pump threads must end before the members go, since their runs hold this
// object as report receiver.
WashImpl::~WashImpl() {
    stopThread();
    // Runs still going end first; their reports find the station stopped.
    itsWashBufferFeedThread->stopThread();
    itsWashSuctionThread->stopThread();
    itsWastePumpThread->stopThread();
}

// "this != 0": always true for a live object in C++.
bool WashImpl::classInvariant() const {
    return true;
}

// The pump threads are started before the chart, so that the first request finds them ready. The
// event loop starts only when the base class reports success, and the result is passed on
// unchanged.
int WashImpl::startBehavior() {
    startPumpThreads();
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// Called from both startBehavior and inInitialise, so the pump threads' startBehavior can be
// reached more than once.
void WashImpl::startPumpThreads() {
    itsWashBufferFeedThread->startBehavior();
    itsWashSuctionThread->startBehavior();
    itsWastePumpThread->startBehavior();
}

// --------------------------------------------------------------- caller's thread

bool WashImpl::takeCaller(WashCbif* pCaller) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return false;
    }
    // Replaces the previous receiver at once, even while a sequence is running: the chart reads
    // the pointer only when it reports, so the outcome of the running sequence then goes to the
    // new caller. A null caller is refused before this point and its request queues no event.
    itsWashCbif.store(pCaller);
    return true;
}

void WashImpl::inFlush(WashCbif* pCaller) {
    if (takeCaller(pCaller)) {
        gen(new evFlush());
    }
}

// Takes no caller, so the outcome goes to whichever receiver was stored last.
void WashImpl::inStartWashCycle() {
    gen(new evStartWashCycle());
}

void WashImpl::inWashStrip(WashCbif* pCaller) {
    if (takeCaller(pCaller)) {
        gen(new evWashStrip());
    }
}

void WashImpl::inWashNeedle(WashCbif* pCaller) {
    if (takeCaller(pCaller)) {
        gen(new evWashNeedle());
    }
}

// Runs on the caller's thread and writes the station's fields without a lock, so it must not
// overlap a running sequence. Values are stored as they are read and checked afterwards; a failed
// call therefore leaves the new values in place and the pump threads started. On failure the
// caller gets a new error record.
ERHError* WashImpl::inInitialise(WashCbif* pCaller, AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    itsWashCbif.store(pCaller); // null is accepted here
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return initFailed();
    }
    m_configFileName = settings->getWashIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_configFileName.getBuffer());

    // The ini directory comes with the call, whatever another module last set.
    const CfgIniSection ini(CfgConfigHandler::instance(), settings->getIniFilePath(), kSection, m_configFileName);
    struct Key {
        const char* name;
        int* field;
    };
    // Each station has its own position key; the other keys have the same names for both stations.
    const char* const positionKey = m_stationNr == 2 ? "Wash2StationPosition" : "Wash1StationPosition";
    const Key keys[] = {{"dryZPos", &m_dryZPos},
                        {"fillZpos", &m_fillZpos},
                        {"zFlushPos", &m_zFlushPos},
                        {"zWashNeedlePos", &m_zWashNeedlePos},
                        {"flushWashtime", &m_flushWashtime},
                        {"flushWastePumpTime", &m_flushWastePumpTime},
                        {"sucktime", &m_sucktime},
                        {"washReactionTime", &m_washReactionTime},
                        {"flushSucktime", &m_flushSucktime},
                        {"washtime", &m_washtime},
                        {"wastePumpTime", &m_wastePumpTime},
                        {"dcWasteSuckSpeed", &m_dcWasteSuckSpeed},
                        {"dcWashSpeed", &m_dcWashSpeed},
                        {positionKey, &m_stationPosition}};
    // The station position is the last entry and is left out of the common loop: of the 14 keys,
    // 13 are read here and the last one in the switch below. A new common key therefore has to be
    // put before it.
    constexpr std::size_t kCommonKeys = std::size(keys) - 1;
    for (std::size_t i = 0; i < kCommonKeys; ++i) {
        *keys[i].field = ini.number(keys[i].name);
    }
    PLA_CHECK("Assert", m_flushSucktime > m_flushWashtime, "m_flushSucktime > m_flushWashtime");

    startPumpThreads();
    // A missing controller is treated like a missing motor and gives null. Only a missing Z motor
    // fails the initialisation; a missing pump motor shows up when its first run fails.
    LumDCMotorCtrl* dcMotors = LumDCMotorCtrl::instance();
    auto dcMotor = [dcMotors](DC_MOTOR id) { return dcMotors != nullptr ? dcMotors->getDCMotor(id) : nullptr; };
    LumStepperMotorCtrl* steppers = LumStepperMotorCtrl::instance();
    auto stepper = [steppers](STEPPER_MOTOR id) { return steppers != nullptr ? steppers->getMotor(id) : nullptr; };
    // Both stations fetch this same pump, while the buffer feed and suction pumps differ per
    // station.
    itsWastePump = dcMotor(DC_PUMP_WASTE);
    switch (m_stationNr) {
    case 1:
        itsWashBufferFeed = dcMotor(DC_PUMP_WS1_BUFFER_FEED);
        itsWashSuction = dcMotor(DC_PUMP_WS1_SUCTION);
        m_stationPosition = ini.number(positionKey);
        itsZMotor = stepper(SM_MOTOR_WS1_Z_MOVE);
        break;
    case 2:
        itsWashBufferFeed = dcMotor(DC_PUMP_WATER_FEED);
        itsWashSuction = dcMotor(DC_PUMP_WS2_SUCTION);
        m_stationPosition = ini.number(positionKey);
        itsZMotor = stepper(SM_MOTOR_WS2_Z_MOVE);
        break;
    default:
        PLA_CHECK("Assert", false, "false");
        break;
    }
    // Without its Z motor the station has no home position.
    if (!PLA_CHECK("Ensure", itsZMotor != nullptr, "getItsZMotor() != NULL")) {
        return initFailed();
    }
    m_zHomePos = static_cast<int>(itsZMotor->getReferencePosition());

    // Looks over the home position and all keys in one pass, including the station position, and
    // comes before the range checks so that an absent key is reported as missing and not as an
    // illegal value.
    bool missing = m_zHomePos == CfgConfigHandler::kMissingInt;
    for (const Key& key : keys) {
        missing = missing || *key.field == CfgConfigHandler::kMissingInt;
    }
    if (missing) {
        char text[PLAContract::kMaxChars];
        std::snprintf(text, sizeof(text), "Could not find value in section %s in file %s", kSection,
                      m_configFileName.getBuffer());
        PLA_CHECK_EXPR(false, text);
        return initFailed();
    }
    // A negative time would run a pump for ever, a negative position lies
    // behind the home sensor.
    for (const Key& key : keys) {
        if (*key.field < 0) {
            LUM_LOG_ERROR(0, L"Illegal value %d for key %S in file %S", *key.field, key.name,
                          m_configFileName.getBuffer());
            return initFailed();
        }
    }
    // The pumps take a 16-bit level: a larger one would run them at its low bits.
    const Key levels[] = {{"dcWasteSuckSpeed", &m_dcWasteSuckSpeed}, {"dcWashSpeed", &m_dcWashSpeed}};
    for (const Key& key : levels) {
        if (*key.field > 65535) {
            LUM_LOG_ERROR(0, L"Illegal value %d for key %S in file %S", *key.field, key.name,
                          m_configFileName.getBuffer());
            return initFailed();
        }
    }
    // Positions on the rotation plate count from 1 to 30 here, so 0 and 31 are both refused.
    if (m_stationPosition < 1 || m_stationPosition > 30) {
        LUM_LOG_ERROR(0, L"Illegal value %d for key %S in file %S", m_stationPosition, positionKey,
                      m_configFileName.getBuffer());
        return initFailed();
    }
    return nullptr;
}

ERHError* WashImpl::initFailed() {
    LUM_LOG_ERROR(0, L"Wash station %d: initialisation failed", m_stationNr);
    return new ERHError(kErrorInit, 1, 0);
}

// --------------------------------------------------------------- DC-motor threads

int WashImpl::reportingPump() const {
    if (itsWashBufferFeedThread->isCurrentThread()) {
        return kFeed;
    }
    if (itsWashSuctionThread->isCurrentThread()) {
        return kSuction;
    }
    if (itsWastePumpThread->isCurrentThread()) {
        return kWaste;
    }
    return -1;
}

// Runs on the thread of the failed pump and therefore touches no chart state: it only queues the
// event. The new record travels with the event until prReportError hands it over or dispatchEvent
// deletes it.
void WashImpl::dcMotorFailed() {
    LUM_LOG_ERROR(0, L"Wash station %d: pumping with a DC motor failed", m_stationNr);
    gen(new evWashFailed(new ERHError(kErrorWash, 1, 0), reportingPump()));
}

void WashImpl::dcMotorDone() {
    gen(new evWashPumpDone(reportingPump()));
}

// --------------------------------------------------------------- statechart

void WashImpl::enterDefaultState() {
    enterState(State::Initial);
}

// Sets the state and does its entry action. Initial announces a pending null transition, which
// takes the chart to Idle without an outside event; NeedleSoak starts the timer that ends the
// soak.
void WashImpl::enterState(State state) {
    m_state = state;
    if (state == State::Initial) {
        incrementNullConfig();
    } else if (state == State::NeedleSoak) {
        armTimeout(kSoakTimeout, static_cast<uint32_t>(m_washReactionTime));
    }
}

// Undoes the entry action of the current state, so it has to run before enterState overwrites
// m_state. States other than Initial and NeedleSoak have no exit action, which is why some
// transitions between waiting states leave this call out.
void WashImpl::exitState() {
    if (m_state == State::Initial) {
        decrementNullConfig();
    } else if (m_state == State::NeedleSoak) {
        disarmTimeout(kSoakTimeout);
    }
}

// Sorts out reports of aborted sequences before the chart sees them; otherwise an old run's end
// would count as a step of the sequence now running. Then the current state is tried first and its
// composite second. Returns 1 when the event was used and 0 when no transition took it.
int WashImpl::dispatchEvent(OMEventId /*id*/) {
    if (isEvent(evWashPumpDone::classId)) {
        if (!takePumpReport(currentEventAs<evWashPumpDone>()->pump)) {
            return 1; // a run of an aborted sequence
        }
    } else if (isEvent(evWashFailed::classId)) {
        auto* failed = currentEventAs<evWashFailed>();
        // Failures that belong to no pump run, such as a failed Z move, carry -1 and skip the
        // filter. For a pump failure the call also takes the run off the running count, so
        // prReportError does not later mark it as still outstanding.
        if (failed->pump >= 0 && !takePumpReport(failed->pump)) {
            // Logged when it failed; its sequence has reported its error.
            delete failed->error;
            failed->error = nullptr;
            return 1;
        }
    }
    const int taken = takeLeafTransition();
    return taken != 0 ? taken : takeCompositeTransition();
}

// Requests are accepted in Idle only; in a waiting state they match no case and return 0. Actions
// run between exitState and enterState, and events they queue are handled after the new state has
// been entered.
int WashImpl::takeLeafTransition() {
    const bool pumpDone = isEvent(evWashPumpDone::classId);
    switch (m_state) {
    case State::Initial:
        if (isEvent(OMEventIdNull)) {
            exitState();
            enterState(State::Idle);
            return 1;
        }
        break;
    case State::Idle:
        // When there is nothing to wash, trWashStrip queues evNothingToWash and starts no pump.
        // The event is then taken in WaitSuckDry1, which leads straight back to Idle with a done
        // report.
        if (isEvent(evWashStrip::classId)) {
            exitState();
            trWashStrip();
            enterState(State::WaitSuckDry1);
            return 1;
        }
        if (isEvent(evStartWashCycle::classId)) {
            exitState();
            prCheckWashCycleStrip();
            prStartFill();
            enterState(State::WaitFill1);
            return 1;
        }
        if (isEvent(evFlush::classId)) {
            // Flush1 is entered even when the move failed, because the queued failure needs a
            // state of the Flushing composite to end the sequence.
            exitState();
            if (prMoveToFlushPos()) {
                prStartFlushPumps(); // no liquid where the head did not get to
            }
            enterState(State::Flush1);
            return 1;
        }
        if (isEvent(evWashNeedle::classId)) {
            exitState();
            prStartNeedleWash();
            enterState(State::NeedleRinse1);
            return 1;
        }
        // A failure can still arrive after the sequence has returned to Idle: when the last move
        // home fails, for example, the error is queued first and the chart enters Idle before
        // taking it.
        if (isEvent(evWashFailed::classId)) {
            prReportError();
            return 1;
        }
        if (pumpDone) {
            return 1; // late report
        }
        break;
    // Drying starts two runs, waste and suction, so two reports are awaited before the refill. The
    // reached position needs no step of its own, and its event is only consumed.
    case State::WaitSuckDry1:
    case State::WaitSuckDry2:
        if (isEvent(evWashZDown::classId)) {
            return 1;
        }
        if (pumpDone && m_state == State::WaitSuckDry1) {
            enterState(State::WaitSuckDry2);
            return 1;
        }
        if (pumpDone) {
            exitState();
            // No refill where the move down stopped: its error ends the wash.
            if (m_atDryZPos) {
                prStartFill();
            }
            enterState(State::WaitFill1);
            return 1;
        }
        break;
    // A step with feed has three runs, waste, suction and feed, and so three waiting states. They
    // count reports and do not care which pump ended first; the feed report may come in any of the
    // three, so each of them looks for it to close the valve.
    case State::WaitFill1:
    case State::WaitFill2:
    case State::NeedleRinse1:
    case State::NeedleRinse2:
    case State::Flush1:
    case State::Flush2:
        if (pumpDone) {
            closeValveOnFeedReport();
            // The step's next waiting state follows in the enumeration.
            enterState(static_cast<State>(static_cast<int>(m_state) + 1));
            return 1;
        }
        break;
    case State::WaitFill3:
        if (pumpDone) {
            closeValveOnFeedReport();
            exitState();
            // The strip moves on to its next state before the done report, so the receiver already
            // finds the new state when it is called.
            prSetNextStripState();
            prEndWashStrip();
            enterState(State::Idle);
            return 1;
        }
        break;
    case State::NeedleRinse3:
        if (pumpDone) {
            closeValveOnFeedReport();
            exitState();
            // The result is not needed: if the move fails, the queued error is taken in
            // NeedleSoak, and leaving that state also disarms the soak timer.
            prMoveToFlushPos();
            enterState(State::NeedleSoak);
            return 1;
        }
        break;
    case State::NeedleSoak:
        if (isTimeout(kSoakTimeout)) {
            exitState();
            prStartNeedleSuction();
            enterState(State::NeedleSuck1);
            return 1;
        }
        break;
    case State::NeedleSuck1:
        // This suction step runs without feed, so only two reports are awaited and there is no
        // valve to close.
        if (pumpDone) {
            enterState(State::NeedleSuck2);
            return 1;
        }
        break;
    case State::NeedleSuck2:
        if (pumpDone) {
            exitState();
            prEndNeedleWash();
            enterState(State::Idle);
            return 1;
        }
        break;
    case State::Flush3:
        if (pumpDone) {
            closeValveOnFeedReport();
            exitState();
            prEndFlush();
            enterState(State::Idle);
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

// Ends a sequence from whichever of its waiting states it is in. It is asked only when the state
// itself did not use the event; a failure in Idle never gets here.
int WashImpl::takeCompositeTransition() {
    const Composite composite = compositeOf(m_state);
    if (composite == Composite::None) {
        return 0;
    }
    if (composite == Composite::WashingStrip && isEvent(evNothingToWash::classId)) {
        exitState();
        prNotifyDone();
        enterState(State::Idle);
        return 1;
    }
    if (isEvent(evWashFailed::classId)) {
        exitState();
        prReportError();
        enterState(State::Idle);
        return 1;
    }
    return 0;
}

// --------------------------------------------------------------- pump reports

bool WashImpl::takePumpReport(int pump) {
    if (pump < 0 || pump >= kPumpCount) {
        return true;
    }
    if (m_runsGoing[pump] > 0) {
        --m_runsGoing[pump];
    }
    if (m_lateRuns[pump] > 0) {
        --m_lateRuns[pump];
        return false;
    }
    return true;
}

// Runs still going at an abort will report later, and each of those reports must be dropped once.
// Copying is enough, because the running counts already include older late runs.
void WashImpl::abandonRunningPumps() {
    m_lateRuns = m_runsGoing;
}

// Valid only while an evWashPumpDone is being handled, since it reads the current event as one.
// Closing on the feed's own report shuts the valve while the other pumps may still be running.
void WashImpl::closeValveOnFeedReport() {
    if (currentEventAs<evWashPumpDone>()->pump == kFeed) {
        setValve(false);
    }
}

// --------------------------------------------------------------- actions

Strip* WashImpl::stripAtStation() const {
    RotationPlate* plate = RotationPlate::instance();
    return plate != nullptr ? plate->getStripAtPosition(m_stationPosition) : nullptr;
}

// A strip is washed only when its status is valid and it is in one of the two wash states of this
// very station. An empty position gives false, as does an unknown station number.
bool WashImpl::stripToWash(const Strip* strip) const {
    if (strip == nullptr || strip->getStatus() != StripStatus::Valid) {
        return false;
    }
    const int state = strip->getState();
    switch (m_stationNr) {
    case 1:
        return state == StripState::Wash1First || state == StripState::Wash1Second;
    case 2:
        return state == StripState::Wash2First || state == StripState::Wash2Second;
    default:
        return false;
    }
}

void WashImpl::trWashStrip() {
    PLA_CHECK("Require", getItsZMotor() != nullptr, "getItsZMotor() != NULL");
    PLA_INVARIANT(classInvariant());
    itsStrip = stripAtStation();
    if (!stripToWash(itsStrip)) {
        gen(new evNothingToWash());
        return;
    }
    if (m_stationNr == 2) {
        // Blocks the station's thread, so events arriving meanwhile wait in the queue. It comes
        // after the strip check, so an empty station reports without this delay.
        plat::sleepMs(kStation2WaitMs);
    }
    PLA_CHECK("Require", getItsWashSuction() != nullptr, "getItsWashSuction()!=NULL");
    // Suction is started before the head goes down.
    startSuctionPumps(m_wastePumpTime, m_washtime);
    m_atDryZPos = moveZ(m_dryZPos, "false", L"Failed Going down with wash%d z-motor");
    if (m_atDryZPos) {
        gen(new evWashZDown());
    }
}

void WashImpl::prStartFill() {
    PLA_CHECK("Require", getItsWashBufferFeed() != nullptr, "getItsWashBufferFeed()!=NULL");
    PLA_CHECK("Require", getItsWashSuction() != nullptr, "getItsWashSuction()!=NULL");
    PLA_CHECK("Require", getItsWashBufferFeedThread() != nullptr, "getItsWashBufferFeedThread()!=NULL");
    PLA_CHECK("Require", getItsWashSuctionThread() != nullptr, "getItsWashSuctionThread()!=NULL");
    // Without the fill position no pump is started; the failure queued by moveZ then ends the wash
    // from WaitFill1.
    if (!moveZ(m_fillZpos, "false", L"Failed Going down with wash%d z-motor")) {
        return;
    }
    PLA_CHECK("Assert", m_sucktime > m_washtime, "m_sucktime > m_washtime");
    startFeedPumps(m_wastePumpTime, m_sucktime, m_washtime);
}

void WashImpl::prCheckWashCycleStrip() {
    PLA_CHECK("Require", getItsZMotor() != nullptr, "getItsZMotor() != NULL");
    PLA_INVARIANT(classInvariant());
    // May store null, as the refill goes on without a strip; prSetNextStripState checks for that
    // at the end.
    itsStrip = stripAtStation();
    // Meant for station 2 only; the refill runs in every case.
    PLA_CHECK("Assert", m_stationNr == 2 && stripToWash(itsStrip), "false");
}

void WashImpl::prSetNextStripState() {
    if (!PLA_CHECK("Require", itsStrip != nullptr, "itsStrip!=NULL")) {
        return;
    }
    LUM_LOG_INFO(0, L"Wash%d setnextStripState state=%d", m_stationNr, itsStrip->getState());
    itsStrip->nextState();
}

// The done report depends on the head reaching home. If the move fails, the receiver gets
// washError from the queued failure in place of the done call.
void WashImpl::prEndWashStrip() {
    PLA_CHECK("Require", getItsZMotor() != nullptr, "getItsZMotor()!=NULL");
    if (moveZ(m_zHomePos, "false", L"Failed going up with wash%d z-motor to the homeposition")) {
        reportWashDone();
    }
}

void WashImpl::prNotifyDone() {
    reportWashDone();
}

void WashImpl::reportWashDone() {
    WashCbif* receiver = getItsWashCbif();
    if (!PLA_CHECK("Require", receiver != nullptr, "itsWashCbif!=NULL")) {
        return;
    }
    switch (m_stationNr) {
    case 1:
        receiver->wash1Done();
        break;
    case 2:
        receiver->wash2Done();
        break;
    default:
        PLA_CHECK("Assert", false, "false");
        break;
    }
}

bool WashImpl::prMoveToFlushPos() {
    PLA_CHECK("Require", getItsWashSuction() != nullptr, "getItsWashSuction()!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    return moveZ(m_zFlushPos, "FALSE", L"Failed Going down with Wash%d Z motor");
}

void WashImpl::prStartFlushPumps() {
    PLA_CHECK("Require", getItsWashSuction() != nullptr, "getItsWashSuction()!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    startFeedPumps(m_flushWastePumpTime, m_flushSucktime, m_flushWashtime);
}

void WashImpl::prEndFlush() {
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    if (!moveZ(m_zHomePos, "FALSE", L"Failed Going up with Wash%d Z motor to homeposition")) {
        return;
    }
    WashCbif* receiver = getItsWashCbif();
    if (PLA_CHECK("Require", receiver != nullptr, "itsWashCbif!=NULL")) {
        receiver->flushDone();
    }
}

void WashImpl::prStartNeedleWash() {
    PLA_CHECK("Require", getItsWashSuction() != nullptr, "getItsWashSuction()!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    if (moveZ(m_zWashNeedlePos, "FALSE", L"Failed Going down with Wash%d Z motor")) {
        startFeedPumps(m_flushWastePumpTime, m_flushSucktime, m_flushWashtime);
    }
}

void WashImpl::prStartNeedleSuction() {
    startSuctionPumps(m_flushWastePumpTime, m_flushSucktime);
}

void WashImpl::prEndNeedleWash() {
    PLA_CHECK("Require", getItsWashSuction() != nullptr, "getItsWashSuction()!=NULL");
    PLA_CHECK("Require", itsZMotor != nullptr, "itsZMotor!=NULL");
    if (!moveZ(m_zHomePos, "FALSE", L"Failed Going up with Wash%d Z motor to homeposition")) {
        return;
    }
    WashCbif* receiver = getItsWashCbif();
    if (PLA_CHECK("Require", receiver != nullptr, "itsWashCbif!=NULL")) {
        receiver->needleWashDone();
    }
}

// Takes the record out of the event before passing it on, so that it has one owner: the receiver,
// or this method, which deletes it when there is none. The pumps are stopped and the outstanding
// runs marked before the receiver is called, so it is told only after the station has been shut
// down.
void WashImpl::prReportError() {
    auto* failed = currentEventAs<evWashFailed>();
    ERHError* error = failed->error;
    failed->error = nullptr;
    prSafeState();
    abandonRunningPumps();
    WashCbif* receiver = getItsWashCbif();
    if (PLA_CHECK("Require", receiver != nullptr, "getItsWashCbif()!= NULL")) {
        receiver->washError(error);
    } else {
        delete error;
    }
}

void WashImpl::prSafeState() {
    // The feed first: nothing is fed while the valve closes.
    itsWashBufferFeedThread->stopRuns();
    itsWashSuctionThread->stopRuns();
    if (m_valveOpen) {
        // Closes quietly: a failure raised here would queue a second error for a sequence that is
        // already being reported.
        setValve(false, true);
    }
}

// Switches the station's wash valve and keeps m_valveOpen as the record of whether it may be open.
// The flag is cleared only after a successful close, so after a failed one prSafeState tries
// again. On station 2 a failure to close the needle valve leaves the wash valve unswitched.
bool WashImpl::setValve(bool open, bool quiet) {
    // Raised as the station's error, or only logged by the safe state.
    auto fail = [this, quiet](int code) {
        if (!quiet) {
            raise(code);
        }
        return false;
    };
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    auto output = [outputs](DIGITAL_OUTPUT id) {
        return outputs != nullptr ? outputs->getDigitalOutput(id) : nullptr;
    };
    LumDigitalOutput* valve = nullptr;
    switch (m_stationNr) {
    case 1:
        valve = output(DO_VALVE_WS1_WASH);
        if (valve == nullptr) {
            LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_WS1_WASH)");
            return fail(kErrorValve1Missing);
        }
        break;
    case 2: {
        valve = output(DO_VALVE_WS2_WASH);
        if (valve == nullptr) {
            LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_WS2_WASH)");
            return fail(kErrorWash);
        }
        // The suction-needle valve closes before every switch of this valve.
        LumDigitalOutput* needleValve = output(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE);
        if (needleValve == nullptr) {
            LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE)");
            return fail(kErrorWash);
        }
        const LUM_RETVAL closed = needleValve->setActive(false);
        if (closed != LUM_OK) {
            LUM_LOG_ERROR(0, L"WashStation%d Failed to CLOSE valve(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE) Error=%d",
                          m_stationNr, static_cast<int>(closed));
            return fail(kErrorWash);
        }
        break;
    }
    default:
        PLA_CHECK("Assert", false, "false");
        return false;
    }
    if (open) {
        m_valveOpen = true; // also when the switch fails: its state is unknown
    }
    const LUM_RETVAL rc = valve->setActive(open);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"WashStation%d Failed to open valve Error=%d", m_stationNr, static_cast<int>(rc));
        return fail(kErrorWash);
    }
    if (!open) {
        m_valveOpen = false;
    }
    return true;
}

// Counts the run and hands it to the pump's thread, which reports back through dcMotorDone or
// dcMotorFailed. Each start must be counted here, as takePumpReport takes one off per report. The
// casts to unsigned rely on inInitialise having refused negative levels and times.
void WashImpl::startPump(Pump pump, int level, int timeMs) {
    DCMotorThread* thread = nullptr;
    LumDCMotor* motor = nullptr;
    switch (pump) {
    case kFeed:
        thread = itsWashBufferFeedThread.get();
        motor = itsWashBufferFeed;
        break;
    case kSuction:
        thread = itsWashSuctionThread.get();
        motor = itsWashSuction;
        break;
    case kWaste:
    case kPumpCount:
        // kPumpCount is no pump; it is turned into kWaste so that the index into the run counts
        // stays in range.
        thread = itsWastePumpThread.get();
        motor = itsWastePump;
        pump = kWaste;
        break;
    }
    ++m_runsGoing[pump];
    // A missing motor fails its run: the report still comes.
    thread->startDCMotor(this, motor, static_cast<unsigned int>(level), static_cast<unsigned int>(timeMs));
}

// Starts two runs, so the caller's state must await two reports. The gap keeps the two motors from
// starting at the same moment and holds up the station's thread meanwhile.
void WashImpl::startSuctionPumps(int wasteTime, int suckTime) {
    startPump(kWaste, m_dcWasteSuckSpeed, wasteTime);
    plat::sleepMs(kPumpStartGapMs);
    startPump(kSuction, m_dcWasteSuckSpeed, suckTime);
}

// Starts up to three runs in a fixed order: waste, suction, then valve and feed. When the feed is
// left out, the third report never comes, and the sequence ends through the queued failure
// instead. The pause before the check gives a run that fails at once, such as one without a motor,
// time to show it.
void WashImpl::startFeedPumps(int wasteTime, int suckTime, int feedTime) {
    startSuctionPumps(wasteTime, suckTime);
    plat::sleepMs(kPumpStartGapMs);
    // No buffer where nothing sucks it off, none against a closed valve:
    // the failure already raised ends the step.
    if (itsWashSuctionThread->latestRunFailed() || itsWastePumpThread->latestRunFailed()) {
        LUM_LOG_ERROR(0, L"Wash station %d: no feed after a failed suction", m_stationNr);
        return;
    }
    if (!setValve(true)) {
        return;
    }
    startPump(kFeed, m_dcWashSpeed, feedTime);
}

// A missing motor counts as a failed move. On failure the error has already been queued when this
// returns false, so callers just stop and must not raise it again. failureText needs one %d for
// the station number.
bool WashImpl::moveZ(int position, const char* failedCheck, const wchar_t* failureText) {
    const bool moved = itsZMotor != nullptr &&
                       itsZMotor->moveAbs(static_cast<unsigned int>(position), static_cast<unsigned int>(m_zSpeed),
                                          static_cast<unsigned int>(m_zRamp)) == LUM_OK;
    if (!moved) {
        PLA_CHECK("Assert", false, failedCheck);
        LUM_LOG_ERROR(0, failureText, m_stationNr);
        raise(kErrorWash);
    }
    return moved;
}

// Only queues the failure, so the running action finishes and the chart enters its next state
// before the error is handled. The event carries the new record until the statechart passes it on.
void WashImpl::raise(int code, int pump) {
    gen(new evWashFailed(new ERHError(code, 1, 0), pump));
}
