// The drier against the device fakes on the scaled clock: its configuration,
// the drying with and without its wait, the two rinses, and how each failure
// ends a sequence (one error report, the strip left as it was).
#include "drierimpl.h"

#include "contractrecorder.h"
#include "dcmotorthread.h"
#include "fakecallbacks.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "oxf/OXF.h"
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using sctest::Call;
using sctest::FakeDrierCbif;
using Texts = std::vector<std::string>;

// The framework timer's clock step.
constexpr int kTickMs = 100;

// Must equal StationPosition in the ini below: the drier looks for its strip at that position, and
// its valve errors carry the number, as in "DrierStation18".
constexpr int kStation = 18;

// Every key in its order of reading, with the value the tests use.
const std::vector<std::pair<std::string, std::string>> kIni = {
    {"StationPosition", "18"},  {"dryZPos", "12500"},          {"zHomePos", "100"},
    {"zRinsePos", "10000"},     {"zWashNeedlePos", "14000"},   {"rinseSucktime", "4000"},
    {"rinseWastetime", "5000"}, {"rinseFlushtime", "2000"},    {"sucktime", "3000"},
    {"washReactionTime", "3000"}, {"dcSuctionSpeed", "50000"}, {"dcWaterFeedSpeed", "40000"},
    {"WaitBeforeOpenValve", "500"}, {"WaitBeforeGoUpWithNeedle", "1500"}};

const char* const kZ = "SM_MOTOR_DRIER_Z_MOVE";
const char* const kSuctionValve = "DO_VALVE_DRIER_SUCTION";
const char* const kNeedleValve = "DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE";

// Rebuilds the text of the check that fails when an event reaches a state that does not take it,
// with the state printed as its number. The tests expect it for pump reports that arrive after an
// error (605) and for a rinse asked for during a drying (606).
std::string unhandled(int id, DrierImpl::State state) {
    return "Check expr: Unhandeled event, Id = " + std::to_string(id) +
           ", Active State = " + std::to_string(static_cast<int>(state)) + "\n";
}

class DrierTest : public ::testing::Test {
protected:
    // The ini file must be written under the folder and name given to the settings, because
    // inInitialise finds it through them. A time scale of 100 shortens the waits; the times in the
    // logs and expectations stay in device milliseconds.
    void SetUp() override {
        plat::setTimeScaleForTest(100);
        OXF::init(0, nullptr, 0, nullptr, kTickMs, 100, 1); // the soak's time-out
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setDrierIniFileName("Drier.ini");
        writeIni();
        drier = std::make_unique<DrierImpl>();
        ASSERT_EQ(drier->startBehavior(), 1);
    }
    void TearDown() override {
        // A test that ends early may leave a device call held. It is released first so that no
        // thread is still blocked in it when the drier is destroyed; the clock goes back to normal
        // after that.
        dev.unholdAll();
        drier.reset();
        plat::setTimeScaleForTest(0);
    }

    // The test ini with some values changed; "-" drops the key.
    void writeIni(const std::map<std::string, std::string>& changes = {}) {
        std::string text = "[Initializations]\n";
        // The walk goes over the standard list, so the file keeps its order and a changed key that
        // the list lacks has no effect.
        for (const auto& [key, value] : kIni) {
            const auto it = changes.find(key);
            const std::string v = it != changes.end() ? it->second : value;
            if (v != "-") {
                text += key + "=" + v + "\n";
            }
        }
        log.root().write("NAND Store/MCU/IniFiles/Drier.ini", text);
    }
    // The error code inInitialise returned, 0 for none.
    int initialise(DrierCbif* pCaller) {
        // The returned error object belongs to the caller, so the unique_ptr frees it here. The
        // two parameters are checked for any failure, which leaves the tests with the code alone.
        std::unique_ptr<ERHError> error(drier->inInitialise(pCaller, &settings));
        if (error == nullptr) {
            return 0;
        }
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        return error->getErrorCode();
    }
    void initialise(const std::map<std::string, std::string>& changes = {}) {
        writeIni(changes);
        ASSERT_EQ(initialise(&caller), 0) << ::testing::PrintToString(log.errors());
        // Drops what the initialisation did on the devices, so call counts and sequences in a test
        // start with its request. In a loop this also separates one round from the next.
        dev.log().clear();
    }

    // The pump threads report back to the drier, so all four have to be quiet together; waiting
    // for the drier alone could miss a pump that is still running.
    bool idle() {
        return sctest::waitForIdle({drier.get(), drier->getItsSucktionDcMotorThread(),
                                    drier->getItsWasteDcMotorThread(), drier->getItsFlushDcMotorThread()});
    }
    // Waits for n reports and for everything that follows them.
    void finish(FakeDrierCbif& receiver, size_t n) {
        ASSERT_TRUE(receiver.waitForCount(n));
        ASSERT_TRUE(idle());
    }

