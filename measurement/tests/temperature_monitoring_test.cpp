// The temperature regulation against recording analog channels: the PI step,
// the ring mean, the band reports, the configuration, the working target, and
// the period on the module's own thread under a manually driven framework
// clock.
#include "TemperatureMonitoringImpl.h"

#include "analog_fakes.h"
#include "ini_text.h"
#include "temp_root.h"
#include "temperature_caller.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLogHolder.h"
#include "oxf/OMTimerManager.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using meastest::Observed;
using Texts = std::vector<std::string>;

// The framework once per binary; the test moves its clock.
class FrameworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The manual clock is chosen before the framework starts, so time moves only when a test
        // calls tick().
        OMTimerManager::useManualTickForTest(true);
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    }
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// environment and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// Temperatures are in thousandths of a degree, so the band is 36000 to 38000. The ring length of 1
// makes the mean equal to the latest reading, which lets the band tests choose the mean directly.
const meastest::IniKeys kGoodIni = {{"ADCScaleP", "20"},
                                    {"ADCScaleI", "40"},
                                    {"RegulatorPeriod", "1000"},
                                    {"TemperatureTolerance", "1000"},
                                    {"TargetTemperature", "37000"},
                                    {"LogInterval", "3"},
                                    {"TempArrayLength", "1"}};

class TemperatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        PLAContract::setMessageBoxMode(0);
        // The sink can be called on the module's thread, hence the mutex. It captures this fixture
        // and has to be removed before the fixture goes away.
        PLAContract::setFailureSink(
            [this](std::string_view kind, std::string_view expr, std::string_view, int) {
                std::lock_guard lock(m_checksMutex);
                m_checks.push_back(std::string(kind) + ": " + std::string(expr));
            });
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(1);
        LumLog* log = LumLogHolder::instance()->getLog(0);
        log->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
        // Many of the expected entries are DevInfo lines, which need this level to reach the file.
        log->setLogLevel(LUM_LOG_DEVINFO);
        log->setFileSize(1 << 30);
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setTempMonitoringIniFileName("TempMonitoring.ini");
        // The integral and the hold counter are static and outlive a module, so without these
        // resets one test's drive history would change the levels of the next.
        TemperatureMonitoringImpl::setIntegral(0);
        TemperatureMonitoringImpl::setHoldCounter(0);
        writeIni();
    }
    void TearDown() override {
        // The module goes first, because its thread may still log or fail a check. Waiting for the
        // member destructors would be too late: m_checks and its mutex are declared after the
        // module and so are destroyed before it.
        module.reset();
        delete LumLogHolder::instance();
        PLAContract::setFailureSink(nullptr);
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);
        PLAContract::setMessageBoxMode(1);
    }

    // The good ini with some values changed; a value "-" drops the key.
    void writeIni(const std::map<std::string, std::string>& changes = {}) {
        root.write("NAND Store/MCU/IniFiles/TempMonitoring.ini",
                   meastest::iniText("Initializations", kGoodIni, changes));
    }
    // Gives 0 for success or the error's code, and frees the error. Each failure is also expected
    // to carry the parameters (1, 0), so callers need to compare only the code.
    int initialise() {
        std::unique_ptr<ERHError> error(module->inInitialise(&caller, &settings));
        if (error == nullptr) {
            return 0;
        }
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        return error->getErrorCode();
    }

    // Channel 0's entries as "Tag: text".
    Texts entries() {
        // Splits each line at its tabs: the second field is the tag and the text after the last
        // tab is the message, so a line "a, DevInfo, b, text" with tabs for commas becomes
        // "DevInfo: text". A last line without a line end is still taken, as pos then moves to the
        // end of the file.
        Texts out;
        const std::string text = lumtest::readFile(root.path() / "NAND Store/MCU/Log/VevevariError.txt");
        std::size_t pos = text.find('\n') + 1; // "Log created"
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            const std::string line = text.substr(pos, end - pos);
            pos = end == std::string::npos ? text.size() : end + 2;
            const std::size_t tagStart = line.find('\t') + 1;
            const std::string tag = line.substr(tagStart, line.find('\t', tagStart) - tagStart);
            out.push_back(tag + ": " + line.substr(line.rfind('\t') + 1));
        }
        return out;
    }
    // The search runs over "Tag: text", so a part beginning with "Error: " also pins the tag.
    Texts entriesWith(const std::string& part) {
        Texts out;
        for (const std::string& e : entries()) {
            if (e.find(part) != std::string::npos) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Hands over the failed checks and empties the list, so each call covers only what failed
    // since the one before.
    Texts takeChecks() {
        std::lock_guard lock(m_checksMutex);
        return std::exchange(m_checks, {});
    }

    meastest::FakeAnalogInput& sensor() { return inputs.input(AI_SENSOR_CLIMA_TEMP_LEVEL); }
    meastest::FakeAnalogOutput& peltier() { return outputs.output(AO_PELTIER_CLIMA_TEMP_CONTROL); }

    // One direct period with this reading; the report it gave ("" for none).
    std::string periodWith(unsigned short reading) {
        sensor().set(reading);
        // Drops earlier reports, so that what is taken below belongs to this period alone.
        caller.take();
        // Runs the period on the test's own thread. Band reports are made within this call, while
        // an error report comes through the module's event queue and needs its thread running.
        module->trRegulate();
        const Texts r = caller.take();
        return r.empty() ? "" : r.size() == 1 ? r[0] : "several";
    }

    // --- on the module's thread
    // The completion into idle is queued before any request.
    void startThread() { module->startBehavior(); }
    void startRegulation() {
        module->inStartRegulation();
        // The request is handled on the module's thread. Moving the clock before the period timer
        // is armed would leave the tick without effect and the test waiting. A failed ASSERT here
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(observed.waitFor([&] { return timers()->pendingCount() == 1; }));
    }
    // Moves the clock by one regulator period (1000 ms) and waits until the
    // period has run and the next one is armed.
    void period() {
        // The read count shows that the new period has begun, and the re-armed timer that it has
        // reached its end. Levels and band reports can then be checked at once; an error report
        // still has to be waited for, as it passes through the event queue.
        const int before = sensor().reads();
        timers()->tick(10);
        ASSERT_TRUE(
            observed.waitFor([&] { return sensor().reads() > before && timers()->pendingCount() == 1; }));
    }
    static OMTimerManager* timers() { return OMTimerManager::instance(); }

    lumtest::TempRoot root;
    // Declared ahead of the fakes and the caller, which are constructed with a reference to it and
    // must not outlive it.
    Observed observed;
    meastest::FakeAnalogInputCtrl inputs{observed};
    meastest::FakeAnalogOutputCtrl outputs{observed};
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    meastest::RecordingTemperatureCaller caller{observed};
    std::unique_ptr<TemperatureMonitoringImpl> module = std::make_unique<TemperatureMonitoringImpl>();

private:
    std::mutex m_checksMutex;
    Texts m_checks;
};

// ------------------------------------------------------------------ PI step

struct PiCase {
    // One step of the PI computation with the state before and after it. A level of 32767 is
    // neutral, lower ones heat and higher ones cool. The hold counter is positive after heating
    // and negative after cooling; its size is the number of neutral periods still due before the
    // drive may change direction, 5 being the full hold.
    const char* name;
    int p, i;
    int target, reading;
    int32_t integral;
    int8_t hold;
    unsigned short level;
    int32_t integralAfter;
    int8_t holdAfter;
};

TEST_F(TemperatureTest, PiStepTable) {
    // With e = target - reading, the integral grows by e and is clamped to +/-16384; then u = (e +
    // integral / I) x P and the level is 32767 - u, limited to 0..65535. First case: e = 40,
    // integral 40, u = 80, level 32687. Second case: e = 100, 16480 is clamped to 16384, 16384 /
    // 50 = 327, u = 42700, so the level stops at 0. Last case: -7 / 2 gives -3, u = -4, level
    // 32771; rounding down would give 32772.
    const PiCase cases[] = {
        {"40 below target, scales 1", 1, 1, 37000, 36960, 0, 0, 32687, 40, 5},
        {"integral clamped at +limit, drive saturated full heat", 100, 50, 37000, 36900, 16380, 5, 0, 16384,
         5},
        {"integral clamped at -limit, drive saturated full cool", 100, 50, 37000, 37100, -16380, -5, 65535,
         -16384, -5},
        {"first cooling step after start is not held", 1, 1, 37000, 37010, 0, 0, 32787, -10, -5},
        {"cooling after heating is held", 1, 1, 37000, 37010, 0, 5, 32767, -10, 4},
        {"heating after cooling is held", 1, 1, 37000, 36990, 0, -5, 32767, 10, -4},
        {"the old direction again restores the full hold", 1, 1, 37000, 36990, 0, 2, 32747, 10, 5},
        {"integral over scale truncates toward zero", 1, 2, 37000, 37001, -6, -5, 32771, -7, -5},
    };
    for (const PiCase& c : cases) {
        SCOPED_TRACE(c.name);
        module->setAdcScaleP(c.p);
        module->setAdcScaleI(c.i);
        module->setTargetTemperature(c.target);
        // Integral and hold counter are set for each case, since the step before has changed both.
        TemperatureMonitoringImpl::setIntegral(c.integral);
        TemperatureMonitoringImpl::setHoldCounter(c.hold);
        // In the held cases the level is neutral although u is not 0: with e = -10 and a hold of
        // 5, u is -20, yet 32767 is put out and the hold drops to 4. The integral goes on adding
        // up meanwhile.
        EXPECT_EQ(module->computePeltierLevel(static_cast<unsigned short>(c.reading)), c.level);
        EXPECT_EQ(TemperatureMonitoringImpl::getIntegral(), c.integralAfter);
        EXPECT_EQ(TemperatureMonitoringImpl::getHoldCounter(), c.holdAfter);
    }
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, ChangeOfDirectionOutputsNeutralForFivePeriodsAndPassesOnTheSixth) {
    module->setAdcScaleP(1);
    module->setAdcScaleI(1);
    module->setTargetTemperature(37000);
    TemperatureMonitoringImpl::setHoldCounter(0);
    // This heating step leaves the integral at 10 and the hold counter at its full 5, from which
    // the cooling steps below count down.
    EXPECT_LT(module->computePeltierLevel(36990), 32767); // heating
    std::vector<unsigned short> levels;
    for (int k = 0; k < 6; ++k) {
        levels.push_back(module->computePeltierLevel(37010)); // cooling asked for
    }
    // integral 10, then 0, -10, ... -50: the sixth asks u = -10 + -50
    EXPECT_EQ(levels, (std::vector<unsigned short>{32767, 32767, 32767, 32767, 32767, 32827}));
    // The sixth step finds the hold used up, so cooling passes with u = -60 and arms the full hold
    // for the opposite direction.
    EXPECT_EQ(TemperatureMonitoringImpl::getHoldCounter(), -5);
}

// ------------------------------------------------------------------ ring mean

TEST_F(TemperatureTest, RingMeanCountsOnlyNonZeroEntriesAndWraps) {
    // One reading, the mean expected after it, and whether the ring then holds no non-zero entry,
    // which gives mean 0 and an error line.
    struct Step {
        unsigned short reading, mean;
        bool emptyRingLine;
    };
    // In the ring of 3, the 33000 overwrites the first slot: (33000 + 30000) / 2 = 31500, the zero
    // not being counted. The 36001 then replaces the 30000: (33000 + 36001) / 2 = 34500, the half
    // cut off. In the ring of 1 each reading replaces the one before.
    const std::map<std::string, std::vector<Step>> rings = {
        {"3",
         {{0, 0, true},
          {30000, 30000, false},
          {0, 30000, false},
          {33000, 31500, false},
          {36001, 34500, false}}},
        {"1", {{0, 0, true}, {5, 5, false}, {37000, 37000, false}}},
    };
    for (const auto& [length, steps] : rings) {
        SCOPED_TRACE("TempArrayLength " + length);
        writeIni({{"TempArrayLength", length}});
        ASSERT_EQ(initialise(), 0);
        for (const Step& s : steps) {
            // The log keeps growing over all steps and both rings, so only the difference belongs
            // to this step.
            const std::size_t before = entriesWith("Falied to caluculate temp mean value").size();
            EXPECT_EQ(module->computeMeanTemperature(s.reading), s.mean) << s.reading;
            EXPECT_EQ(entriesWith("Error: Falied to caluculate temp mean value").size() - before,
                      s.emptyRingLine ? 1u : 0u);
        }
    }
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, SecondInitialisationRestartsTheRingAndAFailedOneKeepsTheOldSettings) {
    writeIni({{"TempArrayLength", "4"}});
    ASSERT_EQ(initialise(), 0);
    // Three readings move the index to 3, which would lie outside the ring of 2 configured next if
    // the index were kept.
    for (unsigned short r : {30000, 31000, 32000}) {
        module->computeMeanTemperature(r);
    }
    writeIni({{"TempArrayLength", "2"}});
    ASSERT_EQ(initialise(), 0);
    EXPECT_EQ(module->getTempArrIndex(), 0);
    EXPECT_EQ(module->computeMeanTemperature(36000), 36000); // the new ring is empty
    EXPECT_EQ(module->computeMeanTemperature(38000), 37000);
    // The third reading wraps round and replaces 36000: (40000 + 38000) / 2.
    EXPECT_EQ(module->computeMeanTemperature(40000), 39000);

    // The target of 30000 is legal by itself, but the ring length above its limit of 500 fails the
    // whole initialisation, so neither value may be taken over.
    writeIni({{"TempArrayLength", "501"}, {"TargetTemperature", "30000"}});
    EXPECT_EQ(initialise(), 13001);
    EXPECT_EQ(module->getTempArrayLength(), 2);
    EXPECT_EQ(module->getTempTarget(), 37000u);
    // The ring's contents and index survive the failed attempt: 42000 replaces 38000, and (42000 +
    // 40000) / 2 = 41000.
    EXPECT_EQ(module->computeMeanTemperature(42000), 41000);
    EXPECT_EQ(takeChecks(), Texts{});
}

// ------------------------------------------------------------------ band and reports

TEST_F(TemperatureTest, BandEdgesAreInsideAndOnlyChangesAreReported) {
    ASSERT_EQ(initialise(), 0); // 37000 +/- 1000, ring of 1
    // State 0 is in range, 1 is out of range and 2 is not known yet. From 2 the first period
    // reports either way; from 0 and 1 only a change does.
    struct Case {
        int stateBefore;
        unsigned short reading;
        int stateAfter;
        const char* report;
    };
    const Case cases[] = {
        {2, 37000, 0, "in"}, {2, 35999, 1, "out"}, {2, 38001, 1, "out"}, {0, 36000, 0, ""},
        {0, 38000, 0, ""},   {0, 35999, 1, "out"}, {0, 38001, 1, "out"}, {1, 36000, 0, "in"},
        {1, 38000, 0, "in"}, {1, 35999, 1, ""},    {1, 38001, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stateBefore) + " / " + std::to_string(c.reading));
        module->setTemperatureState(c.stateBefore);
        EXPECT_EQ(periodWith(c.reading), c.report);
        EXPECT_EQ(module->getTemperatureState(), c.stateAfter);
    }
    EXPECT_EQ(takeChecks(), Texts{});

    // A state outside 0..2 ends in the assertion and gives no report, even for a reading at the
    // target.
    module->setTemperatureState(7);
    EXPECT_EQ(periodWith(37000), "");
    EXPECT_EQ(takeChecks(), Texts{"Assert: false"});
}

