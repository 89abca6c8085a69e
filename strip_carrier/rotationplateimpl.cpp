/*
 * Turns the plate that carries the strips, keeps track of which strip stands at which outer
 * position, and estimates the steps and time of an analysis. A queued request checks its receiver
 * and posts an event; dispatchEvent passes it to takeReady, whose action moves the motor and
 * reports to the receiver. The other moves, such as goHome and moveStripSteps, run directly in the
 * caller and return an error record, null for success, or a bool. Both ways share the motor, the
 * strip counter m_stripOnePos and m_cakeIndex. inInitialise has to come before any move, because
 * it fetches the motor and reads the pitch and the home position.
 */
#include "rotationplateimpl.h"

#include "barinternalbarcodereader.h"
#include "rotationplatecbif.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"
#include "LumStepperMotor.h"
#include "LumStepperMotorCtrl.h"

#include "plat/clock.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// Error numbers put into the records: the first for failed moves, the second for inInitialise, the
// third for moveToMotorPosition. goHome replaces the third with the first.
constexpr int kMoveFailed = 11000;
constexpr int kInitFailed = 11001;
constexpr int kPositionFailed = 11007;
constexpr int kCalibrationState = 10;
// A plate index counted from 0, so this is the fifth item. With the strip counter at 1 it stands
// at outer position 5.
constexpr int kReferenceItem = 4;
constexpr int kShakeFromStep = 30; // shake and step shakes from the step after this one
// Places the strip counter passes in one full turn. The counter runs from 1 to 30 and wraps, so 30
// decrements bring it back to the same value.
constexpr int kCounterTurn = 30;
constexpr int kLastMotorPosition = 16777215; // the controller's positions are 24-bit

// The record is allocated here and belongs to whoever gets it: the direct methods return it to
// their caller, the event actions pass it on through prReportError.
ERHError* moveError() {
    return new ERHError(kMoveFailed, 1, 0);
}

// Clamps a 64-bit result to the int range, so that sums built from file values and strip data end
// at INT_MAX or INT_MIN instead of wrapping to a wrong sign.
int saturated(std::int64_t value) {
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// A string without a buffer is logged as empty text, so the %S arguments below do not receive a
// null pointer.
const char* textOf(const OMString& s) {
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

} // namespace

// The object is its own event thread. The plate items are created once here and stay until the
// destructor; afterwards only the strips on them change.
RotationPlateImpl::RotationPlateImpl() {
    setThread(this, 1);
    itsDispProcessDesc = std::make_unique<DispProcessDesc>(this);
    for (int i = 0; i < kPlateItems; ++i) {
        itsPlateItem.add(new PlateItem());
    }
}

RotationPlateImpl::~RotationPlateImpl() {
    // The thread goes first: an event action still running would otherwise use plate items, the
    // receiver or the motor while they are being taken away.
    stopThread();
    while (itsPlateItem.getCount() > 0) {
        // The pointer is fetched before the entry is removed, because removing the entry is what
        // makes the loop end and the item still has to be deleted afterwards.
        PlateItem* item = itsPlateItem.getAt(0);
        itsPlateItem.removeFirst();
        delete item; // the strip on it is not deleted
    }
    itsDispProcessDesc.reset();
    itsRotationPlateCbif.store(nullptr);
    itsRotatorMotor = nullptr;
}

bool RotationPlateImpl::classInvariant() const {
    PLA_CHECK("Assert", true, "this != 0");
    return true;
}

// ------------------------------------------------------------------ statechart

int RotationPlateImpl::startBehavior() {
    // The process description is started before the plate's own statechart. The thread starts only
    // when the base class reports success, so no event is handled by a statechart that failed to
    // start.
    itsDispProcessDesc->startBehavior();
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

void RotationPlateImpl::enterDefaultState() {
    enterReady();
}

void RotationPlateImpl::enterReady() {
    m_state = State::Ready;
}

void RotationPlateImpl::exitReady() {}

int RotationPlateImpl::getActiveState() {
    return static_cast<int>(m_state);
}

// Returns 1 when an event was taken and 0 when it was not. In state None every event is left
// untaken.
int RotationPlateImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Ready:
        return takeReady();
    case State::None:
        break;
    }
    return 0;
}

// Every event is an internal transition of Ready: its action runs, the state stays.
int RotationPlateImpl::takeReady() {
    // The event classes are tested one after the other and at most one action runs. An action does
    // its motor work before it returns, so events queued meanwhile wait for it.
    if (isEvent(evShake::classId)) {
        trShake(currentEventAs<evShake>()->caller);
        return 1;
    }
    if (isEvent(evMoveOneStripStep::classId)) {
        trMoveOneStripStep(currentEventAs<evMoveOneStripStep>()->caller);
        return 1;
    }
    if (isEvent(evScanStrips::classId)) {
        prScanStrips(currentEventAs<evScanStrips>()->caller);
        return 1;
    }
    if (isEvent(evRotationPlateFailed::classId)) {
        prReportError(currentEventAs<evRotationPlateFailed>()->error);
        return 1;
    }
    if (isEvent(evRotateOneCake::classId)) {
        trRotateOneCake(currentEventAs<evRotateOneCake>()->caller);
        return 1;
    }
    if (isEvent(evGoHome::classId)) {
        trGoHome();
        return 1;
    }
    if (isEvent(evShakeAndStep::classId)) {
        const evShakeAndStep* e = currentEventAs<evShakeAndStep>();
        trShakeAndStep(e->caller, e->step);
        return 1;
    }
    return 0;
}