    // The calls the drier's own thread made (moves and valves), in order.
    Texts drierCalls() {
        Texts out;
        for (const Call& call : dev.log().calls()) {
            if (call.thread == drier->getThreadId()) {
                out.push_back(call.text());
            }
        }
        return out;
    }
    // The suction and the water feed, which the drier switches off itself,
    // run as run(level) and stop(): folded into one call each.
    Call onlyCall(const std::string& text) {
        std::vector<Call> found;
        for (const Call& call : sctest::foldRuns(dev.log().calls())) {
            if (call.text() == text) {
                found.push_back(call);
            }
        }
        EXPECT_EQ(found.size(), 1u) << text;
        return found.empty() ? Call{} : found.front();
    }
    // Like the search above but by device, for pumps that run more than once in a sequence.
    Texts foldedTexts(const std::string& device) {
        Texts out;
        for (const Call& call : sctest::foldRuns(dev.log().calls())) {
            if (call.device == device) {
                out.push_back(call.text());
            }
        }
        return out;
    }
    // Pump runs asked for so far: one the safe state stopped before it began
    // counts too.
    size_t pumpRuns() {
        return static_cast<size_t>(drier->getItsWasteDcMotorThread()->getRequestCount() +
                                   drier->getItsFlushDcMotorThread()->getRequestCount() +
                                   drier->getItsSucktionDcMotorThread()->getRequestCount());
    }
    // How long a folded run was on, in device ms (one less for the clock's rounding).
    static uint64_t onMs(const Call& c) { return c.endMs - c.startMs + 1; }
    // The error log is not cleared between the rounds of a loop, so the newest entry is the one
    // that belongs to the current round.
    std::string lastError() {
        const Texts errors = log.errors();
        return errors.empty() ? std::string() : errors.back();
    }
    // Puts a strip where the drier looks for it. The default state is one the drier accepts, so a
    // test names a state just when it matters.
    Strip& stripAtDrier(int state = StripState::DrierFirst) {
        Strip& strip = plate.placeStrip(kStation);
        strip.setState(state);
        return strip;
    }

    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    // Has to be declared before the plate, which is built with this object's log.
    sctest::FakeDevices dev;
    sctest::FakeRotationPlate plate{dev.log()};
    FakeDrierCbif caller;
    // Declared last and so destroyed first: its threads use the devices, the plate and the
    // callback above.
    std::unique_ptr<DrierImpl> drier;
};

// ------------------------------------------------------------ configuration

TEST_F(DrierTest, InitialisationReadsEveryKeyAndBindsTheDevices) {
    ASSERT_EQ(initialise(&caller), 0);
    // Listed in the order of the standard ini, so that the two can be compared index by index; the
    // values are compared as text, the way they stand in the file.
    const std::vector<std::pair<const char*, int>> read = {
        {"StationPosition", drier->getStationPosition()},
        {"dryZPos", drier->getDryZPos()},
        {"zHomePos", drier->getZHomePos()},
        {"zRinsePos", drier->getZRinsePos()},
        {"zWashNeedlePos", drier->getZWashNeedlePos()},
        {"rinseSucktime", drier->getRinseSucktime()},
        {"rinseWastetime", drier->getRinseWastetime()},
        {"rinseFlushtime", drier->getRinseFlushtime()},
        {"sucktime", drier->getSucktime()},
        {"washReactionTime", drier->getWashReactionTime()},
        {"dcSuctionSpeed", drier->getDcSuctionSpeed()},
        {"dcWaterFeedSpeed", drier->getDcWaterFeedSpeed()},
        {"WaitBeforeOpenValve", drier->getWaitBeforeOpenValve()},
        {"WaitBeforeGoUpWithNeedle", drier->getWaitBeforeGoUpWithNeedle()}};
    // Stops here on a length mismatch, since the loop below indexes both lists.
    ASSERT_EQ(read.size(), kIni.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].first, kIni[i].first);
        EXPECT_EQ(std::to_string(read[i].second), kIni[i].second) << read[i].first;
    }
    // Speed and ramp have no key in the ini. They are the 500 and 1500 that end each move text in
    // the tests below.
    EXPECT_EQ(drier->getZSpeed(), 500);
    EXPECT_EQ(drier->getZRamp(), 1500);
    EXPECT_STREQ(drier->getConfigFileName().getBuffer(), "Drier.ini");
    EXPECT_EQ(drier->getItsLumStepperMotor(), &dev.stepper(SM_MOTOR_DRIER_Z_MOVE));
    EXPECT_EQ(drier->getItsSuctionDCMotor(), &dev.dcMotor(DC_PUMP_DRIER_SUCTION));
    EXPECT_EQ(drier->getItsWasteDCMotor(), &dev.dcMotor(DC_PUMP_WASTE));
    EXPECT_EQ(drier->getItsWaterFeedDCMotor(), &dev.dcMotor(DC_PUMP_WATER_FEED));
    EXPECT_EQ(drier->getItsDrierCbif(), &caller);
    EXPECT_EQ(log.entries(), Texts{"DevInfo: Using config file 'Drier.ini'"});
    EXPECT_TRUE(checks.texts().empty());
}

