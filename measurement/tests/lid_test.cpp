// The lid against device fakes, a fake rotation plate and a fake dispense
// station: its two ini files, the bindings, the open and close sequences
// with a failure at every step, the open steps on the caller's thread, the
// radial move alone, refused requests and the one receiver of all reports.
#include "LidImpl.h"

#include "ini_text.h"
#include "lid_fakes.h"

#include "contractrecorder.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "fakestations.h"
#include "logcapture.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "plat/clock.h"
#include "plat/thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using meastest::FakeLidCaller;
using Texts = std::vector<std::string>;

// Handed out by the fake dispense station and expected again as the first argument of the radial
// moveAbs call.
constexpr int kDoorOpenPos = 6170;
constexpr const char* kLidFile = "NAND Store/MCU/IniFiles/Lid.ini";
constexpr const char* kFanFile = "NAND Store/MCU/IniFiles/FanSpeed.ini";

const meastest::IniKeys kLidIni = {
    {"CloseSpeed", "15000"}, {"OpenSpeed", "50000"}, {"ExtraCloseUnits", "10"}, {"ExtraOpenUnits", "12"}};
const meastest::IniKeys kFanIni = {{"FanClimaCooling", "40000"}, {"FanCabinet", "50000"}};

// Every device call of a whole sequence, in order.
const Texts kOpenCalls = {"AO_FAN_CLIMA_COOLING.setOutputLevel(0)",
                          "Dispense.getRadialDoorOpenPos()",
                          "SM_MOTOR_DISP_RAD_MOVE.moveAbs(6170,800,5000)",
                          "RotationPlate.moveToCakePosition()",
                          "DC_PUMP_DOOR_MOVE.run(50000,12)",
                          "DI_SENSOR_DOOR_OPEN.getActive()"};
// The order is the rule being tested: the fan starts only once the door motor has reported
// success, and the plate's position is synchronised last.
const Texts kCloseCalls = {"DC_PUMP_DOOR_MOVE.run(15000,10)", "AO_FAN_CLIMA_COOLING.setOutputLevel(40000)",
                           "RotationPlate.syncPosition()"};

// One failing step of a sequence: how it fails, what the caller hears, the
// error logged and how many of the sequence's calls were made.
struct StepFailure {
    const char* step;
    std::function<void()> arrange;
    const char* report;
    const char* error;
    // The failing call is included: a plate failure while opening counts 4, for the fan, the
    // position lookup, the radial move and the plate itself.
    std::size_t calls;
};

// The expected call log of a sequence that stopped early; n must not exceed the size of the list.
Texts firstOf(const Texts& all, std::size_t n) {
    return Texts(all.begin(), all.begin() + static_cast<long>(n));
}

class LidTest : public ::testing::Test {
protected:
    // Both ini files and the active door-open sensor describe the good case, so a test changes
    // just the one thing it is about. Devices are bound later, by initialise().
    void SetUp() override {
        plat::setTimeScaleForTest(100); // the door motor's runs are short anyway
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setLidIniFileName("Lid.ini");
        settings.setFanSpeedIniFileName("FanSpeed.ini");
        writeLid();
        writeFan();
        // The last opening step reads this sensor and fails with 17003 if it is not active.
        dev.digitalInput(DI_SENSOR_DOOR_OPEN).setActive(true);
        ASSERT_EQ(lid->startBehavior(), 1);
    }
    void TearDown() override {
        // A device call still held by a test would block the lid's thread, so holds are released
        // before the lid is destroyed.
        dev.unholdAll();
        // The lid goes before the recorded checks are compared, so that a contract failure during
        // its shutdown is caught too.
        lid.reset();
        EXPECT_EQ(checks.texts(), expectedChecks);
        plat::setTimeScaleForTest(0);
    }

