// The wash holder and the wash stations against the device fakes on the
// scaled clock: the configuration, the strip wash at each station, the flush
// and the needle wash, the valve that closes with the feed pump, and the
// error path.
#include "washholder.h"
#include "washimpl.h"

#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "dcmotorthread.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "oxf/OMTimerManager.h"
#include "oxf/OXF.h"
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using sctest::Call;
using Texts = std::vector<std::string>;

// The framework timer's clock step.
constexpr int kTickMs = 100;

// All values differ, so a position, time or speed in a recorded call shows which key it came from.
// A flush run of the waste pump, for example, reads 700 and a strip wash run 500.
const std::vector<std::pair<std::string, std::string>> kIni = {
    {"dryZPos", "2400"},          {"fillZpos", "2000"},       {"zFlushPos", "1600"},
    {"zWashNeedlePos", "2200"},   {"flushWashtime", "400"},   {"flushWastePumpTime", "700"},
    {"sucktime", "450"},          {"washReactionTime", "1000"}, {"flushSucktime", "600"},
    {"washtime", "300"},          {"wastePumpTime", "500"},   {"dcWasteSuckSpeed", "50000"},
    {"dcWashSpeed", "30000"},     {"Wash1StationPosition", "24"}, {"Wash2StationPosition", "21"}};

// What tells the two stations apart.
struct Hardware {
    STEPPER_MOTOR z;
    DC_MOTOR feed;
    DC_MOTOR suction;
    DIGITAL_OUTPUT valve;
    // The text the receiver records when a strip wash or a refill is done.
    const char* done;
    // The station's place on the rotation plate; it must match the station's key in kIni, since
    // strips are placed by it.
    int position;
    // Given to the fake z motor as its reference position before the station is initialised, and
    // expected as the target of the move home.
    unsigned home;
};
const Hardware kStation1{SM_MOTOR_WS1_Z_MOVE, DC_PUMP_WS1_BUFFER_FEED, DC_PUMP_WS1_SUCTION, DO_VALVE_WS1_WASH,
                         "wash1Done", 24, 100};
const Hardware kStation2{SM_MOTOR_WS2_Z_MOVE, DC_PUMP_WATER_FEED, DC_PUMP_WS2_SUCTION, DO_VALVE_WS2_WASH,
                         "wash2Done", 21, 200};
// Any number other than 1 gives station 2.
const Hardware& hardware(int station) {
    return station == 1 ? kStation1 : kStation2;
}

// Builds a call as the device log writes it, name, dot and operation. Tests also pass an operation
// cut short, such as "run" or "moveAbs(2200", where they look for calls by their beginning.
template <class Id>
std::string call(Id id, const std::string& op) {
    return std::string(sctest::deviceName(id)) + "." + op;
}
// For station 1 and 2400 this gives "SM_MOTOR_WS1_Z_MOVE.moveAbs(2400,500,1500)". The last two
// arguments are the same for each move these tests expect.
std::string move(const Hardware& hw, unsigned position) {
    return call(hw.z, "moveAbs(" + std::to_string(position) + ",500,1500)");
}
// For a run whose duration is handed to the pump, as with the waste pump. The time is part of the
// text, so comparing texts checks it exactly.
template <class Id>
std::string run(Id id, unsigned level, unsigned time) {
    return call(id, "run(" + std::to_string(level) + "," + std::to_string(time) + ")");
}
// A run of a pump the station switches off itself (its feed and suction),
// folded from run(level) and stop().
template <class Id>
std::string run(Id id, unsigned level) {
    // Without a time in the text, the duration has to be checked separately with onMs().
    return call(id, "run(" + std::to_string(level) + ")");
}
// How long a folded run was on, in device ms (one less for the clock's rounding).
uint64_t onMs(const Call& c) {
    // A run from 1000 to 1299 counts as 300 ms and so still meets a lower bound of 300.
    return c.endMs - c.startMs + 1;
}
std::string valve(DIGITAL_OUTPUT id, bool open) {
    return call(id, open ? "setActive(1)" : "setActive(0)");
}

