/*
 * Checks the device classes by what they return, what they leave in the driver's tables and which
 * driver calls they make, in which order. A typical test builds a FakeDriver, binds a device with
 * a fixed ID to one of its interfaces, calls the device and compares the log entry by entry. An
 * empty log therefore proves that a request was settled inside the device object. Because the log
 * keeps growing through a test, the point at which it is compared or cleared matters. The last
 * test binds null drivers instead and expects a separate code for each device class.
 */
#include "CAnalogInput.h"
#include "CAnalogOutput.h"
#include "CDigitalInput.h"
#include "CDigitalOutput.h"
#include "CODModule.h"
#include "CQuadratureEncoder.h"
#include "FakeDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The root's view of the devices: create, number and bind them.
template <class Device>
struct Bound : Device {
    // The static type of the pointer chooses the bind overload. FakeDriver derives from all these
    // driver interfaces, so a plain FakeDriver pointer would be ambiguous; callers cast to the one
    // interface they mean, and a null pointer needs the same cast.
    template <class Driver>
    Bound(unsigned char id, Driver* driver) {
        this->SetDeviceID(id);
        bind(driver);
    }
    // Members of a class template are compiled only when used, so each Device needs just the one
    // setter its driver type calls for. The "this->" delays the name lookup until Device is known.
    void bind(CAnalogInputDriver* d) { this->SetAnalogInputDriver(d); }
    void bind(CAnalogOutputDriver* d) { this->SetAnalogOutputDriver(d); }
    void bind(CDigitalInputDriver* d) { this->SetDigitalInputDriver(d); }
    void bind(CDigitalOutputDriver* d) { this->SetDigitalOutputDriver(d); }
    void bind(CQuadratureEncoderDriver* d) { this->SetQuadratureEncoderDriver(d); }
};

// Needs no device ID, unlike the devices above, so it only binds the driver.
struct BoundOD : CODModule {
    explicit BoundOD(CODModuleDriver* d) { SetODModuleDriver(d); }
};

// Logical state vs electrical level: active exactly when the level equals
// the active level.
struct PolarityCase {
    unsigned char defineActive;
    unsigned char level;
    unsigned char logical;
};
// All four combinations, used in both directions. Row {1, 0, 0} reads as: the active level is 1,
// the line is at 0, so the device is inactive; writing inactive must in turn put 0 on the line.
const PolarityCase kPolarity[] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}};

TEST(DigitalInput, PolarityTruthTable) {
    for (const auto& c : kPolarity) {
        FakeDriver bus;
        Bound<CDigitalInput> in(5, static_cast<CDigitalInputDriver*>(&bus));
        bus.diDefine[5] = c.defineActive;
        bus.diLevel[5] = c.level;
        // 9 is no valid logical state, so a read that forgot to store its result would show up.
        unsigned char logical = 9;
        EXPECT_EQ(in.getActive(logical), MCU_OK);
        EXPECT_EQ(logical, c.logical) << int(c.defineActive) << int(c.level);
        // Compared before setActive adds its own entries. The input asks for the active level
        // first and the line second; the output test below expects the opposite order.
        EXPECT_EQ(bus.log, (Strings{"GetDIDefineActive(5)", "GetDIActive(5)"}));

        // Replaces the level with a value no row contains, so the next check passes only if
        // setActive really wrote to the table.
        bus.diLevel[5] = 7;
        EXPECT_EQ(in.setActive(c.logical), MCU_OK);
        EXPECT_EQ(bus.diLevel[5], c.level) << int(c.defineActive) << int(c.logical);
    }
}

TEST(DigitalOutput, PolarityTruthTable) {
    for (const auto& c : kPolarity) {
        FakeDriver bus;
        Bound<CDigitalOutput> out(9, static_cast<CDigitalOutputDriver*>(&bus));
        bus.doDefine[9] = c.defineActive;
        bus.doLevel[9] = c.level;
        unsigned char logical = 9;
        EXPECT_EQ(out.getActive(logical), MCU_OK);
        EXPECT_EQ(logical, c.logical);
        EXPECT_EQ(bus.log, (Strings{"GetDOActive(9)", "GetDODefineActive(9)"}));

        bus.doLevel[9] = 7;
        EXPECT_EQ(out.setActive(c.logical), MCU_OK);
        EXPECT_EQ(bus.doLevel[9], c.level);
    }
}

