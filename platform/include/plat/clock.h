#pragma once
// The one clock of the system: kernel tick count, sleeps, timed waits and the
// framework's tick. LUMENO_TIME_SCALE=N (1..1000) makes it run N times faster.
// Serial line time-outs stay in real time and do not use this clock.
#include <chrono>
#include <cstdint>

namespace plat {

// The scale factor (read once from LUMENO_TIME_SCALE; 1 when unset or invalid).
unsigned timeScale();
// Test hook: overrides the scale (0 = back to the environment's value).
void setTimeScaleForTest(unsigned scale);

// Device milliseconds since the process start, plus the test offset, 64-bit.
uint64_t nowMs();
// The 32-bit tick count (wraps; subtract unsigned).
uint32_t tickCount();
// Device time in ms without the test offset: never jumps, so the framework's
// timers keep their time-outs when a test moves the tick count.
uint64_t steadyMs();

// Test hook: adds an offset to nowMs()/tickCount() (for example to start just
// before a 32-bit wrap).
void setClockOffsetForTest(int64_t offsetMs);

// Real duration for a span of device milliseconds.
std::chrono::steady_clock::duration realDuration(uint64_t deviceMs);
// Steady-clock deadline deviceMs device milliseconds from now.
std::chrono::steady_clock::time_point deadlineAfter(uint64_t deviceMs);

// Sleeps deviceMs device milliseconds (0 yields).
void sleepMs(uint32_t deviceMs);
void yieldThread();

// Local wall-clock time, broken down (for log entries and time texts).
struct LocalTime {
    unsigned year, month, day, hour, minute, second, millisecond, dayOfWeek;
};
LocalTime localTime();

} // namespace plat