// Drops one key at a time. A missing rinseFlushtime also breaks the comparison with rinseSucktime,
// and that check comes first in the list: the values are compared before the missing key is
// reported. The checks are cleared in each round, while of the log the last entry is looked at.
TEST_F(DrierTest, AMissingKeyFailsTheInitialisation) {
    for (const auto& [key, value] : kIni) {
        SCOPED_TRACE(key);
        checks.clear();
        writeIni({{key, "-"}});
        EXPECT_EQ(initialise(&caller), DrierImpl::kErrorInit);
        EXPECT_EQ(lastError(), "Failed Drier Init");
        Texts expected{"Check expr: Could not find value in section Initializations in file Drier.ini"};
        if (key == "rinseFlushtime") {
            expected.insert(expected.begin(), "Assert: m_rinseSucktime > m_rinseFlushtime");
        }
        EXPECT_EQ(checks.texts(), expected);
    }
}

// Values just outside a limit, such as station 0 and 31 or speed 65536. Unlike a missing key, they
// are reported through the log and fail no contract check. Two entries are expected per case, the
// one with the value and key first, then the general failure.
TEST_F(DrierTest, AValueTheHardwareCannotTakeFailsTheInitialisation) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"StationPosition", "0"}, {"StationPosition", "31"}, {"zHomePos", "-1"},
        {"sucktime", "-100"},     {"dcSuctionSpeed", "65536"}, {"washReactionTime", "-1"}};
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key + "=" + value);
        writeIni({{key, value}});
        EXPECT_EQ(initialise(&caller), DrierImpl::kErrorInit);
        const Texts errors = log.errors();
        // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a
        // huge unsigned number.
        ASSERT_GE(errors.size(), 2u);
        EXPECT_EQ(errors[errors.size() - 2], "Illegal value " + value + " for '" + key + "' in file Drier.ini");
        EXPECT_EQ(errors.back(), "Failed Drier Init");
    }
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(DrierTest, InitialisationChecks) {
    // The suction must outlast the water feed; the drier still starts.
    writeIni({{"rinseSucktime", "2000"}});
    // The comparison is strict: 2000 ms of suction against 2000 ms of water feed already fails the
    // check, and the initialisation still returns no error.
    EXPECT_EQ(initialise(&caller), 0);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_rinseSucktime > m_rinseFlushtime"});
    checks.clear();
    writeIni();
    // A null callback fails the precondition check but is not turned into an error code, so the
    // two outcomes are tested separately.
    EXPECT_EQ(initialise(nullptr), 0);
    EXPECT_EQ(checks.texts(), Texts{"Require: pCaller!=NULL"});
}

// ------------------------------------------------------------ drying

struct DryCase {
    const char* name;
    std::function<void(DrierImpl&, DrierCbif*)> request;
    // True for the request that holds the move down back by kDryWaitMs, false for the one that
    // starts at once. It also selects the clock and the ini times of the round.
    bool waits;
    int stateBefore;
};