TEST(DigitalInput, FailedReadLeavesTheValue) {
    FakeDriver bus;
    Bound<CDigitalInput> in(2, static_cast<CDigitalInputDriver*>(&bus));
    // Only the level read fails; the read of the active level before it still succeeds. The
    // driver's code must come back unchanged and the caller's variable must keep its 9.
    bus.failures["GetDIActive"] = MCU_LB_CRC;
    unsigned char logical = 9;
    EXPECT_EQ(in.getActive(logical), MCU_LB_CRC);
    EXPECT_EQ(logical, 9);
}

TEST(DigitalDevices, RangeRefusalsReachNoDriver) {
    FakeDriver bus;
    Bound<CDigitalInput> in(1, static_cast<CDigitalInputDriver*>(&bus));
    Bound<CDigitalOutput> out(1, static_cast<CDigitalOutputDriver*>(&bus));
    // 2 is the first value above the permitted 0 and 1. The log stays empty, so the range check
    // has to come before any driver call, including the lookup of the active level that setActive
    // otherwise needs.
    EXPECT_EQ(in.setActive(2), MCU_DI_ACTIVE_RANGE);
    EXPECT_EQ(in.setDefineActive(2), MCU_DI_DEFINE_ACTIVE_RANGE);
    EXPECT_EQ(out.setActive(2), MCU_DO_ACTIVE_RANGE);
    EXPECT_EQ(out.setDefineActive(2), MCU_DO_DEFINE_ACTIVE_RANGE);
    EXPECT_TRUE(bus.log.empty());
}

TEST(DigitalOutput, ResetWritesTheActiveLevelBeforeTheState) {
    FakeDriver bus;
    Bound<CDigitalOutput> out(4, static_cast<CDigitalOutputDriver*>(&bus));
    out.SetDefaultDefineActive(0);
    out.SetDefaultActive(1);
    // Starts with the opposite active level to make the order visible. With the default 0 written
    // first, logical 1 becomes level 0, as the log shows; translating the state before that write
    // would have used the old 1 and given level 1.
    bus.doDefine[4] = 1;
    EXPECT_EQ(out.Reset(), MCU_OK);
    EXPECT_EQ(bus.log, (Strings{"SetDODefineActive(4,0)", "GetDODefineActive(4)", "SetDOActive(4,0)"}));
    // Cleared so that the check below covers the second Reset alone: a refused active level must
    // stop it before the state is written too.
    bus.log.clear();
    out.SetDefaultDefineActive(2);
    EXPECT_EQ(out.Reset(), MCU_DO_DEFINE_ACTIVE_RANGE);
    EXPECT_TRUE(bus.log.empty());
}

TEST(DigitalInput, ResetWritesTheActiveLevel) {
    FakeDriver bus;
    Bound<CDigitalInput> in(13, static_cast<CDigitalInputDriver*>(&bus));
    in.SetDefaultDefineActive(1);
    EXPECT_EQ(in.Reset(), MCU_OK);
    // An input's Reset writes the active level and nothing else; there is no state write as there
    // is for an output.
    EXPECT_EQ(bus.log, (Strings{"SetDIDefineActive(13,1)"}));
    in.SetDefaultDefineActive(2);
    EXPECT_EQ(in.Reset(), MCU_DI_DEFINE_ACTIVE_RANGE);
}