TEST_F(TemperatureTest, TemperatureIsLoggedEveryLogIntervalPeriods) {
    ASSERT_EQ(initialise(), 0); // LogInterval 3
    // The third and the sixth period log, each with the temperature of that period; the seventh
    // leaves the counter at 1.
    for (unsigned short r : {37000, 37000, 37000, 30000, 30000, 30000, 30000}) {
        periodWith(r);
    }
    EXPECT_EQ(entriesWith("Temperature is"), (Texts{"DevInfo: Temperature is 37.00 i.e. ok!",
                                                    "DevInfo: Temperature is 30.00 i.e. out of range!"}));
    EXPECT_EQ(module->getLogCounter(), 1);

    // With an interval of 1 the very next period logs and the counter is back at 0, although it
    // stood at 1 before.
    writeIni({{"LogInterval", "1"}});
    ASSERT_EQ(initialise(), 0);
    periodWith(36500);
    EXPECT_EQ(entriesWith("Temperature is").back(), "DevInfo: Temperature is 36.50 i.e. ok!");
    EXPECT_EQ(module->getLogCounter(), 0);
}

TEST_F(TemperatureTest, WorkingTargetIsSetWithinTheSensorsBandAndReset) {
    ASSERT_EQ(initialise(), 0);
    EXPECT_EQ(periodWith(30000), "out");
    // Moves the band to 29000..31000, so the same reading that was out of range is now inside.
    module->setTargetTemperature(30000);
    EXPECT_EQ(periodWith(30000), "in"); // the band follows the working target
    module->resetTargetTemperature();
    EXPECT_EQ(module->getTempTarget(), 37000u);
    EXPECT_EQ(periodWith(30000), "out");

    // Tolerance 1000: the band target -/+ 1000 must lie within 0..65535.
    const std::pair<int, bool> targets[] = {{1000, true}, {999, false},     {64535, true},    {64536, false},
                                            {-1, false},  {INT_MIN, false}, {INT_MAX, false}, {0, false}};
    for (const auto& [target, accepted] : targets) {
        SCOPED_TRACE(target);
        // A refused target leaves the working one as it was, so each case has to start from 37000
        // for "keeping 37000" to hold. With tolerance 1000, target 999 would put the lower edge at
        // -1 and 64536 the upper one at 65536. INT_MIN and INT_MAX would overflow an int once the
        // tolerance is taken off or added.
        module->resetTargetTemperature();
        const std::size_t refusals = entriesWith("Illegal target temperature").size();
        module->setTargetTemperature(target);
        EXPECT_EQ(module->getTempTarget(), accepted ? static_cast<uint32_t>(target) : 37000u);
        EXPECT_EQ(entriesWith("Error: Illegal target temperature " + std::to_string(target) +
                              " refused, keeping 37000")
                      .size(),
                  accepted ? 0u : 1u);
        // Counts refusals of whatever wording, so an accepted target may not log one for another
        // value either.
        EXPECT_EQ(entriesWith("Illegal target temperature").size() - refusals, accepted ? 0u : 1u);
    }
}

