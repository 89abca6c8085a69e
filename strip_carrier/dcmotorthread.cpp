#include "dcmotorthread.h"

#include "dcmotorcbif.h"
#include "dcmotorevents.h"
#include "placontract.h"

#include "LumDCMotor.h"
#include "LumLog.h"

#include "plat/clock.h"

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
    {
        std::lock_guard<std::mutex> guard(m_runLock);
        ++m_requested;
    }
    gen(new evRunDCMotor(motor, speed, time));
}

bool DCMotorThread::latestRunFailed() {
    std::lock_guard<std::mutex> guard(m_runLock);
    return m_requested > 0 && m_lastFailed == m_requested;
}

std::uint64_t DCMotorThread::getRequestCount() {
    std::lock_guard<std::mutex> guard(m_runLock);
    return m_requested;
}

void DCMotorThread::setStoppable(bool stoppable) {
    std::lock_guard<std::mutex> guard(m_runLock);
    m_stoppable = stoppable;
}

void DCMotorThread::stopRuns() {
    std::unique_lock<std::mutex> lock(m_runLock);
    m_stoppedUpTo = m_requested;
    m_runChanged.notify_all();
    // The run in progress is off before this returns (one whose start is
    // still going on is switched off as soon as it is on).
    m_runChanged.wait_for(lock, kStopWait, [this] { return m_phase == Phase::Idle; });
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
    bool stopped = false;
    bool stoppable = false;
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> guard(m_runLock);
        number = ++m_taken;
        stopped = number <= m_stoppedUpTo;
        stoppable = m_stoppable;
        if (!stopped) {
            m_phase = Phase::Starting;
        }
    }
    const bool haveMotor = PLA_CHECK("Require", pDCMotor != nullptr, "pDCMotor != NULL");
    bool done = stopped;
    if (PLA_CHECK("Require", itsDCMotorCbIf.load() != nullptr, "itsDCMotorCbIf != NULL") && !stopped) {
        // A run without a motor cannot start: it fails, so the station still
        // hears of it. A stopped run does not start and reports its end only.
        if (haveMotor) {
            done = stoppable ? runStoppable(pDCMotor, speed, time, number) : pDCMotor->run(speed, time) == LUM_OK;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_runLock);
        m_phase = Phase::Idle;
        if (!done) {
            m_lastFailed = number;
        }
        m_runChanged.notify_all();
    }
    // Read after the run: a request made meanwhile has redirected the report.
    DCMotorCbIf* receiver = itsDCMotorCbIf.load();
    if (receiver == nullptr) {
        return;
    }
    if (done) {
        receiver->dcMotorDone();
    } else {
        receiver->dcMotorFailed();
    }
}

bool DCMotorThread::runStoppable(LumDCMotor* motor, unsigned int speed, unsigned int time, std::uint64_t number) {
    if (motor->run(speed) != LUM_OK) {
        return false; // not on: nothing to switch off
    }
    {
        std::unique_lock<std::mutex> lock(m_runLock);
        m_phase = Phase::On;
        m_runChanged.notify_all();
        m_runChanged.wait_until(lock, plat::deadlineAfter(time), [this, number] { return number <= m_stoppedUpTo; });
        m_phase = Phase::Stopping;
    }
    // Tried once more, so that the pump does not stay on for good.
    if (motor->stop() == LUM_OK || motor->stop() == LUM_OK) {
        return true;
    }
    LUM_LOG_ERROR(0, L"DC motor could not be switched off and may still be running");
    return false;
}
