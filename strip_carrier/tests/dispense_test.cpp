// The dispense station against the device fakes on the scaled clock: its
// configuration, the device sequence of a transfer with each needle, of a
// needle wash and of a flush (with compensation looked up at the table's
// limits), the strip bookkeeping and incubation rounds, the errors of bad
// operations and of every device step, and the stops.
#include "dispenseimpl.h"

#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "dcmotorthread.h"
#include "dispprocessdesc.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "oxf/OXF.h"
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using sctest::Call;
using Texts = std::vector<std::string>;

// Must equal StationPosition in the ini below: the station looks for its strip at the position it
// read from the file, while the tests place strips at this one.
constexpr int kStation = 27;
// Reference positions: each motor its own, so that a target offset by the
// wrong one shows.
constexpr unsigned kXRef = 100, kZRef = 30, kZConRef = 50, kPumpRef = 1000;

// The expected device calls further down repeat these numbers as literals, so a change here has to
// be carried over to the helpers. The wells lie at 1000 times their number, which lets a target be
// computed from the well: well 3 with the radial reference 100 gives 3100.
const std::vector<std::pair<std::string, std::string>> kIni = {
    {"StationPosition", "27"},  {"well1Pos", "1000"},        {"well2Pos", "2000"},
    {"well3Pos", "3000"},       {"well4Pos", "4000"},        {"well5Pos", "5000"},
    {"well6Pos", "6000"},       {"well7Pos", "7000"},        {"well8Pos", "8000"},
    {"xNeedleWashPos", "500"},  {"Z_ZCon_offSet", "70"},     {"zWellPos", "2000"},
    {"zWashNeedlePos", "1500"}, {"needleWashtime", "3000"},  {"flushtime", "256"},
    {"pumpOffset", "512"},      {"xSpeed", "400"},           {"xRamp", "2100"},
    {"zFastSpeed", "900"},      {"zSlowSpeed", "300"},       {"zFastRamp", "1900"},
    {"zSlowRamp", "1000"},      {"pumpSpeed", "800"},        {"pumpRamp", "1200"},
    {"ConjugateNeedleFlushTime", "4000"}, {"CommonNeedleFlushTime", "5000"}};

// Volume 10 is 5120 steps (at the first limit), 11 is 5632 (just above it),
// the flush's 128000 at the last limit, volume 251 (128512) above them all.
constexpr const char* kTable = "5120 3\n10240 7\n128000 11\n";
// The station is given this path with a leading slash, while the fixture writes the same file
// relative to the log capture's root directory.
constexpr const char* kTablePath = "/NAND Store/MCU/IniFiles/Comp.txt";

// One operation of a pass. A source well of 9 makes it a needle wash instead of a transfer, and
// only the value 1 in the last field picks the conjugate needle.
struct Op {
    int from, to, volume, conjugate;
};
// The target 0 and the volume 0 would be refused in a transfer, but a wash is accepted with them.
const Op kWash{9, 0, 0, 0};

// Builds a call in the form the device log prints, so whole sequences can be compared as strings.
// For example radial(3100) becomes "SM_MOTOR_DISP_RAD_MOVE.moveAbs(3100,400,2100)".
std::string text(const std::string& device, const std::string& op, std::vector<long long> args) {
    std::string out = device + "." + op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        out += (i > 0 ? "," : "") + std::to_string(args[i]);
    }
    return out + ")";
}
// 400 and 2100 are xSpeed and xRamp of the test ini.
std::string radial(long long pos) {
    return text("SM_MOTOR_DISP_RAD_MOVE", "moveAbs", {pos, 400, 2100});
}
// The two needles have separate lift motors. Both are expected to move at zFastSpeed 900 and
// zFastRamp 1900, down as well as up.
std::string z(bool conjugate, long long pos) {
    return text(conjugate ? "SM_MOTOR_DISP_CON_Z_MOVE" : "SM_MOTOR_DISP_Z_MOVE", "moveAbs", {pos, 900, 1900});
}
// The last argument is the direction: 1 and 0 turn the pump opposite ways, and the step count
// itself stays positive.
std::string pumpRel(long long steps, int direction) {
    return text("SM_PUMP_DISP_LARGE_DISP", "moveRel", {steps, 800, 1200, direction});
}
std::string pumpAbs(long long pos) {
    return text("SM_PUMP_DISP_LARGE_DISP", "moveAbs", {pos, 800, 1200});
}
std::string output(const std::string& name, bool active) {
    return text(name, "setActive", {active ? 1 : 0});
}
// One valve chooses the needle: active connects the common needle, inactive the conjugate one.
std::string pipette(bool conjugate) {
    return output("DO_VALVE_DISP_PIP_CHOICE", !conjugate);
}
std::string waterFeed(bool open) {
    return output("DO_VALVE_DISP_WATER_FEED", open);
}
std::string mediaValve(bool active) {
    return output("DO_VALVE_WB_MEDIA_SELECTION4", active);
}
// The dispense pump, which the station switches off itself, runs as
// run(level) and stop(), folded into one call (onMs checks its time).
std::string dispensePump() {
    return text("DC_PUMP_DISP", "run", {45000});
}
// How long a folded run was on, in device ms (one less for the clock's rounding).
uint64_t onMs(const Call& c) {
    return c.endMs - c.startMs + 1;
}
std::string wastePump(long long ms) {
    return text("DC_PUMP_WASTE", "run", {65000, ms});
}

