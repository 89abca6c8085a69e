#pragma once
// Takes a DC pump's timed run, which blocks for its whole time, off a
// station's thread: the station hands over motor, level and time, goes on
// with its own events and hears through DCMotorCbIf when the run has ended.
// Requests queue up and run one after the other on this object's thread;
// each run ends with exactly one of dcMotorFailed / dcMotorDone.
//
// The receiver is the caller of the latest request, stored when the request
// is made: a request with another caller also redirects the report of a run
// that is still queued or running.
#include "classinvariant.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>

class DCMotorCbIf;
class LumDCMotor;

class DCMotorThread : public OMThread, public PLAReactive, public ClassInvariant {
public:
    // activeContext is ignored: the object always runs on its own thread.
    explicit DCMotorThread(OMThread* activeContext = nullptr);
    ~DCMotorThread() override;

    bool classInvariant() const override;

    // Enters the one state and starts the thread. Only the first call does
    // anything (stations start their DC-motor threads from more than one
    // place); later calls return 1.
    int startBehavior() override;

    // On the caller's thread: stores pCaller as the receiver and queues event
    // 20001 with the run; returns at once. A null caller is a failed
    // "Require" and nothing is queued.
    void startDCMotor(DCMotorCbIf* pCaller, LumDCMotor* motor, unsigned int speed, unsigned int time);

    DCMotorCbIf* getItsDCMotorCbIf() const { return itsDCMotorCbIf.load(); }

    // --- statechart ---
    enum class State { None, Ready };
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state); }

private:
    // The action of event 20001, on this object's thread.
    void prRunDCMotor(LumDCMotor* pDCMotor, unsigned int speed, unsigned int time);
    void enterReady() { m_state = State::Ready; }

    // Not owned. Written by the requesting thread, read by the run.
    std::atomic<DCMotorCbIf*> itsDCMotorCbIf{nullptr};
    State m_state = State::None;
    std::atomic<bool> m_behaviorStarted{false};
};
