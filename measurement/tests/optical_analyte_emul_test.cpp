// The OD reader's emulator against a fake rotation plate: what it does to
// the strip at its station, its counting sample, the armed failure and its
// stop on the caller's thread.
#include "OpticalAnalyteEmul.h"

#include "od_reader_fakes.h"

#include "contractrecorder.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "erherror.h"

#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using meastest::FakeOdCaller;
using Texts = std::vector<std::string>;

// Runs one emulator on its own thread against a fake plate. Members are destroyed in reverse
// order, so emul, declared last, goes before the caller, plate and recorders that its thread
// reports to.
class OdEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the emulator's thread starts and put back to 0 in TearDown, because the scale
        // belongs to the process and would carry over into later tests.
        plat::setTimeScaleForTest(100);
        ASSERT_EQ(emul.startBehavior(), 1);
        ASSERT_EQ(emul.inInitialise(&caller, nullptr), nullptr);
    }
    void TearDown() override { plat::setTimeScaleForTest(0); }

    // One request; the reports it gave once the emulator is idle.
    Texts measure() {
        // Taken before the request, since the report comes from another thread and may arrive at
        // once; waitForCount takes a total, hence before + 1.
        const std::size_t before = caller.count();
        emul.inStartMeasurement(&caller);
        EXPECT_TRUE(caller.waitForCount(before + 1));
        // Waiting for idle as well lets a surplus report arrive, so it shows up in the returned
        // texts and fails the caller's comparison.
        EXPECT_TRUE(sctest::waitForIdle({&emul}));
        const Texts all = caller.texts();
        return Texts(all.begin() + static_cast<long>(before), all.end());
    }
    // The mark is the number of entries at an earlier moment; everything logged after it is
    // returned.
    Texts entriesSince(std::size_t mark) const {
        const Texts all = log.entries();
        return Texts(all.begin() + static_cast<long>(mark), all.end());
    }

    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    sctest::CallLog calls;
    sctest::FakeRotationPlate plate{calls};
    FakeOdCaller caller;
    OpticalAnalyteEmul emul;
};