    // The good files with some values changed; a value "-" drops the key.
    void writeLid(const std::map<std::string, std::string>& changes = {}) {
        // The whole file is rewritten from the good values, so changes from an earlier call do not
        // linger.
        log.root().write(kLidFile, meastest::iniText("Initializations", kLidIni, changes));
    }
    void writeFan(const std::map<std::string, std::string>& changes = {}) {
        log.root().write(kFanFile, meastest::iniText("Initializations", kFanIni, changes));
    }
    // 0, or the code of the returned record (whose parameters are 1 and 0).
    static int codeOf(ERHError* result) {
        // Takes ownership of the record, so it must be given a result just once.
        std::unique_ptr<ERHError> error(result);
        if (error == nullptr) {
            return 0;
        }
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        return error->getErrorCode();
    }
    int initialise() { return codeOf(lid->inInitialise(&settings)); }
    // The one instance goes before the next comes.
    void renewLid() {
        // Needed before make_unique: a plain assignment would construct the new lid while the old
        // one still existed.
        lid.reset();
        lid = std::make_unique<LidImpl>();
    }
    // Reads the ini files and binds the devices, then discards what that left in both logs, so the
    // checks that follow see just the request under test.
    void initialiseClean() {
        ASSERT_EQ(initialise(), 0);
        dev.log().clear();
        logMark = log.entries().size();
    }

    // One request to its report, once the lid is idle: the reports since.
    Texts request(void (Lid::*op)(LidCbif*), FakeLidCaller& to) {
        // The count taken first separates this request's reports from earlier ones. Waiting for
        // idle afterwards means that surplus reports and trailing device calls are seen as well.
        const std::size_t before = to.count();
        (lid.get()->*op)(&to);
        EXPECT_TRUE(to.waitForCount(before + 1));
        EXPECT_TRUE(idle());
        const Texts all = to.texts();
        return Texts(all.begin() + static_cast<long>(before), all.end());
    }
    Texts request(void (Lid::*op)(LidCbif*)) { return request(op, caller); }
    bool idle() { return sctest::waitForIdle({lid.get()}); }
    // Returns the error texts logged after logMark without their seven-character prefix: "Error:
    // Failed Lid Init" becomes "Failed Lid Init". Other entries, such as "DevInfo:" lines, are
    // skipped.
    Texts errorsSinceMark() const {
        Texts out;
        const Texts all = log.entries();
        for (std::size_t i = logMark; i < all.size(); ++i) {
            if (all[i].rfind("Error: ", 0) == 0) {
                out.push_back(all[i].substr(7));
            }
        }
        return out;
    }
    unsigned short fanLevel() { return dev.analogOutput(AO_FAN_CLIMA_COOLING).level(); }
    // Setting the level is itself a logged device call, so the log is cleared afterwards. That
    // drops earlier calls too, so use this before a request and not between a request and its
    // checks.
    void setFanLevel(unsigned short level) {
        dev.analogOutput(AO_FAN_CLIMA_COOLING).setOutputLevel(level);
        dev.log().clear();
    }
    bool allBound() const {
        return lid->getItsAoClimateFan() != nullptr && lid->getItsDoorMove() != nullptr &&
               lid->getItsSmRadial() != nullptr && lid->getItsDiDoorOpen() != nullptr;
    }

    // Declared first and therefore destroyed last: the recorder outlives the lid and the fakes.
    sctest::ContractRecorder checks;
    Texts expectedChecks;
    sctest::LogCapture log;
    std::size_t logMark = 0;
    // The fake plate and dispense station write into this object's log, so it has to be declared
    // before them. The shared log is what makes the order of calls across devices and stations
    // comparable.
    sctest::FakeDevices dev;
    sctest::FakeRotationPlate plate{dev.log()};
    sctest::FakeDispenseStation dispense{dev.log(), kDoorOpenPos};
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    FakeLidCaller caller;
    // Declared last, so the lid is built after the fakes it works with and, if TearDown has not
    // already done so, destroyed before them.
    std::unique_ptr<LidImpl> lid = std::make_unique<LidImpl>();
};

// ------------------------------------------------------------------ initialisation

