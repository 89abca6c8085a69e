// Both wash stations over the whole hardware path, with the sample
// configuration, against board-sim as a separate process: a strip wash at
// each station (both asked at once, as in an analysis step), then a flush of
// each at its flush position, with the hazard log empty.
#include "washholder.h"
#include "washimpl.h"

#include "board_session.h"
#include "calllog.h"
#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakerotationplate.h"
#include "queueidle.h"

#include "dcmotorthread.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "LumStepperMotorCtrl.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace lumtest;

namespace {

using Texts = std::vector<std::string>;

// board-sim first (it sets the data root and the time scale), then the
// framework.
class BoardEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        BoardSession::get();
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

// The board's numbering (sim/board/board_layout.h).
struct Line {
    unsigned zMotor;
    unsigned feedOutput; // analog output of the feed pump
    unsigned valve;      // digital output of the wash valve
    int otherValve;      // another valve the pump may feed through (the drier's), -1: none
};
constexpr Line kLine1{3, 1, 5, -1};
constexpr Line kLine2{4, 6, 6, 8};
constexpr unsigned kPumpOutputs[] = {1, 2, 4, 5, 6}; // ws1 feed, waste, ws1 and ws2 suction, water feed

// One output's recorded writes: (board ms, value).
using History = std::vector<std::pair<long long, long long>>;

class WashOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(session().startError(), "");
        ASSERT_EQ(session().initialiseResult(), LUM_OK) << session().logText();
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << session().logText();
        ASSERT_EQ(session().control("clear-hazards"), "");
        // The settings as start-up takes them from FileNames.ini.
        settings.setIniFilePath(cfg.getString("Initializations", "IniFilePath", "FileNames.ini"));
        settings.setWashIniFileName(cfg.getString("Initializations", "WashIniFileName", "FileNames.ini"));
        ASSERT_STREQ(settings.getWashIniFileName(), "Wash.ini");
        plateFile = cfg.getString("Initializations", "RotatingPlateIniFileName", "FileNames.ini");
    }
    void TearDown() override { EXPECT_EQ(session().hazards(), ""); }

    // Where each feed pump's history stood when the test began: the board
    // lives as long as the test program.
    void markFeeds() {
        for (const Line& line : {kLine1, kLine2}) {
            feedWritesBefore[line.feedOutput] = history("ao " + std::to_string(line.feedOutput)).size();
        }
    }

    static BoardSession& session() { return BoardSession::get(); }

    // The start-up's order: holder, station 1, station 2, then the holder
    // is given station 2 and station 1.
    void startUp() {
        holder = std::make_unique<WashHolder>();
        wash1 = std::make_unique<WashImpl>(1);
        wash1->startBehavior();
        wash2 = std::make_unique<WashImpl>(2);
        wash2->startBehavior();
        holder->setItsWash2(wash2.get());
        holder->setItsWash1(wash1.get());
        for (Wash* wash : {WashHolder::instance()->getItsWash1(), WashHolder::instance()->getItsWash2()}) {
            std::unique_ptr<ERHError> error(wash->inInitialise(&receiver, &settings));
            ASSERT_EQ(error, nullptr) << session().logText();
        }
    }

    History history(const std::string& output) {
        History out;
        std::istringstream lines(session().control(output));
        std::string line;
        std::getline(lines, line); // value=...
        for (long long t = 0, v = 0; lines >> t >> v;) {
            out.emplace_back(t, v);
        }
        return out;
    }
    // Every run of the feed pump since the test began lies inside one
    // opening of its valve (or of the other valve it may feed through).
    void expectFeedOnlyThroughOpenValve(const Line& line) {
        const History feed = history("ao " + std::to_string(line.feedOutput));
        const History valve = history("do " + std::to_string(line.valve));
        const History other =
            line.otherValve < 0 ? History{} : history("do " + std::to_string(line.otherValve));
        auto at = [](const History& h, long long t) {
            long long v = 0;
            for (const auto& [when, value] : h) {
                if (when <= t) {
                    v = value;
                }
            }
            return v;
        };
        auto closesDuring = [](const History& h, long long on, long long off) {
            return std::any_of(h.begin(), h.end(),
                               [&](const auto& w) { return w.first > on && w.first < off && w.second == 0; });
        };
        size_t runs = 0;
        for (size_t i = feedWritesBefore[line.feedOutput]; i < feed.size(); ++i) {
            if (feed[i].second == 0) {
                continue;
            }
            const long long on = feed[i].first;
            const long long off = i + 1 < feed.size() ? feed[i + 1].first : on;
            ++runs;
            // The opening the run starts in must last for the whole run.
            const bool throughValve = at(valve, on) == 1 && !closesDuring(valve, on, off);
            const bool throughOther = at(other, on) == 1 && !closesDuring(other, on, off);
            EXPECT_TRUE(throughValve || throughOther)
                << "feed from " << on << " to " << off << " without an open valve";
        }
        EXPECT_GT(runs, 0u);
        EXPECT_EQ(session().fields("do " + std::to_string(line.valve))["value"], 0) << "closed at the end";
    }

    bool movePlateTo(int position) {
        return LumStepperMotorCtrl::instance()
                   ->getMotor(SM_MOTOR_ROT_MOVE)
                   ->moveAbs(static_cast<unsigned>(position), 500, 2000) == LUM_OK;
    }
    double bottle(const std::string& name) {
        std::istringstream reply(session().control("bottle " + name));
        std::string field;
        reply >> field; // ml=...
        return std::stod(field.substr(3));
    }

    sctest::ContractRecorder checks;
    std::map<unsigned, size_t> feedWritesBefore;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    OMString plateFile;
    sctest::CallLog plateCalls;
    sctest::FakeRotationPlate plate{plateCalls};
    sctest::FakeWashCbif receiver;
    std::unique_ptr<WashHolder> holder;
    std::unique_ptr<WashImpl> wash1;
    std::unique_ptr<WashImpl> wash2;
};