// ------------------------------------------------------------------ configuration

TEST_F(TemperatureTest, ReadsTheSevenKeysInOrderAndBindsTheChannels) {
    ASSERT_EQ(initialise(), 0);
    // Compares the whole log, so an additional line fails the test as much as a missing or
    // misplaced one.
    EXPECT_EQ(entries(), (Texts{"DevInfo: Using config file 'TempMonitoring.ini'",
                                "DevInfo: Reading parameter 'ADCScaleP' = 20",
                                "DevInfo: Reading cfg parameter 'ADCScaleI' = 40",
                                "DevInfo: Reading cfg parameter 'RegulatorPeriod' = 1000",
                                "DevInfo: Reading cfg parameter 'TemperatureTolerance' = 1000",
                                "DevInfo: Reading cfg parameter 'TargetTemperature' = 37000",
                                "DevInfo: Reading cfg parameter 'LogInterval' = 3",
                                "DevInfo: Reading cfg parameter 'TempArrayLength' = 1"}));
    EXPECT_EQ(module->getItsAiClimateTemperature(), &sensor());
    EXPECT_EQ(module->getItsAoPeltierTemperature(), &peltier());
    EXPECT_EQ(module->getItsAoPeltierFan(), &outputs.output(AO_FAN_CLIMA_COOLING));
    EXPECT_EQ(module->getTempTarget(), 37000u);
    // The configured target is kept apart from the working one, so that resetTargetTemperature()
    // can return to it.
    EXPECT_EQ(module->getIniTempTarget(), 37000u);
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, EachMissingKeyFailsWithItsCheck) {
    const std::pair<const char*, const char*> keys[] = {{"ADCScaleP", "m_adcScaleP"},
                                                        {"ADCScaleI", "m_adcScaleI"},
                                                        {"RegulatorPeriod", "m_regulatorPeriod"},
                                                        {"TemperatureTolerance", "m_tempTolerance"},
                                                        {"TargetTemperature", "m_tempTarget"},
                                                        {"LogInterval", "m_logInterval"},
                                                        {"TempArrayLength", "m_tempArrayLength"}};
    for (const auto& [key, field] : keys) {
        SCOPED_TRACE(key);
        writeIni({{key, "-"}});
        const std::size_t before = entries().size();
        EXPECT_EQ(initialise(), 13001);
        const Texts all = entries();
        // Skips the line naming the file and the seven parameter lines, which makes 8: the
        // remaining keys are still read and logged when one is missing.
        const Texts errors(all.begin() + static_cast<long>(before) + 8, all.end());
        EXPECT_EQ(errors,
                  (Texts{"Error: Could not find value in section Initializations in file TempMonitoring.ini",
                         "Error: Failed during Temperature Monitoring Init"}));
        // INT_MAX marks a value that was not found, so it cannot be configured itself; the largest
        // accepted LogInterval is therefore 2147483646.
        EXPECT_EQ(takeChecks(), Texts{std::string("Ensure: ") + field + " != INT_MAX"});
        // Each initialisation so far has failed, and a failed one builds no ring.
        EXPECT_EQ(module->getTempArray(), nullptr);
        EXPECT_EQ(module->getItsAiClimateTemperature(), &sensor()); // bound all the same
    }
    // A missing file misses every key.
    settings.setTempMonitoringIniFileName("NoSuchFile.ini");
    EXPECT_EQ(initialise(), 13001);
    // All seven values are checked before the initialisation gives up, so one failed check per key
    // is recorded.
    EXPECT_EQ(takeChecks().size(), 7u);
}