TEST_F(LidTest, ReadsTheFanLevelAndTheFourLidKeysAndBindsTheFourDevices) {
    ASSERT_EQ(initialise(), 0);
    EXPECT_EQ(log.entries(), Texts{"DevInfo: Using config file 'Lid.ini'"});
    EXPECT_EQ(lid->getFanClimaCooling(), 40000);
    EXPECT_EQ(lid->getCloseSpeed(), 15000);
    EXPECT_EQ(lid->getOpenSpeed(), 50000);
    EXPECT_EQ(lid->getExtraCloseUnits(), 10);
    EXPECT_EQ(lid->getExtraOpenUnits(), 12);
    EXPECT_STREQ(lid->getConfigFileName().getBuffer(), "Lid.ini");
    // The bindings must be the very objects the fake library handed out for these identifiers, not
    // merely non-null.
    EXPECT_EQ(lid->getItsAoClimateFan(), dev.handOut(AO_FAN_CLIMA_COOLING));
    EXPECT_EQ(lid->getItsDoorMove(), dev.handOut(DC_PUMP_DOOR_MOVE));
    EXPECT_EQ(lid->getItsSmRadial(), dev.handOut(SM_MOTOR_DISP_RAD_MOVE));
    EXPECT_EQ(lid->getItsDiDoorOpen(), dev.handOut(DI_SENSOR_DOOR_OPEN));
    EXPECT_EQ(Lid::instance(), lid.get());
    // Initialisation touches no device.
    EXPECT_EQ(dev.log().texts(), Texts{});
}

TEST_F(LidTest, AMissingFanLevelGives24000BeforeTheLidIniIsRead) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"key missing", [&] { writeFan({{"FanClimaCooling", "-"}}); }},
        {"value empty", [&] { writeFan({{"FanClimaCooling", ""}}); }},
        {"file missing", [&] { std::filesystem::remove(log.root().path() / kFanFile); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh lid per case, so that the zeros and null bindings below come from this run and
        // not from an earlier one. It is not started, as initialisation runs on the calling
        // thread.
        renewLid();
        c.arrange();
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(initialise(), 24000);
        const Texts all = log.entries();
        EXPECT_EQ(Texts(all.begin() + static_cast<long>(mark), all.end()), Texts{"Error: Failed Fan Init"});
        // Nothing of the lid ini, no binding.
        EXPECT_STREQ(lid->getConfigFileName().getBuffer(), "FanSpeed.ini");
        EXPECT_EQ(lid->getCloseSpeed(), 0);
        EXPECT_EQ(lid->getOpenSpeed(), 0);
        EXPECT_EQ(lid->getFanClimaCooling(), 0);
        EXPECT_EQ(lid->getItsAoClimateFan(), nullptr);
        EXPECT_EQ(lid->getItsDoorMove(), nullptr);
        EXPECT_EQ(lid->getItsSmRadial(), nullptr);
        EXPECT_EQ(lid->getItsDiDoorOpen(), nullptr);
        // Puts the good file back for the next case, also after the file was removed.
        writeFan();
    }
}

