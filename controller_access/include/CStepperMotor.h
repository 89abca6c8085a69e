/*
 * Declares the object through which callers set one motor's parameters and request its moves.
 * Construction, the device number and the driver are protected, so they are left to derived
 * classes and the befriended COstrand. Each motor keeps its own number, defaults and position
 * limits, while the driver pointer and the message callbacks are static and shared by all motors.
 * The driver therefore has to be installed before a motor is used, and replacing it affects every
 * motor at once. Storing a default sends nothing to the board; reset() is the step that writes the
 * defaults out.
 */
#pragma once
// One stepper motor of the controller board: range-checked parameter access
// on its local-bus slave, the configured defaults and the motion requests.
// Positions, steps and speeds are 32-bit values (the board's "unsigned long").
#include "CStepperMotorDriver.h"
#include "MCU_RETVAL.h"

#include <atomic>
#include <cstdint>

class COstrand;

class CStepperMotor {
public:
    using MsgCallback = void (*)(char*);

    // Command bytes written to the slave.
    static constexpr unsigned char kCommandReset = 0;
    static constexpr unsigned char kCommandIdle = 1;
    // Has the same number as kStateMoving, but the two never mix: 2 written as a command asks for
    // a hold, 2 read as a state means moving.
    static constexpr unsigned char kCommandHold = 2;
    static constexpr unsigned char kCommandSmoothStop = 3;
    static constexpr unsigned char kCommandStepRel = 4;
    static constexpr unsigned char kCommandStepAbs = 5;
    static constexpr unsigned char kCommandStepCont = 6;
    static constexpr unsigned char kCommandShake = 7;
    // State byte read from the slave while the motor moves.
    static constexpr unsigned char kStateMoving = 2;

    // Equals 2^24 - 1, so a std::uint32_t can carry values above it: 16777216 fits the type but
    // not the 24-bit range.
    static constexpr std::uint32_t kMaxPositionValue = 16777215; // 24-bit positions and step counts
    // Below the 65535 an unsigned short can hold, so the type alone does not enforce this limit.
    static constexpr unsigned short kMaxCurrent = 50000;

    virtual ~CStepperMotor() = default;

    // The getters in this group deliver through the reference and report through the return code;
    // look at the code before using the value.
    MCU_RETVAL getCommand(unsigned char& command);
    MCU_RETVAL setCommand(unsigned char command);
    MCU_RETVAL getDirection(unsigned char& direction);
    MCU_RETVAL setDirection(unsigned char direction);
    MCU_RETVAL getNumberOfSteps(std::uint32_t& steps);
    MCU_RETVAL setNumberOfSteps(std::uint32_t steps);
    MCU_RETVAL getSpeed(std::uint32_t& speed);
    MCU_RETVAL setSpeed(std::uint32_t speed);
    MCU_RETVAL getAcceleration(unsigned short& ramp);
    MCU_RETVAL setAcceleration(unsigned short ramp);
    MCU_RETVAL getHoldCurrent(unsigned short& current);
    MCU_RETVAL setHoldCurrent(unsigned short current);
    MCU_RETVAL getDriveCurrent(unsigned short& current);
    MCU_RETVAL setDriveCurrent(unsigned short current);
    MCU_RETVAL getAccelerationCurrent(unsigned short& current);
    MCU_RETVAL setAccelerationCurrent(unsigned short current);
    MCU_RETVAL getDecelerationCurrent(unsigned short& current);
    MCU_RETVAL setDecelerationCurrent(unsigned short current);
    MCU_RETVAL getReferencePosition(std::uint32_t& position);
    MCU_RETVAL setReferencePosition(std::uint32_t position);
    MCU_RETVAL setRefSetup(unsigned char setup);
    MCU_RETVAL setMaxSetup(unsigned char setup);
    MCU_RETVAL setMinSetup(unsigned char setup);
    MCU_RETVAL getState(unsigned char& state);
    MCU_RETVAL setState(unsigned char state);
    MCU_RETVAL getPosition(std::uint32_t& position);
    MCU_RETVAL setPosition(std::uint32_t position);
    // Limits kept in this object only; the driver is not told of them.
    MCU_RETVAL getMaxPosition(std::uint32_t& position);
    MCU_RETVAL setMaxPosition(std::uint32_t position);
    MCU_RETVAL getMinPosition(std::uint32_t& position);
    MCU_RETVAL setMinPosition(std::uint32_t position);