// Covers both strip states that the waiting request accepts, and the immediate request. Each round
// builds its own receiver and clears the device log, so a single report and a single run of each
// pump can be demanded.
TEST_F(DrierTest, DryingMovesDownPumpsOpensTheValveAndAdvancesTheStrip) {
    const DryCase cases[] = {
        {"inDryStrip", [](DrierImpl& d, DrierCbif* c) { d.inDryStrip(c); }, true, StripState::DrierFirst},
        {"inDryStrip", [](DrierImpl& d, DrierCbif* c) { d.inDryStrip(c); }, true, StripState::DrierSecond},
        {"inDryStripNow", [](DrierImpl& d, DrierCbif* c) { d.inDryStripNow(c); }, false, StripState::DrierFirst},
    };
    for (const DryCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(c.stateBefore));
        // Without the wait on the real clock: a 5 s wait could not hide.
        plat::setTimeScaleForTest(c.waits ? 100 : 1);
        // The short times are the standard ones divided by 100 (3000 to 30, 500 to 5, 1500 to 15),
        // which makes up for the clock no longer being sped up.
        initialise(c.waits ? std::map<std::string, std::string>{}
                           : std::map<std::string, std::string>{
                                 {"sucktime", "30"}, {"WaitBeforeOpenValve", "5"}, {"WaitBeforeGoUpWithNeedle", "15"}});
        FakeDrierCbif receiver;
        Strip& strip = stripAtDrier(c.stateBefore);
        // Taken before the request, so the wait measured from here cannot come out too short.
        const uint64_t asked = plat::nowMs();
        c.request(*drier, &receiver);
        finish(receiver, 1);

        EXPECT_EQ(receiver.texts(), Texts{"dryDone"});
        // A finished drying moves the strip on by exactly one state.
        EXPECT_EQ(strip.getState(), c.stateBefore + 1);
        // The valve is closed once before it is opened, and again after the needles are up. The
        // failure cases further down rely on this order, because their scripts answer the calls
        // one by one.
        EXPECT_EQ(drierCalls(), (Texts{"SM_MOTOR_DRIER_Z_MOVE.moveAbs(12500,500,1500)",
                                       "DO_VALVE_DRIER_SUCTION.setActive(0)", "DO_VALVE_DRIER_SUCTION.setActive(1)",
                                       "SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,500,1500)",
                                       "DO_VALVE_DRIER_SUCTION.setActive(0)"}));
        // The waste pump gets its time with the call, so the time is part of its text. The suction
        // pump is started without one and stopped by its thread, so its length has to be measured
        // from the folded run.
        const std::string runTime = c.waits ? "3000)" : "30)";
        const Call suction = onlyCall("DC_PUMP_DRIER_SUCTION.run(50000)");
        EXPECT_GE(onMs(suction), c.waits ? 3000u : 30u);
        const Call waste = onlyCall("DC_PUMP_WASTE.run(50000," + runTime);
        EXPECT_EQ(dev.log().count("DC_PUMP_WATER_FEED"), 0u);

        const Call down = onlyCall("SM_MOTOR_DRIER_Z_MOVE.moveAbs(12500,500,1500)");
        const Call open = onlyCall("DO_VALVE_DRIER_SUCTION.setActive(1)");
        const Call up = onlyCall("SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,500,1500)");
        if (c.waits) {
            EXPECT_GE(down.startMs, asked + DrierImpl::kDryWaitMs);
        } else {
            // The immediate request must move before the wait could have passed; on the real clock
            // a hidden wait would show here.
            EXPECT_LT(down.startMs, asked + DrierImpl::kDryWaitMs);
        }
        // The valve opens a while after the pumps start, the needles rise a
        // while after that, the report comes once both pumps have ended.
        const uint64_t openDelay = c.waits ? 500 : 5;
        const uint64_t upDelay = c.waits ? 1500 : 15;
        EXPECT_GE(open.startMs, down.endMs + openDelay);
        EXPECT_GE(up.startMs, open.endMs + upDelay);
        EXPECT_GE(receiver.reports().at(0).atMs, std::max(suction.endMs, waste.endMs));
        for (const sctest::Report& r : receiver.reports()) {
            // Reports must come from the drier's own thread, not from a pump thread.
            EXPECT_EQ(r.thread, drier->getThreadId());
        }
        EXPECT_EQ(drier->getItsStrip(), &strip);
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DRIER_SUCTION).active());
        EXPECT_EQ(dev.stepper(SM_MOTOR_DRIER_Z_MOVE).position(), 100u);
        EXPECT_EQ(drier->getLeafState(), DrierImpl::State::Idle);
    }
    EXPECT_TRUE(checks.texts().empty());
}

// A strip that is absent, in a foreign state, expired or at station 19 in place of 18 is no error:
// the caller gets dryDone as after a real drying, and the strip keeps its state.
TEST_F(DrierTest, NothingToDryReportsDoneWithoutMotion) {
    struct Case {
        const char* name;
        std::function<Strip*()> place;
    };
    const Case cases[] = {
        {"no strip", [] { return nullptr; }},
        {"a strip waiting for wash station 2", [&] { return &stripAtDrier(StripState::Wash2First); }},
        {"an expired strip", [&] {
             Strip* s = &stripAtDrier();
             s->setStatus(StripStatus::Expired);
             return s;
         }},
        {"a strip at another position", [&] {
             Strip* s = &plate.placeStrip(kStation + 1);
             s->setState(StripState::DrierFirst);
             return s;
         }},
    };
    initialise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the strip of the round before, which the drier would otherwise still find.
        plate.deleteAllStrips();
        Strip* strip = c.place();
        const int before = strip != nullptr ? strip->getState() : -1;
        // Cleared after the strip is placed, because the plate shares this log and the next
        // comparison is on its whole contents.
        dev.log().clear();
        FakeDrierCbif receiver;
        drier->inDryStrip(&receiver);
        finish(receiver, 1);
        EXPECT_EQ(receiver.texts(), Texts{"dryDone"});
        EXPECT_EQ(drierCalls(), Texts{"DO_VALVE_DRIER_SUCTION.setActive(0)"});
        // Compared with the whole log as well as with the drier's own calls: this rules out a pump
        // run on another thread. Closing the suction valve is the one thing that still happens.
        EXPECT_EQ(dev.log().texts(), Texts{"DO_VALVE_DRIER_SUCTION.setActive(0)"});
        if (strip != nullptr) {
            EXPECT_EQ(strip->getState(), before);
        }
    }
    EXPECT_TRUE(checks.texts().empty());
}

// One failure: ini changes, a script for the device, and what must follow, namely the error code,
// the last log entry and the drier's own calls.
struct DryFailure {
    const char* name;
    std::map<std::string, std::string> ini;
    std::function<void(sctest::FakeDevices&)> arrange;
    int error;
    std::string logText;
    Texts drierCalls;
};

