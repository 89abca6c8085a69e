// The dispense station over the whole hardware path, with the sample
// configuration, against board-sim as a separate process: one strip
// pipetted with both needles and a needle wash, then a flush of both
// needles, every dispense pump run inside an opening of the water feed, the
// needles up at the end and the hazard log empty.
#include "dispenseimpl.h"

#include "board_session.h"
#include "calllog.h"
#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakerotationplate.h"
#include "queueidle.h"

#include "dcmotorthread.h"
#include "dispprocessdesc.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "LumStepperMotorCtrl.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <sstream>
#include <string>
#include <tuple>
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
constexpr unsigned kRadial = 0, kZ = 1, kZCon = 2, kPump = 7;
constexpr unsigned kDispensePumpOutput = 0, kWastePumpOutput = 2;
constexpr unsigned kWaterFeedValve = 0;

// One output's recorded writes: (board ms, value).
using History = std::vector<std::pair<long long, long long>>;

class DispenseOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(session().startError(), "");
        ASSERT_EQ(session().initialiseResult(), LUM_OK) << session().logText();
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << session().logText();
        ASSERT_EQ(session().control("clear-hazards"), "");
        // The settings as start-up takes them from FileNames.ini.
        auto name = [this](const char* key) { return cfg.getString("Initializations", key, "FileNames.ini"); };
        settings.setIniFilePath(name("IniFilePath"));
        settings.setDispenseIniFileName(name("DispenseIniFileName"));
        settings.setCompensationDataFileName(name("CompensationDataFileName"));
        ASSERT_STREQ(settings.getDispenseIniFileName(), "Dispense.ini");
        pumpWritesBefore = history("ao " + std::to_string(kDispensePumpOutput)).size();
    }
    void TearDown() override { EXPECT_EQ(session().hazards(), ""); }

    static BoardSession& session() { return BoardSession::get(); }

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
    // Every run of the dispense pump since the test began lies inside one
    // opening of the water feed; returns the number of runs.
    size_t expectPumpOnlyThroughOpenFeed() {
        const History pump = history("ao " + std::to_string(kDispensePumpOutput));
        const History valve = history("do " + std::to_string(kWaterFeedValve));
        auto valveAt = [&](long long t) {
            long long v = 0;
            for (const auto& [at, value] : valve) {
                if (at <= t) {
                    v = value;
                }
            }
            return v;
        };
        size_t runs = 0;
        for (size_t i = pumpWritesBefore; i < pump.size(); ++i) {
            if (pump[i].second == 0) {
                continue;
            }
            const long long on = pump[i].first;
            const long long off = i + 1 < pump.size() ? pump[i + 1].first : on;
            ++runs;
            EXPECT_EQ(valveAt(on), 1) << "pump started at " << on << " with the feed closed";
            for (const auto& [at, value] : valve) {
                EXPECT_FALSE(at > on && at < off && value == 0) << "feed closed at " << at << " while pumping";
            }
        }
        return runs;
    }
    long long field(unsigned motor, const char* name) {
        return session().fields("motor " + std::to_string(motor))[name];
    }

    sctest::ContractRecorder checks;
    size_t pumpWritesBefore = 0; // the board lives as long as the test program
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::CallLog plateCalls;
    sctest::FakeRotationPlate plate{plateCalls};
    sctest::FakeDispenseCbif receiver;
    sctest::FakeDispenseFlushCbif flushReceiver;
    DispProcessDesc desc;
};