// The ten calls of one transfer.
Texts transfer(const Op& op, long long steps) {
    // Compared with 1 and not tested for non-zero, because a value such as 2 still means the
    // common needle.
    const bool con = op.conjugate == 1;
    // The conjugate needle sits 70 steps further along the radial axis (Z_ZCon_offSet), so its
    // radial targets shift by that much. It also has its own lift reference, which makes the
    // lowered position 2000 + 50 = 2050 instead of 2000 + 30 = 2030.
    const long long offset = con ? 70 : 0;
    const long long zRef = con ? kZConRef : kZRef;
    const long long down = 2000 + zRef;
    // For {3, 7, 10, 0} with 5123 steps the needle goes to 3100, down to 2030, takes up 5123
    // steps, rises to 30, goes to 7100, down again, gives out 5123 + 512 = 5635, rises, and the
    // pump takes 512 back. The sum 5123 - 5635 + 512 is 0, so repeated transfers do not let the
    // pump drift.
    return {pipette(con),
            radial(1000LL * op.from + kXRef + offset),
            z(con, down),
            pumpRel(steps, 1),
            z(con, zRef),
            radial(1000LL * op.to + kXRef + offset),
            z(con, down),
            pumpRel(steps + 512, 0),
            z(con, zRef),
            pumpRel(512, 1)};
}
// The calls of a needle wash or flush up to the pumps, and after them.
Texts intoWash(bool con) {
    // The needle goes to the wash position, 500 + 100 = 600 or 670 for the conjugate needle, and
    // down to 1530 or 1550. The pump is brought to its reference by an absolute move, so a wash
    // begins from a known pump position whatever ran before.
    return {pipette(con), radial(500 + kXRef + (con ? 70 : 0)), z(con, 1500 + (con ? kZConRef : kZRef)),
            pumpAbs(kPumpRef)};
}
Texts endOfWash(bool con) {
    // The water feed closes before the needle is lifted, and the pump returns to its reference
    // while the needle is still down. The caller puts the opening of the feed, and for a flush the
    // large pump move, between the two halves.
    return {waterFeed(false), pumpAbs(kPumpRef), z(con, con ? kZConRef : kZRef), pumpRel(256, 1)};
}
// Takes its left side by value, so a list used in several expectations is not changed by appending
// to it. A chain of these reads in the order of the device calls.
Texts operator+(Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A rotation plate whose strip lookup runs a hook first (a request that
// arrives while the station looks at the strip).
class HookedPlate : public sctest::FakeRotationPlate {
public:
    using FakeRotationPlate::FakeRotationPlate;
    Strip* getStripAtPosition(int outerPos) override {
        // Without a hook the plate acts as its base class; calling an empty std::function would
        // throw.
        if (hook) {
            hook();
        }
        return FakeRotationPlate::getStripAtPosition(outerPos);
    }
    std::function<void()> hook;
};

class DispenseTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setTimeScaleForTest(100); // pump runs of seconds take tens of milliseconds
        // The framework is initialised before a station exists, and both files are on disk before
        // create() has one read them.
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setDispenseIniFileName("Dispense.ini");
        settings.setCompensationDataFileName(kTablePath);
        writeIni();
        log.root().write("NAND Store/MCU/IniFiles/Comp.txt", kTable);
        // The references must be set before a station is initialised, since it adds them to its
        // configured positions at that time. Well 1 at 1000 then reads back as 1100.
        dev.stepper(SM_MOTOR_DISP_RAD_MOVE).setReferencePosition(kXRef);
        dev.stepper(SM_MOTOR_DISP_Z_MOVE).setReferencePosition(kZRef);
        dev.stepper(SM_MOTOR_DISP_CON_Z_MOVE).setReferencePosition(kZConRef);
        dev.stepper(SM_PUMP_DISP_LARGE_DISP).setReferencePosition(kPumpRef);
    }
    void TearDown() override {
        // Held devices are released first, or a station thread blocked in one of them could not
        // finish. The station goes next, while the fakes it works with are still there, and the
        // clock is put back last.
        dev.unholdAll();
        station.reset();
        plat::setTimeScaleForTest(0);
    }

    // The test ini with some values changed; a value "-" drops the key.
    void writeIni(const std::map<std::string, std::string>& changes = {}) {
        std::string text = "[Initializations]\n";
        for (const auto& [key, value] : kIni) {
            // Only the keys of kIni are walked, so a change for a key that is not in that list has
            // no effect and cannot add a line to the file.
            const auto it = changes.find(key);
            const std::string v = it != changes.end() ? it->second : value;
            if (v != "-") {
                text += key + "=" + v + "\n";
            }
        }
        log.root().write("NAND Store/MCU/IniFiles/Dispense.ini", text);
    }

    // A started station; the error code of its initialisation (0: none).
    int create() {
        // The assignment builds the new station before it destroys the old one, so a test that
        // makes several resets the pointer between them to avoid two at the same time.
        station = std::make_unique<DispenseImpl>();
        station->startBehavior();
        // The caller owns the returned error, and the unique_ptr frees it. The two parameters are
        // checked here for all the tests, so they only have to compare the code.
        std::unique_ptr<ERHError> error(station->inInitialise(&receiver, &settings));
        if (error == nullptr) {
            return 0;
        }
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        return error->getErrorCode();
    }
    DispenseImpl& started() {
        EXPECT_EQ(create(), 0) << testing::PrintToString(log.entries());
        // The description is handed over as a request, so the station must go idle before it is
        // surely in use. Clearing the device log afterwards leaves only the calls a test causes
        // itself.
        station->inSetDispProcessDesc(&desc);
        EXPECT_TRUE(idle());
        dev.log().clear();
        return *station;
    }

    bool idle() {
        // The station alone is not enough: its two DC pumps run on threads of their own, and their
        // reports put new events into the station's queue.
        return sctest::waitForIdle(
            {station.get(), station->getItsDispensePumpThread(), station->getItsWastePumpThread()});
    }
    // The reports of the request, then nothing left to do.
    bool finished(size_t reports) { return receiver.waitForCount(reports) && idle(); }

    // A valid strip at the station.
    Strip& strip(int state, int status = StripStatus::Valid) {
        Strip& s = plate.placeStrip(kStation);
        s.setState(state);
        s.setStatus(status);
        return s;
    }
    // Appends to the pass and does not replace it, so tests that loop over cases call clearDesc()
    // first. A pass number other than 1, 2 or 3 lands in the fourth list.
    void setPass(int pass, const std::vector<Op>& ops) {
        for (const Op& op : ops) {
            DispOperationDesc* d = pass == 1   ? desc.newItsDispOperationDesc1()
                                   : pass == 2 ? desc.newItsDispOperationDesc2()
                                   : pass == 3 ? desc.newItsDispOperationDesc3()
                                               : desc.newItsDispOperationDesc4();
            d->setFromWell(op.from);
            d->setToWell(op.to);
            d->setVolume(op.volume);
            d->setConjugateNeedle(op.conjugate);
        }
    }
    void clearDesc() {
        // Takes the first entry until there is none. An index that moved forward would skip
        // entries, as the list shrinks with each deletion.
        while (DispOperationDesc* op = desc.getItsDispOperationDesc1(0)) {
            desc.deleteItsDispOperationDesc1(op);
        }
        while (DispOperationDesc* op = desc.getItsDispOperationDesc2(0)) {
            desc.deleteItsDispOperationDesc2(op);
        }
        while (DispOperationDesc* op = desc.getItsDispOperationDesc3(0)) {
            desc.deleteItsDispOperationDesc3(op);
        }
        while (DispOperationDesc* op = desc.getItsDispOperationDesc4(0)) {
            desc.deleteItsDispOperationDesc4(op);
        }
    }
    // The device calls without the DC pump runs, which two threads make.
    Texts moves() {
        Texts out;
        for (const std::string& t : dev.log().texts()) {
            // rfind with position 0 can match only at the start, so this asks whether the text
            // begins with the prefix.
            if (t.rfind("DC_PUMP", 0) != 0) {
                out.push_back(t);
            }
        }
        return out;
    }
    // Compares the whole device name, after a pump's start and stop have been folded into one
    // call.
    Texts texts(const char* device) {
        Texts out;
        for (const Call& c : sctest::foldRuns(dev.log().calls())) {
            if (c.device == device) {
                out.push_back(c.text());
            }
        }
        return out;
    }
    // The prefix may be a device name, a device with its operation, or a complete call such as
    // waterFeed(false). The calls come back with their times, which is what the checks on
    // overlapping runs need.
    std::vector<Call> callsOf(const std::string& prefix) {
        std::vector<Call> out;
        for (const Call& c : sctest::foldRuns(dev.log().calls())) {
            if (c.text().rfind(prefix, 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }

    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    sctest::FakeDevices dev;
    // Records into the device log, so it has to be declared after the devices.
    HookedPlate plate{dev.log()};
    sctest::FakeDispenseCbif receiver;
    sctest::FakeDispenseFlushCbif flushReceiver;
    DispProcessDesc desc;
    // Declared last so that it would be destroyed first; the devices, the settings and the
    // description have to outlive it.
    std::unique_ptr<DispenseImpl> station;
};

// ------------------------------------------------------------------ configuration

TEST_F(DispenseTest, TheInitialisationReadsTheFileAndTheTableAndMovesNothing) {
    ASSERT_EQ(create(), 0) << testing::PrintToString(log.entries());
    ASSERT_TRUE(idle());
    EXPECT_EQ(station->getState(), DispenseImpl::State::Idle) << "without any event";
    EXPECT_EQ(station->getStationPosition(), kStation);
    const DispWellPositions& wells = station->getItsDispWellPositions();
    // The stored positions already contain the radial reference of 100: 1000 becomes 1100, 8000
    // becomes 8100 and the wash position 500 becomes 600.
    EXPECT_EQ(wells.getWell1Pos(), 1100);
    EXPECT_EQ(wells.getWell8Pos(), 8100);
    EXPECT_EQ(wells.getXNeedleWashPos(), 600);
    // The conjugate needle over well 6.
    EXPECT_EQ(station->getRadialDoorOpenPos(), 6000 + 100 + 70);
    EXPECT_EQ(station->getItsCompensationTable().getNumberOfEntries(), 3);
    EXPECT_EQ(station->getZReferencePos(), 30);
    EXPECT_EQ(station->getZConReferencePos(), 50);
    EXPECT_EQ(station->getPumpReferencePos(), 1000);
    EXPECT_EQ(station->getItsDispenseCbif(), &receiver);
    EXPECT_EQ(station->getConfigFileName(), "Dispense.ini");
    EXPECT_EQ(dev.log().texts(), Texts{});
    EXPECT_EQ(checks.texts(), Texts{});
    const Texts entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "DevInfo: Using config file 'Dispense.ini'"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::string("DevInfo: Using compensation table file '") + kTablePath + "'"),
              entries.end());
}

TEST_F(DispenseTest, AMissingKeyTableOrIllegalValueFailsWith5000) {
    // This text names the section and the file but no key, and it is expected in all the cases,
    // including those where the keys are all present.
    const std::string notFound = "Could not find value in section Initializations in file Dispense.ini";
    // Besides the error log a case lists the contract checks, because some keys trip one and
    // others are only logged.
    struct Case {
        const char* name;
        std::map<std::string, std::string> change;
        bool table;
        Texts errors;
        Texts checks;
    };
    const Case cases[] = {
        {"pumpRamp", {{"pumpRamp", "-"}}, true,
         {"Failed During Dispense Init ( first check)", notFound, "Failed During Dispense Init"}, {}},
        {"StationPosition", {{"StationPosition", "-"}}, true,
         {notFound, "Failed During Dispense Init"}, {"Check expr: " + notFound}},
        {"zWellPos", {{"zWellPos", "-"}}, true, {notFound, "Failed During Dispense Init"}, {}},
        {"well5Pos", {{"well5Pos", "-"}}, true,
         {"Falied to read wellpositions from Dispense.ini", notFound, "Failed During Dispense Init"},
         {"Assert: FALSE"}},
        {"table", {}, false,
         {"Failed During Dispense Init Failed load compensation table", notFound, "Failed During Dispense Init"}, {}},
        {"negative time", {{"needleWashtime", "-5"}}, true,
         {"Illegal value -5 for key needleWashtime in file Dispense.ini", notFound, "Failed During Dispense Init"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.change);
        settings.setCompensationDataFileName(c.table ? kTablePath : "/NAND Store/MCU/IniFiles/None.txt");
        // The missing table is produced by naming a file that was never written, which leaves the
        // ini itself complete.
        checks.clear();
        // The log keeps growing from case to case, so only the entries added after this point are
        // compared.
        const size_t before = log.errors().size();
        EXPECT_EQ(create(), 5000);
        const Texts errors = log.errors();
        EXPECT_EQ(Texts(errors.begin() + static_cast<long>(before), errors.end()), c.errors);
        EXPECT_EQ(checks.texts(), c.checks);
        station.reset();
    }
}

// ------------------------------------------------------------------ transfers

TEST_F(DispenseTest, ATransferRunsItsTenStepsWithTheWorkingNeedleAndTheCompensation) {
    struct Case {
        const char* name;
        Op op;
        long long steps; // volume x 512 + compensation
    };
    // The correction comes from the first row whose limit is not below the uncorrected steps. 10 x
    // 512 = 5120 still meets the first limit and gets 3, while 11 x 512 = 5632 passes it and gets
    // 7. 251 x 512 = 128512 lies above the last limit and is moved without correction.
    const Case cases[] = {
        {"common needle, at the first limit", {3, 7, 10, 0}, 5120 + 3},
        {"conjugate needle, just above the first limit", {3, 7, 11, 1}, 5632 + 7},
        {"conjugate value other than 1 is the common needle", {8, 1, 20, 2}, 10240 + 7},
        {"above every limit", {1, 8, 251, 0}, 128512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        clearDesc();
        setPass(1, {c.op});
        Strip& s = strip(StripState::FirstDispense);
        started();
        station->inProcessStrip();
        // Two reports are expected for a handled strip: one that the strip is finished and one
        // that the station is ready.
        ASSERT_TRUE(finished(2));
        EXPECT_EQ(dev.log().texts(), transfer(c.op, c.steps));
        EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
        EXPECT_EQ(s.getState(), StripState::Incubation);
        // A transfer contains relative pump moves only, so the fake's position is their sum and
        // has to return to its start.
        EXPECT_EQ(dev.stepper(SM_PUMP_DISP_LARGE_DISP).position(), 0u) << "no net pump travel";
        EXPECT_EQ(station->getState(), DispenseImpl::State::Idle);
        EXPECT_EQ(checks.texts(), Texts{});
        station.reset();
    }
}

TEST_F(DispenseTest, EachPassFollowsTheStripsStateAndTwoTransfersRunInOrder) {
    struct Case {
        int pass, state, after;
    };
    // The station picks the pass from the state it finds on the strip, and the same state decides
    // where the strip goes next. The passes use different wells, so a wrong choice would show in
    // the radial targets.
    const Case cases[] = {{1, StripState::FirstDispense, StripState::Incubation},
                          {2, StripState::Incubation, StripState::Wash1First},
                          {3, StripState::SecondDispense, StripState::Wash1Second},
                          {4, StripState::ThirdDispense, StripState::FirstOd}};
    setPass(1, {{1, 2, 1, 0}, {2, 3, 1, 0}});
    setPass(2, {{2, 3, 1, 0}, {3, 4, 1, 0}});
    setPass(3, {{3, 4, 1, 0}, {4, 5, 1, 0}});
    setPass(4, {{4, 5, 1, 0}, {5, 6, 1, 0}});
    started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        receiver.clear();
        dev.log().clear();
        Strip& s = strip(c.state);
        station->inProcessStrip();
        ASSERT_TRUE(finished(2));
        // Volume 1 gives 512 steps, which is below the first limit and so gets a correction of 3:
        // 515. The two operations share a well, yet the needle goes there again for the second
        // one.
        EXPECT_EQ(dev.log().texts(), transfer({c.pass, c.pass + 1, 1, 0}, 515) + transfer({c.pass + 1, c.pass + 2, 1, 0}, 515));
        EXPECT_EQ(s.getState(), c.after);
    }
}

TEST_F(DispenseTest, AStripNotDueIsReportedWithoutMotion) {
    setPass(1, {{1, 2, 1, 0}});
    setPass(2, {{1, 2, 1, 0}});
    struct Case {
        const char* name;
        bool place;
        int state, status;
    };
    // The state and status of the first case are not used, since no strip is placed. A strip that
    // is not due still yields both reports, so whoever turns the plate is not left waiting.
    const Case cases[] = {{"no strip", false, 0, 0},
                          {"expired", true, StripState::FirstDispense, StripStatus::Expired},
                          {"due at a wash station", true, StripState::Wash1First, StripStatus::Valid},
                          {"finished", true, StripState::Finished, StripStatus::Valid}};
    started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        Strip* s = c.place ? &strip(c.state, c.status) : nullptr;
        station->inProcessStrip();
        ASSERT_TRUE(finished(2));
        EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
        if (s != nullptr) {
            EXPECT_EQ(s->getState(), c.state);
        }
        EXPECT_EQ(dev.log().texts(), Texts{}) << "nothing moves";
        // Removed so that the strip of one case cannot be found by the next; s must not be used
        // after this.
        plate.deleteAllStrips();
        dev.log().clear();
    }
    // An empty pass: bookkeeping without motion.
    receiver.clear();
    // No operation was set for pass 3, yet the strip advances to Wash1Second: the state follows
    // the pass and does not depend on anything having been pipetted.
    Strip& s = strip(StripState::SecondDispense);
    station->inProcessStrip();
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
    EXPECT_EQ(s.getState(), StripState::Wash1Second);
    EXPECT_EQ(dev.log().texts(), Texts{});
}

TEST_F(DispenseTest, IncubationRoundsCountVisitsAndPipetteOnlyOnTheFirst) {
    setPass(2, {{1, 2, 1, 0}});
    started();
    Strip& s = strip(StripState::Incubation);
    s.setIncubationRounds(2);
    // With two rounds the first visit pipettes and counts 1, the second only counts 2, and the
    // third finds the rounds used up, leaves the count at 2 and moves the strip on.
    const int rounds[] = {1, 2, 2};
    const int states[] = {StripState::Incubation, StripState::Incubation, StripState::Wash1First};
    // Totals, not calls per visit: the device log is not cleared in this loop, so a steady 10
    // means that nothing moved after the first transfer.
    const size_t calls[] = {10, 10, 10};
    for (int visit = 0; visit < 3; ++visit) {
        SCOPED_TRACE(visit);
        receiver.clear();
        station->inProcessStrip();
        ASSERT_TRUE(finished(2));
        EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
        EXPECT_EQ(s.getIncubationRound(), rounds[visit]);
        EXPECT_EQ(s.getState(), states[visit]);
        EXPECT_EQ(dev.log().texts().size(), calls[visit]) << "only the first visit pipettes";
    }
    const Texts entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "DevInfo: Last Incubation Round finished for strip"),
              entries.end());

    // Without rounds pass 2 is pipetted once and the strip moves on.
    Strip& once = strip(StripState::Incubation);
    receiver.clear();
    station->inProcessStrip();
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(once.getState(), StripState::Wash1First);
    // The 10 calls of the earlier strip plus 10 for this one.
    EXPECT_EQ(dev.log().texts().size(), 20u);
}