TEST_F(WashOnBoard, AStripWashAtEachStationThenAFlushAtEachFlushPosition) {
    ASSERT_NO_FATAL_FAILURE(startUp());
    markFeeds();
    ASSERT_EQ(wash1->getStationPosition(), 25);
    ASSERT_EQ(wash2->getStationPosition(), 22);
    Strip& first = plate.placeStrip(25);
    first.setState(StripState::Wash1First);
    first.setStatus(StripStatus::Valid);
    Strip& second = plate.placeStrip(22);
    second.setState(StripState::Wash2Second);
    second.setStatus(StripStatus::Valid);
    const double water = bottle("water");
    const double waste = bottle("waste");

    WashHolder::instance()->getItsWash1()->inWashStrip(&receiver);
    WashHolder::instance()->getItsWash2()->inWashStrip(&receiver);
    ASSERT_TRUE(receiver.waitForCount(2, std::chrono::seconds(120))) << session().logText();
    EXPECT_EQ(receiver.count("wash1Done"), 1u);
    EXPECT_EQ(receiver.count("wash2Done"), 1u);
    EXPECT_EQ(first.getState(), StripState::Wash2First);
    EXPECT_EQ(second.getState(), StripState::DrierSecond);

    // The plate turns only with every head up: the interlock checks it.
    const int flushPos =
        cfg.getIntIn(settings.getIniFilePath(), "Initializations", "FlushStationPos", plateFile);
    ASSERT_TRUE(movePlateTo(flushPos)) << session().logText();
    WashHolder::instance()->getItsWash1()->inFlush(&receiver);
    ASSERT_TRUE(receiver.waitFor("flushDone", 1, std::chrono::seconds(120))) << session().logText();
    ASSERT_TRUE(movePlateTo(flushPos + 61440)) << session().logText();
    WashHolder::instance()->getItsWash2()->inFlush(&receiver);
    ASSERT_TRUE(receiver.waitFor("flushDone", 2, std::chrono::seconds(120))) << session().logText();
    EXPECT_EQ(receiver.count(), 4u) << testing::PrintToString(receiver.texts());

    // Destroying the stations lets every pump run end first.
    wash1.reset();
    wash2.reset();
    for (const Line& line : {kLine1, kLine2}) {
        SCOPED_TRACE(line.zMotor);
        EXPECT_EQ(session().fields("motor " + std::to_string(line.zMotor))["home"], 1)
            << "the needles are up";
        expectFeedOnlyThroughOpenValve(line);
    }
    for (unsigned output : kPumpOutputs) {
        EXPECT_EQ(session().fields("ao " + std::to_string(output))["value"], 0) << "pump output " << output;
    }
    EXPECT_LT(bottle("water"), water) << "both feeds draw distilled water while the buffer path is closed";
    EXPECT_GT(bottle("waste"), waste);
    EXPECT_EQ(checks.texts(), Texts{});
}


// The suction refused at the start of a flush (its controller slave answers
// "unsupported"; the flush's first request to that slave is the suction's
// start): when washError comes the feed and the suction are off and the
// wash valve closed, the feed having run, if at all, only while the valve
// was open; the shared waste pump drains on to the end of its run.
TEST_F(WashOnBoard, ARefusedSuctionLeavesTheFlushWithTheFeedOffAndTheValveClosed) {
    constexpr unsigned kWash1Suction = 4;
    ASSERT_NO_FATAL_FAILURE(startUp());
    markFeeds();
    const int flushPos =
        cfg.getIntIn(settings.getIniFilePath(), "Initializations", "FlushStationPos", plateFile);
    ASSERT_TRUE(movePlateTo(flushPos)) << session().logText();
    const size_t suctionBefore = history("ao " + std::to_string(kWash1Suction)).size();

    ASSERT_EQ(session().control("fault 0x18 unsupported 1"), "");
    wash1->inFlush(&receiver);
    ASSERT_TRUE(receiver.waitFor("washError", 1, std::chrono::seconds(120))) << session().logText();
    EXPECT_EQ(receiver.texts(), Texts{"washError(8000,1,0)"});
    EXPECT_EQ(session().fields("ao " + std::to_string(kLine1.feedOutput))["value"], 0);
    EXPECT_EQ(session().fields("ao " + std::to_string(kWash1Suction))["value"], 0);
    EXPECT_EQ(session().fields("do " + std::to_string(kLine1.valve))["value"], 0);
    EXPECT_EQ(history("ao " + std::to_string(kWash1Suction)).size(), suctionBefore) << "the suction never ran";

    // The waste pump's run ends on its own; every feed went through the open valve.
    ASSERT_TRUE(sctest::waitForIdle({wash1.get(), wash1->getItsWastePumpThread()}, std::chrono::seconds(120)));
    EXPECT_EQ(session().fields("ao 2")["value"], 0);
    const History feed = history("ao " + std::to_string(kLine1.feedOutput));
    if (feed.size() > feedWritesBefore[kLine1.feedOutput]) {
        expectFeedOnlyThroughOpenValve(kLine1);
    }
    // Up again for the next test.
    ASSERT_EQ(LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_WS1_Z_MOVE)->moveAbs(
                  static_cast<unsigned>(wash1->getZHomePos()), 500, 1500),
              LUM_OK);
}

} // namespace
