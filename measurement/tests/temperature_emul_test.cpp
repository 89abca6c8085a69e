// The temperature emulator on its own thread with the real framework clock
// (sped up): its tick count runs from program start across stops and starts,
// so this binary holds one test.
#include "TemperatureMonitoringEmul.h"

#include "temperature_caller.h"

#include "erherror.h"
#include "placontract.h"

#include "oxf/OXF.h"
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

TEST(TemperatureEmulTest, OutOfRangeOnTheFirstNineTicksInRangeAfterAcrossStopAndStart) {
    PLAContract::setMessageBoxMode(0);
    plat::setTimeScaleForTest(50); // a tick of 1000 ms lasts 20 ms
    OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    meastest::Observed observed;
    meastest::RecordingTemperatureCaller caller(observed);
    {
        auto emul = std::make_unique<TemperatureMonitoringEmul>();
        emul->startBehavior();
        EXPECT_EQ(emul->inInitialise(&caller, nullptr), nullptr);
        emul->setTargetTemperature(1); // ignored
        emul->resetTargetTemperature();
        auto count = [&](const char* report) { return caller.count(report); };
        auto stopped = [&] { return count("stopped"); };

        emul->inStartRegulation();
        ASSERT_TRUE(observed.waitFor([&] { return count("out") + count("in") >= 6; }));
        emul->inStopRegulation();
        ASSERT_TRUE(observed.waitFor([&] { return stopped() == 1; }));

        // A start with an armed failure reports 13002 first and ticks on.
        emul->setFailure(1, 1);
        emul->inStartRegulation();
        ASSERT_TRUE(observed.waitFor([&] { return count("in") >= 4; }));
        emul->inStopRegulation();
        ASSERT_TRUE(observed.waitFor([&] { return stopped() == 2; }));

        emul->inStartRegulation(); // not armed any more
        const std::size_t before = caller.reports().size();
        ASSERT_TRUE(observed.waitFor([&] { return caller.reports().size() >= before + 2; }));
        emul->inStopRegulation();
        ASSERT_TRUE(observed.waitFor([&] { return stopped() == 3; }));

        // Every tick reports: nine times out, then in; the stops in between.
        Texts ticks;
        std::size_t stopsSeen = 0;
        for (const std::string& report : caller.reports()) {
            if (report == "stopped") {
                ++stopsSeen;
            } else if (report == "error 13002 (1, 0)") {
                EXPECT_EQ(stopsSeen, 1u) << "only the armed start fails";
            } else {
                ticks.push_back(report);
            }
        }
        ASSERT_EQ(static_cast<int>(ticks.size()), TemperatureMonitoringEmul::getEmulTickCount());
        for (std::size_t t = 0; t < ticks.size(); ++t) {
            EXPECT_EQ(ticks[t], t < 9 ? "out" : "in") << "tick " << t + 1;
        }
        EXPECT_EQ(count("error 13002 (1, 0)"), 1);
        EXPECT_GE(ticks.size(), 11u);
    }
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    EXPECT_EQ(failed, Texts{});
    OXF::end();
    plat::setTimeScaleForTest(0);
}

} // namespace