// ------------------------------------------------------------------ needle wash and flush

TEST_F(DispenseTest, ANeedleWashRunsBothPumpsAndEndsWithTheLaterReport) {
    struct Case {
        const char* name;
        int state, after;
        std::vector<Op> ops;
        bool earlyFinish; // finished reported before the wash has ended
        Texts reports;
    };
    // Only a wash that is the last operation of pass 3 lets the strip go early. In pass 1, or with
    // another transfer still to come, the finished report waits for the wash. The order of the two
    // reports is the same either way.
    const Case cases[] = {
        {"last in pass 3", StripState::SecondDispense, StripState::Wash1Second, {kWash}, true,
         {"icDispenseFinished", "icDispenseStationReady"}},
        {"last in pass 1", StripState::FirstDispense, StripState::Incubation, {kWash}, false,
         {"icDispenseFinished", "icDispenseStationReady"}},
        {"between transfers in pass 3", StripState::SecondDispense, StripState::Wash1Second,
         {{1, 2, 1, 0}, {9, 5, 7, 1}, {2, 3, 1, 0}}, false, {"icDispenseFinished", "icDispenseStationReady"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        clearDesc();
        setPass(c.state == StripState::FirstDispense ? 1 : 3, c.ops);
        Strip& s = strip(c.state);
        started();
        // While this pump is held the wash cannot end, so a finished report counted below must
        // have been sent ahead of it.
        dev.dcMotor(DC_PUMP_DISP).hold("run");
        station->inProcessStrip();
        ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_DISP.run", 1));
        EXPECT_EQ(receiver.count("icDispenseFinished"), c.earlyFinish ? 1u : 0u);
        dev.dcMotor(DC_PUMP_DISP).unhold("run");
        ASSERT_TRUE(finished(2));
        EXPECT_EQ(receiver.texts(), c.reports);
        EXPECT_EQ(s.getState(), c.after);

        // The wash in the third case uses the conjugate needle. Its target well 5 and volume 7
        // have no influence on the expected calls.
        const bool con = std::find_if(c.ops.begin(), c.ops.end(), [](const Op& op) {
                             return op.from == 9 && op.conjugate == 1;
                         }) != c.ops.end();
        Texts expected = intoWash(con) + Texts{waterFeed(true)} + endOfWash(con);
        // The lists here have either one or three entries, and with three the wash is in the
        // middle, so the entries 0 and 2 are the transfers around it.
        if (c.ops.size() > 1) {
            expected = transfer(c.ops[0], 515) + expected + transfer(c.ops[2], 515);
        }
        EXPECT_EQ(moves(), expected);
        // The waste pump gets 500 ms more than the configured wash time of 3000 ms. The dispense
        // pump has no time in its call, as the station switches it off itself, and so its duration
        // is measured instead.
        EXPECT_EQ(texts("DC_PUMP_WASTE"), Texts{wastePump(3500)});
        EXPECT_EQ(texts("DC_PUMP_DISP"), Texts{dispensePump()});
        EXPECT_GE(onMs(callsOf("DC_PUMP_DISP").at(0)), 3000u);
        // Both pumps after the water feed opened, the wash's end after both.
        const Call open = callsOf(waterFeed(true)).at(0);
        const Call close = callsOf(waterFeed(false)).at(0);
        for (const char* pump : {"DC_PUMP_WASTE", "DC_PUMP_DISP"}) {
            const Call run = callsOf(pump).at(0);
            EXPECT_GE(run.startMs, open.endMs) << pump;
            EXPECT_LE(run.endMs, close.startMs) << pump;
        }
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DISP_WATER_FEED).active());
        EXPECT_EQ(checks.texts(), Texts{});
        station.reset();
    }
}