TEST_F(TemperatureTest, EachIllegalValueFailsWithItsMessage) {
    // Values just outside each range. The target 999 is inside its own range of 0..40000 but fails
    // with the tolerance of 1000, since the lower edge of the band would fall below 0.
    const std::pair<const char*, const char*> bad[] = {{"ADCScaleP", "0"},
                                                       {"ADCScaleP", "10000"},
                                                       {"ADCScaleI", "0"},
                                                       {"ADCScaleI", "10000"},
                                                       {"RegulatorPeriod", "99"},
                                                       {"RegulatorPeriod", "5001"},
                                                       {"TemperatureTolerance", "-1"},
                                                       {"TemperatureTolerance", "5001"},
                                                       {"TargetTemperature", "-1"},
                                                       {"TargetTemperature", "40001"},
                                                       {"TargetTemperature", "999"},
                                                       {"LogInterval", "0"},
                                                       {"TempArrayLength", "0"},
                                                       {"TempArrayLength", "501"}};
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(std::string(key) + "=" + value);
        writeIni({{key, value}});
        EXPECT_EQ(initialise(), 13001);
        // Here the message naming the key is the last entry, and no contract check fails, unlike
        // for a missing key.
        EXPECT_EQ(entries().back(),
                  std::string("Error: Illegal value for cfg parameter '") + key + "' in ini-file");
        EXPECT_EQ(module->getTempArray(), nullptr);
    }
    // The first bad value in key order is the one reported.
    writeIni({{"ADCScaleI", "0"}, {"LogInterval", "0"}});
    EXPECT_EQ(initialise(), 13001);
    EXPECT_EQ(entriesWith("Illegal value").back(),
              "Error: Illegal value for cfg parameter 'ADCScaleI' in ini-file");
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, RangeEdgesAreAccepted) {
    // The first set pairs target 0 with tolerance 0, as any larger tolerance would push the band
    // below 0. The last one puts the lower edge exactly at 0: 1000 - 1000.
    const std::map<std::string, std::string> edges[] = {
        {{"ADCScaleP", "1"},
         {"ADCScaleI", "1"},
         {"RegulatorPeriod", "100"},
         {"TemperatureTolerance", "0"},
         {"TargetTemperature", "0"},
         {"LogInterval", "1"},
         {"TempArrayLength", "1"}},
        {{"ADCScaleP", "9999"},
         {"ADCScaleI", "9999"},
         {"RegulatorPeriod", "5000"},
         {"TemperatureTolerance", "5000"},
         {"TargetTemperature", "40000"},
         {"LogInterval", "2147483646"},
         {"TempArrayLength", "500"}},
        {{"TemperatureTolerance", "1000"}, {"TargetTemperature", "1000"}},
    };
    for (const auto& edge : edges) {
        writeIni(edge);
        EXPECT_EQ(initialise(), 0) << edge.begin()->second;
        EXPECT_NE(module->getTempArray(), nullptr);
    }
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, ChannelOrCallerMissingFailsItsCheck) {
    outputs.withhold(AO_PELTIER_CLIMA_TEMP_CONTROL);
    inputs.withhold(AI_SENSOR_CLIMA_TEMP_LEVEL);
    // The missing caller does not end the initialisation: both missing channels are still found,
    // in the order listed below.
    std::unique_ptr<ERHError> error(module->inInitialise(nullptr, &settings));
    EXPECT_EQ(takeChecks(), (Texts{"Require: pCaller != NULL", "Ensure: getItsAoPeltierTemperature() != NULL",
                                   "Ensure: getItsAiClimateTemperature() != NULL"}));
    // A period then ends at its checks instead of using the missing parts.
    module->trRegulate();
    EXPECT_EQ(takeChecks(), (Texts{"Require: getItsTemperatureMonitoringCbif() != NULL",
                                   "Require: getItsAiClimateTemperature() != NULL",
                                   "Require: getItsAoPeltierTemperature() != NULL"}));
    // Nothing reaches the Peltier output when the period ends at its checks.
    EXPECT_TRUE(peltier().levels().empty());
}

