/*
 * Runs the motor calibration as a small statechart and reports its outcome once to the caller kept
 * by startSelfTest. The start event leads to SelfTestCalibrating, whose completion runs the
 * blocking calibration; the result is queued as an event and handled in SelfTestWaiting. A failure
 * leads back to SelfTestIdle, a success to SelfTestPassed, which handles no event.
 */
#include "SelfTestImpl.h"

#include "SelfTestCbIf.h"
#include "SelfTestEvents.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"
#include "LumStepperMotorCtrl.h"

SelfTestImpl::SelfTestImpl(OMThread* thread) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
}

SelfTestImpl::~SelfTestImpl() {
    // Comes first, so that no event is handled while the receiver is being cleared.
    stopDispatching();
    itsSelfTestCbIf.store(nullptr);
}

// "this != 0": always true for a live object in C++.
bool SelfTestImpl::classInvariant() const {
    return true;
}

void SelfTestImpl::startSelfTest(SelfTestCbIf* pCaller) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    // The receiver is stored before the event is queued, because the thread that handles the event
    // may reach a report before this call returns.
    itsSelfTestCbIf.store(pCaller);
    gen(new evStartSelfTest());
}

// ------------------------------------------------------------------ statechart

void SelfTestImpl::enterDefaultState() {
    enterSelfTestIdle();
}

int SelfTestImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_state.load()) {
    case State::SelfTestIdle:
        if (isEvent(evStartSelfTest::classId)) {
            enterSelfTestCalibrating();
            return 1;
        }
        break;
    case State::SelfTestCalibrating:
        // The completion event, which the raised null configuration asks for, starts the
        // calibration in a step of its own.
        if (isEvent(OMEventIdNull)) {
            exitSelfTestCalibrating();
            trCalibrateMotors();
            // The action has only queued its result, so the state is already SelfTestWaiting when
            // that result is dispatched.
            enterSelfTestWaiting();
            return 1;
        }
        if (isEvent(evSelfTestError::classId)) {
            exitSelfTestCalibrating();
            trReportError();
            enterSelfTestIdle();
            return 1;
        }
        break;
    case State::SelfTestWaiting:
        if (isEvent(evSelfTestDone::classId)) {
            trReportDone();
            enterSelfTestPassed();
            return 1;
        }
        if (isEvent(evSelfTestError::classId)) {
            trReportError();
            enterSelfTestIdle();
            return 1;
        }
        break;
    case State::SelfTestPassed:
    case State::None:
        break;
    }
    return 0;
}

void SelfTestImpl::enterSelfTestIdle() {
    m_state.store(State::SelfTestIdle);
}

void SelfTestImpl::enterSelfTestCalibrating() {
    m_state.store(State::SelfTestCalibrating);
    incrementNullConfig();
}

void SelfTestImpl::exitSelfTestCalibrating() {
    // Balances the increment made on entry; without it the framework would go on delivering
    // completion events.
    decrementNullConfig();
}

void SelfTestImpl::enterSelfTestWaiting() {
    m_state.store(State::SelfTestWaiting);
}

void SelfTestImpl::enterSelfTestPassed() {
    m_state.store(State::SelfTestPassed);
}

// ------------------------------------------------------------------ actions

void SelfTestImpl::trCalibrateMotors() {
    LumStepperMotorCtrl* steppers = LumStepperMotorCtrl::instance();
    // Without the device library no motor can be homed.
    const int result = steppers != nullptr ? static_cast<int>(steppers->calibrateAllMotors()) : LUM_ERROR;
    if (result != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to calibrate StepperMotors Motors Error=%d", result);
        // The event owns the new record until trReportError takes it.
        gen(new evSelfTestError(new ERHError(kErrorCalibration, 1, 0)));
        return;
    }
    gen(new evSelfTestDone());
}

void SelfTestImpl::trReportError() {
    // Taken before the checks, so from here on this method must either hand the record over or
    // delete it.
    ERHError* error = currentEventAs<evSelfTestError>()->take();
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    SelfTestCbIf* caller = itsSelfTestCbIf.load();
    if (!PLA_CHECK("Require", caller != nullptr, "itsSelfTestCbIf!=NULL")) {
        delete error;
        return;
    }
    caller->icSelfTestError(error);
}

void SelfTestImpl::trReportDone() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    SelfTestCbIf* caller = itsSelfTestCbIf.load();
    if (!PLA_CHECK("Require", caller != nullptr, "itsSelfTestCbIf!=NULL")) {
        return;
    }
    caller->icSelfTestDone();
}