TEST_F(DrierTest, AFailedDryingReportsOnlyItsErrorAndLeavesTheStrip) {
    // Ending with the close of the suction valve that the drying opened.
    const Texts wholeDrying = {"SM_MOTOR_DRIER_Z_MOVE.moveAbs(12500,500,1500)", "DO_VALVE_DRIER_SUCTION.setActive(0)",
                               "DO_VALVE_DRIER_SUCTION.setActive(1)", "SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,500,1500)",
                               "DO_VALVE_DRIER_SUCTION.setActive(0)"};
    // A script answers calls in order. For the valve, the first answer goes to the closing and the
    // second to the opening; for the motor, the first to the move down and the second to the move
    // home. So {LUM_OK, LUM_ERROR} fails the opening or the move home. With sucktime 100 the pumps
    // end well before the 500 ms until the valve opens. A valve error does not cut the motion
    // short: the needles still go home and the valve is closed. A failed move down stops
    // everything after it.
    const DryFailure cases[] = {
        {"suction valve does not open",
         {},
         [](sctest::FakeDevices& d) { d.digitalOutput(DO_VALVE_DRIER_SUCTION).script("setActive", {LUM_OK, LUM_ERROR}); },
         9000,
         "DrierStation18 Failed to open valve Error=1",
         wholeDrying},
        // The pumps have ended before the valve fails: their reports come first.
        {"suction valve does not open after the pumps ended",
         {{"sucktime", "100"}},
         [](sctest::FakeDevices& d) { d.digitalOutput(DO_VALVE_DRIER_SUCTION).script("setActive", {LUM_OK, LUM_ERROR}); },
         9000,
         "DrierStation18 Failed to open valve Error=1",
         wholeDrying},
        {"suction valve does not close",
         {},
         [](sctest::FakeDevices& d) { d.digitalOutput(DO_VALVE_DRIER_SUCTION).script("setActive", {LUM_TIME_OUT}); },
         9000,
         "DrierStation18 Failed to close valve Error=2",
         wholeDrying},
        {"move home fails after the pumps ended",
         {{"sucktime", "100"}},
         [](sctest::FakeDevices& d) { d.stepper(SM_MOTOR_DRIER_Z_MOVE).script("moveAbs", {LUM_OK, LUM_ERROR}); },
         9000,
         "Failed Going up with Drier Z motor to homeposition",
         wholeDrying},
        {"move down fails",
         {},
         [](sctest::FakeDevices& d) { d.stepper(SM_MOTOR_DRIER_Z_MOVE).script("moveAbs", {LUM_TIME_OUT}); },
         8000,
         "Failed Going down with Drier z-motor",
         {"SM_MOTOR_DRIER_Z_MOVE.moveAbs(12500,500,1500)"}},
    };
    for (const DryFailure& c : cases) {
        SCOPED_TRACE(c.name);
        initialise(c.ini);
        c.arrange(dev);
        Strip& strip = stripAtDrier();
        FakeDrierCbif receiver;
        const size_t runsBefore = pumpRuns();
        // The request without the wait is enough here, since the failures lie in the part both
        // dryings share.
        drier->inDryStripNow(&receiver);
        finish(receiver, 1);
        // One report in total: neither a dryDone nor a second error may follow the first.
        EXPECT_EQ(receiver.texts(), Texts{"drierError(" + std::to_string(c.error) + ",1,0)"});
        EXPECT_EQ(strip.getState(), StripState::DrierFirst);
        EXPECT_EQ(drierCalls(), c.drierCalls);
        EXPECT_EQ(lastError(), c.logText);
        EXPECT_EQ(drier->getLeafState(), DrierImpl::State::Idle);
        // In this table 8000 stands for the failed move down alone. The pumps start after that
        // move, so the count must not have changed.
        if (c.error == 8000) {
            EXPECT_EQ(pumpRuns(), runsBefore) << "no pump after a failed move down";
        }
        // The pump reports that come after the error are not taken.
        for (const std::string& text : checks.texts()) {
            EXPECT_EQ(text, unhandled(605, DrierImpl::State::Idle));
        }
        checks.clear();
    }
}

TEST_F(DrierTest, APumpThatFailsDuringTheDrying) {
    initialise();
    // Holding the waste pump fixes the order: the suction error is handled while the waste pump is
    // still busy, and its end is released after the report has arrived.
    dev.dcMotor(DC_PUMP_WASTE).hold("run");
    dev.dcMotor(DC_PUMP_DRIER_SUCTION).script("run", {LUM_ERROR});
    Strip& strip = stripAtDrier();
    drier->inDryStripNow(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    dev.dcMotor(DC_PUMP_WASTE).unhold("run");
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"drierError(8000,1,0)"});
    EXPECT_EQ(strip.getState(), StripState::DrierFirst);
    EXPECT_EQ(log.errors(), Texts{"Drier station Failed pumping with DC motor"});
    // The waste pump ran to its end and was not heard any more.
    EXPECT_EQ(checks.texts(), (Texts{"Assert: false", unhandled(605, DrierImpl::State::Idle)}));
}

