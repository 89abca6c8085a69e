#include "dcmotorthread.h"

#include "dcmotorcbif.h"
#include "dcmotorevents.h"
#include "placontract.h"

#include "LumDCMotor.h"

DCMotorThread::DCMotorThread(OMThread* /*activeContext*/) {
    setDeleteAtEnd(false); // a part of its station, which deletes it
    setThread(this, 1);
}

DCMotorThread::~DCMotorThread() {
    stopThread(); // a run in progress ends first
}

// "this != 0": always true for a live object in C++.
bool DCMotorThread::classInvariant() const {
    return true;
}

int DCMotorThread::startBehavior() {
    // A second start would enter the state again from the caller's thread
    // while this thread may be dispatching.
    if (m_behaviorStarted.exchange(true)) {
        return 1;
    }
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

void DCMotorThread::startDCMotor(DCMotorCbIf* pCaller, LumDCMotor* motor, unsigned int speed,
                                 unsigned int time) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    itsDCMotorCbIf.store(pCaller);
    gen(new evRunDCMotor(motor, speed, time));
}

void DCMotorThread::enterDefaultState() {
    enterReady();
}

int DCMotorThread::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Ready:
        if (isEvent(evRunDCMotor::classId)) {
            const auto* run = currentEventAs<evRunDCMotor>();
            prRunDCMotor(run->motor, run->speed, run->time);
            return 1; // stays in Ready
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

void DCMotorThread::prRunDCMotor(LumDCMotor* pDCMotor, unsigned int speed, unsigned int time) {
    const bool haveMotor = PLA_CHECK("Require", pDCMotor != nullptr, "pDCMotor != NULL");
    if (!PLA_CHECK("Require", itsDCMotorCbIf.load() != nullptr, "itsDCMotorCbIf != NULL")) {
        return;
    }
    // A run without a motor cannot start: it fails, so the station still
    // hears of it.
    const bool done = haveMotor && pDCMotor->run(speed, time) == LUM_OK;
    // Read after the run: a request made meanwhile has redirected the report.
    DCMotorCbIf* receiver = itsDCMotorCbIf.load();
    if (done) {
        receiver->dcMotorDone();
    } else {
        receiver->dcMotorFailed();
    }
}