// ------------------------------------------------------------ queued requests

void RotationPlateImpl::inMoveOneStripStep(RotationPlateCbif* pCaller) {
    PLA_INVARIANT(classInvariant());
    // A null receiver ends the request here: nothing is queued, and there is nobody to report to.
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    // The receiver travels inside the event and becomes the current one only when
    // trMoveOneStripStep starts. Queuing this request therefore does not redirect the report of
    // one that is still running.
    gen(new evMoveOneStripStep(pCaller));
}

void RotationPlateImpl::inRotateOneCake(RotationPlateCbif* pCaller) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    gen(new evRotateOneCake(pCaller));
}

void RotationPlateImpl::inScanStrips(RotationPlateCbif* pCaller) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    gen(new evScanStrips(pCaller));
}

void RotationPlateImpl::inGoHome(RotationPlateCbif* pCaller) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    // evGoHome carries no receiver, so it is stored here, before the event is queued; trGoHome
    // reads it back after the move.
    itsRotationPlateCbif.store(pCaller);
    gen(new evGoHome());
}

void RotationPlateImpl::inShake(RotationPlateCbif* pCaller) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    gen(new evShake(pCaller));
}

void RotationPlateImpl::inShakeAndStep(RotationPlateCbif* pCaller, int step) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    // trShakeAndStep sends its success report to the receiver in the event, but its failures go
    // through prReportError, which uses the stored one. Both have to be set.
    itsRotationPlateCbif.store(pCaller);
    gen(new evShakeAndStep(pCaller, step));
}

// Takes the record over: it goes to the current receiver, or is deleted when none is set, so the
// caller must not touch it afterwards.
void RotationPlateImpl::prReportError(ERHError* error) {
    if (RotationPlateCbif* receiver = itsRotationPlateCbif.load()) {
        receiver->icRotationPlateError(error);
    } else {
        delete error;
    }
}

void RotationPlateImpl::prReportMoveFailure() {
    prReportError(moveError());
}

// Moves the plate one pitch in direction 1, the direction in which the strip counter falls, and
// reports to the receiver that came with the event.
void RotationPlateImpl::trMoveOneStripStep(RotationPlateCbif* pCaller) {
    if (!PLA_REQUIRE(itsRotatorMotor != NULL) || !PLA_REQUIRE(pCaller != NULL)) {
        return;
    }
    itsRotationPlateCbif.store(pCaller);
    const LUM_RETVAL rc = prMoveStrips(1, 1);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"MoveOneStripStep itsRotatorMotor->move(%d) Error=%d", m_stepsBetweenStrips, int(rc));
        prReportMoveFailure();
        return;
    }
    // The counter follows only after the motor has accepted the move. After a failure it keeps its
    // old value and getStripAtPosition still answers for the old place.
    decrementPosition();
    pCaller->icMoveOneStripStepDone();
}

// Goes to the next of three cake positions with an absolute move. The motor's position is
// synchronised first, because an absolute target is only as good as the position it is measured
// from.
void RotationPlateImpl::trRotateOneCake(RotationPlateCbif* pCaller) {
    if (!PLA_REQUIRE(itsRotatorMotor != NULL) || !PLA_REQUIRE(pCaller != NULL)) {
        return;
    }
    itsRotationPlateCbif.store(pCaller);
    LUM_RETVAL rc = itsRotatorMotor->syncPosition();
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L" Failed to sync encoder and Position counter on the rotate motor");
        prReportMoveFailure();
        return;
    }
    rc = itsRotatorMotor->moveAbs(static_cast<unsigned>(nextCakePosition()), kMoveSpeed, kMoveRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L" RotateOne Cake itsRotatorMotor->move(%d) Error=%d", m_stepsBetweenStrips, int(rc));
        prReportMoveFailure();
        return;
    }
    // One cake is a third of a turn, 10 of the 30 places. A counter at 4 passes 1, wraps to 30 and
    // ends at 24.
    for (int i = 0; i < 10; ++i) {
        decrementPosition();
    }
    pCaller->icRotateOneDone();
}

// goHome does the move and resets the counter; this action only turns its result into a report.
// Without a receiver a success goes unreported and an error record is deleted by prReportError.
void RotationPlateImpl::trGoHome() {
    ERHError* error = goHome();
    RotationPlateCbif* receiver = itsRotationPlateCbif.load();
    if (error != nullptr) {
        prReportError(error);
    } else if (receiver != nullptr) {
        receiver->icRotateToHomeDone();
    }
}