// The request stores its callback at once but its event is refused later, in the state Drying1. So
// the first caller hears nothing, and the second gets dryDone for a drying it did not ask for.
TEST_F(DrierTest, ARequestDuringADryingIsDroppedButTakesTheReport) {
    initialise();
    stripAtDrier();
    dev.stepper(SM_MOTOR_DRIER_Z_MOVE).hold("moveAbs");
    FakeDrierCbif second;
    drier->inDryStripNow(&caller);
    // The second request must come while the drier is inside the move down. Without this wait it
    // could be sent before the drying has reached that point.
    ASSERT_TRUE(dev.log().waitForCount("SM_MOTOR_DRIER_Z_MOVE.moveAbs", 1));
    drier->inRinse(&second);
    dev.stepper(SM_MOTOR_DRIER_Z_MOVE).unhold("moveAbs");
    finish(second, 1);
    EXPECT_EQ(caller.count(), 0u);
    EXPECT_EQ(second.texts(), Texts{"dryDone"});
    // Matches the start of the text: 14000 is the needle-wash height that a rinse with soak would
    // go to first.
    EXPECT_EQ(dev.log().count("SM_MOTOR_DRIER_Z_MOVE.moveAbs(14000"), 0u);
    EXPECT_EQ(dev.log().count("DC_PUMP_WATER_FEED"), 0u);
    EXPECT_EQ(checks.texts(), Texts{unhandled(606, DrierImpl::State::Drying1)});
}

// A valve that cannot be obtained gives code 9000, like one that refuses to switch. The rinse
// needs the needle valve once before it fails and so reports one error.
TEST_F(DrierTest, AMissingValveIsADeviceError) {
    initialise();
    // The needle valve first: the suction valve is withheld for good after it.
    dev.withhold(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE);
    drier->inRinseAtDryPos(&caller);
    finish(caller, 1);
    EXPECT_EQ(caller.texts(), Texts{"drierError(9000,1,0)"});
    EXPECT_EQ(log.errors(), Texts{"Failed to get Digitalotput (DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE)"});

    caller.clear();
    dev.withhold(DO_VALVE_DRIER_SUCTION);
    Strip& strip = stripAtDrier();
    drier->inDryStripNow(&caller);
    // Two reports are awaited because the drying asks for the valve twice, to close it and to open
    // it, and each attempt reports for itself.
    finish(caller, 2);
    // Neither the closing nor the opening found the valve.
    EXPECT_EQ(caller.texts(), (Texts{"drierError(9000,1,0)", "drierError(9000,1,0)"}));
    EXPECT_EQ(strip.getState(), StripState::DrierFirst);
    EXPECT_EQ(lastError(), "Failed to get Digitalotput (DO_VALVE_DRIER_SUCTION)");
    EXPECT_EQ(drier->getLeafState(), DrierImpl::State::Idle);
}

// ------------------------------------------------------------ rinses

TEST_F(DrierTest, RinseAtTheDryPosition) {
    initialise();
    drier->inRinseAtDryPos(&caller);
    finish(caller, 1);
    EXPECT_EQ(caller.texts(), Texts{"rinseAtDryPosDone"});
    EXPECT_EQ(drierCalls(),
              (Texts{"SM_MOTOR_DRIER_Z_MOVE.moveAbs(10000,500,1500)", "DO_VALVE_DRIER_SUCTION.setActive(1)",
                     "DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE.setActive(1)", "SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,500,1500)",
                     "DO_VALVE_DRIER_SUCTION.setActive(0)", "DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE.setActive(0)"}));
    const Call waste = onlyCall("DC_PUMP_WASTE.run(50000,5000)");
    const Call suction = onlyCall("DC_PUMP_DRIER_SUCTION.run(50000)");
    const Call feed = onlyCall("DC_PUMP_WATER_FEED.run(40000)");
    EXPECT_GE(onMs(suction), 4000u);
    EXPECT_GE(onMs(feed), 2000u);
    const Call needleOn = onlyCall("DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE.setActive(1)");
    const Call home = onlyCall("SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,500,1500)");
    // The water feed starts once the needle valve is open; the needles rise
    // after the last pump.
    EXPECT_GE(feed.startMs, needleOn.endMs);
    // The waste pump normally ends last here, with 5000 ms against 4000 and 2000, but the rule is
    // stated for whichever pump is last: the needles may not rise while one still runs.
    EXPECT_GE(home.startMs, std::max({waste.endMs, suction.endMs, feed.endMs}));
    EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DRIER_SUCTION).active());
    EXPECT_FALSE(dev.digitalOutput(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE).active());
    EXPECT_TRUE(checks.texts().empty());
}