// Each test gets a fresh data root, a board of fake devices and a rotation plate, but no station:
// create() or started() builds it once the test has prepared the ini file and the strip. Requests
// then run on the station's and the pumps' own threads, and finished() brings the test thread back
// in step before anything is compared.
class WashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // At this scale a waste pump run of 500 ms lasts about 5 ms of real time, and the soak of
        // 1000 ms about 10 ms.
        plat::setTimeScaleForTest(100); // pump runs and waits of seconds take tens of milliseconds
        OXF::init(0, nullptr, 0, nullptr, kTickMs, 100, 1); // the soak's time-out
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setWashIniFileName("Wash.ini");
        writeIni();
        // Set before create(), because the station takes its home height from the motor during
        // initialisation. A position left at zero would give wrong targets for the move home.
        dev.stepper(SM_MOTOR_WS1_Z_MOVE).setReferencePosition(kStation1.home);
        dev.stepper(SM_MOTOR_WS2_Z_MOVE).setReferencePosition(kStation2.home);
    }
    void TearDown() override {
        // Comes before the reset: a call still held, perhaps by a test that stopped at a failed
        // assertion, would keep a station or pump thread blocked while the station is destroyed.
        dev.unholdAll();
        station.reset();
        // Last, so that the station still ends on the clock it ran on.
        plat::setTimeScaleForTest(0);
    }

    // The test ini with some values changed; a value "-" drops the key.
    void writeIni(const std::map<std::string, std::string>& changes = {}) {
        // The text is built from kIni anew on each call, so changes made by an earlier call do not
        // carry over.
        std::string text = "[Initializations]\n";
        for (const auto& [key, value] : kIni) {
            // Only keys listed in kIni are looked up; a change for any other key has no effect.
            const auto it = changes.find(key);
            const std::string v = it != changes.end() ? it->second : value;
            if (v != "-") {
                text += key + "=" + v + "\n";
            }
        }
        log.root().write("NAND Store/MCU/IniFiles/Wash.ini", text);
    }

    // A started station; the error code of its initialisation (0: none).
    int create(int nr) {
        // The new station is constructed before the assignment destroys the old one, so for a
        // moment both exist. Tests that need the old one gone first reset station themselves.
        station = std::make_unique<WashImpl>(nr);
        station->startBehavior();
        // A returned record belongs to the caller and is deleted at the end of this function; null
        // means success.
        std::unique_ptr<ERHError> error(station->inInitialise(&receiver, &settings));
        if (error == nullptr) {
            return 0;
        }
        // The parameters are the same whichever value is at fault, so they are checked here and
        // the tests compare just the code.
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        return error->getErrorCode();
    }
    // Uses EXPECT because a function that returns a reference cannot contain an ASSERT. The log's
    // entries are printed on failure, since they tell what the initialisation disliked.
    WashImpl& started(int nr) {
        EXPECT_EQ(create(nr), 0) << testing::PrintToString(log.entries());
        // From here on the log holds the calls of the request alone, which lets the tests compare
        // complete lists.
        dev.log().clear();
        return *station;
    }

    // Needs a station, as it names the station's thread and its three pump threads. A soak that is
    // armed but not yet due does not count as work here, so finished() waits for the receiver's
    // report first and calls this afterwards.
    bool idle() {
        return sctest::waitForIdle({station.get(), station->getItsWashBufferFeedThread(),
                                    station->getItsWashSuctionThread(), station->getItsWastePumpThread()});
    }
    // The report of the request, then nothing left to do.
    bool finished(size_t reports = 1) { return receiver.waitForCount(reports) && idle(); }

    // Folding turns a run(level) and its stop() into one call with a start and an end. The lists
    // therefore have one element for each pump run, and endMs is the moment the pump went off.
    std::vector<Call> callsOf(const std::string& device) {
        std::vector<Call> out;
        for (const Call& c : sctest::foldRuns(dev.log().calls())) {
            if (c.device == device) {
                out.push_back(c);
            }
        }
        return out;
    }
    template <class Id>
    std::vector<Call> callsOf(Id id) {
        return callsOf(std::string(sctest::deviceName(id)));
    }
    template <class Id>
    Texts texts(Id id) {
        Texts out;
        for (const Call& c : callsOf(id)) {
            out.push_back(c.text());
        }
        return out;
    }
    // Counts across all DC pumps, on the unfolded log, so a run that has not been stopped yet is
    // included. The rfind() from position 0 tests whether the name begins with "DC_PUMP".
    size_t pumpRuns() {
        const std::vector<Call> calls = dev.log().calls();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const Call& c) {
            return c.device.rfind("DC_PUMP", 0) == 0 && c.op == "run";
        }));
    }

    // A strip wash in the order of a real one: the suck-dry runs report only
    // once the station has taken its "needles down" (their runs last a few
    // real milliseconds here, so a loaded machine could swap the two; that
    // order has a test of its own).
    void washStrip(WashCbif* caller) {
        // The suction differs between the stations, while both use the same waste pump.
        const DC_MOTOR suction = hardware(station->getStationNr()).suction;
        // Both holds are set before the request, since the pumps may start as soon as the station
        // takes it.
        dev.dcMotor(DC_PUMP_WASTE).hold("run");
        dev.dcMotor(suction).hold("run");
        station->inWashStrip(caller);
        // Names the station alone: the two pump threads are held in their runs and would keep the
        // wait going to its limit. Once the station is idle, its "needles down" has been handled
        // and the pumps may report.
        EXPECT_TRUE(sctest::waitForIdle({station.get()}));
        dev.dcMotor(DC_PUMP_WASTE).unhold("run");
        dev.dcMotor(suction).unhold("run");
    }
    void request(void (WashImpl::*what)(WashCbif*), WashCbif* caller) {
        // Of the requests used here, the strip wash is the one that starts its pumps along with
        // the move down, so it alone needs the holds.
        if (what == &WashImpl::inWashStrip) {
            washStrip(caller);
        } else {
            (station.get()->*what)(caller);
        }
    }

    // Members are destroyed from the last to the first. The station goes before the receiver,
    // plate and devices it uses, and the recorder of failed checks outlives everything that could
    // report one.
    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::FakeDevices dev;
    // Shares the device log, so plate and devices write into one sequence.
    sctest::FakeRotationPlate plate{dev.log()};
    sctest::FakeWashCbif receiver;
    std::unique_ptr<WashImpl> station;
};

// ------------------------------------------------------------------ holder

TEST(WashHolderTest, OneHolderReachesBothStationsWithoutOwningThem) {
    sctest::ContractRecorder checks;
    WashHolder::instance();
    // With no holder alive, instance() fails its own check; the recorder takes the message and the
    // test goes on.
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
    checks.clear();
    WashImpl wash1(1);
    WashImpl wash2(2);
    {
        // The scope ends the holder's life while both stations are still there.
        WashHolder holder;
        EXPECT_EQ(WashHolder::instance(), &holder);
        EXPECT_EQ(holder.getItsWash1(), nullptr);
        // The start-up's order: station 2 first.
        holder.setItsWash2(&wash2);
        holder.setItsWash1(&wash1);
        EXPECT_EQ(WashHolder::instance()->getItsWash1(), &wash1);
        EXPECT_EQ(WashHolder::instance()->getItsWash2(), &wash2);
        {
            // A second holder next to a living one fails the check in its constructor. It sits in
            // a scope of its own, so it is gone before the first one.
            WashHolder second;
            EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance == NULL"});
        }
    }
    EXPECT_EQ(wash1.getStationNr(), 1) << "the stations outlive the holder";
    checks.clear();
    // The check fails again as it did at the start, so the pointer to the holder does not survive
    // it.
    WashHolder::instance();
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
}

// ------------------------------------------------------------------ configuration