// ------------------------------------------------------------------ on the module's thread

TEST_F(TemperatureTest, PeriodsRunWhileRegulatingAndStopAndStartKeepTheState) {
    ASSERT_EQ(initialise(), 0);
    startThread();
    startRegulation();
    sensor().set(37000);
    // One tick is 100 ms, so nine ticks make 900 ms of the 1000 ms period and the tenth completes
    // it.
    timers()->tick(9);
    EXPECT_EQ(timers()->postedCount(), 0u); // not due before a whole period
    EXPECT_EQ(timers()->pendingCount(), 1u);
    const int before = sensor().reads();
    timers()->tick(1);
    ASSERT_TRUE(observed.waitFor([&] { return sensor().reads() > before && timers()->pendingCount() == 1; }));
    period();
    // Two periods have run, but only the first changed the state, from not known to in range.
    EXPECT_EQ(caller.take(), Texts{"in"});
    EXPECT_EQ(peltier().levels(), (std::vector<unsigned short>{32767, 32767})); // at target, integral 0

    module->inStopRegulation();
    ASSERT_TRUE(observed.waitFor([&] { return !caller.reports().empty(); }));
    EXPECT_EQ(caller.take(), Texts{"stopped"});
    // The stop also removes the armed timer, so moving the clock starts no further period.
    EXPECT_EQ(timers()->pendingCount(), 0u);

    startRegulation();
    period(); // still in range: the kept state gives no report
    EXPECT_EQ(caller.reports(), Texts{});
    sensor().set(30000);
    period();
    EXPECT_EQ(caller.take(), Texts{"out"});
    EXPECT_EQ(module->getTemperatureState(), 1);
    // The counter runs 1, 2, back to 0 with the log line, then 1, so the stop in between has not
    // reset it.
    EXPECT_EQ(module->getLogCounter(), 1); // four periods, LogInterval 3
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, SensorOrPeltierFailureDrivesNeutralReportsAndTheNextGoodPeriodRegulates) {
    ASSERT_EQ(initialise(), 0);
    startThread();
    startRegulation();

    sensor().set(0, LUM_ERR_MCU);
    period();
    // The error is handed to the caller through the module's event queue, which may happen after
    // the next timer is armed.
    ASSERT_TRUE(observed.waitFor([&] { return !caller.reports().empty(); }));
    EXPECT_EQ(caller.take(), Texts{"error 13002 (1, 0)"});
    EXPECT_EQ(peltier().levels(), std::vector<unsigned short>{32767});
    EXPECT_EQ(entriesWith("AI_SENSOR"), Texts{"DevInfo: Error reading AI_SENSOR_CLIMA_TEMP_LEVEL"});
    // A failed period leaves the state not known and touches neither the log counter nor the ring.
    EXPECT_EQ(module->getTemperatureState(), 2);
    EXPECT_EQ(module->getLogCounter(), 0);
    EXPECT_EQ(module->getTempArrIndex(), 0);

    sensor().set(36000); // e = 1000: u = (1000 + 1000 / 40) x 20
    period();
    // The integral was not fed by the failed period, so it is 1000 here: 1000 / 40 = 25, 1025 x 20
    // = 20500, level 12267. The neutral output of the failure sets no hold, so heating passes at
    // once.
    EXPECT_EQ(peltier().levels().back(), 32767 - 20500);
    EXPECT_EQ(caller.take(), Texts{"in"});

    peltier().setFailing(true);
    period();
    ASSERT_TRUE(observed.waitFor([&] { return !caller.reports().empty(); }));
    EXPECT_EQ(caller.take(), Texts{"error 13002 (1, 0)"});
    const auto levels = peltier().levels();
    // The levels are the neutral one of the failed reading, 12267, the write that failed and the
    // neutral one after it; the fake records a failing write as well.
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[3], 32767); // the neutral level tried after the failed write
    EXPECT_EQ(entriesWith("AO_PELTIER"), Texts{"DevInfo: Error writing AO_PELTIER_CLIMA_TEMP_CONTROL"});
    // Still 1 from the good period: one whose write fails is not counted.
    EXPECT_EQ(module->getLogCounter(), 1);

    peltier().setFailing(false);
    sensor().set(38001);
    period();
    EXPECT_EQ(caller.take(), Texts{"out"});
    EXPECT_EQ(module->getLogCounter(), 2);
    EXPECT_EQ(takeChecks(), Texts{});
}