// Shakes the plate and brings it back to where it started, so the strip counter needs no change.
// With m_shake other than 1 nothing moves and the receiver is told at once that shaking is done.
void RotationPlateImpl::trShake(RotationPlateCbif* pCaller) {
    if (!PLA_REQUIRE(itsRotatorMotor != NULL) || !PLA_REQUIRE(pCaller != NULL)) {
        return;
    }
    itsRotationPlateCbif.store(pCaller);
    if (m_shake == 1) {
        unsigned int start = 0;
        LUM_RETVAL rc = itsRotatorMotor->getPosition(start);
        if (rc != LUM_OK) {
            // Without the start the return move would go to a wrong place.
            LUM_LOG_ERROR(0, L"Shake itsRotatorMotor->getPosition() Error=%d", int(rc));
            prReportMoveFailure();
            return;
        }
        rc = itsRotatorMotor->shake(static_cast<unsigned>(m_shakeSteps), static_cast<unsigned>(m_shakeSpeed),
                                    static_cast<unsigned>(m_shakeRamp), 1);
        if (rc != LUM_OK) {
            LUM_LOG_ERROR(0, L"Shake itsRotatorMotor->move(%d) Error=%d", m_shakeSteps, int(rc));
            prReportMoveFailure();
            return;
        }
        unsigned int now = 0;
        // Waits until the plate rests and puts that position into now. The way back is computed
        // from it, so a value read while the plate still turned would give a wrong distance.
        rc = prStopShake(kShakeSettleMs, now);
        if (rc != LUM_OK) {
            LUM_LOG_ERROR(0, L"Shake itsRotatorMotor->STOP(%d) Error=%d", m_stepsBetweenStrips, int(rc));
            prReportMoveFailure();
            return;
        }
        // The counter may have crossed its 32-bit wrap while shaking.
        const std::int32_t d = static_cast<std::int32_t>(start - now);
        // The sign of d picks the direction and its size the steps. Start 1000 and rest 1400 give
        // -400, so 400 steps in direction 0. Start 5 and rest 4294967290 give 11, so 11 steps in
        // direction 1 across the wrap. The negation is done in 64 bits because the smallest 32-bit
        // value has no positive counterpart.
        rc = d > 0 ? itsRotatorMotor->moveRel(static_cast<unsigned>(d), kMoveSpeed, kMoveRamp, 1)
                   : itsRotatorMotor->moveRel(static_cast<unsigned>(-static_cast<std::int64_t>(d)), kMoveSpeed,
                                              kMoveRamp, 0);
        if (rc != LUM_OK) {
            LUM_LOG_ERROR(0, L"Shake itsRotatorMotor->moveAbs() Error=%d", int(rc));
            prReportMoveFailure();
            return;
        }
    }
    pCaller->icShakeDone();
}

// Lets a shake that has been started run for m_shakeTime, stops it and waits for the plate to
// rest. rest is a valid resting position only when LUM_OK is returned. A failed stop is returned
// after the settling time, without reading positions.
LUM_RETVAL RotationPlateImpl::prStopShake(unsigned settleMs, unsigned int& rest) {
    plat::sleepMs(static_cast<uint32_t>(m_shakeTime));
    LUM_RETVAL rc = itsRotatorMotor->stop();
    plat::sleepMs(settleMs);
    if (rc != LUM_OK) {
        return rc;
    }
    // The stop decelerates: only a position that holds still is where the
    // plate stays, and the next move starts from rest.
    unsigned int previous = 0;
    rc = itsRotatorMotor->getPosition(previous);
    // Counts equal reads in a row, the newest included, so the first read already counts as one.
    unsigned same = 1;
    for (unsigned waited = 0; rc == LUM_OK; waited += kRestPollMs) {
        // Gives up once the waits add up to the limit, so a plate that keeps moving ends in
        // LUM_TIME_OUT instead of holding the thread forever. Only the sleeps are counted, not the
        // time the reads take.
        if (waited >= kRestLimitMs) {
            return LUM_TIME_OUT;
        }
        plat::sleepMs(kRestPollMs);
        rc = itsRotatorMotor->getPosition(rest);
        if (rc != LUM_OK) {
            break;
        }
        // A changed position starts the count again. Reads of 500, 480, 480 and 480 give 1, 1, 2
        // and 3, and the plate counts as resting as soon as kRestReads is reached.
        same = rest == previous ? same + 1 : 1;
        if (same == kRestReads) {
            return LUM_OK;
        }
        previous = rest;
    }
    return rc;
}