TEST(AnalogInput, GainAndTimeRanges) {
    FakeDriver bus;
    Bound<CAnalogInput> in(0, static_cast<CAnalogInputDriver*>(&bus));
    // Both limits, 1.0 and 5.0, belong to the range. The order of the rows matters: 5.0 is the
    // last accepted value and the refused ones follow it, which the check after the loop relies
    // on.
    struct {
        double gain;
        MCU_RETVAL result;
    } gains[] = {{1.0, MCU_OK},
                 {5.0, MCU_OK},
                 {0.999, MCU_AI_GAIN_RANGE},
                 {5.001, MCU_AI_GAIN_RANGE},
                 {0.0, MCU_AI_GAIN_RANGE}};
    for (const auto& g : gains) {
        EXPECT_EQ(in.SetGain(g.gain), g.result) << g.gain;
    }
    double gain = 0;
    in.GetGain(gain);
    EXPECT_EQ(gain, 5.0); // refusals keep the last accepted gain
    // Both ends of the 32-bit range are refused, so 1 and 4294967294 are the outermost accepted
    // times. The refused rows again come last.
    struct {
        std::uint32_t time;
        MCU_RETVAL result;
    } times[] = {
        {1, MCU_OK}, {4294967294u, MCU_OK}, {0, MCU_AI_MEANTIME_RANGE}, {4294967295u, MCU_AI_MEANTIME_RANGE}};
    for (const auto& t : times) {
        EXPECT_EQ(in.SetTimeForMeanValue(t.time), t.result) << t.time;
    }
    std::uint32_t time = 0;
    in.GetTimeForMeanValue(time);
    EXPECT_EQ(time, 4294967294u);
    EXPECT_TRUE(bus.log.empty()); // gain and time live in the object only
}

TEST(AnalogInput, ResetUsesTheDefaults) {
    FakeDriver bus;
    Bound<CAnalogInput> in(0, static_cast<CAnalogInputDriver*>(&bus));
    // The three Resets show the order of the checks: gain first, then mean time. A new object's
    // defaults lie outside both ranges, so each must be set before Reset can succeed.
    EXPECT_EQ(in.Reset(), MCU_AI_GAIN_RANGE); // never configured
    in.SetDefaultGain(2.5);
    EXPECT_EQ(in.Reset(), MCU_AI_MEANTIME_RANGE);
    in.SetDefaultTimeForMeanValue(100);
    EXPECT_EQ(in.Reset(), MCU_OK);
    double gain = 0;
    std::uint32_t time = 0;
    in.GetGain(gain);
    in.GetTimeForMeanValue(time);
    EXPECT_EQ(gain, 2.5);
    EXPECT_EQ(time, 100u);
}

TEST(AnalogInput, ValueComesFromTheDriver) {
    FakeDriver bus;
    Bound<CAnalogInput> in(18, static_cast<CAnalogInputDriver*>(&bus));
    bus.ai[18] = 4711;
    unsigned short value = 0;
    EXPECT_EQ(in.GetValue(value), MCU_OK);
    EXPECT_EQ(value, 4711);
    // 18 is the last index of the fake's table of 19 inputs. With 19 the fake answers
    // MCU_LB_DEVICE_RANGE, and the device must return that code.
    Bound<CAnalogInput> far(19, static_cast<CAnalogInputDriver*>(&bus));
    EXPECT_EQ(far.GetValue(value), MCU_LB_DEVICE_RANGE);
}

TEST(AnalogOutput, LevelsAndReferenceSetUp) {
    FakeDriver bus;
    Bound<CAnalogOutput> out(10, static_cast<CAnalogOutputDriver*>(&bus));
    EXPECT_EQ(out.setOutputLevel(65535), MCU_OK);
    EXPECT_EQ(out.setOutputLevel(0), MCU_OK);
    EXPECT_EQ(out.setRefSetUp(300), MCU_OK);
    out.SetDefaultOutputLevel(1234);
    EXPECT_EQ(out.Reset(), MCU_OK);
    unsigned short level = 0;
    EXPECT_EQ(out.getOutputLevel(level), MCU_OK);
    EXPECT_EQ(level, 1234);
    // The fake logs the reference set-up as value * 1000 + index, so 300016 means value 300 with
    // index 16. Reset adds only the write of the default level 1234 and does not repeat the
    // set-up.
    EXPECT_EQ(bus.log, (Strings{"SetAOValue(10,65535)", "SetAOValue(10,0)", "SetAORefSetUp(10,300016)",
                                "SetAOValue(10,1234)", "GetAOValue(10)"}));
}

