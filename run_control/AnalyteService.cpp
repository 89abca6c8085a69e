/*
 * Runs the service sequence as a chain of substates inside ServiceRunning. takeServiceCompletion
 * leaves the completion substates on the null event, carries out the next step and picks the next
 * substate from the flags in m_serviceCmd. The substates that wait for a station are left by
 * dispatchServiceRunning when its done event arrives. trTakeServiceCommand and trStartService have
 * to come before the first completion, since they fill the command and m_firstStripPosition that
 * later steps read. An error event ends the run from any substate.
 */
#include "AnalyteImpl.h"

#include "AnalyteEvents.h"
#include "SswRunCmd.h"

#include "dispense.h"
#include "dispprocessdesc.h"
#include "drier.h"
#include "rotationplate.h"
#include "strip.h"
#include "wash.h"
#include "washholder.h"

#include "OpticalAnalyte.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

// The analyse process's service runs for the service PC: the request, the
// start from Idle with the command's dispense description and the service
// strips, the chain of completion transitions and station waits of
// ServiceRunning, and its actions.

namespace {

// The OD station, where the service measurement takes its strips.
constexpr int kOdPosition = 15;
// The service strip stands here for its barcode read.
constexpr int kBarcodePosition = 11;

// Wash station 1 or 2, when there is one.
Wash* washStation(int number) {
    WashHolder* holder = WashHolder::instance();
    if (holder == nullptr) {
        return nullptr;
    }
    return number == 1 ? holder->getItsWash1() : holder->getItsWash2();
}

} // namespace

// --------------------------------------------------------------- caller's thread

void AnalyteImpl::inStartServiceRun(SswRunCmd* pCmd) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // A null command stops here and queues nothing, because the event is built by dereferencing
    // it.
    if (!PLA_CHECK("Require", pCmd != nullptr, "pCmd != NULL")) {
        return;
    }
    // The dispense description is built when the run starts: a command that
    // comes while a run goes on is dropped and replaces nothing.
    queue(new evStartServiceRun(*pCmd));
}

// --------------------------------------------------------------- statechart

bool AnalyteImpl::hasCompletion(State s) {
    // These states are left without waiting for a station. A waiting state such as ServiceWashing1
    // must stay out of the list, or the null event would take it before its station has reported.
    switch (s) {
    case State::ServiceStarting:
    case State::ServiceMeasured:
    case State::ServiceToDispense:
    case State::ServiceDispensed:
    case State::ServiceBarcodeRead:
    case State::ServiceNoBarcode:
    case State::ServiceToWash2:
    case State::ServiceToDrier:
    case State::ServiceDone:
        return true;
    default:
        return false;
    }
}

void AnalyteImpl::enterService(State sub) {
    m_rootState.store(State::ServiceRunning);
    enterServiceSub(sub);
}

// Raises the null count for a substate with a completion, and exitServiceSub lowers it again. Each
// substate must be exited before the next is entered, or the count no longer fits the state.
void AnalyteImpl::enterServiceSub(State sub) {
    m_serviceState.store(sub);
    if (hasCompletion(sub)) {
        incrementNullConfig();
    }
}

// Reads the old substate before overwriting it. None has no completion, so a second call in a row
// leaves the count alone.
void AnalyteImpl::exitServiceSub() {
    if (hasCompletion(m_serviceState.load())) {
        decrementNullConfig();
    }
    m_serviceState.store(State::None);
}

// Leaves m_rootState as it is; both callers go on to enterIdle after their last actions.
void AnalyteImpl::exitService() {
    exitServiceSub();
}

// Returns 1 when the event was taken, 0 when it has no meaning in the present substate. The error
// is tested first so that it wins in every substate; unlike dispatchAborting, this path does not
// wait for stations still at work.
int AnalyteImpl::dispatchServiceRunning() {
    if (isEvent(evAnalyseError::classId)) {
        exitService();
        // trAbort passes the error on or deletes it, so the pointer must not be used after this
        // call.
        trAbort(currentEventAs<evAnalyseError>()->error);
        trRotateToHome();
        enterIdle();
        return 1;
    }
    if (isEvent(OMEventIdNull)) {
        return takeServiceCompletion();
    }
    const State state = m_serviceState.load();
    // Kept out of the table below because this transition has an action of its own: the second
    // strip must be brought to the OD station and measured.
    if (state == State::ServiceMeasuringFirst && isEvent(evMeasurementDone::classId)) {
        exitServiceSub();
        trMeasureSecondServiceStrip();
        enterServiceSub(State::ServiceMeasuringSecond);
        return 1;
    }
    // A station's done report leads to the state whose completion moves on.
    struct Wait {
        State waiting;
        OMEventId event;
        State next;
    };
    // A row changes only the substate; the work follows with the completion. For example,
    // evWash1Done in ServiceWashing1 enters ServiceToWash2, and the null event then moves the
    // plate 3 steps.
    static constexpr Wait kWaits[] = {
        {State::ServiceMeasuringSecond, evMeasurementDone::classId, State::ServiceMeasured},
        {State::ServiceDispensing, evDispenseDone::classId, State::ServiceDispensed},
        {State::ServiceWashing1, evWash1Done::classId, State::ServiceToWash2},
        {State::ServiceWashing2, evWash2Done::classId, State::ServiceToDrier},
        {State::ServiceDrying, evDrierDone::classId, State::ServiceDone}};
    for (const Wait& w : kWaits) {
        if (state == w.waiting && isEvent(w.event)) {
            exitServiceSub();
            enterServiceSub(w.next);
            return 1;
        }
    }
    return 0;
}

