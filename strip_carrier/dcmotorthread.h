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
//
// stopRuns ends every run requested so far: one still queued does not start
// (it reports done without touching the motor); the one in progress is
// switched off at once when the thread is stoppable. A stoppable thread's
// run is a start at the level (LumDCMotor::run), a wait for the time that
// stopRuns cuts short, and a stop; a stop that comes while the start is
// still going on switches the pump off as soon as it is on, so no stop is
// overtaken by a start. stopRuns returns once the run in progress is off
// (it waits at most kStopWait). The shared waste pump's thread is not
// stoppable: it makes the timed run, which the device library counts among
// the pump's users (a stop would switch the pump off for all of them).
#include "classinvariant.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

    // On the caller's thread: see above. Runs requested afterwards run as usual.
    void stopRuns();
    // Whether the latest run requested has already failed.
    bool latestRunFailed();
    // Before the first run: runs that stopRuns can switch off (see above).
    void setStoppable(bool stoppable);
    // Runs requested so far (a stopped one included).
    std::uint64_t getRequestCount();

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
    // The run of a stoppable thread; true when it ended without a failure.
    bool runStoppable(LumDCMotor* motor, unsigned int speed, unsigned int time, std::uint64_t number);

    // Not owned. Written by the requesting thread, read by the run.
    std::atomic<DCMotorCbIf*> itsDCMotorCbIf{nullptr};
    State m_state = State::None;
    std::atomic<bool> m_behaviorStarted{false};

    // Runs are numbered in the order they are requested (and so taken).
    std::mutex m_runLock;
    std::uint64_t m_requested = 0;   // guarded by m_runLock
    std::uint64_t m_taken = 0;       // guarded by m_runLock
    std::uint64_t m_stoppedUpTo = 0; // guarded by m_runLock: runs up to it are stopped
    std::uint64_t m_lastFailed = 0;  // guarded by m_runLock: number of the last failed run
    enum class Phase { Idle, Starting, On, Stopping };
    Phase m_phase = Phase::Idle;     // guarded by m_runLock: of the run taken last
    bool m_stoppable = false;        // guarded by m_runLock
    std::condition_variable m_runChanged;
    // stopRuns waits at most this long for a run to be switched off.
    static constexpr std::chrono::seconds kStopWait{10};
};
