#pragma once
// The statechart of the internal barcode reader and of its emulator, on the
// reader's own thread:
//
//   notReceiving --StartEvent / receiveAction()--> receiving
//   receiving    --StopEvent-->                    notReceiving
//
// The reader's action is its receive loop, which holds the thread until it
// is told to end; the emulator has none.
#include "plareactive.h"

#include "oxf/OMThread.h"

#include <atomic>

template <class StartEvent, class StopEvent>
class BarReceiveStatechart : public OMThread, public PLAReactive {
public:
    enum class State { None = 0, Receiving = 1, NotReceiving = 2 };

    BarReceiveStatechart() { setThread(this, 1); }
    ~BarReceiveStatechart() override { stopThread(); }

    // Enters notReceiving, then starts the thread.
    int startBehavior() override {
        int started = PLAReactive::startBehavior();
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    void enterDefaultState() override { enterNotReceiving(); }
    int dispatchEvent(OMEventId /*id*/) override {
        switch (m_state) {
        case State::NotReceiving:
            if (isEvent(StartEvent::classId)) {
                exitNotReceiving();
                enterReceiving();
                receiveAction();
                return 1;
            }
            break;
        case State::Receiving:
            if (isEvent(StopEvent::classId)) {
                exitReceiving();
                enterNotReceiving();
                return 1;
            }
            break;
        case State::None:
            break;
        }
        return 0;
    }
    int getActiveState() override { return static_cast<int>(m_state); }

    // The state after the last completed step, for any thread.
    State receiveState() const { return m_published.load(); }

protected:
    virtual void receiveAction() {}

private:
    void enterNotReceiving() { setState(State::NotReceiving); }
    void exitNotReceiving() {}
    void enterReceiving() { setState(State::Receiving); }
    void exitReceiving() {}
    void setState(State state) {
        m_state = state;
        m_published.store(state);
    }

    State m_state = State::None;
    std::atomic<State> m_published{State::None};
};
