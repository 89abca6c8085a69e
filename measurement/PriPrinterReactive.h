#pragma once
// The statechart both printers share. It only records whether the ini file
// was accepted; printing works in either state.
//
//   Idle  --evPrinterInitialised-->  Ready
//   Ready --evPrinterError-->        Ready  (consumed, no action)
//   Ready --evPrinterDeinitialise--> Idle
//
// The printer is an active object: its thread only runs this statechart.
#include "plareactive.h"

#include "oxf/OMThread.h"

#include <atomic>

class PriPrinterReactive : public OMThread, public PLAReactive {
public:
    enum class State { None = -1, Idle = 0, Ready = 1 };

    PriPrinterReactive();
    ~PriPrinterReactive() override;

    // Enters Idle, then starts the thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override;

    // The state after the last completed step, for any thread.
    State printerState() const { return m_published.load(); }

private:
    void enterIdle();
    void exitIdle() {}
    void enterReady();
    void exitReady() {}
    void setState(State state);

    State m_state = State::None;
    std::atomic<State> m_published{State::None};
};
