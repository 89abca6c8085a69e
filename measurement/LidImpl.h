#pragma once
// The lid: opens and closes the analyser's door with the door motor.
// Opening switches the climate fan off, moves the dispense unit's radial arm
// and the rotation plate out of the door's way, runs the door motor open and
// checks the door-open sensor; closing runs the door motor shut, switches
// the fan back on and re-synchronises the plate's position counter. Each
// step runs only when the one before succeeded; a failure is logged and
// reaches the last caller as icLidError from the lid's own thread.
//
//   Initial --[completion]--> Working
//   Working --evLidError / trReportError--> Working
//   Working --evCloseLid / trCloseLid--> Working
//   Working --evOpenLid / trOpenLid--> Working
#include "Lid.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>

class LumAnalogOutput;
class LumDCMotor;
class LumDigitalInput;
class LumStepperMotor;

class LidImpl : public OMThread, public PLAReactive, public Lid {
public:
    enum class State { None, Initial, Working };
    // The radial arm's move to its door-open position.
    static constexpr unsigned int kRadialSpeed = 800;
    static constexpr unsigned int kRadialRamp = 5000;

    LidImpl();
    ~LidImpl() override;

    // Lid
    bool classInvariant() const override;
    void inCloseLid(LidCbif* pCaller) override;
    ERHError* inInitialise(AppSettings* settings) override;
    void openLidSequence(LidCbif* pCaller) override;
    void inOpenLid(LidCbif* pCaller) override;
    ERHError* moveRadialToDoorOpenPosition() override;

    // Reactive part
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    // The actions (on the lid's thread).
    void trReportError();
    void trCloseLid();
    void trOpenLid();

    State getState() const { return m_state; }
    int getCloseSpeed() const { return m_closeSpeed; }
    int getOpenSpeed() const { return m_openSpeed; }
    int getExtraCloseUnits() const { return m_extraCloseUnits; }
    int getExtraOpenUnits() const { return m_extraOpenUnits; }
    OMString getConfigFileName() const { return m_configFileName; }
    int getFanClimaCooling() const { return m_fanClimaCooling; }
    LumAnalogOutput* getItsAoClimateFan() const { return itsAoClimateFan; }
    LumDigitalInput* getItsDiDoorOpen() const { return itsDiDoorOpen; }
    LumDCMotor* getItsDoorMove() const { return itsDoorMove; }
    LidCbif* getItsLidCbif() const { return itsLidCbif.load(); }
    LumStepperMotor* getItsSmRadial() const { return itsSmRadial; }

private:
    void enterInitial();
    void exitInitial();
    void enterWorking();

    // The checks of a request; true when the sequence may run.
    bool acceptRequest(LidCbif* pCaller);
    void bindDevices();
    // Steps 2 to 6 of the open sequence; the success report goes to the
    // caller on the running thread.
    void runOpenSteps();
    // Arm to the door-open position; the device library's result, or
    // LUM_ERROR when there is no position to go to.
    int moveRadial();
    // The success report to the caller, on the running thread.
    void report(void (LidCbif::*done)());
    // Queues a new record of code for the caller (the failure is logged).
    void raiseError(int code);

    State m_state = State::None;

    int m_closeSpeed = 0;
    int m_openSpeed = 0;
    int m_extraCloseUnits = 0;
    int m_extraOpenUnits = 0;
    OMString m_configFileName;
    int m_fanClimaCooling = 0;
    LumAnalogOutput* itsAoClimateFan = nullptr;
    LumDigitalInput* itsDiDoorOpen = nullptr;
    LumDCMotor* itsDoorMove = nullptr;
    // Replaced by every request, possibly while a sequence runs.
    std::atomic<LidCbif*> itsLidCbif{nullptr};
    LumStepperMotor* itsSmRadial = nullptr;
};
