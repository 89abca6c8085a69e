/*
 * Checks the strip as a data holder with defaults and copied texts, its processing state, the
 * mapping of control results to a verdict, and its statechart. The processing state is a plain
 * number that nextState advances, while the statechart runs on an OMThread and keeps its own
 * active state. Neither changes the other.
 */
#include "strip.h"

#include "contractrecorder.h"
#include "queueidle.h"

#include "oxf/OMThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

TEST(Strip, Defaults) {
    const Strip strip;
    EXPECT_EQ(strip.getStatus(), StripStatus::Valid);
    EXPECT_EQ(strip.getState(), StripState::FirstDispense);
    EXPECT_EQ(strip.getCalcMethod(), StripCalcMethod::Unknown);
    EXPECT_STREQ(strip.getPerformanceNr().getBuffer(), "0");
    EXPECT_STREQ(strip.getRunNr().getBuffer(), "0");
    EXPECT_STREQ(strip.getTestCode().getBuffer(), "AnalyseDescription1");
    EXPECT_STREQ(strip.getDate().getBuffer(), "xxxx-xx-xx");
    EXPECT_STREQ(strip.getBarcode().getBuffer(), "");
    EXPECT_STREQ(strip.getResult().getBuffer(), "");
    EXPECT_STREQ(strip.getInterpretedResult().getBuffer(), "");
    EXPECT_EQ(strip.getIncubationRound(), 0);
    EXPECT_EQ(strip.getIncubationRounds(), 0);
    EXPECT_EQ(strip.getStripNumber(), 0);
    EXPECT_EQ(strip.getExpiryMonth(), 0);
    EXPECT_EQ(strip.getExpiryYear(), 0);
    EXPECT_EQ(strip.getOdRotatorPosition(), 0);
    EXPECT_EQ(strip.getLed1(), 0);
    EXPECT_DOUBLE_EQ(strip.getOdSample(), 0.0);
    EXPECT_DOUBLE_EQ(strip.getCalibratorB(), 0.0);
}

TEST(Strip, TextsAreCopies) {
    Strip strip;
    OMString text("Pos");
    strip.setResult(text);
    text = "Neg";
    OMString read = strip.getResult();
    read = "Bord";
    EXPECT_STREQ(strip.getResult().getBuffer(), "Pos");
}

TEST(Strip, NextStateRunsFromNewToFinishedAndStops) {
    sctest::ContractRecorder checks;
    Strip strip;
    // The state starts at 0, so after each call it equals the number of calls made, up to
    // Finished.
    for (int step = 1; step <= StripState::Finished; ++step) {
        strip.nextState();
        EXPECT_EQ(strip.getState(), step);
    }
    EXPECT_TRUE(checks.texts().empty());
    strip.nextState();
    EXPECT_EQ(strip.getState(), StripState::Finished);
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});

    // States outside the sequence are accepted by setState, but nextState leaves them as they are
    // and records a failed assertion, just as it does at Finished.
    for (int outside : {-1, 13, 99}) {
        checks.clear();
        strip.setState(outside);
        strip.nextState();
        EXPECT_EQ(strip.getState(), outside);
        EXPECT_EQ(checks.texts(), Texts{"Assert: false"}) << outside;
    }
}

TEST(Strip, ControlResultText) {
    struct Case {
        const char* result;
        const char* text;
    } cases[] = {
        {"Neg", "Passed"}, {"Pos", "Passed"},    {"Bord", "Passed"},           {"QC Failed", "Failed"},
        {"", "Failed"},    {"pos", "Failed"},    {"Analyse Failed", "Failed"}, {"Pos ", "Failed"},
    };
    // The comparison is exact: "pos" in lower case and "Pos " with a trailing blank both count as
    // failed, like an empty result.
    for (const Case& c : cases) {
        EXPECT_STREQ(Strip::getControlResultText(c.result).getBuffer(), c.text) << c.result;
    }
}

// Nothing in the system starts a strip's statechart; started anyway, it runs
// through its completion chain and rests in the last state.
TEST(Strip, StartedChartRestsInItsLastState) {
    OMThread thread;
    thread.start();
    // Declared after the thread, so the strip is destroyed while its thread still exists.
    Strip strip(&thread);
    EXPECT_EQ(strip.getActiveState(), 0);
    strip.startBehavior();
    // The chart runs on the other thread, so its queue has to be empty before the active state is
    // read.
    ASSERT_TRUE(sctest::drainQueue(thread));
    EXPECT_EQ(strip.getActiveState(), Strip::kChartStates);
    EXPECT_EQ(strip.getNullConfigCount(), 0u);
    EXPECT_EQ(strip.getState(), StripState::FirstDispense) << "the chart leaves the processing state alone";
}

} // namespace