TEST_F(WashTest, BothStationsReadTheSharedFileAndBindTheirOwnHardware) {
    // Both stations read the same file; the position comes from each one's own key, 24 for station
    // 1 and 21 for station 2.
    for (int nr : {1, 2}) {
        SCOPED_TRACE(nr);
        const Hardware& hw = hardware(nr);
        // Uses create() and not started(), so the device log is not cleared and the check after
        // the loop covers the initialisation itself.
        ASSERT_EQ(create(nr), 0);
        EXPECT_EQ(station->getStationPosition(), hw.position);
        EXPECT_EQ(station->getZHomePos(), static_cast<int>(hw.home));
        EXPECT_EQ(station->getDryZPos(), 2400);
        EXPECT_EQ(station->getFlushWastePumpTime(), 700);
        EXPECT_EQ(station->getDcWashSpeed(), 30000);
        EXPECT_EQ(station->getItsZMotor(), &dev.stepper(hw.z));
        EXPECT_EQ(station->getItsWashBufferFeed(), &dev.dcMotor(hw.feed));
        EXPECT_EQ(station->getItsWashSuction(), &dev.dcMotor(hw.suction));
        EXPECT_EQ(station->getItsWastePump(), &dev.dcMotor(DC_PUMP_WASTE));
        EXPECT_EQ(station->getConfigFileName(), "Wash.ini");
        // The receiver given here is remembered; inStartWashCycle(), which takes no caller,
        // reports to it.
        EXPECT_EQ(station->getItsWashCbif(), &receiver);
    }
    EXPECT_EQ(checks.texts(), Texts{});
    EXPECT_EQ(dev.log().texts(), Texts{}) << "the initialisation moves nothing";
}

TEST_F(WashTest, AMissingOrIllegalValueFailsTheInitialisation) {
    // The message does not name the key, so one text serves for each missing value.
    const std::string missing = "Check expr: Could not find value in section Initializations in file Wash.ini";
    struct Case {
        int station;
        std::map<std::string, std::string> change;
        Texts failedChecks;
    };
    // A missing key fails a check, while a value out of range is refused without one. The fourth
    // case drops two keys and expects one message, so reading stops at the first gap. Refused at
    // the edges are 0 and 31 as positions, and 65536 as a speed, one more than 16 bits can hold.
    const Case cases[] = {
        {1, {{"dcWashSpeed", "-"}}, {missing}},
        {1, {{"Wash1StationPosition", "-"}}, {missing}},
        {2, {{"Wash2StationPosition", "-"}}, {missing}},
        {2, {{"dryZPos", "-"}, {"washReactionTime", "-"}}, {missing}},
        {1, {{"washtime", "-1"}}, {}},
        {2, {{"Wash2StationPosition", "31"}}, {}},
        {1, {{"Wash1StationPosition", "0"}}, {}},
        {1, {{"dcWashSpeed", "65536"}}, {}},
        {2, {{"dcWasteSuckSpeed", "70000"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.change));
        writeIni(c.change);
        // The checks start afresh for each case, but the log keeps growing, which is why the last
        // error is the one compared below.
        checks.clear();
        // All the causes lead to the same code; the log tells which station it was.
        EXPECT_EQ(create(c.station), 8001);
        EXPECT_EQ(checks.texts(), c.failedChecks);
        const Texts errors = log.errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "Wash station " + std::to_string(c.station) + ": initialisation failed");
    }
    // The other station's key may be missing: only the own one is read.
    writeIni({{"Wash2StationPosition", "-"}});
    EXPECT_EQ(create(1), 0);
}

TEST_F(WashTest, AFlushSuctionNotLongerThanTheFeedIsReportedButAccepted) {
    // 400 equals flushWashtime, and the check asks for a strictly longer suction. The failed check
    // is recorded, yet the station still starts.
    writeIni({{"flushSucktime", "400"}});
    EXPECT_EQ(create(1), 0);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_flushSucktime > m_flushWashtime"});
}

// ------------------------------------------------------------------ strip wash

TEST_F(WashTest, AStripWashSucksDryRefillsAndAdvancesTheStrip) {
    struct Case {
        int station;
        int before, after;
    };
    // Each station takes a strip in its first or second round and hands it to the next station in
    // the same round: from wash 1 to wash 2, and from wash 2 to the drier.
    const Case cases[] = {{1, StripState::Wash1First, StripState::Wash2First},
                          {1, StripState::Wash1Second, StripState::Wash2Second},
                          {2, StripState::Wash2First, StripState::DrierFirst},
                          {2, StripState::Wash2Second, StripState::DrierSecond}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "station " << c.station << " state " << c.before);
        const Hardware& hw = hardware(c.station);
        receiver.clear();
        Strip& strip = plate.placeStrip(hw.position);
        // State and status are set before the request, because they decide whether the strip is
        // washed at all.
        strip.setState(c.before);
        strip.setStatus(StripStatus::Valid);
        started(c.station);

        // Taken before the request, so the time to the first pump includes the whole wait of
        // station 2.
        const uint64_t asked = plat::nowMs();
        washStrip(&receiver);
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{hw.done});
        EXPECT_EQ(strip.getState(), c.after);
        EXPECT_EQ(station->getState(), WashImpl::State::Idle);

        // Down to 2400 to suck dry, up to 2000 to refill, then home. The list is complete, so an
        // extra move would fail it.
        EXPECT_EQ(texts(hw.z), (Texts{move(hw, 2400), move(hw, 2000), move(hw, hw.home)}));
        // One run for the suck-dry and one for the refill, both with wastePumpTime.
        EXPECT_EQ(texts(DC_PUMP_WASTE), (Texts{run(DC_PUMP_WASTE, 50000, 500), run(DC_PUMP_WASTE, 50000, 500)}));
        EXPECT_EQ(texts(hw.suction), (Texts{run(hw.suction, 50000), run(hw.suction, 50000)}));
        EXPECT_EQ(texts(hw.feed), (Texts{run(hw.feed, 30000)}));
        // Lower bounds only: the station switches these pumps off itself, so a busy machine can
        // make a run longer. The suck-dry suction and the feed last washtime, 300, and the refill
        // suction lasts sucktime, 450.
        EXPECT_GE(onMs(callsOf(hw.suction).at(0)), 300u);
        EXPECT_GE(onMs(callsOf(hw.suction).at(1)), 450u);
        EXPECT_GE(onMs(callsOf(hw.feed).at(0)), 300u);
        EXPECT_EQ(texts(hw.valve), (Texts{valve(hw.valve, true), valve(hw.valve, false)}));
        if (c.station == 2) {
            // Closed before every switch of station 2's valve.
            EXPECT_EQ(texts(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE),
                      (Texts{valve(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE, false),
                             valve(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE, false)}));
        } else {
            EXPECT_EQ(texts(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE), Texts{});
        }

        // Down, suck dry; only then to the fill height; valve before the feed;
        // up once all refill pumps have ended.
        const std::vector<Call> z = callsOf(hw.z);
        const std::vector<Call> waste = callsOf(DC_PUMP_WASTE);
        const std::vector<Call> suction = callsOf(hw.suction);
        const Call feed = callsOf(hw.feed).at(0);
        const std::vector<Call> valveCalls = callsOf(hw.valve);
        // An assertion, since the comparisons below index all three moves.
        ASSERT_EQ(z.size(), 3u);
        // The later of the two ends counts: moving when just one pump has finished would lift the
        // needles out of liquid still being sucked.
        EXPECT_GE(z[1].startMs, std::max(waste[0].endMs, suction[0].endMs));
        EXPECT_GE(waste[1].startMs, z[1].endMs);
        EXPECT_GE(suction[1].startMs, z[1].endMs);
        EXPECT_GE(valveCalls[0].startMs, z[1].endMs);
        EXPECT_GE(feed.startMs, valveCalls[0].endMs);
        // Closing only after the feed has ended keeps the pump from working against a closed
        // valve.
        EXPECT_GE(valveCalls[1].startMs, feed.endMs);
        // The move home waits for the slowest of the three refill pumps, whichever that is.
        EXPECT_GE(z[2].startMs, std::max({waste[1].endMs, suction[1].endMs, feed.endMs}));
        // The two pumps run on threads of their own and may start in either order, so the earlier
        // start is the one measured.
        const uint64_t firstPump = std::min(waste[0].startMs, suction[0].startMs);
        if (c.station == 2) {
            EXPECT_GE(firstPump - asked, WashImpl::kStation2WaitMs) << "station 2 waits before its pumps";
        }
        EXPECT_FALSE(dev.digitalOutput(hw.valve).active());
        EXPECT_EQ(checks.texts(), Texts{});
        EXPECT_TRUE(log.errors().empty()) << testing::PrintToString(log.errors());
        // Stops this station's threads before the next round clears the receiver and changes the
        // plate.
        station.reset();
    }
}

