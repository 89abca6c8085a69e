/*
 * Derives a scaled device clock from the steady clock: elapsed real microseconds are multiplied by
 * the scale and added to a base, which is renewed whenever the test hook changes the scale. Tick
 * counts add a test offset on top, while sleeps and deadlines go the other way and divide device
 * time by the scale. Local wall time uses neither.
 */
#include "plat/clock.h"
#include "plat/env.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <thread>

namespace plat {

namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point& startPoint() {
    static const Steady::time_point start = Steady::now();
    return start;
}

unsigned envScale() {
    const std::optional<std::string> text = getEnv("LUMENO_TIME_SCALE");
    if (!text) {
        return 1;
    }
    const char* env = text->c_str();
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // The whole text must be a number from 1 to 1000: "20" gives 20, while "20x", "0" and an empty
    // text give 1.
    if (end == env || *end != '\0' || v < 1 || v > 1000) {
        return 1;
    }
    return static_cast<unsigned>(v);
}

std::atomic<unsigned> g_scaleOverride{0};
std::atomic<int64_t> g_offsetMs{0};
// When the scale changes, device time must stay continuous: keep the device
// time at the change and the real time it happened.
std::atomic<int64_t> g_baseDeviceUs{0};
std::atomic<int64_t> g_baseRealUs{0};

int64_t realUsSinceStart() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - startPoint()).count();
}

} // namespace

unsigned timeScale() {
    unsigned o = g_scaleOverride.load(std::memory_order_relaxed);
    if (o != 0) {
        return o;
    }
    // Read at the first call without an override, then kept for the process.
    static const unsigned scale = envScale();
    return scale;
}

void setTimeScaleForTest(unsigned scale) {
    // Rebase so that device time does not jump.
    int64_t real = realUsSinceStart();
    // timeScale() must still return the old scale here, so the override is stored last. After 5 s
    // at scale 1 the base becomes 5,000,000 us; one real second later at scale 10 the device time
    // is 15 s.
    int64_t device = g_baseDeviceUs.load() + (real - g_baseRealUs.load()) * timeScale();
    g_baseDeviceUs.store(device);
    g_baseRealUs.store(real);
    g_scaleOverride.store(scale > 1000 ? 1000 : scale);
}

uint64_t steadyMs() {
    startPoint();
    int64_t real = realUsSinceStart();
    int64_t device = g_baseDeviceUs.load(std::memory_order_relaxed) +
                     (real - g_baseRealUs.load(std::memory_order_relaxed)) * timeScale();
    return static_cast<uint64_t>(device / 1000);
}

uint64_t nowMs() {
    // A negative offset works through unsigned wrap-around: 500 with an offset of -200 gives 300.
    return steadyMs() + static_cast<uint64_t>(g_offsetMs.load(std::memory_order_relaxed));
}

uint32_t tickCount() {
    return static_cast<uint32_t>(nowMs());
}

void setClockOffsetForTest(int64_t offsetMs) {
    g_offsetMs.store(offsetMs);
}

Steady::duration realDuration(uint64_t deviceMs) {
    // Going to microseconds before dividing keeps short spans: 10 ms at scale 100 is 100 us, not
    // zero.
    return std::chrono::duration_cast<Steady::duration>(
        std::chrono::microseconds(deviceMs * 1000 / timeScale()));
}

Steady::time_point deadlineAfter(uint64_t deviceMs) {
    return Steady::now() + realDuration(deviceMs);
}

void sleepMs(uint32_t deviceMs) {
    if (deviceMs == 0) {
        yieldThread();
        return;
    }
    std::this_thread::sleep_for(realDuration(deviceMs));
}

void yieldThread() {
    sched_yield();
}

LocalTime localTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    return LocalTime{static_cast<unsigned>(t.tm_year + 1900),
                     static_cast<unsigned>(t.tm_mon + 1),
                     static_cast<unsigned>(t.tm_mday),
                     static_cast<unsigned>(t.tm_hour),
                     static_cast<unsigned>(t.tm_min),
                     static_cast<unsigned>(t.tm_sec),
                     static_cast<unsigned>(ts.tv_nsec / 1000000),
                     static_cast<unsigned>(t.tm_wday)};
}

} // namespace plat