TEST_F(DispenseTest, AFlushWashesTheCommonThenTheConjugateNeedle) {
    for (bool switchMedia : {true, false}) {
        SCOPED_TRACE(switchMedia);
        flushReceiver.clear();
        started();
        station->inFlushNeedles(&flushReceiver, switchMedia);
        ASSERT_TRUE(flushReceiver.waitForCount(1));
        ASSERT_TRUE(idle());
        EXPECT_EQ(flushReceiver.texts(), Texts{"flushDone"});
        // The media valve is touched only when the caller asks for it. It is switched once, after
        // the common needle's water feed has opened, and switched back after the conjugate
        // needle's wash has ended, so it stays switched in between.
        const Texts media = switchMedia ? Texts{mediaValve(false)} : Texts{};
        const Texts mediaBack = switchMedia ? Texts{mediaValve(true)} : Texts{};
        // The flush moves 128000 steps, which meets the table's last limit exactly and so becomes
        // 128011. The sequence is run in full for each needle.
        const Texts expected = intoWash(false) + Texts{pumpRel(128011, 1), waterFeed(true)} + media +
                               endOfWash(false) + intoWash(true) + Texts{pumpRel(128011, 1), waterFeed(true)} +
                               endOfWash(true) + mediaBack;
        // The DC pumps are left out of this list because their threads may log in either order;
        // their place in the sequence is checked by times below.
        EXPECT_EQ(moves(), expected);
        EXPECT_EQ(texts("DC_PUMP_DISP"), (Texts{dispensePump(), dispensePump()}));
        // The common needle is flushed for 5000 ms and the conjugate one for 4000 ms, and the
        // waste pump gets 1000 ms more in each case.
        EXPECT_GE(onMs(callsOf("DC_PUMP_DISP").at(0)), 5000u);
        EXPECT_GE(onMs(callsOf("DC_PUMP_DISP").at(1)), 4000u);
        EXPECT_EQ(texts("DC_PUMP_WASTE"), (Texts{wastePump(6000), wastePump(5000)}));
        // Each needle's pumps end before its wash ends.
        const std::vector<Call> closes = callsOf(waterFeed(false));
        ASSERT_EQ(closes.size(), 2u);
        for (const char* pump : {"DC_PUMP_WASTE", "DC_PUMP_DISP"}) {
            const std::vector<Call> runs = callsOf(pump);
            EXPECT_LE(runs.at(0).endMs, closes[0].startMs) << pump;
            EXPECT_GE(runs.at(1).startMs, closes[0].endMs) << pump;
            EXPECT_LE(runs.at(1).endMs, closes[1].startMs) << pump;
        }
        // A flush reports to the receiver passed with the request, and the station's usual
        // receiver hears nothing of it.
        EXPECT_EQ(receiver.texts(), Texts{});
        EXPECT_EQ(checks.texts(), Texts{});
        station.reset();
    }
}