// A strip is due when it is present, valid and in one of the station's own wash states. Each case
// breaks one of these, and the request must still be answered, or the caller would wait for a
// report that does not come.
TEST_F(WashTest, AStripNotDueIsReportedDoneWithoutMotion) {
    struct Case {
        int station;
        bool place;
        int state;
        int status;
    };
    // Without a strip the state and status are not used. The others have a state that belongs to
    // the other station, or the right state with a status other than Valid.
    const Case cases[] = {{1, false, 0, 0},
                          {2, false, 0, 0},
                          {1, true, StripState::Wash2First, StripStatus::Valid},
                          {1, true, StripState::Wash1First, StripStatus::Expired},
                          {2, true, StripState::Wash1First, StripStatus::Valid},
                          {2, true, StripState::Wash2Second, StripStatus::Duplicate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "station " << c.station << " state " << c.state << " status "
                                        << c.status);
        const Hardware& hw = hardware(c.station);
        receiver.clear();
        // Clears the strip of the round before, which would otherwise still lie at the station in
        // a case that wants none.
        plate.deleteAllStrips();
        Strip* strip = nullptr;
        if (c.place) {
            strip = &plate.placeStrip(hw.position);
            strip->setState(c.state);
            strip->setStatus(c.status);
        }
        started(c.station);
        // Called directly, without the holds of washStrip(), as no pump is expected to start.
        station->inWashStrip(&receiver);
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{hw.done});
        EXPECT_EQ(dev.log().texts(), Texts{});
        if (strip != nullptr) {
            // A strip that was not washed must not move on to the next step.
            EXPECT_EQ(strip->getState(), c.state);
        }
        EXPECT_EQ(station->getState(), WashImpl::State::Idle);
        station.reset();
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(WashTest, TheSuckDryReportsMayComeBeforeTheNeedlesAreDown) {
    Strip& strip = plate.placeStrip(kStation1.position);
    strip.setState(StripState::Wash1First);
    strip.setStatus(StripStatus::Valid);
    started(1);
    // Holds the move down, so the pumps can finish first; this is the order that washStrip() rules
    // out.
    dev.stepper(kStation1.z).hold("moveAbs");
    station->inWashStrip(&receiver);
    // Both suck-dry runs end, and report, while the move down still goes on.
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP", 2, true));
    // The log shows that the runs have ended, but not that they were reported. Draining the two
    // pump threads makes sure both reports are in the station's queue, ahead of its own "down".
    // The station is left out, as it is still in the held move.
    ASSERT_TRUE(sctest::drainQueue(*station->getItsWashSuctionThread()));
    ASSERT_TRUE(sctest::drainQueue(*station->getItsWastePumpThread()));
    dev.stepper(kStation1.z).unhold("moveAbs");
    ASSERT_TRUE(finished());
    EXPECT_EQ(receiver.texts(), Texts{"wash1Done"});
    // The wash completes all the same and the strip moves on once.
    EXPECT_EQ(strip.getState(), StripState::Wash2First);
    // The refill started at the second report; the late "down" is not taken.
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: Unhandeled event, Id = 10217, Active State = " +
                                     std::to_string(static_cast<int>(WashImpl::State::WaitFill1)) + "\n"}));
}

TEST_F(WashTest, AFailedMoveDownStartsNoRefillEvenWhenTheSuckDryReportsCameFirst) {
    Strip& strip = plate.placeStrip(kStation1.position);
    strip.setState(StripState::Wash1First);
    strip.setStatus(StripStatus::Valid);
    started(1);
    // Scripted and held together: the call waits, and gives the time-out once it is released.
    dev.stepper(kStation1.z).script("moveAbs", {LUM_TIME_OUT});
    dev.stepper(kStation1.z).hold("moveAbs");
    station->inWashStrip(&receiver);
    // Both suck-dry runs end, and report, before the move down fails.
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP", 2, true));
    ASSERT_TRUE(sctest::drainQueue(*station->getItsWashSuctionThread()));
    ASSERT_TRUE(sctest::drainQueue(*station->getItsWastePumpThread()));
    dev.stepper(kStation1.z).unhold("moveAbs");
    ASSERT_TRUE(finished());
    EXPECT_EQ(receiver.texts(), Texts{"washError(8000,1,0)"});
    // A single move in the list means that neither the fill height nor the way home was tried
    // after the failure.
    EXPECT_EQ(texts(kStation1.z), Texts{move(kStation1, 2400)}) << "the needles stay where the move left them";
    // These are the two suck-dry runs, waste and suction, which had begun before the move failed.
    EXPECT_EQ(pumpRuns(), 2u) << "no refill";
    EXPECT_EQ(texts(kStation1.valve), Texts{});
    // The state is unchanged, so the strip is still due at this station.
    EXPECT_EQ(strip.getState(), StripState::Wash1First);
    EXPECT_EQ(station->getState(), WashImpl::State::Idle);
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
}