// Shakes when the step calls for it and then advances one pitch. The start is read before the
// shake and the step is measured from it, so wherever the shake leaves the plate does not add to
// the step.
void RotationPlateImpl::trShakeAndStep(RotationPlateCbif* pCaller, int step) {
    if (!PLA_REQUIRE(itsRotatorMotor != NULL) || !PLA_REQUIRE(pCaller != NULL)) {
        return;
    }
    LumStepperMotorCtrl* control = LumStepperMotorCtrl::instance();
    // Without a motor control there is no flag to set, and the move goes on without it.
    auto setShakeFlag = [control](bool shaking) {
        if (control != nullptr) {
            control->setShakeFlag(shaking);
        }
    };
    // The flag is down again before any report, so that the receiver's next
    // move is checked against every interlock.
    auto fail = [&]() {
        setShakeFlag(false);
        prReportMoveFailure();
    };
    // Raised before the first motor call. Every way out below lowers it, either through fail or
    // just before the success report; a new early return has to do the same.
    setShakeFlag(true);
    unsigned int start = 0;
    LUM_RETVAL rc = itsRotatorMotor->getPosition(start);
    if (rc != LUM_OK) {
        // The step is an absolute move from this position: without it the
        // plate would go to a wrong place.
        LUM_LOG_ERROR(0, L"MoveAbs itsRotatorMotor->getPosition() Error=%d", int(rc));
        fail();
        return;
    }
    // Step 30 still moves without shaking, step 31 is the first that shakes, and only while
    // m_shake is 1.
    if (m_shake == 1 && step > kShakeFromStep) {
        rc = itsRotatorMotor->shake(static_cast<unsigned>(m_shakeSteps), static_cast<unsigned>(m_shakeSpeed),
                                    static_cast<unsigned>(m_shakeRamp), 1);
        if (rc != LUM_OK) {
            LUM_LOG_ERROR(0, L"Shake itsRotatorMotor->move(%d) Error=%d", m_shakeSteps, int(rc));
            fail();
            return;
        }
        unsigned int rest = 0;
        rc = prStopShake(kShakeAndStepSettleMs, rest);
        if (rc != LUM_OK) {
            LUM_LOG_ERROR(0, L"Shake itsRotatorMotor->STOP(%d) Error=%d", m_stepsBetweenStrips, int(rc));
            fail();
            return;
        }
    }
    // With a start of 10000 and a pitch of 400 the target is 10400, even if the shake came to rest
    // at 10150. No separate move back to the start is needed.
    rc = itsRotatorMotor->moveAbs(start + static_cast<unsigned>(m_stepsBetweenStrips), kStepSpeed, kStepRamp);
    decrementPosition(); // whatever the move did: the analyse process counts this step as made
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"MoveAbs itsRotatorMotor->moveAbs() Error=%d", int(rc));
        fail();
        return;
    }
    setShakeFlag(false);
    pCaller->icShakeDone();
}

// ------------------------------------------------------------- positioning

ERHError* RotationPlateImpl::moveToMotorPosition(unsigned int position) {
    // Moves the motor only and leaves the strip counter as it was. A caller that goes on to use
    // getStripAtPosition has to set the counter itself, as goHome does.
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return new ERHError(kPositionFailed, 1, 0);
    }
    const LUM_RETVAL rc = itsRotatorMotor->moveAbs(position, kMoveSpeed, kMoveRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"Rotation plate: Failed to go positio=%d LUMAPI Error = %d", int(position), int(rc));
        return new ERHError(kPositionFailed, 1, 0);
    }
    return nullptr;
}

// Brings the plate to the calibrated home position, the one place where the strip counter is set
// to a known value instead of being counted along.
ERHError* RotationPlateImpl::goHome() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return moveError();
    }
    if (ERHError* positioning = moveToMotorPosition(static_cast<unsigned>(m_calibHomePos))) {
        delete positioning; // the caller sees the plate's own code
        return moveError();
    }
    // Set only after the move succeeded; after a failure the counter keeps its last value.
    m_stripOnePos.store(m_stripOneHomePos);
    return nullptr;
}

// Gives false both without a motor and after a failed move, with no error record. The strip
// counter does not follow this move.
bool RotationPlateImpl::moveToFlushPosition() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return false;
    }
    return itsRotatorMotor->moveAbs(static_cast<unsigned>(m_flushStationPos), kMoveSpeed, kMoveRamp) == LUM_OK;
}

// As moveToFlushPosition, with the target kFlush2Offset motor steps further on.
bool RotationPlateImpl::moveToFlushPosition2() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return false;
    }
    return itsRotatorMotor->moveAbs(static_cast<unsigned>(m_flushStationPos) + kFlush2Offset, kMoveSpeed,
                                    kMoveRamp) == LUM_OK;
}

// Goes to the current cake without advancing to the next one, so a repeated call gives the same
// target. The strip counter is not changed.
ERHError* RotationPlateImpl::moveToCakePosition() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return moveError();
    }
    const LUM_RETVAL rc =
        itsRotatorMotor->moveAbs(static_cast<unsigned>(currentCakePosition()), kMoveSpeed, kMoveRamp);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L" RotateOne Cake itsRotatorMotor->move(%d) Error=%d", m_stepsBetweenStrips, int(rc));
        return moveError();
    }
    return nullptr;
}