// ------------------------------------------------------------------ errors

TEST_F(DispenseTest, AWellOutsideOneToEightFailsWith5001WithoutMotion) {
    // 9 is allowed as a source, where it means a wash, but not as a target. The source just above
    // the range is therefore tested with 10.
    const Op cases[] = {{0, 2, 1, 0}, {10, 2, 1, 0}, {4, 9, 1, 0}, {4, 0, 1, 1}, {-1, 3, 1, 0}};
    started();
    for (const Op& op : cases) {
        SCOPED_TRACE(testing::Message() << op.from << " -> " << op.to);
        receiver.clear();
        checks.clear();
        clearDesc();
        // The second operation is valid, so the empty device log also shows that a bad operation
        // ends the handling of the strip and is not skipped.
        setPass(1, {op, {1, 2, 1, 0}});
        station->inSetDispProcessDesc(&desc);
        Strip& s = strip(StripState::FirstDispense);
        station->inProcessStrip();
        // After an error only that one report comes; the station does not also report that it is
        // ready.
        ASSERT_TRUE(finished(1));
        EXPECT_EQ(receiver.texts(), Texts{"icDispenseError(5001,1,0)"});
        EXPECT_EQ(s.getState(), StripState::FirstDispense);
        EXPECT_EQ(dev.log().texts(), Texts{});
        EXPECT_EQ(station->getState(), DispenseImpl::State::Idle);
        EXPECT_EQ(checks.texts(), Texts{"Check expr: To or from well >8 or <1 && != 9"});
        EXPECT_EQ(log.errors().back(), "ERROR: To or from well >8 or <1 && != 9");
    }
    // A volume not above 0 is refused the same way.
    receiver.clear();
    checks.clear();
    clearDesc();
    // The wells are valid here, so the volume alone causes the refusal, and a precondition check
    // reports it instead of the well check.
    setPass(1, {{1, 2, 0, 0}});
    station->inSetDispProcessDesc(&desc);
    strip(StripState::FirstDispense);
    station->inProcessStrip();
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(receiver.texts(), Texts{"icDispenseError(5001,1,0)"});
    EXPECT_EQ(dev.log().texts(), Texts{});
    EXPECT_EQ(checks.texts(), Texts{"Require: volume>0"});
}

