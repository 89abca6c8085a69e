#pragma once
// Base of the emulators that stand in for hardware modules. A test can arm
// one emulated failure: the n-th call of shouldFail after arming answers
// true, every other call false.
class TstTestLogger;

class TstEmulator {
public:
    TstEmulator();
    virtual ~TstEmulator();

    // Resets the call count; the callNo-th later call fails when armed.
    virtual void setFailure(int armed, int callNo);
    virtual bool shouldFail();

    bool classInvariantEmul() const;

private:
    int m_callCounter = 0;
    int m_callNo = 1;
    int m_armed = 0;
    [[maybe_unused]] TstTestLogger* m_pTestLogger = nullptr; // not owned
};