// Does one link of the chain per null event. A non-zero getMeasureOd makes the run a pure
// measurement: two strips are measured and the run ends. Otherwise the strip passes dispense,
// barcode, both washes and drier, where a zero flag skips the station's work but not the plate's
// moves.
int AnalyteImpl::takeServiceCompletion() {
    const SswRunCmd* cmd = &m_serviceCmd;
    // Held in a local because exitServiceSub sets m_serviceState to None before the switch.
    const State state = m_serviceState.load();
    // A queued error ends the run before the plate moves on.
    if (!hasCompletion(state) || m_pendingErrors.load() > 0) {
        return 0;
    }
    exitServiceSub();
    State next = State::None;
    switch (state) {
    case State::ServiceStarting:
        if (cmd->getMeasureOd() != 0) {
            trPrepareServiceMeasurement();
            next = State::ServiceMeasuringFirst;
        } else {
            next = State::ServiceToDispense;
        }
        break;
    case State::ServiceToDispense:
        prSetFirstStripState(StripState::FirstDispense);
        if (cmd->getDispense() != 0) {
            if (Dispense* dispense = Dispense::instance()) {
                dispense->inProcessStrip();
            }
            next = State::ServiceDispensing;
        } else {
            next = State::ServiceDispensed;
        }
        break;
    case State::ServiceDispensed:
        trMoveStripSteps(4);
        if (cmd->getReadBarcode() != 0) {
            trReadServiceBarcode();
            next = State::ServiceBarcodeRead;
        } else {
            next = State::ServiceNoBarcode;
        }
        break;
    case State::ServiceBarcodeRead:
    case State::ServiceNoBarcode:
        // By this point the moves add up to 4 + 16 = 20 steps with a barcode read and 4 + 17 = 21
        // without, not counting anything readBarcode does to the plate.
        trMoveStripSteps(state == State::ServiceBarcodeRead ? 16 : 17);
        prSetFirstStripState(StripState::Wash1First);
        if (cmd->getWash1() != 0) {
            if (Wash* wash = washStation(1)) {
                wash->inWashStrip(this);
            }
            next = State::ServiceWashing1;
        } else {
            next = State::ServiceToWash2;
        }
        break;
    case State::ServiceToWash2:
        // Here the state is set before the move, whereas the wash 1 step moves first. The strip is
        // found by its position at the moment of the call, so the order can decide which strip is
        // marked when several are on the plate.
        prSetFirstStripState(StripState::Wash2Second);
        trMoveStripSteps(3);
        if (cmd->getWash2() != 0) {
            if (Wash* wash = washStation(2)) {
                wash->inWashStrip(this);
            }
            next = State::ServiceWashing2;
        } else {
            next = State::ServiceToDrier;
        }
        break;
    case State::ServiceToDrier:
        prSetFirstStripState(StripState::DrierFirst);
        trMoveStripSteps(3);
        if (cmd->getDry() != 0) {
            if (Drier* drier = Drier::instance()) {
                drier->inDryStrip(this);
            }
            next = State::ServiceDrying;
        } else {
            next = State::ServiceDone;
        }
        break;
    case State::ServiceMeasured:
    case State::ServiceDone:
        // The substate was already left above, so exitService finds None and does not lower the
        // count again.
        exitService();
        prServiceRunEnd();
        enterIdle();
        return 1;
    default:
        break;
    }
    enterServiceSub(next);
    return 1;
}

// --------------------------------------------------------------- actions

void AnalyteImpl::trTakeServiceCommand(const SswRunCmd& cmd) {
    m_serviceCmd = cmd;
    // The dispense takes it in its idle state, as it is now; it keeps
    // the pointer, so the one it had is kept as well.
    auto desc = std::make_unique<DispProcessDesc>(m_serviceCmd.getFromWell(), m_serviceCmd.getToWell(),
                                                  m_serviceCmd.getVolume(), m_serviceCmd.getConjugate() != 0);
    if (Dispense* dispense = Dispense::instance()) {
        dispense->inSetDispProcessDesc(desc.get());
    }
    // Keeps the last two descriptions alive. With commands A, B and C in turn, taking C moves B
    // here and frees A.
    m_previousServiceDesc = std::move(m_serviceDesc);
    m_serviceDesc = std::move(desc);
}