// Steps and direction go to the motor as given. The strip counter counts whole pitches and is not
// adjusted here, so the caller has to account for the displacement.
ERHError* RotationPlateImpl::moveRelative(unsigned int steps, unsigned char direction) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return moveError();
    }
    const LUM_RETVAL rc = itsRotatorMotor->moveRel(steps, kMoveSpeed, kRelativeRamp, direction);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L" RotateOne Cake itsRotatorMotor->move(%d) Error=%d", int(steps), int(rc));
        return moveError();
    }
    return nullptr;
}

// Moves n pitches and leaves the counter to the caller, who updates it only on success. The
// product is formed in 64 bits before the cast; n has to be non-negative, which the callers
// ensure.
LUM_RETVAL RotationPlateImpl::prMoveStrips(int n, unsigned char direction) {
    const std::int64_t steps = std::int64_t(n) * m_stepsBetweenStrips;
    return itsRotatorMotor->moveRel(static_cast<unsigned>(steps), kMoveSpeed, kMoveRamp, direction);
}

ERHError* RotationPlateImpl::moveStripSteps(int n) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return moveError();
    }
    // A negative count would turn into a huge unsigned move.
    if (!PLA_REQUIRE(n >= 0 && n <= kPlateItems)) {
        return moveError();
    }
    const LUM_RETVAL rc = prMoveStrips(n, 1);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"MoveOneStripStep itsRotatorMotor->moveRel(%d) Error=%d", m_stepsBetweenStrips, int(rc));
        return moveError();
    }
    // Forward steps count down and wrap: three steps from 2 pass 1 and 30 and end at 29.
    for (int i = 0; i < n; ++i) {
        decrementPosition();
    }
    return nullptr;
}

ERHError* RotationPlateImpl::moveStripStepsDir(int n, int direction) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return moveError();
    }
    // Only the two directions the motor knows, and at most one turn: the
    // counter must follow the plate.
    if (!PLA_REQUIRE(direction == 0 || direction == 1) || !PLA_REQUIRE(n >= 0 && n <= kPlateItems)) {
        return moveError();
    }
    const LUM_RETVAL rc = prMoveStrips(n, static_cast<unsigned char>(direction));
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, L"MoveOneStripStep itsRotatorMotor->moveRel(%d) Error=%d", m_stepsBetweenStrips, int(rc));
        return moveError();
    }
    // Backwards the counter goes n places up: 30 - n places down.
    const int decrements = direction == 1 ? n : kCounterTurn - n;
    // Two steps backwards from 29 make 28 decrements and end at 1, the same as counting 29, 30, 1.
    // Zero steps backwards make 30 decrements, which change nothing.
    for (int i = 0; i < decrements; ++i) {
        decrementPosition();
    }
    return nullptr;
}

ERHError* RotationPlateImpl::syncPosition() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(itsRotatorMotor != NULL)) {
        return moveError();
    }
    if (itsRotatorMotor->syncPosition() != LUM_OK) {
        LUM_LOG_ERROR(0, L" Failed to sync encoder and Position counter on the rotate motor");
        return moveError();
    }
    return nullptr;
}

// A missing motor also gives 0, so 0 alone does not prove that the plate stands at motor position
// 0.
unsigned int RotationPlateImpl::getRotatorPosition() {
    PLA_INVARIANT(classInvariant());
    unsigned int position = 0;
    if (PLA_REQUIRE(itsRotatorMotor != NULL)) {
        (void)itsRotatorMotor->getPosition(position); // a failed read leaves 0
    }
    return position;
}

// Goes one place down and wraps from 1 to 30. A counter that starts within 1 to 30 stays there,
// which getStripAtPosition relies on.
void RotationPlateImpl::decrementPosition() {
    const int position = m_stripOnePos.load();
    m_stripOnePos.store(position == 1 ? kCounterTurn : position - 1);
}

// Index 0 means that no cake has been chosen yet: the first call selects cake 1 and returns the
// base position. Indexes 1 to 3 lie zero, one and two cake steps beyond the base. Any other index
// fails the assertion and gives 0.
int RotationPlateImpl::currentCakePosition() {
    switch (m_cakeIndex.load()) {
    case 0:
        m_cakeIndex.store(1);
        return m_cakeBasePos;
    case 1:
    case 2:
    case 3:
        return m_cakeBasePos + (m_cakeIndex.load() - 1) * m_cakeStep;
    default:
        PLA_ASSERT(false);
        return 0;
    }
}

int RotationPlateImpl::nextCakePosition() {
    const int index = m_cakeIndex.load();
    if (index < 0 || index > 3) {
        PLA_ASSERT(false);
        return 0;
    }
    // Runs 0, 1, 2, 3 and then back to 1, because 0 is only the initial value. With a base of 1000
    // and a step of 500, index 1 leads to 1500 and index 3 back to 1000.
    const int next = index == 3 ? 1 : index + 1;
    m_cakeIndex.store(next); // before the move, also when it then fails
    return m_cakeBasePos + (next - 1) * m_cakeStep;
}

// ------------------------------------------------------------------ strips

PlateItem* RotationPlateImpl::getItsPlateItem(int index) const {
    return itsPlateItem.getAt(index); // null past the end
}

