/*
 * Checks the device clock's test hooks (offset and time scale) and the capture of debug output.
 * These hooks are global, so each test puts them back before it ends.
 */
#include "plat/clock.h"
#include "plat/debug.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Clock, OffsetMovesTickCountToTheWrap) {
    plat::setClockOffsetForTest(0);
    uint64_t base = plat::nowMs();
    // Places the clock 50 ms before the 32-bit wrap. The sleep of 120 ms then carries the tick
    // count past it, to about 69.
    plat::setClockOffsetForTest(static_cast<int64_t>(0xFFFFFFFFull - base - 50));
    uint32_t before = plat::tickCount();
    EXPECT_GE(before, 0xFFFFFF00u);
    plat::sleepMs(120);
    uint32_t after = plat::tickCount();
    EXPECT_LT(after, 0x1000u);                   // wrapped
    EXPECT_GE(static_cast<uint32_t>(after - before), 100u); // unsigned difference still right
    EXPECT_GT(plat::nowMs(), 0xFFFFFFFFull);     // 64-bit time does not wrap
    plat::setClockOffsetForTest(0);
}

TEST(Clock, ScaleSpeedsUpDeviceTime) {
    plat::setTimeScaleForTest(100);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t start = plat::nowMs();
    plat::sleepMs(1000); // 10 ms of real time
    uint64_t elapsed = plat::nowMs() - start;
    auto real = std::chrono::steady_clock::now() - realStart;
    plat::setTimeScaleForTest(0);
    EXPECT_GE(elapsed, 1000u);
    // Without the scale the sleep would take 1000 ms; the bound leaves ample room above the
    // expected 10 ms.
    EXPECT_LT(real, std::chrono::milliseconds(900));
    EXPECT_EQ(plat::realDuration(1000), std::chrono::milliseconds(1000));
}

TEST(Debug, CaptureSeesEveryText) {
    std::string seen;
    plat::setDebugCapture([&](std::string_view t) { seen += t; });
    plat::debugPrint("a=%d %s\n", 3, "x");
    // The handler refers to the local string, so it must be removed before seen goes away.
    plat::setDebugCapture(nullptr);
    plat::debugPrint("lost\n");
    EXPECT_EQ(seen, "a=3 x\n");
}

} // namespace
