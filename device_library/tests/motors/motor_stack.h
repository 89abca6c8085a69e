#pragma once
// The device stack of the motor tests: the real device library and controller
// access library over a fake controller board, brought up once per process
// (the library's singletons live until the process ends). Each test starts
// from the board's power-up mechanics.
#include "../temp_root.h"
#include "motor_board.h"

#include "LumTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace lumtest {

struct MotorStack {
    MotorBoard board;
    TempRoot root;
    LUM_RETVAL initialiseResult = LUM_ERROR;
    std::string logPath;
};

// The stack, brought up on the first call.
MotorStack& motorStack();

// Test configuration: device defaults of the controller and motor rows of the
// device library (see motor_stack.cpp).
constexpr unsigned kLinearRef = 100000;
constexpr unsigned kLinearMax = 200000;
constexpr unsigned kLinearMin = 50000;
constexpr unsigned kPlateRef = 1000; // below one turn on purpose
constexpr unsigned kPumpRef = 100000;
constexpr unsigned kEncoderPosDiff = 50;
constexpr double kRadialStepsPerCount = 4.0;
constexpr double kPlateStepsPerCount = 16.0;
constexpr unsigned kLinearHomeOffset = 1000;
constexpr unsigned kPlateHomeOffset = 2000;
constexpr unsigned kMinSpeed = 10, kMaxSpeed = 1000, kMinRamp = 10, kMaxRamp = 5000;
// Device time runs this many times faster than real time (waits of seconds
// pass in milliseconds).
constexpr unsigned kTimeScale = 100;

// Device time at real speed while the object lives.
class RealClock {
public:
    RealClock();
    ~RealClock();
    RealClock(const RealClock&) = delete;
    RealClock& operator=(const RealClock&) = delete;
};

// Log entries written to channel 0 since the object was made.
class LogWatch {
public:
    LogWatch();
    std::string text() const;
    int count(const std::string& needle) const;

private:
    std::size_t m_start;
};

// Fixture: a fresh board model, every Z head and the radial arm homed
// mechanically (sensor active), lid closed, shake flag cleared.
class MotorTest : public ::testing::Test {
protected:
    void SetUp() override;
    MotorBoard& board() { return motorStack().board; }
    // Puts a motor physically at home and its counter at the reference position.
    void placeAtHome(unsigned motor);
};

} // namespace lumtest