// Null means either an empty place or an index past the end. The plate item keeps its pointer, so
// the caller must not delete the strip through this one.
Strip* RotationPlateImpl::getStrip(int plateIndex) {
    PLA_INVARIANT(classInvariant());
    PlateItem* item = getItsPlateItem(plateIndex);
    return item != nullptr ? item->getItsStrip() : nullptr;
}

// Finds the strip that now stands at an outer position, counted from 1. The counter tells where
// plate index 0 stands, so the difference of the two is the plate index.
Strip* RotationPlateImpl::getStripAtPosition(int outerPos) {
    PLA_INVARIANT(classInvariant());
    const int stripOnePos = m_stripOnePos.load();
    if (!PLA_CHECK("Require", stripOnePos > 0 && stripOnePos < m_maxNofPlateItems + 1,
                   "m_stripOnePos > 0 && m_stripOnePos < m_maxNofPlateItems + 1") ||
        !PLA_REQUIRE(outerPos > 0 && outerPos < m_maxNofPlateItems + 1)) {
        return nullptr;
    }
    int plateIndex = outerPos - stripOnePos;
    if (plateIndex < 0) {
        // A negative difference lies across the wrap. With 30 items and the counter at 28, outer
        // position 30 gives index 2, while position 2 gives -26 and so index 4.
        plateIndex = m_maxNofPlateItems - (stripOnePos - outerPos);
    }
    if (!PLA_REQUIRE(plateIndex >= 0 && plateIndex < m_maxNofPlateItems)) {
        return nullptr;
    }
    return getStrip(plateIndex);
}

// Puts a strip on a place, or empties the place when strip is null. The strip that was there is
// not deleted, so the caller has to do that first. When false is returned the new strip was not
// taken and stays with the caller.
bool RotationPlateImpl::setPlateItemStrip(int index, Strip* strip) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(index >= 0) || !PLA_REQUIRE(index < 30)) {
        return false;
    }
    PlateItem* item = getItsPlateItem(index);
    if (item == nullptr) {
        LUM_LOG_ERROR(0, L"Application Error: No plate item allocated on plateposion = %d\n", index);
        return false;
    }
    if (strip != nullptr) {
        // The strip is given its plate index, which counts from 0, not its outer position.
        strip->setStripNumber(index);
    }
    item->setItsStrip(strip);
    return true;
}

// Expects a strip at the index; an empty place fails the check. Callers that are not sure ask
// getStrip first.
void RotationPlateImpl::deleteStrip(int index) {
    PlateItem* item = getItsPlateItem(index);
    Strip* strip = item != nullptr ? item->getItsStrip() : nullptr;
    if (!PLA_CHECK("Assert", strip != nullptr, "false")) {
        return;
    }
    delete strip;
    // Cleared at once, because getStrip would otherwise hand out a pointer to the deleted strip.
    item->setItsStrip(nullptr);
}

void RotationPlateImpl::deleteAllStrips() {
    PLA_INVARIANT(classInvariant());
    // Empty places are skipped, so the call can be repeated or made on an empty plate.
    for (int index = 0; index < kPlateItems; ++index) {
        if (Strip* strip = getStrip(index)) {
            delete strip;
            setPlateItemStrip(index, nullptr);
        }
    }
}

// Takes an outer position from 1 to 30 and places a new strip there, if wanted together with a
// reference strip. Homing comes before any strip is touched, so a failed move leaves the plate's
// contents as they were.
ERHError* RotationPlateImpl::placeCalibrationStrips(int position, bool withReference) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(position > 0 && position < kPlateItems + 1)) {
        return moveError();
    }
    if (ERHError* error = goHome()) {
        return error;
    }
    // A strip that a new one replaces would be lost: it goes first.
    auto place = [this](int index, Strip* strip) {
        if (getStrip(index) != nullptr) {
            deleteStrip(index);
        }
        setPlateItemStrip(index, strip);
    };
    place(position - 1, new Strip());
    if (withReference) {
        Strip* reference = new Strip();
        reference->setState(kCalibrationState);
        // Position 5 is the same place as the reference item, index 4. In that case the reference
        // strip replaces the one just placed.
        place(kReferenceItem, reference);
    }
    return nullptr;
}