TEST_F(DispenseOnBoard, AStripIsPipettedWithBothNeedlesAndTheNeedlesAreFlushed) {
    DispenseImpl station;
    station.startBehavior();
    std::unique_ptr<ERHError> error(station.inInitialise(&receiver, &settings));
    ASSERT_EQ(error, nullptr) << session().logText();
    const int position = station.getStationPosition();
    ASSERT_GE(position, 1);
    ASSERT_LE(position, 30);
    const int doorOpen = station.getRadialDoorOpenPos();
    EXPECT_GT(doorOpen, 0);
    EXPECT_LT(doorOpen, static_cast<int>(session().sampleValue("DefaultMaxPosition", kRadial)));

    // Two transfers, one with each needle, then a wash of the conjugate needle.
    for (const auto& [from, to, volume, conjugate] :
         std::vector<std::tuple<int, int, int, int>>{{1, 3, 10, 0}, {2, 4, 20, 1}, {9, 0, 0, 1}}) {
        DispOperationDesc* op = desc.newItsDispOperationDesc1();
        op->setFromWell(from);
        op->setToWell(to);
        op->setVolume(volume);
        op->setConjugateNeedle(conjugate);
    }
    station.inSetDispProcessDesc(&desc);
    Strip& strip = plate.placeStrip(position);
    strip.setState(StripState::FirstDispense);
    strip.setStatus(StripStatus::Valid);

    station.inProcessStrip();
    ASSERT_TRUE(receiver.waitForCount(2, std::chrono::seconds(120))) << session().logText();
    EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"})) << session().logText();
    EXPECT_EQ(strip.getState(), StripState::Incubation);
    const long long washPos = cfg.getIntIn(settings.getIniFilePath(), "Initializations", "xNeedleWashPos",
                                           settings.getDispenseIniFileName()) +
                              cfg.getIntIn(settings.getIniFilePath(), "Initializations", "Z_ZCon_offSet",
                                           settings.getDispenseIniFileName());
    EXPECT_EQ(field(kRadial, "counter"), washPos) << "the arm stays at the needle wash";
    EXPECT_EQ(field(kPump, "counter"),
              cfg.getIntIn(settings.getIniFilePath(), "Initializations", "flushtime", settings.getDispenseIniFileName()))
        << "the pump stands at its reference plus what the wash drew in";

    station.inFlushNeedles(&flushReceiver, false);
    ASSERT_TRUE(flushReceiver.waitForCount(1, std::chrono::seconds(120))) << session().logText();
    EXPECT_EQ(flushReceiver.texts(), Texts{"flushDone"}) << session().logText();

    for (unsigned z : {kZ, kZCon}) {
        EXPECT_EQ(field(z, "home"), 1) << "needle " << z << " is up";
    }
    EXPECT_EQ(expectPumpOnlyThroughOpenFeed(), 3u) << "the wash and both needles' flushes";
    EXPECT_EQ(session().fields("do " + std::to_string(kWaterFeedValve))["value"], 0) << "closed at the end";
    for (unsigned output : {kDispensePumpOutput, kWastePumpOutput}) {
        EXPECT_EQ(session().fields("ao " + std::to_string(output))["value"], 0) << "pump output " << output;
    }
    EXPECT_EQ(receiver.count(), 2u);
    EXPECT_EQ(checks.texts(), Texts{});
}


// The dispense pump refused at the start of a flush (its controller slave
// answers "unsupported"; the flush's first request to that slave is the
// pump's start): when flushFailed comes the water feed is closed and the
// wash-buffer valve as it was; the shared waste pump drains on to the end of
// its run.
TEST_F(DispenseOnBoard, ARefusedDispensePumpLeavesTheFlushWithTheWaterFeedClosed) {
    constexpr unsigned kMediaValve4 = 11;
    DispenseImpl station;
    station.startBehavior();
    std::unique_ptr<ERHError> error(station.inInitialise(&receiver, &settings));
    ASSERT_EQ(error, nullptr) << session().logText();
    const long long media = session().fields("do " + std::to_string(kMediaValve4))["value"];
    const size_t mediaWrites = history("do " + std::to_string(kMediaValve4)).size();

    ASSERT_EQ(session().control("fault 0x1D unsupported 1"), "");
    station.inFlushNeedles(&flushReceiver, true);
    ASSERT_TRUE(flushReceiver.waitForCount(1, std::chrono::seconds(120))) << session().logText();
    EXPECT_EQ(flushReceiver.texts(), Texts{"flushFailed(5002,1,0)"});
    EXPECT_EQ(session().fields("ao " + std::to_string(kDispensePumpOutput))["value"], 0);
    EXPECT_EQ(session().fields("do " + std::to_string(kWaterFeedValve))["value"], 0) << "closed after the failure";
    EXPECT_EQ(history("ao " + std::to_string(kDispensePumpOutput)).size(), pumpWritesBefore) << "it never ran";
    EXPECT_EQ(session().fields("do " + std::to_string(kMediaValve4))["value"], media);
    EXPECT_EQ(history("do " + std::to_string(kMediaValve4)).size(), mediaWrites) << "not switched yet";

    ASSERT_TRUE(sctest::waitForIdle({&station, station.getItsWastePumpThread()}, std::chrono::seconds(120)));
    EXPECT_EQ(session().fields("ao " + std::to_string(kWastePumpOutput))["value"], 0);
    // The common needle stayed in the wash: up again for the next test.
    ASSERT_EQ(LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_DISP_Z_MOVE)->moveAbs(
                  static_cast<unsigned>(station.getZReferencePos()), 500, 1500),
              LUM_OK);
    EXPECT_EQ(receiver.count(), 0u);
}

} // namespace