// ------------------------------------------------------------------ flush, needle wash

TEST_F(WashTest, AFlushFeedsAtTheFlushHeightAndGoesHome) {
    for (int nr : {1, 2}) {
        SCOPED_TRACE(nr);
        const Hardware& hw = hardware(nr);
        receiver.clear();
        started(nr);
        // A flush looks at no strip, so none is placed.
        station->inFlush(&receiver);
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{"flushDone"});
        EXPECT_EQ(texts(hw.z), (Texts{move(hw, 1600), move(hw, hw.home)}));
        // The flush has its own times: 700 for the waste pump, 600 for the suction and 400 for the
        // feed. With the strip wash values this would read 500.
        EXPECT_EQ(texts(DC_PUMP_WASTE), Texts{run(DC_PUMP_WASTE, 50000, 700)});
        EXPECT_EQ(texts(hw.suction), Texts{run(hw.suction, 50000)});
        EXPECT_EQ(texts(hw.feed), Texts{run(hw.feed, 30000)});
        EXPECT_GE(onMs(callsOf(hw.suction).at(0)), 600u);
        EXPECT_GE(onMs(callsOf(hw.feed).at(0)), 400u);
        EXPECT_EQ(texts(hw.valve), (Texts{valve(hw.valve, true), valve(hw.valve, false)}));
        const std::vector<Call> z = callsOf(hw.z);
        // Pumps only once the needles are at the flush height; home after the last.
        for (const std::string& pump : {std::string(sctest::deviceName(DC_PUMP_WASTE)),
                                        std::string(sctest::deviceName(hw.suction)),
                                        std::string(sctest::deviceName(hw.feed))}) {
            // Each pump is compared by itself, because the three start and end independently.
            // Together the checks show that none begins before the needles have arrived and none
            // still runs when they leave.
            EXPECT_GE(callsOf(pump).at(0).startMs, z[0].endMs) << pump;
            EXPECT_GE(z[1].startMs, callsOf(pump).at(0).endMs) << pump;
        }
        station.reset();
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// Down to 2200 for the rinse with all three pumps, up to 1600 for the soak, then waste and suction
// once more before the way home. With a soak of 1000 ms and a tick of 100 ms, the second suction
// may begin 900 ms after the needles reach the flush height, but no earlier.
TEST_F(WashTest, ANeedleWashRinsesSoaksAtTheFlushHeightAndSucksOff) {
    const Hardware& hw = kStation1;
    started(1);
    station->inWashNeedle(&receiver);
    ASSERT_TRUE(finished());
    EXPECT_EQ(receiver.texts(), Texts{"needleWashDone"});
    EXPECT_EQ(texts(hw.z), (Texts{move(hw, 2200), move(hw, 1600), move(hw, hw.home)}));
    EXPECT_EQ(texts(DC_PUMP_WASTE), (Texts{run(DC_PUMP_WASTE, 50000, 700), run(DC_PUMP_WASTE, 50000, 700)}));
    EXPECT_EQ(texts(hw.suction), (Texts{run(hw.suction, 50000), run(hw.suction, 50000)}));
    // The feed runs in the rinse alone; the second round only takes liquid away.
    EXPECT_EQ(texts(hw.feed), Texts{run(hw.feed, 30000)});
    EXPECT_GE(onMs(callsOf(hw.suction).at(0)), 600u);
    EXPECT_GE(onMs(callsOf(hw.suction).at(1)), 600u);
    EXPECT_GE(onMs(callsOf(hw.feed).at(0)), 400u);
    EXPECT_EQ(texts(hw.valve), (Texts{valve(hw.valve, true), valve(hw.valve, false)}));

    const std::vector<Call> z = callsOf(hw.z);
    const std::vector<Call> waste = callsOf(DC_PUMP_WASTE);
    const std::vector<Call> suction = callsOf(hw.suction);
    // The rinse ends with its last pump, and the needles stay in place until then.
    EXPECT_GE(z[1].startMs, std::max({waste[0].endMs, suction[0].endMs, callsOf(hw.feed).at(0).endMs}));
    // The soak: washReactionTime at the flush height before the suction, to
    // the timer's resolution (it fires on the tick that reaches its delay
    // counted from the tick before it was armed).
    EXPECT_GE(std::min(waste[1].startMs, suction[1].startMs), z[1].endMs + 1000 - kTickMs);
    EXPECT_GE(z[2].startMs, std::max(waste[1].endMs, suction[1].endMs));
    EXPECT_EQ(checks.texts(), Texts{});
}

// ------------------------------------------------------------------ the wash valve

TEST_F(WashTest, TheValveClosesWhenTheFeedPumpHasEndedWhicheverReportComesFirst) {
    // The waste pump ends long before the feed pump in every step.
    writeIni({{"wastePumpTime", "100"}, {"flushWastePumpTime", "100"}});
    struct Case {
        const char* name;
        void (WashImpl::*request)(WashCbif*);
        const char* done;
        // Counts the runs of one pump, not of both together.
        size_t runsBeforeFeedEnds; // of the waste pump and of the suction each
    };
    // The strip wash has a suck-dry run behind it when the feed starts, so its refill run is the
    // second. The needle wash has just one, since its second run follows the soak, which cannot
    // begin while the feed is held.
    const Case cases[] = {{"strip wash", &WashImpl::inWashStrip, "wash1Done", 2},
                          {"flush", &WashImpl::inFlush, "flushDone", 1},
                          {"needle wash", &WashImpl::inWashNeedle, "needleWashDone", 1}};
    const Hardware& hw = kStation1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        Strip& strip = plate.placeStrip(hw.position);
        strip.setState(StripState::Wash1First);
        strip.setStatus(StripStatus::Valid);
        started(1);
        // Keeps the feed running for as long as the test needs, so the other two reports are sure
        // to come first.
        dev.dcMotor(hw.feed).hold("run");
        request(c.request, &receiver);
        // Waits for the feed to start, whereas the waits below pass true and wait for runs that
        // have ended.
        ASSERT_TRUE(dev.log().waitForCount(call(hw.feed, "run"), 1));
        // Waste and suction have ended and reported; the feed still runs.
        ASSERT_TRUE(dev.log().waitForCount(call(DC_PUMP_WASTE, "run"), c.runsBeforeFeedEnds, true));
        ASSERT_TRUE(dev.log().waitForCount(call(hw.suction, "run"), c.runsBeforeFeedEnds, true));
        // Leaves out the feed thread, which is held in its run. After this the station has handled
        // both other reports, so a valve closed by the wrong one would already show.
        ASSERT_TRUE(sctest::waitForIdle(
            {station.get(), station->getItsWashSuctionThread(), station->getItsWastePumpThread()}));
        EXPECT_TRUE(dev.digitalOutput(hw.valve).active()) << "closed while the feed pump runs";
        dev.dcMotor(hw.feed).unhold("run");
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{c.done});
        const std::vector<Call> valveCalls = callsOf(hw.valve);
        // One opening and one closing, so the valve is not switched again by a later report.
        ASSERT_EQ(valveCalls.size(), 2u);
        EXPECT_GE(valveCalls[1].startMs, callsOf(hw.feed).at(0).endMs);
        station.reset();
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(WashTest, AValveThatCannotBeSwitchedIsAnError) {
    struct Case {
        int station;
        DIGITAL_OUTPUT output;
        bool missing; // else its switch fails
        const char* errorText;
        const char* error;
    };
    // An output can be missing altogether or refuse to switch. A missing wash valve is reported as
    // 7000 at station 1 but as 8000 at station 2. Station 2 has two valves that can fail, since it
    // closes the needle valve before it touches its own.
    const Case cases[] = {
        {1, DO_VALVE_WS1_WASH, true, "Failed to get Digitalotput (DO_VALVE_WS1_WASH)", "washError(7000,1,0)"},
        {1, DO_VALVE_WS1_WASH, false, "WashStation1 Failed to open valve Error=1", "washError(8000,1,0)"},
        {2, DO_VALVE_WS2_WASH, true, "Failed to get Digitalotput (DO_VALVE_WS2_WASH)", "washError(8000,1,0)"},
        {2, DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE, true,
         "Failed to get Digitalotput (DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE)", "washError(8000,1,0)"},
        {2, DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE, false,
         "WashStation2 Failed to CLOSE valve(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE) Error=1", "washError(8000,1,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorText);
        // Takes the place of the fixture's board while it lives, so the home position has to be
        // set again on it.
        sctest::FakeDevices devices; // a board of its own for each case
        devices.stepper(hardware(c.station).z).setReferencePosition(hardware(c.station).home);
        if (c.missing) {
            devices.withhold(c.output);
        } else {
            // A default and not a script: scripted replies run out after use, while this one also
            // fails a later attempt to close the valve.
            devices.digitalOutput(c.output).setDefault("setActive", {LUM_ERROR, std::nullopt});
        }
        receiver.clear();
        started(c.station);
        station->inFlush(&receiver);
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{c.error});
        EXPECT_EQ(station->getState(), WashImpl::State::Idle);
        const Texts errors = log.errors();
        // Searches the whole log, as the failure may be followed by other errors and the log still
        // holds those of earlier cases.
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.errorText), errors.end())
            << testing::PrintToString(errors);
        if (c.output == DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE) {
            // With an empty operation the text is the name and the dot, which stands for any call
            // to that valve.
            EXPECT_EQ(devices.log().count(call(DO_VALVE_WS2_WASH, "")), 0u) << "the wash valve stays untouched";
        }
        // No feed against a valve that did not open (the suction had been asked for).
        EXPECT_EQ(station->getItsWashBufferFeedThread()->getRequestCount(), 0u);
        EXPECT_EQ(station->getItsWashSuctionThread()->getRequestCount(), 1u);
        // The station goes before the board of this round, whose devices it points to.
        station.reset();
    }
}