TEST_F(LidTest, AMissingOrIllegalLidKeyGives17002AfterBinding) {
    // The level range is split at its middle: CloseSpeed is accepted up to 32767, OpenSpeed from
    // 32768 to 65535. The rows sit on both sides of those limits. An illegal value logs its own
    // error ahead of the general one, whereas a missing or empty key logs the general one alone.
    const struct {
        const char* key;
        const char* value;
        int code;
        Texts errors;
    } cases[] = {
        {"CloseSpeed", "-", 17002, {"Failed Lid Init"}},
        {"OpenSpeed", "-", 17002, {"Failed Lid Init"}},
        {"ExtraCloseUnits", "-", 17002, {"Failed Lid Init"}},
        {"ExtraOpenUnits", "-", 17002, {"Failed Lid Init"}},
        {"ExtraOpenUnits", "", 17002, {"Failed Lid Init"}},
        // A close level that drives open, and the other way round.
        {"CloseSpeed",
         "32768",
         17002,
         {"Illegal value for cfg parameter 'CloseSpeed' in ini-file", "Failed Lid Init"}},
        {"CloseSpeed", "-1", 17002, {"Illegal value for cfg parameter 'CloseSpeed' in ini-file", "Failed Lid Init"}},
        {"OpenSpeed", "32767", 17002, {"Illegal value for cfg parameter 'OpenSpeed' in ini-file", "Failed Lid Init"}},
        {"OpenSpeed", "65536", 17002, {"Illegal value for cfg parameter 'OpenSpeed' in ini-file", "Failed Lid Init"}},
        {"CloseSpeed", "32767", 0, {}},
        {"OpenSpeed", "32768", 0, {}},
        {"OpenSpeed", "65535", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        renewLid();
        writeLid({{c.key, c.value}});
        logMark = log.entries().size();
        EXPECT_EQ(initialise(), c.code);
        EXPECT_EQ(errorsSinceMark(), c.errors);
        // Unlike a missing fan level, a bad lid key leaves the four devices bound.
        EXPECT_TRUE(allBound());
        // The other keys are kept; a bad one is not stored.
        const std::map<std::string, int> values = {{"CloseSpeed", lid->getCloseSpeed()},
                                                   {"OpenSpeed", lid->getOpenSpeed()},
                                                   {"ExtraCloseUnits", lid->getExtraCloseUnits()},
                                                   {"ExtraOpenUnits", lid->getExtraOpenUnits()}};
        for (const auto& [key, text] : kLidIni) {
            // Untouched keys expect their good value, the changed key its new value if that was
            // accepted, and otherwise 0. With CloseSpeed=32768, CloseSpeed is 0 and OpenSpeed
            // stays 50000. The code is tested before the conversion because std::stoi would throw
            // on "-" or an empty text.
            const int expected = key != c.key ? std::stoi(text) : c.code == 0 ? std::stoi(c.value) : 0;
            EXPECT_EQ(values.at(key), expected) << key;
        }
    }
}

// ------------------------------------------------------------------ refused requests

TEST_F(LidTest, RequestsWithoutCallerOrDevicesRunNothing) {
    using Request = void (Lid::*)(LidCbif*);
    const std::pair<const char*, Request> requests[] = {
        {"inOpenLid", &Lid::inOpenLid}, {"inCloseLid", &Lid::inCloseLid}, {"openLidSequence", &Lid::openLidSequence}};
    // Sends the three requests one by one and clears the recorder after each, so the expected text
    // applies to a single request and TearDown finds nothing left over.
    auto refuseAll = [&](LidCbif* to, const Texts& expected) {
        for (const auto& [name, op] : requests) {
            SCOPED_TRACE(name);
            (lid.get()->*op)(to);
            EXPECT_EQ(checks.texts(), expected);
            checks.clear();
        }
    };
    // Not initialised.
    refuseAll(&caller, {"Require: getItsAoClimateFan() != NULL", "Require: getItsDoorMove() != NULL",
                        "Require: getItsSmRadial() != NULL", "Require: getItsDiDoorOpen() != NULL"});
    // No caller: the earlier receiver stays.
    ASSERT_EQ(initialise(), 0);
    refuseAll(nullptr, {"Require: pCaller != NULL"});
    // The receiver was set by the requests made before initialisation: a request refused for want
    // of devices still stores its caller, while a null caller replaces nothing.
    EXPECT_EQ(lid->getItsLidCbif(), &caller);
    ASSERT_TRUE(idle());

    // A device the library does not hand out: the keys are read all the same.
    dev.withhold(DC_PUMP_DOOR_MOVE);
    // The devices are bound during initialisation, so withholding one needs a new lid to take
    // effect.
    renewLid();
    ASSERT_EQ(lid->startBehavior(), 1);
    // A missing device is reported as a failed contract check and not through the result, which
    // stays 0.
    EXPECT_EQ(initialise(), 0);
    EXPECT_EQ(checks.texts(), Texts{"Ensure: getItsDoorMove() != NULL"});
    checks.clear();
    refuseAll(&caller, {"Require: getItsDoorMove() != NULL"});
    ASSERT_TRUE(idle());
    // Checked after the lid has gone idle, so a sequence queued in spite of the refusal would have
    // left its calls here.
    EXPECT_EQ(dev.log().texts(), Texts{});
    EXPECT_EQ(caller.texts(), Texts{});
}

// ------------------------------------------------------------------ opening

TEST_F(LidTest, OpensStepByStepOnTheLidsThreadAndAgainWhenAskedTwice) {
    initialiseClean();
    // Starts the fan at its running level, so that the 0 checked below is the work of the
    // sequence.
    setFanLevel(40000);
    EXPECT_EQ(request(&Lid::inOpenLid), Texts{"icLidOpened"});
    EXPECT_EQ(dev.log().texts(), kOpenCalls);
    for (const sctest::Call& call : dev.log().calls()) {
        EXPECT_EQ(call.thread, lid->getThreadId()) << call.text();
    }
    EXPECT_EQ(caller.reports().back().thread, lid->getThreadId());
    EXPECT_EQ(fanLevel(), 0);
    EXPECT_EQ(errorsSinceMark(), Texts{});

    // Two requests in a row: two whole sequences.
    dev.log().clear();
    // The second request is made without waiting for the first. The call log must show two
    // complete sequences back to back, neither interleaved nor merged into one.
    lid->inOpenLid(&caller);
    lid->inOpenLid(&caller);
    // Three, because the report of the single request above is still counted.
    ASSERT_TRUE(caller.waitForCount(3));
    ASSERT_TRUE(idle());
    Texts twice = kOpenCalls;
    twice.insert(twice.end(), kOpenCalls.begin(), kOpenCalls.end());
    EXPECT_EQ(dev.log().texts(), twice);
    EXPECT_EQ(caller.texts(), (Texts{"icLidOpened", "icLidOpened", "icLidOpened"}));
}

// Lets the opening fail at one step after another, with the same lid throughout, so each case also
// shows that the lid works on after the failure before it.
TEST_F(LidTest, AFailedOpenStepGivesItsCodeTouchesNoLaterDeviceAndLeavesTheFanOff) {
    initialiseClean();
    auto& door = dev.dcMotor(DC_PUMP_DOOR_MOVE);
    auto& sensor = dev.digitalInput(DI_SENSOR_DOOR_OPEN);
    const StepFailure cases[] = {
        {"fan off", [&] { dev.analogOutput(AO_FAN_CLIMA_COOLING).script("setOutputLevel", {LUM_ERROR}); },
         "icLidError(17000,1,0)", "LID: Failed turn climate fan off", 1},
        {"radial arm", [&] { dev.stepper(SM_MOTOR_DISP_RAD_MOVE).script("moveAbs", {LUM_ERR_DOOR_NOT_CLOSED}); },
         "icLidError(5002,1,0)", "Faild move radial to the door open pos LUMApiError=29", 3},
        {"plate", [&] { plate.script("moveToCakePosition", {LUM_ERROR}); }, "icLidError(11000,1,0)",
         "Faild Rotate plate sm-motor moveabs LUMApiError=11000", 4},
        {"door motor", [&] { door.script("run", {LUM_TIME_OUT}); }, "icLidError(17000,1,0)",
         "Faild open lid sm-motor moveabs LUMApiError=2", 5},
        {"sensor read", [&] { sensor.script("getActive", {LUM_ERROR}); }, "icLidError(17000,1,0)",
         "LID: Failed reading DI_SENSOR_DOOR_OPEN", 6},
        {"sensor not active", [&] { sensor.setActive(false); }, "icLidError(17003,1,0)",
         "LID: Failed to open lid.  The DI_SENSOR_DOOR_OPEN is not Active", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Has to come before arrange(): it calls setOutputLevel itself and would use up the
        // failure scripted for the "fan off" case.
        setFanLevel(40000);
        // Makes the sensor good again before the case is arranged, so a case that switches it off
        // does not affect another.
        sensor.setActive(true);
        c.arrange();
        logMark = log.entries().size();
        EXPECT_EQ(request(&Lid::inOpenLid), Texts{c.report});
        EXPECT_EQ(caller.reports().back().thread, lid->getThreadId());
        EXPECT_EQ(dev.log().texts(), firstOf(kOpenCalls, c.calls));
        EXPECT_EQ(errorsSinceMark(), Texts{c.error});
        // Off once its step has run, as it was when that step failed.
        EXPECT_EQ(fanLevel(), c.calls == 1 ? 40000 : 0);
    }
}

TEST_F(LidTest, TheOpenStepsOnTheCallersThreadKeepTheFanAndReportFailuresFromTheLid) {
    initialiseClean();
    setFanLevel(40000);
    lid->openLidSequence(&caller);
    // Done before the call returns, on this thread.
    EXPECT_EQ(caller.texts(), Texts{"icLidOpened"});
    EXPECT_EQ(caller.reports().back().thread, plat::currentThreadId());
    // The list without its first entry: this entry point leaves out the fan step and begins with
    // the position lookup.
    EXPECT_EQ(dev.log().texts(), Texts(kOpenCalls.begin() + 1, kOpenCalls.end()));
    for (const sctest::Call& call : dev.log().calls()) {
        EXPECT_EQ(call.thread, plat::currentThreadId()) << call.text();
    }
    EXPECT_EQ(fanLevel(), 40000);

    plate.script("moveToCakePosition", {LUM_ERROR});
    dev.log().clear();
    lid->openLidSequence(&caller);
    // Success is reported before the call returns, but a failure is delivered on the lid's own
    // thread, so here the test has to wait.
    ASSERT_TRUE(caller.waitForCount(2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts().back(), "icLidError(11000,1,0)");
    EXPECT_EQ(caller.reports().back().thread, lid->getThreadId());
    // Entries 1 to 3, which are the position lookup, the radial move and the failing plate move.
    // The door motor is not run.
    EXPECT_EQ(dev.log().texts(), Texts(kOpenCalls.begin() + 1, kOpenCalls.begin() + 4));
}

TEST_F(LidTest, TheRadialMoveAloneReturnsItsResultOnTheCallersThread) {
    initialiseClean();
    EXPECT_EQ(codeOf(lid->moveRadialToDoorOpenPosition()), 0);
    // Entries 1 and 2, the position lookup and the radial move; neither fan, plate nor door takes
    // part.
    EXPECT_EQ(dev.log().texts(), Texts(kOpenCalls.begin() + 1, kOpenCalls.begin() + 3));
    EXPECT_EQ(dev.log().calls().back().thread, plat::currentThreadId());

    dev.stepper(SM_MOTOR_DISP_RAD_MOVE).script("moveAbs", {LUM_ERR_DOOR_NOT_CLOSED});
    EXPECT_EQ(codeOf(lid->moveRadialToDoorOpenPosition()), 5002);
    EXPECT_EQ(errorsSinceMark(), Texts{"Faild move radial to the door open pos LUMApiError=29"});
    // Returned, not reported.
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.count(), 0u);
}

// ------------------------------------------------------------------ closing

TEST_F(LidTest, ClosesWithTheFanAtTheLow16BitsOfItsSetting) {
    // The setting is cut to 16 bits, that is taken modulo 65536: 65536 gives 0, 65537 gives 1,
    // 131071 = 65536 + 65535 gives 65535, and -1 gives 65535.
    const std::pair<const char*, unsigned short> cases[] = {
        {"40000", 40000}, {"65535", 65535}, {"65536", 0}, {"65537", 1}, {"131071", 65535}, {"-1", 65535}};
    for (const auto& [setting, level] : cases) {
        SCOPED_TRACE(setting);
        writeFan({{"FanClimaCooling", setting}});
        // The running lid is initialised again and must take over the new setting; it is not
        // renewed for each case.
        initialiseClean();
        EXPECT_EQ(request(&Lid::inCloseLid), Texts{"icLidClosed"});
        EXPECT_EQ(caller.reports().back().thread, lid->getThreadId());
        Texts expected = kCloseCalls;
        // Entry 1 of the close sequence is the fan call, the one that depends on the setting.
        expected[1] = "AO_FAN_CLIMA_COOLING.setOutputLevel(" + std::to_string(level) + ")";
        EXPECT_EQ(dev.log().texts(), expected);
        EXPECT_EQ(fanLevel(), level);
        EXPECT_EQ(errorsSinceMark(), Texts{});
    }
}

TEST_F(LidTest, AFailedCloseStepGivesItsCodeAndTouchesNoLaterDevice) {
    initialiseClean();
    const StepFailure cases[] = {
        // The door motor succeeds only at the closed sensor: a lid stuck open fails here.
        {"door motor", [&] { dev.dcMotor(DC_PUMP_DOOR_MOVE).script("run", {LUM_ERROR}); }, "icLidError(17004,1,0)",
         "Faild close lid sm-motor moveabs LUMApiError=1", 1},
        {"fan on", [&] { dev.analogOutput(AO_FAN_CLIMA_COOLING).script("setOutputLevel", {LUM_ERROR}); },
         "icLidError(17000,1,0)", "LID: Failed turn climate fan on", 2},
        {"plate sync", [&] { plate.script("syncPosition", {LUM_ERROR}); }, "icLidError(11000,1,0)",
         "Faild Sync rotate position", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // As in the opening test, this precedes arrange() because it makes a setOutputLevel call
        // of its own.
        setFanLevel(0);
        c.arrange();
        logMark = log.entries().size();
        EXPECT_EQ(request(&Lid::inCloseLid), Texts{c.report});
        EXPECT_EQ(dev.log().texts(), firstOf(kCloseCalls, c.calls));
        EXPECT_EQ(errorsSinceMark(), Texts{c.error});
        // The fan is on only where the plate sync failed, as that step follows the fan step. After
        // a door or fan failure it keeps the 0 set above.
        EXPECT_EQ(fanLevel(), c.calls == 3 ? 40000 : 0);
    }
}

// ------------------------------------------------------------------ the receiver

TEST_F(LidTest, EveryReportGoesToTheLastCaller) {
    initialiseClean();
    // Both callers are locals, so the lid must have finished reporting before the test ends; the
    // wait for idle below sees to that.
    FakeLidCaller first;
    FakeLidCaller last;
    auto& door = dev.dcMotor(DC_PUMP_DOOR_MOVE);
    // Holds the door motor's run call, which keeps the lid's thread inside the open sequence while
    // the second request comes in.
    door.hold("run");
    lid->inOpenLid(&first);
    // Makes sure the open has reached the motor. Otherwise the close could be requested before the
    // open had begun, and the test would not cover a change of receiver in mid-sequence.
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_DOOR_MOVE.run", 1));
    door.script("run", {LUM_OK, LUM_ERROR}); // the held open succeeds, the close fails
    // The receiver changes as soon as the request is made, not when the queued close starts. That
    // is why the report of the open still in progress goes to the new caller.
    lid->inCloseLid(&last);
    door.unhold("run");
    ASSERT_TRUE(last.waitForCount(2));
    ASSERT_TRUE(idle());
    // The first caller's own open is reported here, followed by the failed close; the first caller
    // hears nothing.
    EXPECT_EQ(last.texts(), (Texts{"icLidOpened", "icLidError(17004,1,0)"}));
    EXPECT_EQ(first.texts(), Texts{});
}

} // namespace
