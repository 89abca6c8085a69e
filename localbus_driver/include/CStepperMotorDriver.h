/*
 * Lets a caller store a move's speed, direction, ramp and step count, start it with SetSMCommand
 * and block in SMWait until it ends. In the bus implementation those four setters fill a cache and
 * send nothing; the command then carries the cached values to the board in one request. Motors are
 * numbered from 0 to GetNofStepperMotors() - 1, and a number beyond that gives
 * MCU_LB_DEVICE_RANGE.
 */
#pragma once
// Driver interface of the stepper motors, implemented by the local bus.
// Positions, steps and speeds are 32-bit values on the board, so they are
// std::uint32_t here (the board's "unsigned long").
#include "MCU_RETVAL.h"

#include <cstdint>

class CStepperMotorDriver {
public:
    CStepperMotorDriver() = default;
    CStepperMotorDriver(const CStepperMotorDriver&) = default;
    CStepperMotorDriver& operator=(const CStepperMotorDriver&) = default;
    virtual ~CStepperMotorDriver() = default;

    virtual unsigned char GetNofStepperMotors() = 0;
    virtual MCU_RETVAL GetSMCommand(unsigned char motor, unsigned char* command) = 0;
    // Commands 4 and 5 arm the motor for SMWait; while it is armed, another 4 is refused with
    // MCU_LB_MOTOR_BUSY. Command 6 arms nothing, so no wait belongs to it.
    virtual MCU_RETVAL SetSMCommand(unsigned char motor, unsigned char command) = 0;
    virtual MCU_RETVAL GetSMDirection(unsigned char motor, unsigned char* direction) = 0;
    virtual MCU_RETVAL SetSMDirection(unsigned char motor, unsigned char direction) = 0;
    virtual MCU_RETVAL GetSMNumberOfSteps(unsigned char motor, std::uint32_t* steps) = 0;
    virtual MCU_RETVAL SetSMNumberOfSteps(unsigned char motor, std::uint32_t steps) = 0;
    virtual MCU_RETVAL GetSMSpeed(unsigned char motor, std::uint32_t* speed) = 0;
    virtual MCU_RETVAL SetSMSpeed(unsigned char motor, std::uint32_t speed) = 0;
    virtual MCU_RETVAL GetSMRamp(unsigned char motor, unsigned short* ramp) = 0;
    virtual MCU_RETVAL SetSMRamp(unsigned char motor, unsigned short ramp) = 0;
    virtual MCU_RETVAL GetSMHoldCurrent(unsigned char motor, unsigned short* current) = 0;
    virtual MCU_RETVAL SetSMHoldCurrent(unsigned char motor, unsigned short current) = 0;
    virtual MCU_RETVAL GetSMDriveCurrent(unsigned char motor, unsigned short* current) = 0;
    virtual MCU_RETVAL SetSMDriveCurrent(unsigned char motor, unsigned short current) = 0;
    virtual MCU_RETVAL GetSMAccelerationCurrent(unsigned char motor, unsigned short* current) = 0;
    virtual MCU_RETVAL SetSMAccelerationCurrent(unsigned char motor, unsigned short current) = 0;
    virtual MCU_RETVAL GetSMDecelerationCurrent(unsigned char motor, unsigned short* current) = 0;
    virtual MCU_RETVAL SetSMDecelerationCurrent(unsigned char motor, unsigned short current) = 0;
    // For the reference, maximum and minimum positions the bus asks the board on a read, while a
    // set changes the cached value and sends nothing.
    virtual MCU_RETVAL GetSMReferencePosition(unsigned char motor, std::uint32_t* position) = 0;
    virtual MCU_RETVAL SetSMReferencePosition(unsigned char motor, std::uint32_t position) = 0;
    virtual MCU_RETVAL GetSMMaxPosition(unsigned char motor, std::uint32_t* position) = 0;
    virtual MCU_RETVAL SetSMMaxPosition(unsigned char motor, std::uint32_t position) = 0;
    virtual MCU_RETVAL GetSMMinPosition(unsigned char motor, std::uint32_t* position) = 0;
    virtual MCU_RETVAL SetSMMinPosition(unsigned char motor, std::uint32_t position) = 0;
    // The three set-ups can be written here but not read back; CLocalBus offers the matching
    // getters as its own operations.
    virtual MCU_RETVAL SetSMRefSetup(unsigned char motor, unsigned char setup) = 0;
    virtual MCU_RETVAL SetSMMinSetup(unsigned char motor, unsigned char setup) = 0;
    virtual MCU_RETVAL SetSMMaxSetup(unsigned char motor, unsigned char setup) = 0;
    virtual MCU_RETVAL GetSMState(unsigned char motor, unsigned char* state) = 0;
    virtual MCU_RETVAL SetSMState(unsigned char motor, unsigned char state) = 0;
    // Unlike the three positions above, this one goes over the bus in both directions.
    virtual MCU_RETVAL GetSMPosition(unsigned char motor, std::uint32_t* position) = 0;
    virtual MCU_RETVAL SetSMPosition(unsigned char motor, std::uint32_t position) = 0;
    // Blocks until the motor's move has ended or timeoutMs has passed.
    virtual MCU_RETVAL SMWait(unsigned char motor, std::uint32_t timeoutMs) = 0;
};