TEST_F(DispenseTest, APumpCountThatCancelsOrWrapsIsRefusedBeforeAnythingMoves) {
    struct Case {
        const char* name;
        const char* table;
        int volume;
    };
    // The first two give 5120 - 5120 = 0 and 5120 - 6000 = -880 steps. 8388609 x 512 is 512 more
    // than 2 to the power of 32, so it would look like a small valid move. 4194304 x 512 is
    // 2147483648, one more than a signed 32-bit count can hold.
    const Case cases[] = {
        {"correction cancels the move", "5120 -5120\n", 10},
        {"correction larger than the move", "5120 -6000\n", 10},
        {"volume beyond 32 bits of steps", kTable, 8388609}, // 512 steps once wrapped
        {"volume beyond the signed count", kTable, 4194304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be written before the station is started, because the table is read during
        // initialisation.
        log.root().write("NAND Store/MCU/IniFiles/Comp.txt", c.table);
        receiver.clear();
        clearDesc();
        setPass(1, {{3, 7, c.volume, 0}});
        Strip& s = strip(StripState::FirstDispense);
        started();
        station->inProcessStrip();
        ASSERT_TRUE(finished(1));
        EXPECT_EQ(receiver.texts(), Texts{"icDispenseError(5001,1,0)"});
        EXPECT_EQ(dev.log().texts(), Texts{});
        EXPECT_EQ(s.getState(), StripState::FirstDispense);
        EXPECT_EQ(log.errors().back(), "ERROR: Dispense volume " + std::to_string(c.volume) +
                                           " gives no pump move the pump can take");
        station.reset();
    }
    // The flush's 128000 steps cancelled: it fails with only the needle chosen.
    log.root().write("NAND Store/MCU/IniFiles/Comp.txt", "128000 -128000\n");
    // A flush computes its pump move after the needle has been chosen, so one valve call is logged
    // before it fails. Its error is 5002, where a strip's bad volume gives 5001.
    started();
    station->inFlushNeedles(&flushReceiver, false);
    ASSERT_TRUE(flushReceiver.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(flushReceiver.texts(), Texts{"flushFailed(5002,1,0)"});
    EXPECT_EQ(dev.log().texts(), Texts{pipette(false)});
    EXPECT_EQ(log.errors().back(), "ERROR: Flush of 128000 steps gives no pump move the pump can take");
}

TEST_F(DispenseTest, AFailureAtAnyStepOfATransferFailsWith5002AndLeavesTheStrip) {
    const Op op{3, 7, 10, 0};
    setPass(1, {op, {1, 2, 1, 0}});
    const Texts all = transfer(op, 5123);
    const std::string rc = std::to_string(static_cast<int>(LUM_TIME_OUT));
    // Held as references to the common base class, so one table can name valves, steppers and the
    // pump alike.
    sctest::FakeDevice& valve = dev.digitalOutput(DO_VALVE_DISP_PIP_CHOICE);
    sctest::FakeDevice& x = dev.stepper(SM_MOTOR_DISP_RAD_MOVE);
    sctest::FakeDevice& zMotor = dev.stepper(SM_MOTOR_DISP_Z_MOVE);
    sctest::FakeDevice& pump = dev.stepper(SM_PUMP_DISP_LARGE_DISP);
    struct Case {
        sctest::FakeDevice& device;
        const char* op;
        int nth; // which call of that op fails (from 1)
        std::string error;
    };
    // The rows follow the order of the transfer's calls, and the check below relies on it: the row
    // index is also the index of the call that fails.
    const Case cases[] = {
        {valve, "setActive", 1, "Failed to set DipsPipChoice Digitalotput to active. Error=" + rc},
        {x, "moveAbs", 1, "Dispense Radial sm-motor move(3100) Error=" + rc},
        {zMotor, "moveAbs", 1, "Dispense ZMotor->move(2030) Error=" + rc},
        {pump, "moveRel", 1, "Dispense sm-Pump->moveRel(5123) Error=" + rc},
        {zMotor, "moveAbs", 2, " Dispense Go up with needle ZMotor->moveAbs(30) Error=" + rc},
        {x, "moveAbs", 2, "Dispense Go to toWell Radial->moveAbs(7100) Error=" + rc},
        {zMotor, "moveAbs", 3, "Dispense Go Down ZMotor->move(2030) Error=" + rc},
        {pump, "moveRel", 2, "Dispense Pump itsPump->move(-5120) Error=" + rc},
        {zMotor, "moveAbs", 4, "Dispense go up with neeedle ZMotor->moveabs(30) Error=" + rc},
        {pump, "moveRel", 3, "Dispense Pump itsPump->moveRel(-5120) Error=" + rc},
    };
    // One station goes through all the failures in turn, so each case also shows that it can take
    // a strip again after the previous error.
    started();
    for (size_t step = 0; step < std::size(cases); ++step) {
        const Case& c = cases[step];
        SCOPED_TRACE(c.error);
        receiver.clear();
        dev.log().clear();
        // The earlier calls of the same operation must succeed. For the third lift move this gives
        // two LUM_OK replies followed by LUM_TIME_OUT.
        std::vector<LUM_RETVAL> replies(static_cast<size_t>(c.nth - 1), LUM_OK);
        replies.push_back(LUM_TIME_OUT);
        std::vector<sctest::Reply> scripted;
        for (LUM_RETVAL r : replies) {
            scripted.push_back({r, std::nullopt});
        }
        c.device.script(c.op, scripted);
        Strip& s = strip(StripState::FirstDispense);
        const size_t before = log.errors().size();
        station->inProcessStrip();
        ASSERT_TRUE(finished(1));
        EXPECT_EQ(receiver.texts(), Texts{"icDispenseError(5002,1,0)"});
        // The failing call is logged too, so step 0 expects one call and step 9 the complete
        // transfer.
        EXPECT_EQ(dev.log().texts(), Texts(all.begin(), all.begin() + static_cast<long>(step) + 1))
            << "nothing after the failing step";
        EXPECT_EQ(s.getState(), StripState::FirstDispense);
        EXPECT_EQ(station->getState(), DispenseImpl::State::Idle);
        const Texts errors = log.errors();
        // One entry tells which move failed and a second one closes the handling with the return
        // code.
        EXPECT_EQ(Texts(errors.begin() + static_cast<long>(before), errors.end()),
                  (Texts{c.error, "Dispensing Failed LUMAPI Error=" + rc}));
    }
    // Without the valve nothing moves.
    receiver.clear();
    dev.log().clear();
    // Here the output cannot be obtained at all, which differs from a valve that refuses to
    // switch: not even a call is logged.
    dev.withhold(DO_VALVE_DISP_PIP_CHOICE);
    Strip& s = strip(StripState::FirstDispense);
    station->inProcessStrip();
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(receiver.texts(), Texts{"icDispenseError(5002,1,0)"});
    EXPECT_EQ(dev.log().texts(), Texts{});
    EXPECT_EQ(log.errors().back(), "Failed to get Digitalotput");
    EXPECT_EQ(s.getState(), StripState::FirstDispense);
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(DispenseTest, AFailedPumpRunEndsTheWashAndItsLateReportDoesNotAdvanceTheNext) {
    setPass(1, {kWash});
    started();
    // The waste pump is refused at once: nothing would drain the needle wash.
    dev.dcMotor(DC_PUMP_WASTE).script("run", {LUM_ERROR});
    strip(StripState::FirstDispense);
    station->inProcessStrip();
    // Waits for the report alone and not for idle, because the next wash has to be requested while
    // the stopped pump's own report may still be on its way.
    ASSERT_TRUE(receiver.waitForCount(1));
    EXPECT_EQ(receiver.texts(), Texts{"icDispenseError(5002,1,0)"});
    EXPECT_EQ(log.errors().back(), "Dispense: Failed pumping with DC motor");
    // Safe when the error comes: the dispense pump off, the water feed closed.
    EXPECT_FALSE(dev.dcMotor(DC_PUMP_DISP).running());
    EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DISP_WATER_FEED).active());
    ASSERT_EQ(callsOf(waterFeed(false)).size(), 1u);
    // May run zero times, since the dispense pump can be stopped before it was ever started.
    for (const Call& run : callsOf("DC_PUMP_DISP")) {
        EXPECT_LE(run.endMs, callsOf(waterFeed(false)).at(0).startMs) << "the pump is off before the feed closes";
    }
    const size_t oldRuns = dev.log().count("DC_PUMP_DISP.run"); // 0 when it was stopped before its start

    // The next wash at once: the stopped run's report does not end it early.
    receiver.clear();
    Strip& next = strip(StripState::FirstDispense);
    dev.dcMotor(DC_PUMP_DISP).hold("run");
    station->inProcessStrip();
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_DISP.run", oldRuns + 1));
    // The dispense pump's thread is left out on purpose: it is blocked at the hold, and waiting
    // for it would not succeed. Once the other two are idle, anything that could have ended the
    // wash early has been handled.
    ASSERT_TRUE(sctest::waitForIdle({station.get(), station->getItsWastePumpThread()}));
    // The single close is the one from the failed wash.
    EXPECT_EQ(callsOf(waterFeed(false)).size(), 1u) << "the wash waits for its own dispense pump";
    EXPECT_EQ(station->getLeaf(), DispenseImpl::Leaf::WashingNeedle);
    dev.dcMotor(DC_PUMP_DISP).unhold("run");
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
    EXPECT_EQ(next.getState(), StripState::Incubation);
    // Entry 1 is the close that belongs to this wash, and the last run is the one that was held.
    EXPECT_GE(callsOf(waterFeed(false)).at(1).startMs, callsOf("DC_PUMP_DISP.run").back().endMs);
}

// A failure at a pump or valve step of a flush: before flushFailed the
// dispense pump is off, the water feed closed and the wash-buffer valve, if
// the flush had switched it, switched back.
TEST_F(DispenseTest, AFlushThatFailsAtAPumpOrValveStepLeavesTheLiquidsSafe) {
    struct Case {
        const char* name;
        const char* device;
        const char* op;
        // Replies are used up in call order, so a leading LUM_OK lets the common needle's part
        // through. The water feed is switched twice for that needle, open and closed, which puts
        // the conjugate needle's opening third.
        std::vector<LUM_RETVAL> results; // of its next calls
        Texts media;                     // the wash-buffer valve's switches
    };
    const Texts switchedBack{mediaValve(false), mediaValve(true)};
    // An empty media list means that the flush failed before it reached the valve. In the last
    // case the switch itself is refused, but the attempt is logged and the valve is still set
    // back.
    const Case cases[] = {
        {"common needle: dispense pump refused", "DC_PUMP_DISP", "run", {LUM_ERROR}, {}},
        {"common needle: waste pump refused", "DC_PUMP_WASTE", "run", {LUM_ERROR}, {}},
        {"common needle: water feed does not open", "DO_VALVE_DISP_WATER_FEED", "setActive", {LUM_ERROR}, {}},
        {"conjugate needle: dispense pump refused", "DC_PUMP_DISP", "run", {LUM_OK, LUM_ERROR}, switchedBack},
        {"conjugate needle: waste pump refused", "DC_PUMP_WASTE", "run", {LUM_OK, LUM_ERROR}, switchedBack},
        {"conjugate needle: water feed does not open", "DO_VALVE_DISP_WATER_FEED", "setActive",
         {LUM_OK, LUM_OK, LUM_ERROR}, switchedBack},
        {"wash-buffer valve not switched", "DO_VALVE_WB_MEDIA_SELECTION4", "setActive", {LUM_ERROR},
         switchedBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flushReceiver.clear();
        started();
        std::vector<sctest::Reply> replies;
        for (LUM_RETVAL r : c.results) {
            replies.push_back({r, std::nullopt});
        }
        // As a std::string it is compared by content; comparing two char pointers with == would
        // compare addresses.
        const std::string device = c.device;
        if (device == "DC_PUMP_DISP") {
            dev.dcMotor(DC_PUMP_DISP).script(c.op, replies);
        } else if (device == "DC_PUMP_WASTE") {
            dev.dcMotor(DC_PUMP_WASTE).script(c.op, replies);
        } else if (device == "DO_VALVE_DISP_WATER_FEED") {
            dev.digitalOutput(DO_VALVE_DISP_WATER_FEED).script(c.op, replies);
        } else {
            dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION4).script(c.op, replies);
        }
        // Switching the media is requested in all the cases, so an empty media list comes from the
        // moment of the failure and not from the request.
        station->inFlushNeedles(&flushReceiver, true);
        ASSERT_TRUE(flushReceiver.waitForCount(1));
        EXPECT_EQ(flushReceiver.texts(), Texts{"flushFailed(5002,1,0)"});
        // As the report finds it.
        EXPECT_FALSE(dev.dcMotor(DC_PUMP_DISP).running());
        EXPECT_FALSE(dev.digitalOutput(DO_VALVE_DISP_WATER_FEED).active());
        // Only after the states at the time of the report have been read does the test wait for
        // the threads, as going idle could hide a pump that was switched off late.
        ASSERT_TRUE(idle());
        EXPECT_EQ(texts("DO_VALVE_WB_MEDIA_SELECTION4"), c.media);
        const std::vector<Call> closes = callsOf(waterFeed(false));
        // back() on an empty vector is undefined, so the test stops here if the feed was never
        // closed.
        ASSERT_FALSE(closes.empty());
        for (const Call& run : callsOf("DC_PUMP_DISP")) {
            EXPECT_LE(run.endMs, closes.back().startMs) << "the pump is off before the feed closes";
        }
        EXPECT_EQ(station->getState(), DispenseImpl::State::Idle);
        station.reset();
    }
}

TEST_F(DispenseTest, AFailureAtTheEndOfAFlushIsReportedAsAFailure) {
    started();
    // The fourth water-feed switch closes the conjugate needle's wash.
    dev.digitalOutput(DO_VALVE_DISP_WATER_FEED).script("setActive", {LUM_OK, LUM_OK, LUM_OK, LUM_ERROR});
    station->inFlushNeedles(&flushReceiver, true);
    ASSERT_TRUE(flushReceiver.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(flushReceiver.texts(), Texts{"flushFailed(5002,1,0)"});
    EXPECT_EQ(texts("DO_VALVE_WB_MEDIA_SELECTION4"), (Texts{mediaValve(false), mediaValve(true)}))
        << "the media valve is switched back all the same";
    EXPECT_EQ(station->getState(), DispenseImpl::State::Idle);

    // A failure in the middle: the conjugate needle's flush still starts and
    // the failure ends it.
    flushReceiver.clear();
    dev.log().clear();
    // The common needle goes down with the first move and fails on the second, which is its lift
    // at the end of its wash. The position 30 in the expected error is that needle's reference.
    dev.stepper(SM_MOTOR_DISP_Z_MOVE).script("moveAbs", {LUM_OK, LUM_ERROR});
    station->inFlushNeedles(&flushReceiver, false);
    ASSERT_TRUE(flushReceiver.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(flushReceiver.texts(), Texts{"flushFailed(5002,1,0)"});
    // The conjugate needle was lowered once and then not moved again. The last error logged is
    // still the common needle's.
    EXPECT_EQ(dev.log().count("SM_MOTOR_DISP_CON_Z_MOVE.moveAbs"), 1u);
    EXPECT_EQ(log.errors().back(), "Dispense Wash Needle, zMotor->moveAbs(30) Error=" +
                                       std::to_string(static_cast<int>(LUM_ERROR)));
}

// ------------------------------------------------------------------ stops

TEST_F(DispenseTest, AStopInIdleIsAcknowledgedAtOnce) {
    started();
    station->inStop();
    // A single report: with no strip in hand there is no ready report to follow the
    // acknowledgement.
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(receiver.texts(), Texts{"icDispenseStopped"});
    EXPECT_EQ(dev.log().texts(), Texts{});
}

TEST_F(DispenseTest, AStopDuringATransferTakesEffectAfterIt) {
    setPass(1, {{3, 7, 10, 0}, {1, 2, 1, 0}});
    started();
    Strip& s = strip(StripState::FirstDispense);
    sctest::FakeDevice& pump = dev.stepper(SM_PUMP_DISP_LARGE_DISP);
    // Holds the first pump move, which is the fourth call of the transfer, so the stop surely
    // arrives while the transfer is under way.
    pump.hold("moveRel");
    station->inProcessStrip();
    ASSERT_TRUE(dev.log().waitForCount("SM_PUMP_DISP_LARGE_DISP.moveRel", 1));
    station->inStop();
    pump.unhold("moveRel");
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(receiver.texts(), (Texts{"icDispenseStopped", "icDispenseStationReady"}));
    EXPECT_EQ(dev.log().texts(), transfer({3, 7, 10, 0}, 5123)) << "the transfer completes, no other starts";
    // The strip keeps its state although its first transfer was made, because it advances only
    // when the whole pass is done. When it is processed again, the pass starts from its first
    // operation.
    EXPECT_EQ(s.getState(), StripState::FirstDispense);

    // The next strip is processed in full.
    receiver.clear();
    station->inProcessStrip();
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
    EXPECT_EQ(s.getState(), StripState::Incubation);
}

TEST_F(DispenseTest, AStopDuringANeedleWashStartsNoFurtherOperation) {
    // Behind the running wash wait another wash and a transfer, so the test covers both kinds of
    // operation that must not start.
    setPass(3, {{1, 2, 1, 0}, kWash, kWash, {2, 3, 1, 0}});
    started();
    Strip& s = strip(StripState::SecondDispense);
    dev.dcMotor(DC_PUMP_DISP).hold("run");
    station->inProcessStrip();
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_DISP.run", 1));
    station->inStop();
    dev.dcMotor(DC_PUMP_DISP).unhold("run");
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(receiver.texts(), (Texts{"icDispenseStopped", "icDispenseStationReady"}));
    // The running wash is not cut short: the feed is closed, the pump returned and the needle
    // lifted before the stop is acknowledged.
    EXPECT_EQ(moves(), transfer({1, 2, 1, 0}, 515) + intoWash(false) + Texts{waterFeed(true)} + endOfWash(false))
        << "the wash ends with its needle up; the second wash does not start";
    EXPECT_EQ(s.getState(), StripState::SecondDispense);
}

TEST_F(DispenseTest, AStopDuringAFlushIsDropped) {
    started();
    dev.dcMotor(DC_PUMP_DISP).hold("run");
    // With both pumps held no pump report can arrive, so the flush stays in the one leaf state
    // whose number the expected check text contains.
    dev.dcMotor(DC_PUMP_WASTE).hold("run");
    station->inFlushNeedles(&flushReceiver, false);
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_DISP.run", 1));
    ASSERT_TRUE(dev.log().waitForCount("DC_PUMP_WASTE.run", 1));
    station->inStop();
    // Only the station's queue is drained, since the pump threads are blocked. Without this the
    // pumps could be released before the stop was handled, and the state in the message would be
    // uncertain.
    ASSERT_TRUE(sctest::drainQueue(*station));
    dev.dcMotor(DC_PUMP_DISP).unhold("run");
    dev.dcMotor(DC_PUMP_WASTE).unhold("run");
    ASSERT_TRUE(flushReceiver.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(flushReceiver.texts(), Texts{"flushDone"});
    EXPECT_EQ(receiver.texts(), Texts{});
    // The stop counts as an unhandled event in this state. It is recorded as such and neither
    // acknowledged nor remembered for later.
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: Unhandeled event, Id = 11410, Active State = " +
                                     std::to_string(static_cast<int>(DispenseImpl::Leaf::FlushCommonFirstPump)) +
                                     "\n"}));
}

TEST_F(DispenseTest, AStopThatAHandlingEndsWithoutActingOnIsAcknowledgedAndNotCarriedOver) {
    setPass(1, {{1, 2, 1, 0}});
    setPass(2, {{1, 2, 1, 0}});
    // Each case asks for the strip's handling and has a stop arrive before
    // the handling ends.
    auto stopWhileLooking = [&] {
        // The stop is raised from inside the station's own lookup, so it arrives after the request
        // has been taken up and before its outcome is decided, with no dependence on thread
        // timing.
        plate.hook = [&] { station->inStop(); };
        station->inProcessStrip();
    };
    struct Case {
        const char* name;
        std::function<void()> run;
        Texts reports;
    };
    const Case cases[] = {
        {"nothing to dispense",
         [&] {
             // This state is due at a wash station, so the dispense station has nothing to do for
             // the strip.
             strip(StripState::Wash2First);
             stopWhileLooking();
         },
         {"icDispenseFinished", "icDispenseStationReady", "icDispenseStopped"}},
        {"incubation round",
         [&] {
             Strip& s = strip(StripState::Incubation);
             // One of three rounds is already counted, so this visit only counts the next one and
             // does not pipette.
             s.setIncubationRounds(3);
             s.setIncubationRound(1);
             stopWhileLooking();
         },
         {"icDispenseFinished", "icDispenseStationReady", "icDispenseStopped"}},
        {"failed transfer",
         [&] {
             strip(StripState::FirstDispense);
             sctest::FakeDevice& x = dev.stepper(SM_MOTOR_DISP_RAD_MOVE);
             x.script("moveAbs", {LUM_ERROR});
             // The failure is scripted first and then held back, which leaves room to queue the
             // stop before the move returns its error.
             x.hold("moveAbs");
             station->inProcessStrip();
             // A failing ASSERT returns from this lambda only; the loop below carries on with its
             // own waits.
             ASSERT_TRUE(dev.log().waitForCount("SM_MOTOR_DISP_RAD_MOVE.moveAbs", 1));
             station->inStop(); // queued before the failure
             x.unhold("moveAbs");
         },
         {"icDispenseError(5002,1,0)", "icDispenseStopped"}},
    };
    started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        dev.log().clear();
        c.run();
        ASSERT_TRUE(finished(c.reports.size()));
        // Cleared only after the station is idle, as its thread calls the hook; left in place it
        // would also stop the next strip.
        plate.hook = nullptr;
        EXPECT_EQ(receiver.texts(), c.reports);
        // The stop is acknowledged after the handling's own reports, and the request must then be
        // gone. If it stayed set, the following strip would be stopped instead of dispensed.
        EXPECT_FALSE(station->getStopRequested());

        // The next run's first strip is dispensed and advanced.
        receiver.clear();
        dev.log().clear();
        Strip& next = strip(StripState::FirstDispense);
        station->inProcessStrip();
        ASSERT_TRUE(finished(2));
        EXPECT_EQ(receiver.texts(), (Texts{"icDispenseFinished", "icDispenseStationReady"}));
        EXPECT_EQ(next.getState(), StripState::Incubation);
        EXPECT_EQ(dev.log().texts(), transfer({1, 2, 1, 0}, 515));
    }
}