    unsigned char getDefaultDirection() const { return DefaultDirection; }
    unsigned char getDefaultRefSetup() const { return DefaultRefSetup; }
    std::uint32_t getDefaultSpeed() const { return DefaultSpeed; }
    unsigned short getDefaultAcceleration() const { return DefaultAcceleration; }
    unsigned short getDefaultHoldCurrent() const { return DefaultHoldCurrent; }
    unsigned short getDefaultDriveCurrent() const { return DefaultDriveCurrent; }
    unsigned short getDefaultAccelerationCurrent() const { return DefaultAccelerationCurrent; }
    unsigned short getDefaultDecelerationCurrent() const { return DefaultDecelerationCurrent; }
    std::uint32_t getDefaultReferencePosition() const { return DefaultReferencePosition; }
    std::uint32_t getDefaultMaxPosition() const { return DefaultMaxPosition; }
    std::uint32_t getDefaultMinPosition() const { return DefaultMinPosition; }
    unsigned short getMaxDriveCurrent() const { return MaxDriveCurrent; }
    // These setters store the value as given, without a range check or a result code:
    // setDefaultHoldCurrent(60000) is kept although kMaxCurrent is 50000.
    void setDefaultDirection(unsigned char value) { DefaultDirection = value; }
    void setDefaultRefSetup(unsigned char value) { DefaultRefSetup = value; }
    void setDefaultSpeed(std::uint32_t value) { DefaultSpeed = value; }
    void setDefaultAcceleration(unsigned short value) { DefaultAcceleration = value; }
    void setDefaultHoldCurrent(unsigned short value) { DefaultHoldCurrent = value; }
    void setDefaultDriveCurrent(unsigned short value) { DefaultDriveCurrent = value; }
    void setDefaultAccelerationCurrent(unsigned short value) { DefaultAccelerationCurrent = value; }
    void setDefaultDecelerationCurrent(unsigned short value) { DefaultDecelerationCurrent = value; }
    void setDefaultReferencePosition(std::uint32_t value) { DefaultReferencePosition = value; }
    void setDefaultMaxPosition(std::uint32_t value) { DefaultMaxPosition = value; }
    void setDefaultMinPosition(std::uint32_t value) { DefaultMinPosition = value; }
    // Kept per motor, unlike the fixed kMaxCurrent, and 0 until it is set.
    void setMaxDriveCurrent(unsigned short value) { MaxDriveCurrent = value; }

    MCU_RETVAL Idle();
    MCU_RETVAL Hold();
    MCU_RETVAL stop();
    // Stops a moving motor smoothly, idles a motor in state 0, leaves others alone.
    MCU_RETVAL smoothStop();
    // Writes every default to the motor (command reset first).
    MCU_RETVAL reset();
    // steps is unsigned and cannot carry a sign, hence the separate direction argument.
    MCU_RETVAL stepRel(std::uint32_t steps, unsigned char direction, std::uint32_t speed,
                       unsigned short ramp);
    // Takes a position rather than a distance, so no direction is passed: from position 1000, a
    // target of 400 lies 600 steps away.
    MCU_RETVAL stepAbs(std::uint32_t target, std::uint32_t speed, unsigned short ramp);
    // The ramp is not written: the motor runs with the ramp it last received.
    MCU_RETVAL stepCont(unsigned char direction, std::uint32_t speed, unsigned short ramp);
    MCU_RETVAL shake(std::uint32_t steps, unsigned char direction, std::uint32_t speed, unsigned short ramp);
    // Blocks until the driver reports the end of the move or timeoutMs passes.
    MCU_RETVAL wait(std::uint32_t timeoutMs);

    unsigned char GetDeviceID() const { return m_DeviceID; }

    // These callbacks are separate from the ones COstrand holds under the same names; setting them
    // there does not set them here.
    static void SetInfoMsgCallbackFunction(MsgCallback callback) { m_pfnInfoMsgCallback.store(callback); }
    static void SetErrorMsgCallbackFunction(MsgCallback callback) { m_pfnErrorMsgCallback.store(callback); }

protected:
    friend class COstrand;

    // COstrand creates motors with new T[count], which needs a constructor without arguments. The
    // number thus has to follow through SetDeviceID, and until then every element has number 0.
    CStepperMotor() = default;
    void SetDeviceID(unsigned char id) { m_DeviceID = id; }
    // Static, so a single call serves all motors, including ones created later.
    static void SetStepperMotorDriver(CStepperMotorDriver* driver) { m_StepperMotorDriver.store(driver); }

private:
    // Reads the state until a step may start; waitWhileMoving retries a moving motor.
    MCU_RETVAL gateStep(bool waitWhileMoving);

    unsigned char m_DeviceID = 0;
    // All defaults start at 0, so they have to be filled in before reset() is called, or it writes
    // zeros.
    unsigned char DefaultDirection = 0;
    unsigned char DefaultRefSetup = 0;
    std::uint32_t DefaultSpeed = 0;
    unsigned short DefaultHoldCurrent = 0;
    unsigned short DefaultDriveCurrent = 0;
    unsigned short DefaultAccelerationCurrent = 0;
    unsigned short DefaultDecelerationCurrent = 0;
    unsigned short DefaultAcceleration = 0;
    std::uint32_t DefaultReferencePosition = 0;
    std::uint32_t DefaultMaxPosition = 0;
    std::uint32_t DefaultMinPosition = 0;
    // The limits in force, held apart from DefaultMaxPosition and DefaultMinPosition:
    // setDefaultMaxPosition(5000) leaves this field unchanged.
    std::uint32_t m_MaxPosition = 0;
    std::uint32_t m_MinPosition = 0;
    unsigned short MaxDriveCurrent = 0;

    // Not owned. The atomic protects the pointer, not the driver's lifetime: once the driver is
    // released, the old address stays here until another store, so it must be cleared or replaced
    // by then.
    static inline std::atomic<CStepperMotorDriver*> m_StepperMotorDriver{nullptr};
    // Null means no receiver. Code that sends a message should load the pointer once, test that
    // copy and call through it, because another thread may store null in between.
    static inline std::atomic<MsgCallback> m_pfnInfoMsgCallback{nullptr};
    static inline std::atomic<MsgCallback> m_pfnErrorMsgCallback{nullptr};
};
