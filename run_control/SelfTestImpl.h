#pragma once
// The self test: the reference run of every stepper motor and the door motor
// at start-up, reported to the caller (the session).
//
//   SelfTestIdle --evStartSelfTest--> SelfTestCalibrating
//   SelfTestCalibrating --[completion] / trCalibrateMotors--> SelfTestWaiting
//   SelfTestCalibrating --evSelfTestError / trReportError--> SelfTestIdle
//   SelfTestWaiting --evSelfTestDone / trReportDone--> SelfTestPassed
//   SelfTestWaiting --evSelfTestError / trReportError--> SelfTestIdle
//
// A passive statechart on the thread it is given (the framework's main
// thread): the whole calibration runs inside one action there. After a
// failure it can be started again; once passed it takes no more starts.
#include "SelfTest.h"

#include "plareactive.h"

#include <atomic>
#include <cstdint>

class OMThread;
class SelfTestCbIf;

class SelfTestImpl : public PLAReactive, public SelfTest {
public:
    enum class State { None, SelfTestIdle, SelfTestCalibrating, SelfTestWaiting, SelfTestPassed };
    static constexpr int kErrorCalibration = 4000;

    // Bound to thread; null binds it to the framework's main thread.
    explicit SelfTestImpl(OMThread* thread = nullptr);
    ~SelfTestImpl() override;
    SelfTestImpl(const SelfTestImpl&) = delete;
    SelfTestImpl& operator=(const SelfTestImpl&) = delete;

    bool classInvariant() const override;
    // Keeps pCaller as the receiver and queues the start; returns at once.
    void startSelfTest(SelfTestCbIf* pCaller);

    SelfTestCbIf* getItsSelfTestCbIf() const { return itsSelfTestCbIf.load(); }
    void setItsSelfTestCbIf(SelfTestCbIf* p) { itsSelfTestCbIf.store(p); }

    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }

private:
    void enterSelfTestIdle();
    void enterSelfTestCalibrating();
    void exitSelfTestCalibrating();
    void enterSelfTestWaiting();
    void enterSelfTestPassed();

    // Homes all motors on this thread; queues evSelfTestDone or evSelfTestError.
    void trCalibrateMotors();
    void trReportError();
    void trReportDone();

    std::atomic<SelfTestCbIf*> itsSelfTestCbIf{nullptr};
    std::atomic<State> m_state{State::None};
};