// ------------------------------------------------------------------ failures

TEST_F(WashTest, AFailedStepReportsOneErrorAndTheNextRequestWorks) {
    // Each case makes one device fail at one step, checks the state in which the station reports
    // the error, and then repeats the request on the same station to show that nothing of the
    // failed run is left.
    enum class Failing { ZMotor, Suction, Waste };
    struct Case {
        const char* name;
        void (WashImpl::*request)(WashCbif*);
        const char* done;
        Failing failing;
        // Handed to the device one by one, so {LUM_OK, LUM_ERROR} lets the first call pass and
        // fails the second.
        std::vector<LUM_RETVAL> results; // of its next calls
        // A flush has three runs. A needle wash has three and, after the soak, two more, so a
        // failure in the soak suction gives 5. A strip wash has two for the suck-dry and three for
        // the refill, also 5.
        size_t pumpRuns;                 // runs started until the error
        const char* logText;             // null: a pump's failure
        const char* failedCheck;
        bool advancesStrip = false; // the failure comes after the strip's state moved on
        // A suction that fails at the start of a feed step: the feed does not
        // start when the failure is known first, else it is stopped.
        bool feedMayBeSkipped = false;
    };
    // The moves fail a check as well as writing a log entry; a pump failure writes the log entry
    // alone, which is why those cases have null in both places.
    const Case cases[] = {
        {"flush, move down", &WashImpl::inFlush, "flushDone", Failing::ZMotor, {LUM_TIME_OUT}, 0,
         "Failed Going down with Wash1 Z motor", "Assert: FALSE"},
        {"flush, move home", &WashImpl::inFlush, "flushDone", Failing::ZMotor, {LUM_OK, LUM_ERROR}, 3,
         "Failed Going up with Wash1 Z motor to homeposition", "Assert: FALSE"},
        {"flush, suction", &WashImpl::inFlush, "flushDone", Failing::Suction, {LUM_ERROR}, 3, nullptr, nullptr,
         false, true},
        {"needle wash, move down", &WashImpl::inWashNeedle, "needleWashDone", Failing::ZMotor, {LUM_ERROR}, 0,
         "Failed Going down with Wash1 Z motor", "Assert: FALSE"},
        {"needle wash, move to the soak", &WashImpl::inWashNeedle, "needleWashDone", Failing::ZMotor,
         {LUM_OK, LUM_ERROR}, 3, "Failed Going down with Wash1 Z motor", "Assert: FALSE"},
        {"needle wash, rinse pump", &WashImpl::inWashNeedle, "needleWashDone", Failing::Waste, {LUM_ERROR}, 3,
         nullptr, nullptr, false, true},
        {"needle wash, soak suction", &WashImpl::inWashNeedle, "needleWashDone", Failing::Suction,
         {LUM_OK, LUM_ERROR}, 5, nullptr, nullptr},
        {"strip wash, move down", &WashImpl::inWashStrip, "wash1Done", Failing::ZMotor, {LUM_ERROR}, 2,
         "Failed Going down with wash1 z-motor", "Assert: false"},
        {"strip wash, fill height", &WashImpl::inWashStrip, "wash1Done", Failing::ZMotor, {LUM_OK, LUM_ERROR}, 2,
         "Failed Going down with wash1 z-motor", "Assert: false"},
        {"strip wash, move home", &WashImpl::inWashStrip, "wash1Done", Failing::ZMotor,
         {LUM_OK, LUM_OK, LUM_ERROR}, 5, "Failed going up with wash1 z-motor to the homeposition", "Assert: false",
         true},
        {"strip wash, refill suction", &WashImpl::inWashStrip, "wash1Done", Failing::Suction, {LUM_OK, LUM_ERROR},
         5, nullptr, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Placed for the flush and the needle wash too, which must leave the strip's state as it
        // is.
        Strip& strip = plate.placeStrip(kStation1.position);
        strip.setState(StripState::Wash1First);
        strip.setStatus(StripStatus::Valid);
        receiver.clear();
        checks.clear();
        started(1);
        // The cast gives the conditional expression the common base as its type; a stepper and a
        // DC motor have no other common one.
        sctest::FakeDevice& failing = c.failing == Failing::ZMotor ? static_cast<sctest::FakeDevice&>(dev.stepper(kStation1.z))
                                      : c.failing == Failing::Suction ? dev.dcMotor(kStation1.suction)
                                                                      : dev.dcMotor(DC_PUMP_WASTE);
        std::vector<sctest::Reply> replies;
        for (LUM_RETVAL r : c.results) {
            replies.push_back({r, std::nullopt});
        }
        // The motor is scripted on its absolute moves and the pumps on run(), the calls that the
        // station's steps depend on.
        failing.script(c.failing == Failing::ZMotor ? "moveAbs" : "run", replies);
        request(c.request, &receiver);
        // Waits for the error by name; the remaining pumps may still be running at that moment,
        // and idle() waits for them below.
        ASSERT_TRUE(receiver.waitFor("washError"));
        dev.unholdAll();
        ASSERT_TRUE(idle());
        // The whole list is compared after everything has come to rest, so a second error from
        // another pump of the same step would show.
        EXPECT_EQ(receiver.texts(), Texts{"washError(8000,1,0)"});
        EXPECT_EQ(station->getState(), WashImpl::State::Idle);
        // Asked for: a run the safe state stopped before it began counts too.
        const size_t runs = static_cast<size_t>(station->getItsWashBufferFeedThread()->getRequestCount() +
                                                station->getItsWashSuctionThread()->getRequestCount() +
                                                station->getItsWastePumpThread()->getRequestCount());
        // When the flush suction fails, for example, 3 runs are asked for if the feed had already
        // been requested, and 2 if the failure was known before. Both orders are allowed, as the
        // threads race.
        EXPECT_TRUE(runs == c.pumpRuns || (c.feedMayBeSkipped && runs + 1 == c.pumpRuns))
            << runs << " runs; no pumps after a failed move";
        // Safe when the error comes: the station's own pumps off, the valve
        // closed, and closed only once the feed was off.
        EXPECT_FALSE(dev.dcMotor(kStation1.feed).running());
        EXPECT_FALSE(dev.dcMotor(kStation1.suction).running());
        EXPECT_FALSE(dev.digitalOutput(kStation1.valve).active());
        const std::vector<Call> feedRuns = callsOf(kStation1.feed);
        const std::vector<Call> valveCalls = callsOf(kStation1.valve);
        // Without a feed run there is no order to check, and the valve may not have been opened at
        // all.
        if (!feedRuns.empty()) {
            ASSERT_FALSE(valveCalls.empty());
            EXPECT_EQ(valveCalls.front().text(), valve(kStation1.valve, true));
            EXPECT_LE(valveCalls.front().endMs, feedRuns.back().startMs) << "the valve opens before the feed";
            EXPECT_EQ(valveCalls.back().text(), valve(kStation1.valve, false));
            EXPECT_GE(valveCalls.back().startMs, feedRuns.back().endMs) << "the valve closes after the feed";
        }
        // Only the failed way home comes after the strip was advanced; in the other cases it stays
        // due at station 1.
        EXPECT_EQ(strip.getState(), c.advancesStrip ? StripState::Wash2First : StripState::Wash1First);
        const std::string logText = c.logText != nullptr ? c.logText : "Wash station 1: pumping with a DC motor failed";
        const Texts errors = log.errors();
        EXPECT_NE(std::find(errors.begin(), errors.end(), logText), errors.end()) << testing::PrintToString(errors);
        EXPECT_EQ(checks.texts(), c.failedCheck != nullptr ? Texts{c.failedCheck} : Texts{});
        // A soak still armed could fire during the repeated request and push it on too early.
        EXPECT_EQ(OMTimerManager::instance()->pendingCount(), 0u) << "no soak left on the schedule";

        // The same request again, now without a failure.
        receiver.clear();
        // The scripted replies are used up, so the devices work again. After the failed way home
        // the strip already belongs to wash 2, so the repeated strip wash is reported done without
        // motion.
        request(c.request, &receiver);
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{c.done});
        // The repeat adds no failed check to the one from the failure.
        EXPECT_EQ(checks.texts(), c.failedCheck != nullptr ? Texts{c.failedCheck} : Texts{});
        station.reset();
    }
}