// The long rinse has two pumping rounds. At 14000 all three pumps run with both valves open; then
// the needles rise to 10000 and soak, and a second round sucks them empty with the suction valve
// alone before they go home.
TEST_F(DrierTest, RinseWithSoak) {
    initialise();
    drier->inRinse(&caller);
    finish(caller, 1);
    EXPECT_EQ(caller.texts(), Texts{"rinseDone"});
    EXPECT_EQ(drierCalls(), (Texts{"SM_MOTOR_DRIER_Z_MOVE.moveAbs(14000,500,1500)",
                                   "DO_VALVE_DRIER_SUCTION.setActive(1)",
                                   "DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE.setActive(1)",
                                   "DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE.setActive(0)",
                                   "DO_VALVE_DRIER_SUCTION.setActive(0)",
                                   "SM_MOTOR_DRIER_Z_MOVE.moveAbs(10000,500,1500)",
                                   "DO_VALVE_DRIER_SUCTION.setActive(1)",
                                   "SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,500,1500)",
                                   "DO_VALVE_DRIER_SUCTION.setActive(0)"}));
    // Both rounds use the same times, and the water feed belongs to the first one, which makes
    // five pump runs in all.
    EXPECT_EQ(dev.log().texts("DC_PUMP_WASTE"), (Texts{"DC_PUMP_WASTE.run(50000,5000)", "DC_PUMP_WASTE.run(50000,5000)"}));
    EXPECT_EQ(foldedTexts("DC_PUMP_DRIER_SUCTION"),
              (Texts{"DC_PUMP_DRIER_SUCTION.run(50000)", "DC_PUMP_DRIER_SUCTION.run(50000)"}));
    EXPECT_EQ(foldedTexts("DC_PUMP_WATER_FEED"), Texts{"DC_PUMP_WATER_FEED.run(40000)"});
    // The lengths are checked over both rounds: at least 2000 ms for the water feed and 4000 ms
    // for the suction.
    for (const Call& run : sctest::foldRuns(dev.log().calls())) {
        if (run.device == "DC_PUMP_DRIER_SUCTION" || run.device == "DC_PUMP_WATER_FEED") {
            EXPECT_GE(onMs(run), run.device == "DC_PUMP_WATER_FEED" ? 2000u : 4000u);
        }
    }

    // The needle valve closes once the first pump has ended; the soak lasts
    // washReactionTime at the rinse height.
    const std::vector<Call> calls = sctest::foldRuns(dev.log().calls());
    const Call needleOff = onlyCall("DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE.setActive(0)");
    const Call atRinseHeight = onlyCall("SM_MOTOR_DRIER_Z_MOVE.moveAbs(10000,500,1500)");
    // Starts at the largest value so that the first pump run found replaces it.
    uint64_t firstEnd = UINT64_MAX;
    for (const Call& call : calls) {
        // A search anchored at position 0 is a test for the prefix, which picks the pumps out of
        // the motor and valve calls.
        if (call.device.rfind("DC_PUMP", 0) == 0) {
            firstEnd = std::min(firstEnd, call.endMs);
        }
    }
    EXPECT_GE(needleOff.startMs, firstEnd);
    std::vector<Call> secondSuck;
    for (const Call& call : calls) {
        if (call.device == "DC_PUMP_DRIER_SUCTION" || call.device == "DC_PUMP_WASTE") {
            // Runs that begin after the needles reached the rinse height belong to the second
            // round; the time is what tells them from the first, as their texts are the same.
            if (call.startMs >= atRinseHeight.endMs) {
                secondSuck.push_back(call);
            }
        }
    }
    ASSERT_EQ(secondSuck.size(), 2u);
    // With washReactionTime 3000 and a tick of 100, a start 2900 ms after the arrival is still
    // accepted.
    for (const Call& call : secondSuck) {
        // To the timer's resolution: it fires on the tick that reaches its
        // delay counted from the tick before it was armed.
        EXPECT_GE(call.startMs, atRinseHeight.endMs + 3000 - kTickMs);
    }
    EXPECT_TRUE(checks.texts().empty());
}

struct RinseFailure {
    const char* name;
    bool withSoak;
    std::function<void(sctest::FakeDevices&)> arrange;
    Texts reports;
    std::string logText;
    // How many pump runs the sequence asks for before it fails, which shows how far it got.
    size_t pumpRuns;
};