// Counts the strips with status 2 and returns the steps the analysis needs, or 0 without such
// strips. It also stores the count, the first place and the incubation rounds, which other methods
// read.
int RotationPlateImpl::findStrips() {
    PLA_INVARIANT(classInvariant());
    int count = 0;
    int first = 0;
    for (int index = 0; index < kPlateItems; ++index) {
        Strip* strip = getStrip(index);
        if (strip != nullptr && strip->getStatus() == 2) {
            ++count;
            if (first == 0) {
                // Stored counting from 1, so that 0 can mean that nothing was found.
                first = index + 1;
            }
        }
    }
    m_firstStripPos = first;
    m_nofStrips = count;
    LUM_LOG_DEVINFO(0, L"Number of strips in this analyse = %d", count);
    LUM_LOG_DEVINFO(0, L"Nof ofstrips found = %d", count);
    LUM_LOG_DEVINFO(0, L"FirstStrip   found = %d", first);
    int last = -1;
    for (int index = kPlateItems - 1; index >= 0; --index) {
        Strip* strip = getStrip(index);
        if (strip != nullptr && strip->getStatus() == 2) {
            last = index;
            // The rounds come from the last matching strip alone. Without a match the earlier
            // value stays.
            m_incubationRounds = strip->getIncubationRounds();
            break;
        }
    }
    LUM_LOG_DEVINFO(0, L"LastStrip   found = %d", last);
    if (first == 0) {
        return 0;
    }
    // The span from the first to the last strip, a fixed 122 and 30 for each incubation round.
    // Strips on indexes 0 to 4 with two rounds give 4 + 122 + 60 = 186.
    const int steps =
        saturated(std::int64_t(last - (first - 1)) + 122 + std::int64_t(30) * m_incubationRounds);
    LUM_LOG_DEVINFO(0, L"Nof of steps  = %d", steps);
    return steps;
}

// Counts anew on each call and so also refreshes m_nofStrips and m_incubationRounds, which
// inGetTotalProcessTime uses without counting itself.
int RotationPlateImpl::getNumberOfSteps() {
    PLA_INVARIANT(classInvariant());
    return findStrips();
}

// Adds up one estimate per dispense operation and multiplies the sum by the number of strips.
// Without a description or a configuration handler the estimate is 0.
int RotationPlateImpl::prEstimateDispenseTime() {
    if (!PLA_CHECK("Require", itsDispProcessDesc != nullptr, "itsDispProcessDesc!=0")) {
        return 0;
    }
    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        return 0;
    }
    int one = config->getIntIn(m_iniFilePath, "Estimations", "WashingOneNeedle", m_analyteIniFileName);
    int dilute = config->getIntIn(m_iniFilePath, "Estimations", "Diluting", m_analyteIniFileName);
    // A missing estimate counts nothing rather than overflowing the sum.
    if (one == CfgConfigHandler::kMissingInt || dilute == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Failed reading Estimations of %S", textOf(m_analyteIniFileName));
        // Only the missing value becomes 0; the one that was read still counts.
        one = one == CfgConfigHandler::kMissingInt ? 0 : one;
        dilute = dilute == CfgConfigHandler::kMissingInt ? 0 : dilute;
    }
    std::int64_t sum = 0;
    // The list ends at the first null operation. With 10 for washing and 4 for diluting, one wash
    // and two other operations make 18, and five strips make 90.
    for (std::int32_t i = 0; DispOperationDesc* op = itsDispProcessDesc->getItsDispOperationDesc1(i); ++i) {
        sum += op->getFromWell() == DispOperationDesc::kNeedleWashWell ? one : dilute;
    }
    return saturated(sum * m_nofStrips);
}

int RotationPlateImpl::inGetTotalProcessTime() {
    PLA_INVARIANT(classInvariant());
    // Dispensing plus 120 time slots plus 30 for each incubation round. With a dispense estimate
    // of 90, a time slot of 10 and two rounds this is 90 + 1200 + 600 = 1890. The terms are
    // 64-bit, so only the final result has to be clamped.
    const std::int64_t total = std::int64_t(prEstimateDispenseTime()) + std::int64_t(120) * m_timeslot +
                               std::int64_t(30) * m_incubationRounds * m_timeslot;
    const int result = saturated(total);
    LUM_LOG_DEVINFO(0, L"inGetTotalProcessTime timeslot=%d totaltime=%d", m_timeslot, result);
    return result;
}

int RotationPlateImpl::getTimeslot() {
    PLA_INVARIANT(classInvariant());
    return m_timeslot;
}

OMString RotationPlateImpl::getLastBarcode() {
    PLA_INVARIANT(classInvariant());
    return m_lastBarcode;
}

// ----------------------------------------------------------- initialisation