// A reading at either end of the sensor's scale is a sensor fault: within
// that period the drive is neutral and 13002 reported, and the reading does
// not enter the ring, so the band keeps no stale "in range".
TEST_F(TemperatureTest, SensorStuckAtEitherEndOfItsScaleIsAFault) {
    ASSERT_EQ(initialise(), 0);
    startThread();
    startRegulation();
    sensor().set(36000);
    period();
    EXPECT_EQ(caller.take(), Texts{"in"});
    const int ringIndex = module->getTempArrIndex();
    // Taken as temperatures, 0 would ask for full heating and 65535 for full cooling, the worst
    // response to a broken sensor.
    for (const unsigned short stuck : {static_cast<unsigned short>(0), static_cast<unsigned short>(65535)}) {
        SCOPED_TRACE(stuck);
        const std::size_t levelsBefore = peltier().levels().size();
        sensor().set(stuck);
        period();
        ASSERT_TRUE(observed.waitFor([&] { return !caller.reports().empty(); }));
        EXPECT_EQ(caller.take(), Texts{"error 13002 (1, 0)"});
        const auto levels = peltier().levels();
        // Exactly one more level means that no drive value was written ahead of the neutral one.
        ASSERT_EQ(levels.size(), levelsBefore + 1);
        EXPECT_EQ(levels.back(), 32767);
        EXPECT_EQ(module->getTempArrIndex(), ringIndex);
        EXPECT_EQ(entriesWith("end of its scale").back(),
                  "Error: AI_SENSOR_CLIMA_TEMP_LEVEL reads " + std::to_string(stuck) +
                      ", the end of its scale: sensor fault");
        // Stuck for a second period: neutral again, never full drive.
        period();
        ASSERT_TRUE(observed.waitFor([&] { return !caller.reports().empty(); }));
        EXPECT_EQ(caller.take(), Texts{"error 13002 (1, 0)"});
        EXPECT_EQ(peltier().levels().back(), 32767);
    }
    // One step inside either end is a reading.
    sensor().set(1);
    period();
    // A reading of 1 asks for heating, the direction of the 36000 period at the start, so no hold
    // can make this level neutral.
    EXPECT_NE(peltier().levels().back(), 32767);
    EXPECT_EQ(caller.take(), Texts{"out"});
    EXPECT_EQ(takeChecks(), Texts{});
}

TEST_F(TemperatureTest, ErrorOfAPeriodJustBeforeAStopIsStillHandedOn) {
    ASSERT_EQ(initialise(), 0);
    startThread(); // idle, as after a stop
    sensor().set(0, LUM_ERR_MCU);
    // Called from the test's thread without regulation having been started, so the error event
    // reaches the module's thread while it is idle. Idle has to accept it, or the caller would
    // never learn of the failure.
    module->trRegulate(); // the failed period's error arrives in idle
    ASSERT_TRUE(observed.waitFor([&] { return !caller.reports().empty(); }));
    EXPECT_EQ(caller.take(), Texts{"error 13002 (1, 0)"});
    EXPECT_EQ(peltier().levels(), std::vector<unsigned short>{32767});
    EXPECT_EQ(takeChecks(), Texts{}); // no unhandled event
}

} // namespace