void AnalyteImpl::trStartService() {
    const SswRunCmd* cmd = &m_serviceCmd;
    const int position = cmd->getPosition();
    m_firstStripPosition.store(position);
    // Checked before the strips are deleted, so a position out of range raises its error and
    // leaves the plate's strips as they were.
    if (position < 1 || position > kPlatePositions) {
        raise(kErrorServicePosition);
        return;
    }
    LUM_LOG_INFO(0, L"Service Started (trStartService)");
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    plate->deleteAllStrips();
    if (ERHError* error = plate->placeCalibrationStrips(position, cmd->getMeasureOd() != 0)) {
        raise(error);
    }
}

// A failed move is raised and not returned, so the caller cannot see it and still enters its next
// substate.
void AnalyteImpl::trMoveStripSteps(int n) {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    if (ERHError* error = plate->moveStripSteps(n)) {
        raise(error);
    }
}

void AnalyteImpl::trPrepareServiceMeasurement() {
    const int p = m_firstStripPosition.load();
    RotationPlate* plate = RotationPlate::instance();
    if (p != 6 && plate != nullptr) {
        // Counts forward to position 6 on a ring of 30: p = 2 gives 4 steps, p = 7 gives 29 and p
        // = 30 gives 6. p = 6 is excluded above, as it would give 30 and fail the first check.
        const int noSteps = p < 6 ? 6 - p : 36 - p;
        if (PLA_CHECK("Require", noSteps < 30, "noSteps < 30") &&
            PLA_CHECK("Require", noSteps > 0, "noSteps > 0")) {
            // The answer does not matter here: the measurement shows it.
            delete plate->moveStripSteps(noSteps);
        }
    }
    if (OpticalAnalyte* od = OpticalAnalyte::instance()) {
        od->inStartMeasurement(this);
    }
}

void AnalyteImpl::trMeasureSecondServiceStrip() {
    RotationPlate* plate = RotationPlate::instance();
    OpticalAnalyte* od = OpticalAnalyte::instance();
    if (plate == nullptr || od == nullptr) {
        return;
    }
    Strip* pStrip1 = plate->getStripAtPosition(kOdPosition);
    PLA_CHECK("Ensure", pStrip1 != nullptr, "pStrip1 != NULL");
    const int p = m_firstStripPosition.load();
    // m_firstStripPosition still holds the starting position, as moves are not written back to it.
    // Counting on from 6, this leads to the position after the start: p = 10 gives 5 steps (6 + 5
    // = 11), p = 1 gives 26 (32, which is 2 on the ring).
    const int noSteps = p < 5 ? p + 25 : p - 5;
    if (noSteps > 0) {
        trMoveStripSteps(noSteps);
    }
    Strip* pStrip2 = plate->getStripAtPosition(kOdPosition);
    PLA_CHECK("Ensure", pStrip2 != nullptr, "pStrip2 != NULL");
    // The checks above do not return, so both pointers are tested again before the first strip's
    // values are copied.
    if (pStrip1 != nullptr && pStrip2 != nullptr) {
        pStrip2->setLed1(pStrip1->getLed1());
        pStrip2->setLed2(pStrip1->getLed2());
        pStrip2->setRef1(pStrip1->getRef1());
        pStrip2->setRef2(pStrip1->getRef2());
        pStrip2->setStatus(pStrip1->getStatus());
        pStrip2->setState(StripState::SecondOd);
    }
    od->inStartMeasurement(this);
}

void AnalyteImpl::trReadServiceBarcode() {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    if (ERHError* error = plate->readBarcode()) {
        raise(error);
    }
    Strip* strip = plate->getStripAtPosition(kBarcodePosition);
    if (PLA_CHECK("Require", strip != nullptr, "strip!=NULL")) {
        strip->setBarcode(plate->getLastBarcode());
        LUM_LOG_DEVINFO(0, L"Setting Barcode to strip");
    }
}

// Changes only the strip at the lowest occupied position; an empty plate is left as it is.
void AnalyteImpl::prSetFirstStripState(int state) {
    RotationPlate* plate = RotationPlate::instance();
    if (plate == nullptr) {
        return;
    }
    for (int pos = 1; pos <= kPlatePositions; ++pos) {
        if (Strip* strip = plate->getStripAtPosition(pos)) {
            strip->setState(state);
            return;
        }
    }
}

void AnalyteImpl::prServiceRunEnd() {
    trRotateToHome();
    if (AnalyteCbif* cbif = itsAnalyteCbif.load()) {
        cbif->icServiceRunFinished();
    }
}