// One emulator runs through all steps, so their order matters: the counter carries over. The
// sample is the count before the step plus 0.1: the third measured strip finds 2, gets 2.1 and
// leaves 3.
TEST_F(OdEmulatorTest, AdvancesTheStripAtFifteenAndCountsSamplesOnlyInStateEleven) {
    struct Step {
        const char* name;
        bool placed;
        int state, status;
        int stateAfter;
        bool results;
        double sample;
        // The running total after the step, not its increase; steps that write no results repeat
        // the previous total.
        int counter;
        Texts entries;
    };
    const Step steps[] = {
        {"empty station", false, 0, 0, 0, false, 0.0, 0, {}},
        {"first OD strip",
         true,
         11,
         2,
         12,
         true,
         0.1,
         1,
         {"Info: Set OpticalAnalyse setnextStripSate state=11", "Info: Optical setnextStripSate state=12"}},
        {"reference strip", true, 10, 2, 11, false, 0.0, 1, {"Info: Optical setnextStripSate state=11"}},
        {"failed reference, still measured",
         true,
         11,
         4,
         12,
         true,
         1.1,
         2,
         {"Info: Set OpticalAnalyse setnextStripSate state=11", "Info: Optical setnextStripSate state=12"}},
        {"state 9", true, 9, 2, 9, false, 0.0, 2, {}},
        {"state 12", true, 12, 2, 12, false, 0.0, 2, {}},
        {"third OD strip",
         true,
         11,
         2,
         12,
         true,
         2.1,
         3,
         {"Info: Set OpticalAnalyse setnextStripSate state=11", "Info: Optical setnextStripSate state=12"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Strip* strip = nullptr;
        if (s.placed) {
            strip = &plate.placeStrip(15);
            strip->setState(s.state);
            strip->setStatus(s.status);
            // Recognisable values in fields the emulator should leave alone, so that an overwrite
            // shows in the checks below.
            strip->setLed1(123);
            strip->setCutOff(0.5);
            strip->setTestName("Borrelia IgG");
        }
        const std::size_t mark = log.entries().size();
        // Read before the request, so the span up to the report's time stamp includes the
        // emulator's whole pause.
        const uint64_t start = plat::nowMs();
        EXPECT_EQ(measure(), Texts{"icOpticalAnalyteFinishedAck"});
        const sctest::Report report = caller.reports().back();
        EXPECT_GE(report.atMs - start, OpticalAnalyteEmul::kReportPauseMs);
        EXPECT_EQ(report.thread, emul.getThreadId());
        EXPECT_EQ(entriesSince(mark), s.entries);
        EXPECT_EQ(emul.getResultCounter(), s.counter);
        // The emulator looks up its strip anew for each request; with an empty station this is
        // null.
        EXPECT_EQ(emul.getItsStrip(), strip);
        if (strip == nullptr) {
            continue;
        }
        EXPECT_EQ(strip->getState(), s.stateAfter);
        EXPECT_STREQ(strip->getResult().getBuffer(), s.results ? "EMUL Result" : "");
        EXPECT_STREQ(strip->getInterpretedResult().getBuffer(), s.results ? "EMUL Intp Result" : "");
        EXPECT_EQ(strip->getOdSample(), s.sample);
        // Nothing else of the strip changes.
        EXPECT_EQ(strip->getStatus(), s.status);
        EXPECT_EQ(strip->getLed1(), 123);
        EXPECT_EQ(strip->getCutOff(), 0.5);
        EXPECT_EQ(strip->getCalcMethod(), StripCalcMethod::Unknown);
        EXPECT_STREQ(strip->getTestName().getBuffer(), "Borrelia IgG");
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(OdEmulatorTest, AnArmedFailureReportsOnlyTheErrorAndLeavesTheStrip) {
    // The first argument arms the failure (0 disarms it), the second picks the request: here the
    // second fails and the third succeeds again.
    emul.setFailure(1, 2);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        Strip& strip = plate.placeStrip(15);
        strip.setState(StripState::SecondOd);
        const bool fails = call == 2;
        EXPECT_EQ(measure(),
                  Texts{fails ? "icOpticalAnalyteError(10000,1,0)" : "icOpticalAnalyteFinishedAck"});
        EXPECT_EQ(strip.getState(), fails ? StripState::SecondOd : StripState::Finished);
        EXPECT_STREQ(strip.getResult().getBuffer(), fails ? "" : "EMUL Result");
    }
    // Requests 1 and 3 count; the failed one leaves the counter as it was.
    EXPECT_EQ(emul.getResultCounter(), 2);
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(OdEmulatorTest, TheOtherOperationsTouchNothingAndStopReportsOnTheCallersThread) {
    EXPECT_EQ(emul.getItsOpticalAnalyteCbif(), &caller);
    EXPECT_EQ(OpticalAnalyte::instance(), &emul);
    EXPECT_EQ(emul.inReadCutOffQualityCheck(), nullptr);
    emul.setServiceMode(1);
    Strip& strip = plate.placeStrip(15);
    strip.setState(StripState::SecondOd);
    EXPECT_EQ(measure(), Texts{"icOpticalAnalyteFinishedAck"});
    EXPECT_STREQ(strip.getResult().getBuffer(), "EMUL Result"); // no service mode here

    std::mutex mutex;
    std::string console;
    plat::setDebugCapture([&](std::string_view text) {
        std::lock_guard lock(mutex);
        console += text;
    });
    caller.clear();
    const uint64_t start = plat::nowMs();
    emul.inStop();
    // Removed before the first ASSERT, which may leave the test early: the capture refers to the
    // local mutex and string. It also lets console be read below without the lock.
    plat::setDebugCapture(nullptr);
    // No wait is needed, because inStop delivers its report before it returns.
    ASSERT_EQ(caller.texts(), Texts{"icOpticalAnalyteStopped"});
    EXPECT_EQ(caller.reports()[0].thread, plat::currentThreadId());
    EXPECT_GE(caller.reports()[0].atMs - start, OpticalAnalyteEmul::kStopPauseMs);
    EXPECT_NE(console.find("\n OpticalAnalyte Stopped\n"), std::string::npos);

    // Without a caller nothing is queued.
    emul.inStartMeasurement(nullptr);
    ASSERT_TRUE(sctest::waitForIdle({&emul}));
    EXPECT_EQ(strip.getState(), StripState::Finished);
    // Just one failed check, from the call itself. A queued measurement would have added a second
    // one on the emulator's thread, as in the next test.
    EXPECT_EQ(checks.texts(), Texts{"Require: itsOpticalAnalyteCbif!=NULL"});
}

TEST_F(OdEmulatorTest, AMeasurementWhoseCallerWasTakenAwayEndsAtItsCheck) {
    // Holds the emulator's thread in its finished report until opened.
    class GatedCaller : public FakeOdCaller {
    public:
        // Does not call the base class, so the held report is not recorded. The wait releases the
        // mutex, which lets open() take it.
        void icOpticalAnalyteFinishedAck() override {
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        bool waitUntilEntered() {
            std::unique_lock lock(m_mutex);
            // The time limit turns a report that never comes into a failed test instead of a hang.
            return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_entered; });
        }
        void open() {
            std::lock_guard lock(m_mutex);
            m_open = true;
            m_changed.notify_all();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_entered = false;
        bool m_open = false;
    };
    // The queued measurement reports, or fails (armed); either way nobody is left.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "armed failure" : "finished");
        GatedCaller first;
        emul.setFailure(fails ? 1 : 0, 2);
        emul.inStartMeasurement(&first);
        // From here the emulator's thread is held inside the first report, so both calls below are
        // sure to come before the queued measurement starts.
        ASSERT_TRUE(first.waitUntilEntered());
        emul.inStartMeasurement(&caller); // queued behind the held one
        emul.inStartMeasurement(nullptr); // takes the receiver away, queues nothing
        first.open();
        // Needed before the texts are read, and before first goes out of scope while the
        // emulator's thread may still be inside it.
        ASSERT_TRUE(sctest::waitForIdle({&emul}));
        EXPECT_EQ(caller.texts(), Texts{});
        // The first entry comes from the call with null on this thread, the second from the queued
        // measurement, which finds its receiver gone when it wants to report.
        EXPECT_EQ(checks.texts(),
                  (Texts{"Require: itsOpticalAnalyteCbif!=NULL", "Require: itsOpticalAnalyteCbif!=NULL"}));
        checks.clear();
    }
}

} // namespace