ERHError* RotationPlateImpl::inInitialise(RotationPlateCbif* pCaller, AppSettings* settings) {
    // Runs directly in the caller and returns its result instead of reporting it: null for
    // success, otherwise a record the caller owns. Most faults in the files are only noted along
    // the way, so that one run logs them all before the check at the end refuses.
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL") || !PLA_REQUIRE(settings != NULL)) {
        return new ERHError(kInitFailed, 1, 0);
    }
    itsRotationPlateCbif.store(pCaller);
    m_iniFileName = settings->getRotatingPlateIniFileName();
    m_iniFilePath = settings->getIniFilePath();
    m_analyteIniFileName = settings->getAnalyteIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", textOf(m_iniFileName));

    BarInternalBarcodeReader* reader = BarInternalBarcodeReader::instance();
    if (reader == nullptr) {
        LUM_LOG_ERROR(0, L"Failed During Rotating Init");
        return new ERHError(kInitFailed, 1, 0);
    }
    // The reader's own record is passed on unchanged, so the caller sees its error number and not
    // kInitFailed.
    if (ERHError* error = reader->inInitialise(settings)) {
        return error;
    }

    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        LUM_LOG_ERROR(0, L"Failed During Rotating Init");
        return new ERHError(kInitFailed, 1, 0);
    }
    // Read from the ini directory itself, whatever another module last set.
    struct Key {
        const char* name;
        // Pointer to the member that receives the value, so one loop can fill all the attributes.
        // A new key needs only a new table row.
        int RotationPlateImpl::*attribute;
    };
    static constexpr Key kKeys[] = {
        {"StripOneHomePos", &RotationPlateImpl::m_stripOneHomePos},
        {"StepsBetweenStrips", &RotationPlateImpl::m_stepsBetweenStrips},
        {"UseBarcode", &RotationPlateImpl::m_useBarcode},
        {"FlushStationPos", &RotationPlateImpl::m_flushStationPos},
        {"BarcodeOffset", &RotationPlateImpl::m_barcodeOffset},
        {"BarcodeHalfAngle", &RotationPlateImpl::m_barcodeHalfAngle},
        {"ShakeSteps", &RotationPlateImpl::m_shakeSteps},
        {"ShakeSpeed", &RotationPlateImpl::m_shakeSpeed},
        {"ShakeRamp", &RotationPlateImpl::m_shakeRamp},
    };
    bool complete = true;
    for (const Key& key : kKeys) {
        const int value = config->getIntIn(m_iniFilePath, "Initializations", key.name, m_iniFileName);
        // Stored even when the key is missing, so after a failed initialisation attributes may
        // hold the missing marker and must not be used for moves.
        this->*key.attribute = value;
        complete = complete && value != CfgConfigHandler::kMissingInt;
    }
    // The counter runs over the outer positions 1 to 30; a home outside them
    // would leave every station without its strip.
    if (complete && (m_stripOneHomePos < 1 || m_stripOneHomePos > kCounterTurn)) {
        LUM_LOG_ERROR(0, L"StripOneHomePos=%d is not an outer position 1 to 30", m_stripOneHomePos);
        complete = false;
    }
    // The scan steps on by the pitch less the sweep (twice the half angle): a
    // longer sweep would make that step negative.
    if (complete && 2 * std::llabs(static_cast<long long>(m_barcodeHalfAngle)) > m_stepsBetweenStrips) {
        // The sign of the half angle does not matter here. With a pitch of 100, a half angle of 50
        // sweeps exactly 100 and passes, while 60 sweeps 120 and is refused.
        LUM_LOG_ERROR(0, L"BarcodeHalfAngle=%d is more than half of StepsBetweenStrips=%d", m_barcodeHalfAngle,
                      m_stepsBetweenStrips);
        complete = false;
    }

    LumStepperMotorCtrl* motors = LumStepperMotorCtrl::instance();
    // May stay null without a controller or motor. That is refused at the end, and the moving
    // methods check for it themselves.
    itsRotatorMotor = motors != nullptr ? motors->getMotor(SM_MOTOR_ROT_MOVE) : nullptr;

    const OMString calibrationPath = settings->getCalibrationDataFilePath();
    const OMString calibrationFile = settings->getRotatCalibDataFileName();
    LUM_LOG_DEVINFO(0, L"RotateCalibDataName = %S", textOf(calibrationFile));
    LUM_LOG_DEVINFO(0, L"Calibrated path = %S", textOf(calibrationPath));
    // The calibration folder is named with the read: the handler's shared
    // directory stays as it is for every other module.
    m_calibHomePos = config->getIntIn(calibrationPath, "parameterData", "calibHomePos", calibrationFile);
    LUM_LOG_DEVINFO(0, L"RotatingPlate CalibHomePosition = %d", m_calibHomePos);
    // A home outside the motor's positions would reach it as another target:
    // the file is refused like a missing calibration.
    if (m_calibHomePos != CfgConfigHandler::kMissingInt &&
        (m_calibHomePos < 0 || m_calibHomePos > kLastMotorPosition)) {
        LUM_LOG_ERROR(0, L"calibHomePos=%d is outside the rotation motor's positions 0 to %d", m_calibHomePos,
                      kLastMotorPosition);
        // Marked as missing so that the fallback below handles both cases in the same way.
        m_calibHomePos = CfgConfigHandler::kMissingInt;
    }
    // A plate that is not calibrated does not stop the initialisation: the motor's reference
    // position serves as home. The 0 used without a motor has no effect on the result, since the
    // check below then fails.
    if (m_calibHomePos == CfgConfigHandler::kMissingInt) {
        LUM_LOG_ERROR(0, L"Rotating Plate not Calibrated");
        m_calibHomePos = itsRotatorMotor != nullptr ? static_cast<int>(itsRotatorMotor->getReferencePosition()) : 0;
    }

    // m_processFilePath is not filled in here, so it has to be set before this call or the
    // initialisation is refused.
    if (!complete || m_processFilePath.getLength() == 0 || itsRotatorMotor == nullptr) {
        LUM_LOG_ERROR(0, L"Failed During Rotating Init");
        return new ERHError(kInitFailed, 1, 0);
    }
    return nullptr;
}