// Two flushes overlap in the shared waste pump: the first fails while its waste run is still going
// on, and the second waits for a waste run of its own. If the station took the old report for the
// new one, it would go home too early.
TEST_F(WashTest, TheReportsOfAnAbortedStepDoNotAdvanceTheNextRequest) {
    const Hardware& hw = kStation1;
    started(1);
    // The suction fails at once; the shared waste pump drains on, held.
    dev.dcMotor(hw.suction).script("run", {LUM_ERROR});
    // Held, so the old waste run is certain to end during the second flush.
    dev.dcMotor(DC_PUMP_WASTE).hold("run");
    station->inFlush(&receiver);
    ASSERT_TRUE(receiver.waitFor("washError"));
    // The waste pump's thread is left out here and in the wait below, as it is blocked in the held
    // run.
    ASSERT_TRUE(sctest::waitForIdle(
        {station.get(), station->getItsWashSuctionThread(), station->getItsWashBufferFeedThread()}));
    EXPECT_EQ(station->getState(), WashImpl::State::Idle);
    EXPECT_FALSE(dev.dcMotor(hw.feed).running());
    EXPECT_FALSE(dev.digitalOutput(hw.valve).active());
    // Either count is right, since the feed request and the suction's failure race. The later
    // checks are built on this number.
    const size_t firstFeeds = callsOf(hw.feed).size(); // 0 when the failure was known before the feed

    // The next flush at once: its waste run queues behind the old one.
    station->inFlush(&receiver);
    ASSERT_TRUE(sctest::waitForIdle(
        {station.get(), station->getItsWashSuctionThread(), station->getItsWashBufferFeedThread()}));
    EXPECT_EQ(station->getState(), WashImpl::State::Flush3) << "its suction and feed have reported, not the old waste run";
    dev.dcMotor(DC_PUMP_WASTE).unhold("run");
    // Two reports, because the receiver was not cleared after the error.
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(receiver.texts(), (Texts{"washError(8000,1,0)", "flushDone"}));

    const std::vector<Call> z = callsOf(hw.z);
    // The first flush moved down and stopped there. The second moved down and then home, which
    // makes the home move z[2].
    ASSERT_EQ(z.size(), 3u);
    const std::vector<Call> feed = callsOf(hw.feed);
    const std::vector<Call> valveCalls = callsOf(hw.valve);
    ASSERT_LE(firstFeeds, 1u);
    ASSERT_EQ(feed.size(), firstFeeds + 1);
    // Home only after the second flush's own runs; the valve closed by its own feed.
    for (const std::string& pump : {std::string(sctest::deviceName(DC_PUMP_WASTE)),
                                    std::string(sctest::deviceName(hw.suction)),
                                    std::string(sctest::deviceName(hw.feed))}) {
        // Looks at the last run of each pump, which is the one that belongs to the second flush.
        EXPECT_GE(z[2].startMs, callsOf(pump).back().endMs) << pump;
    }
    // If the first flush had started its feed, it also opened and closed the valve, and one more
    // pair of calls comes first.
    Texts valves = firstFeeds == 1 ? Texts{valve(hw.valve, true), valve(hw.valve, false)} : Texts{};
    valves.push_back(valve(hw.valve, true));
    valves.push_back(valve(hw.valve, false));
    EXPECT_EQ(texts(hw.valve), valves);
    EXPECT_GE(valveCalls.back().startMs, feed.back().endMs);
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(WashTest, ARequestDuringASequenceIsDroppedButTakesTheReports) {
    started(1);
    sctest::FakeWashCbif later;
    // Keeps the flush in its first step while the second request arrives.
    dev.stepper(kStation1.z).hold("moveAbs");
    station->inFlush(&receiver);
    ASSERT_TRUE(dev.log().waitForCount(call(kStation1.z, "moveAbs"), 1));
    // The request replaces the receiver before its event is looked at. The event is then refused
    // in the running state, but the new receiver stays.
    station->inWashNeedle(&later);
    dev.stepper(kStation1.z).unhold("moveAbs");
    // After this no report is under way, which matters because later is destroyed before the
    // station.
    ASSERT_TRUE(later.waitForCount(1) && idle());
    // The report is that of the flush, although this caller had asked for a needle wash.
    EXPECT_EQ(later.texts(), Texts{"flushDone"});
    EXPECT_EQ(receiver.count(), 0u);
    EXPECT_EQ(dev.log().count(call(kStation1.z, "moveAbs(2200")), 0u) << "no needle wash";
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: Unhandeled event, Id = 10218, Active State = " +
                                     std::to_string(static_cast<int>(WashImpl::State::Flush1)) + "\n"}));
}