TEST_F(DrierTest, AFailedRinseReportsOnlyItsError) {
    // Builds a script for the Z motor in which the nth result answers the nth move. The results
    // are copied into a vector because the storage of the initializer list does not outlive this
    // call, while the returned function runs later.
    auto zFails = [](std::initializer_list<LUM_RETVAL> results) {
        std::vector<sctest::Reply> replies;
        for (LUM_RETVAL r : results) {
            replies.push_back({r, std::nullopt});
        }
        return [replies](sctest::FakeDevices& d) { d.stepper(SM_MOTOR_DRIER_Z_MOVE).script("moveAbs", replies); };
    };
    // The counts follow from the moves. The simple rinse goes to 10000 and home: failing the first
    // move gives 0 runs, the second 3. The rinse with soak goes to 14000, 10000 and home: 0, 3 or
    // 5 runs. When the needle valve is not set, the count is 2, as the water feed waits for that
    // valve and is never asked for.
    const RinseFailure cases[] = {
        {"move to the rinse height fails", false, zFails({LUM_TIME_OUT}), {"drierError(9000,1,0)"},
         "Failed Going down with Drier Z motor", 0},
        {"move to the needle-wash height fails", true, zFails({LUM_TIME_OUT}), {"drierError(9000,1,0)"},
         "Failed Going down with Drier Z motor", 0},
        {"move home fails after the rinse", false, zFails({LUM_OK, LUM_ERROR}), {"drierError(9000,1,0)"},
         "Failed Going up with Drier Z motor to homeposition", 3},
        {"move home fails after the soak", true, zFails({LUM_OK, LUM_OK, LUM_ERROR}), {"drierError(9000,1,0)"},
         "Failed Going up with Drier Z motor to homeposition", 5},
        {"move to the soak height fails", true, zFails({LUM_OK, LUM_ERROR}), {"drierError(9000,1,0)"},
         "Failed Going down with Drier Z motor", 3},
        {"needle valve not set", false,
         [](sctest::FakeDevices& d) { d.digitalOutput(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE).script("setActive", {LUM_ERROR}); },
         {"drierError(9000,1,0)"}, "Drystation Failed to set valve(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE) Error=1", 2},
    };
    for (const RinseFailure& c : cases) {
        SCOPED_TRACE(c.name);
        initialise();
        c.arrange(dev);
        FakeDrierCbif receiver;
        // Read after the initialisation and before the request, so the difference below is that of
        // this rinse alone.
        const size_t runsBefore = pumpRuns();
        if (c.withSoak) {
            drier->inRinse(&receiver);
        } else {
            drier->inRinseAtDryPos(&receiver);
        }
        finish(receiver, 1);
        EXPECT_EQ(receiver.texts(), c.reports);
        EXPECT_EQ(lastError(), c.logText);
        EXPECT_EQ(pumpRuns() - runsBefore, c.pumpRuns);
        EXPECT_EQ(drier->getLeafState(), DrierImpl::State::Idle);
        // Whatever the rinse had opened is closed again.
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DRIER_SUCTION).active());
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE).active());
        // Late pump reports are allowed but not required, since their number depends on how far
        // the pumps were. Any other failed check is an error.
        for (const std::string& text : checks.texts()) {
            EXPECT_EQ(text, unhandled(605, DrierImpl::State::Idle));
        }
        checks.clear();
    }
}

// The water feed is the pump that starts last, so its failure finds the other two running and both
// valves open: the most that has to be undone. The rinse with soak fails in its first round, so
// both kinds end alike.
TEST_F(DrierTest, APumpThatFailsDuringARinse) {
    for (bool withSoak : {false, true}) {
        SCOPED_TRACE(withSoak ? "rinse with soak" : "rinse at the dry position");
        initialise();
        // The shared waste pump drains on, held; the suction runs while the
        // water feed fails at its start.
        dev.dcMotor(DC_PUMP_WASTE).hold("run");
        dev.dcMotor(DC_PUMP_WATER_FEED).script("run", {LUM_ERROR});
        FakeDrierCbif receiver;
        if (withSoak) {
            drier->inRinse(&receiver);
        } else {
            drier->inRinseAtDryPos(&receiver);
        }
        // The state is examined while the waste pump is still held, that is, at the moment the
        // caller learns of the error and not after everything has run out.
        ASSERT_TRUE(receiver.waitForCount(1));
        // Safe when the error comes: the suction stopped, both valves closed.
        EXPECT_FALSE(dev.dcMotor(DC_PUMP_DRIER_SUCTION).running());
        // As many stops as runs, so a suction run that was started has also been ended.
        EXPECT_EQ(dev.log().count("DC_PUMP_DRIER_SUCTION.stop"), dev.log().count("DC_PUMP_DRIER_SUCTION.run"));
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DRIER_SUCTION).active());
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE).active());
        dev.dcMotor(DC_PUMP_WASTE).unhold("run");
        ASSERT_TRUE(idle());
        // The two late pump ends must not lead to a second report.
        EXPECT_EQ(receiver.texts(), Texts{"drierError(8000,1,0)"});
        // The waste pump and the stopped suction report to an idle drier.
        EXPECT_EQ(checks.texts(), (Texts{"Assert: false", unhandled(605, DrierImpl::State::Idle),
                                         unhandled(605, DrierImpl::State::Idle)}));
        // Looks for a move to 100, the home height; after a pump error the drier makes none.
        EXPECT_EQ(dev.log().count("SM_MOTOR_DRIER_Z_MOVE.moveAbs(100,"), 0u) << "the needles stay down";
        checks.clear();
    }
}

} // namespace
