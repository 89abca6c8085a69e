// The drier over the whole hardware path, with the sample configuration,
// against board-sim as a separate process at time scale 10: a drying and
// both rinses, each seen in the board's pumps, valves and Z axis, with the
// hazard log empty. The plate is a fake: only the drier moves.
#include "drierimpl.h"

#include "dcmotorthread.h"

#include "board_session.h"
#include "fakecallbacks.h"
#include "fakerotationplate.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using History = std::vector<std::pair<long long, long long>>; // board ms, value

constexpr std::chrono::seconds kSequenceLimit{120};

// The board's numbers of the drier's devices.
constexpr unsigned kZAxis = 5, kZHomeInput = 9;
constexpr unsigned kWasteOut = 2, kSuctionOut = 3, kWaterFeedOut = 6;
constexpr unsigned kSuctionValve = 7, kNeedleValve = 8;

class DrierBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board.startError(), "");
        ASSERT_EQ(board.initialiseResult(), LUM_OK) << board.logText();
        PLAContract::setMessageBoxMode(0);
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board.logText();
        board.control("clear-hazards");
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);

        // The settings as start-up takes them from FileNames.ini.
        settings.setIniFilePath(cfg.getString("Initializations", "IniFilePath", "FileNames.ini"));
        settings.setDrierIniFileName(cfg.getString("Initializations", "DrierIniFileName", "FileNames.ini"));
        ASSERT_STREQ(settings.getDrierIniFileName(), "Drier.ini");
        drier = std::make_unique<DrierImpl>();
        drier->startBehavior();
        std::unique_ptr<ERHError> error(drier->inInitialise(&caller, &settings));
        ASSERT_EQ(error, nullptr) << board.logText();
    }
    void TearDown() override {
        drier.reset();
        EXPECT_EQ(board.hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
    }

    History history(const std::string& kind, unsigned index) {
        std::istringstream lines(board.control(kind + " " + std::to_string(index)));
        History out;
        for (std::string line; std::getline(lines, line);) {
            long long ms = 0, value = 0;
            if (std::sscanf(line.c_str(), "%lld %lld", &ms, &value) == 2) {
                out.emplace_back(ms, value);
            }
        }
        return out;
    }
    // The writes to an output since `from` of them were there.
    History since(const std::string& kind, unsigned index, std::size_t from) {
        History all = history(kind, index);
        return History(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    static std::vector<long long> values(const History& h) {
        std::vector<long long> out;
        for (const auto& [ms, v] : h) {
            out.push_back(v);
        }
        return out;
    }
    // Sizes of the histories the checks look at.
    struct Mark {
        std::size_t waste, suction, feed, suctionValve, needleValve;
    };
    Mark mark() {
        return {history("ao", kWasteOut).size(), history("ao", kSuctionOut).size(),
                history("ao", kWaterFeedOut).size(), history("do", kSuctionValve).size(),
                history("do", kNeedleValve).size()};
    }
    // One pump run since the mark: switched on at level, off again at least timeMs later.
    void expectRun(unsigned output, std::size_t from, long long level, long long timeMs) {
        const History h = since("ao", output, from);
        ASSERT_EQ(values(h), (std::vector<long long>{level, 0})) << "output " << output;
        EXPECT_GE(h[1].first - h[0].first, timeMs) << "output " << output;
    }
    void expectNeedlesHome() {
        auto z = board.fields("motor " + std::to_string(kZAxis));
        EXPECT_EQ(z["counter"], drier->getZHomePos());
        EXPECT_EQ(z["moving"], 0);
        EXPECT_EQ(board.fields("di " + std::to_string(kZHomeInput))["active"], 1);
    }

    lumtest::BoardSession& board = lumtest::BoardSession::get();
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::CallLog plateCalls;
    sctest::FakeRotationPlate plate{plateCalls};
    sctest::FakeDrierCbif caller;
    std::unique_ptr<DrierImpl> drier;
};

TEST_F(DrierBoardTest, DryingOfAStripAfterItsFirstWashes) {
    Strip& strip = plate.placeStrip(drier->getStationPosition());
    strip.setState(StripState::DrierFirst);
    const Mark m = mark();
    drier->inDryStrip(&caller);
    ASSERT_TRUE(caller.waitForCount(1, kSequenceLimit)) << board.logText();
    EXPECT_EQ(caller.texts(), Texts{"dryDone"}) << board.logText();
    EXPECT_EQ(strip.getState(), StripState::SecondDispense);

    expectRun(kSuctionOut, m.suction, drier->getDcSuctionSpeed(), drier->getSucktime());
    expectRun(kWasteOut, m.waste, drier->getDcSuctionSpeed(), drier->getSucktime());
    EXPECT_EQ(since("ao", kWaterFeedOut, m.feed), History{});
    // Closed before the pumps, open while they suck, closed at the end.
    EXPECT_EQ(values(since("do", kSuctionValve, m.suctionValve)), (std::vector<long long>{0, 1, 0}));
    EXPECT_EQ(since("do", kNeedleValve, m.needleValve), History{});
    expectNeedlesHome();
}

TEST_F(DrierBoardTest, BothRinses) {
    struct Case {
        const char* name;
        void (DrierImpl::*request)(DrierCbif*);
        const char* report;
        int suctionRuns;
        std::vector<long long> suctionValve;
    };
    const Case cases[] = {
        {"rinse at the dry position", &DrierImpl::inRinseAtDryPos, "rinseAtDryPosDone", 1, {1, 0}},
        {"rinse with soak", &DrierImpl::inRinse, "rinseDone", 2, {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caller.clear();
        const Mark m = mark();
        ((*drier).*c.request)(&caller);
        ASSERT_TRUE(caller.waitForCount(1, kSequenceLimit)) << board.logText();
        EXPECT_EQ(caller.texts(), Texts{c.report}) << board.logText();

        const History feed = since("ao", kWaterFeedOut, m.feed);
        ASSERT_EQ(values(feed), (std::vector<long long>{drier->getDcWaterFeedSpeed(), 0}));
        EXPECT_GE(feed[1].first - feed[0].first, drier->getRinseFlushtime());
        EXPECT_EQ(since("ao", kSuctionOut, m.suction).size(), 2u * c.suctionRuns);
        EXPECT_EQ(values(since("do", kSuctionValve, m.suctionValve)), c.suctionValve);
        // The needle valve opens before the water feed starts.
        const History needle = since("do", kNeedleValve, m.needleValve);
        ASSERT_EQ(values(needle), (std::vector<long long>{1, 0}));
        EXPECT_LE(needle[0].first, feed[0].first);
        expectNeedlesHome();
    }
}


// The suction refused at the start of the rinse (its controller slave
// answers "unsupported"): when drierError comes the suction and the water
// feed are off and both valves closed; the shared waste pump drains on to
// the end of its run. The rinse's first request to that slave is the
// suction's start.
TEST_F(DrierBoardTest, ARefusedSuctionLeavesTheRinseWithEveryValveClosed) {
    const Mark m = mark();
    ASSERT_EQ(board.control("fault 0x1D unsupported 1"), "");
    drier->inRinseAtDryPos(&caller);
    ASSERT_TRUE(caller.waitForCount(1, kSequenceLimit)) << board.logText();
    EXPECT_EQ(caller.texts(), Texts{"drierError(8000,1,0)"}) << board.logText();
    for (unsigned output : {kSuctionOut, kWaterFeedOut}) {
        EXPECT_EQ(board.fields("ao " + std::to_string(output))["value"], 0) << "output " << output;
    }
    for (unsigned valve : {kSuctionValve, kNeedleValve}) {
        EXPECT_EQ(board.fields("do " + std::to_string(valve))["value"], 0) << "valve " << valve;
    }
    const History suction = since("ao", kSuctionOut, m.suction);
    EXPECT_FALSE(std::any_of(suction.begin(), suction.end(), [](const auto& w) { return w.second != 0; }))
        << "the suction never ran";
    // The water feed, if it ran at all, was off before the needle valve closed.
    const History feed = since("ao", kWaterFeedOut, m.feed);
    const History needle = since("do", kNeedleValve, m.needleValve);
    if (!feed.empty() && !needle.empty()) {
        EXPECT_LE(feed.back().first, needle.back().first);
    }
    // The waste pump's run ends on its own.
    ASSERT_TRUE(sctest::waitForIdle({drier.get(), drier->getItsWasteDcMotorThread()}, kSequenceLimit));
    EXPECT_EQ(board.fields("ao " + std::to_string(kWasteOut))["value"], 0);
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    // The failed pump's Assert, then the late reports of the runs it ended.
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front(), "false");
    for (std::size_t i = 1; i < failed.size(); ++i) {
        EXPECT_EQ(failed[i].rfind("Unhandeled event, Id = 605,", 0), 0u) << failed[i];
    }
}

} // namespace