TEST_F(WashTest, TheRefillAloneRunsAtEitherStation) {
    struct Case {
        int station;
        int state;
        Texts failedChecks;
    };
    // The refill is meant for a strip in wash 2. In the two other cases the failed check is
    // recorded, but the refill still runs to its end.
    const Case cases[] = {{2, StripState::Wash2First, {}},
                          {2, StripState::Wash1First, {"Assert: false"}},
                          {1, StripState::Wash1First, {"Assert: false"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "station " << c.station << " state " << c.state);
        const Hardware& hw = hardware(c.station);
        receiver.clear();
        checks.clear();
        Strip& strip = plate.placeStrip(hw.position);
        strip.setState(c.state);
        strip.setStatus(StripStatus::Valid);
        started(c.station);
        station->inStartWashCycle(); // reports to the receiver of the initialisation
        ASSERT_TRUE(finished());
        EXPECT_EQ(receiver.texts(), Texts{hw.done});
        // Starts at the fill height: the move to 2400 and the two suck-dry runs are left out, so
        // three pump runs remain.
        EXPECT_EQ(texts(hw.z), (Texts{move(hw, 2000), move(hw, hw.home)}));
        EXPECT_EQ(pumpRuns(), 3u);
        // The strip moves on by one state even in the cases that failed the check.
        EXPECT_EQ(strip.getState(), c.state + 1);
        EXPECT_EQ(checks.texts(), c.failedChecks);
        station.reset();
    }
}

TEST_F(WashTest, ARequestWithoutACallerQueuesNothing) {
    started(1);
    station->inFlush(nullptr);
    station->inWashStrip(nullptr);
    station->inWashNeedle(nullptr);
    // No report is expected, so the test waits for the threads alone and not through finished().
    ASSERT_TRUE(idle());
    // One failed check for each of the three requests.
    EXPECT_EQ(checks.texts(), Texts(3, "Require: pCaller!=NULL"));
    EXPECT_EQ(dev.log().texts(), Texts{});
    // The null caller was refused before it could replace the receiver from the initialisation.
    EXPECT_EQ(station->getItsWashCbif(), &receiver);
}

} // namespace