TEST_F(DispenseTest, RequestsDuringAHandlingAreDroppedAndTheDescriptionStays) {
    setPass(1, {{1, 2, 1, 0}});
    started();
    strip(StripState::FirstDispense);
    DispProcessDesc other;
    // Source well 0 is refused with 5001, so this description would show itself at once if the
    // station took it over.
    other.newItsDispOperationDesc1()->setFromWell(0);
    sctest::FakeDevice& pump = dev.stepper(SM_PUMP_DISP_LARGE_DISP);
    pump.hold("moveRel");
    station->inProcessStrip();
    ASSERT_TRUE(dev.log().waitForCount("SM_PUMP_DISP_LARGE_DISP.moveRel", 1));
    // All three requests queue up behind the held pump move and are handled while the station is
    // still operating.
    station->inSetDispProcessDesc(&other);
    station->inProcessStrip();
    station->inFlushNeedles(&flushReceiver, true);
    pump.unhold("moveRel");
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(station->getItsDispProcessDesc(), &desc);
    // The check text contains the number of the active leaf state, so it is taken from the enum
    // and follows any renumbering.
    const std::string operating = std::to_string(static_cast<int>(DispenseImpl::Leaf::Operating));
    EXPECT_EQ(checks.texts(), (Texts{"Check expr: Unhandeled event, Id = 11404, Active State = " + operating + "\n",
                                     "Check expr: Unhandeled event, Id = 11403, Active State = " + operating + "\n",
                                     "Check expr: Unhandeled event, Id = 11417, Active State = " + operating + "\n"}));
    EXPECT_EQ(flushReceiver.texts(), Texts{});
    // One transfer only: the second processing request was dropped and not kept for after the
    // first.
    EXPECT_EQ(dev.log().texts(), transfer({1, 2, 1, 0}, 515));
}

} // namespace