TEST(QuadratureEncoder, CounterRange) {
    FakeDriver bus;
    Bound<CQuadratureEncoder> qe(1, static_cast<CQuadratureEncoderDriver*>(&bus));
    // The largest 32-bit value is refused before the driver is called; one less is accepted and
    // must read back unchanged.
    EXPECT_EQ(qe.setCounter(4294967295u), MCU_QE_COUNTER_RANGE);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(qe.setCounter(4294967294u), MCU_OK);
    std::uint32_t counter = 0;
    EXPECT_EQ(qe.getCounter(counter), MCU_OK);
    EXPECT_EQ(counter, 4294967294u);
}

TEST(ODModule, WaitPassesResultAndStatus) {
    FakeDriver bus;
    BoundOD od(static_cast<CODModuleDriver*>(&bus));
    // Result and status are set independently, so the test shows that the status arrives even when
    // the result is an error.
    bus.odResult = MCU_LB_OD_CALIB_DEVIATION;
    bus.odStatus = 5;
    char status = 0;
    EXPECT_EQ(od.Wait(2000, status), MCU_LB_OD_CALIB_DEVIATION);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(bus.log, (Strings{"ODWait(2000)"}));
    BoundOD unbound(nullptr);
    // A nonzero start value proves that Wait clears the status itself when there is no driver.
    status = 3;
    EXPECT_NE(unbound.Wait(10, status), MCU_OK);
    EXPECT_EQ(status, 0);
}

TEST(Devices, UnboundDevicesGiveTheirNoDriverCode) {
    Bound<CAnalogInput> ai(0, static_cast<CAnalogInputDriver*>(nullptr));
    Bound<CAnalogOutput> ao(0, static_cast<CAnalogOutputDriver*>(nullptr));
    Bound<CDigitalInput> di(0, static_cast<CDigitalInputDriver*>(nullptr));
    Bound<CDigitalOutput> dout(0, static_cast<CDigitalOutputDriver*>(nullptr));
    Bound<CQuadratureEncoder> qe(0, static_cast<CQuadratureEncoderDriver*>(nullptr));
    unsigned short s = 0;
    unsigned char c = 0;
    std::uint32_t l = 0;
    // Each call is wrapped in a lambda so that it runs inside the loop, next to its expected code.
    // The values written are in range, so a range refusal cannot hide the missing driver.
    struct {
        std::function<MCU_RETVAL()> op;
        MCU_RETVAL code;
    } cases[] = {
        {[&] { return ai.GetValue(s); }, MCU_AI_NO_DRIVER},
        {[&] { return ao.getOutputLevel(s); }, MCU_AO_NO_DRIVER},
        {[&] { return ao.setOutputLevel(1); }, MCU_AO_NO_DRIVER},
        {[&] { return ao.setRefSetUp(1); }, MCU_AO_NO_DRIVER},
        {[&] { return ao.Reset(); }, MCU_AO_NO_DRIVER},
        {[&] { return di.getActive(c); }, MCU_DI_NO_DRIVER},
        {[&] { return di.setActive(1); }, MCU_DI_NO_DRIVER},
        {[&] { return di.getDefineActive(c); }, MCU_DI_NO_DRIVER},
        {[&] { return di.setDefineActive(1); }, MCU_DI_NO_DRIVER},
        {[&] { return dout.getActive(c); }, MCU_DO_NO_DRIVER},
        {[&] { return dout.setActive(1); }, MCU_DO_NO_DRIVER},
        {[&] { return dout.getDefineActive(c); }, MCU_DO_NO_DRIVER},
        {[&] { return dout.setDefineActive(1); }, MCU_DO_NO_DRIVER},
        {[&] { return qe.getCounter(l); }, MCU_QE_NO_DRIVER},
        {[&] { return qe.setCounter(1); }, MCU_QE_NO_DRIVER},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].op(), cases[i].code) << "case " << i;
    }
}

} // namespace
