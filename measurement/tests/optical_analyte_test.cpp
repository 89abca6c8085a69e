// The OD reader against device fakes and a fake rotation plate: its ini and
// quality-check file, the strip check, the reference and OD measurements
// with every device failure, service mode, the events it takes and ignores,
// and its pauses, all on the reader's own thread.
#include "OpticalAnalyteEvents.h"
#include "OpticalAnalyteImpl.h"

#include "ini_text.h"
#include "od_reader_fakes.h"

#include "contractrecorder.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using meastest::FakeOdCaller;
using Measuring = OpticalAnalyteImpl::MeasuringState;
using Texts = std::vector<std::string>;

// The same number as StationPosition in kGoodIni. stripInState() places strips here, so if one
// changes without the other the reader finds its station empty and ends with "No strip in
// position".
constexpr int kStation = 15;
constexpr const char* kFinished = "icOpticalAnalyteFinishedAck";
// What the caller receives when a measurement breaks off on a device failure. Code 10000 is
// separate from 10001 for a failed initialisation and 10002 for a failed quality-check file; the
// parameters 1 and 0 are the ones codeOf() expects in returned records.
constexpr const char* kDeviceError = "icOpticalAnalyteError(10000,1,0)";

// The eight values all differ, so two keys read into each other's attribute would show up. The
// windows also enclose the levels SetUp() gives the inputs: 30000 lies in 10000..60000 and 20000
// in 12000..50000.
const meastest::IniKeys kGoodIni = {{"StationPosition", "15"},         {"DelayODMeasurementStart", "1000"},
                                    {"TimeoutRefMeasurement", "4000"}, {"TimeoutODMeasurement", "6000"},
                                    {"MinLEDValue", "10000"},          {"MaxLEDValue", "60000"},
                                    {"MinRefValue", "12000"},          {"MaxRefValue", "50000"}};

// Holds a complete reader with its files, settings and device levels, but does not initialise it:
// each test calls initialise() itself, after changing files or withholding devices as it needs.
// Requests come from the test's thread while the work runs on the reader's thread, so a test waits
// for a report and for idleness before it looks at strips, logs or states.
class OdReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before startBehavior(), so that the reader does not begin its run on the unscaled
        // clock.
        plat::setTimeScaleForTest(100); // the pauses of seconds take tens of milliseconds
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setOpticalAnalyteIniFileName("OpticalAnalyte.ini");
        settings.setCutOffQualityCheckIniFileName("CutOffQualityCheck.ini");
        writeIni();
        writeQc("Min=0.300\nMax=1.700\n");
        // A healthy module: levels inside their windows.
        for (ANALOG_INPUT id : {AI_OD_LED1, AI_OD_LED2}) {
            dev.analogInput(id).setValue(30000);
        }
        for (ANALOG_INPUT id : {AI_OD_REF1, AI_OD_REF2}) {
            dev.analogInput(id).setValue(20000);
        }
        // The reader reads these two inputs but holds them against no window; the level test
        // passes with them at 0 and at 65535.
        for (ANALOG_INPUT id : {AI_OD_STD_REF1, AI_OD_STD_REF2}) {
            dev.analogInput(id).setValue(25000);
        }
        // Comes last, once the files, settings and input levels are in place, because from here on
        // the reader works on its own thread.
        reader->startBehavior();
    }
    void TearDown() override {
        // An ASSERT that fails can leave a test while a device call is still held. The holds are
        // released before the reader is destroyed, so that its thread is not left sitting in such
        // a call.
        dev.unholdAll();
        reader.reset();
        // The scale is not part of the fixture and would outlast it, so it is put back, and only
        // after the reader that ran under it is gone.
        plat::setTimeScaleForTest(0);
    }

    // The good ini with some values changed; a value "-" drops the key.
    void writeIni(const std::map<std::string, std::string>& changes = {}) {
        // Starts from kGoodIni on each call, so changes do not add up: after a call that sets
        // StationPosition to 30, a call that changes another key has 15 again. The reader sees the
        // new text at the next initialise().
        log.root().write("NAND Store/MCU/IniFiles/OpticalAnalyte.ini",
                         meastest::iniText("Initializations", kGoodIni, changes));
    }
    // Takes the key lines as raw text, each with its own line end. An empty string leaves a file
    // that has the section header but no keys, which is not the same as having no file.
    void writeQc(const std::string& keys) {
        log.root().write("NAND Store/MCU/IniFiles/CutOffQualityCheck.ini", "[CutOffQualityCheck]\n" + keys);
    }
    // 0, or the code of the returned record (whose parameters are 1 and 0).
    static int codeOf(ERHError* result) {
        // The caller of the interface owns the returned record, so it is taken into a unique_ptr
        // here and freed on every path. A null pointer means success.
        std::unique_ptr<ERHError> error(result);
        if (error == nullptr) {
            return 0;
        }
        // EXPECT rather than ASSERT, because the function returns a value: a wrong parameter is
        // noted and the code still reaches the comparison in the test.
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        return error->getErrorCode();
    }
    // Also makes `caller` the receiver of the reports, until a start request names another one.
    int initialise() { return codeOf(reader->inInitialise(&caller, &settings)); }

    // One measurement request; the reports it gave once the reader is idle.
    Texts measure(FakeOdCaller& to) {
        // Counted before the request, so reports from earlier measurements stay out of the result.
        // With two reports already there, the wait is for the third and the returned texts begin
        // at index 2.
        const std::size_t before = to.count();
        reader->inStartMeasurement(&to);
        EXPECT_TRUE(to.waitForCount(before + 1));
        // The report alone is not enough: waiting for idleness as well lets a surplus report still
        // land in the returned list, and lets the test read the reader's state and the strip
        // without racing its thread.
        EXPECT_TRUE(idle());
        const Texts all = to.texts();
        return Texts(all.begin() + static_cast<long>(before), all.end());
    }
    Texts measure() { return measure(caller); }
    bool idle() { return sctest::waitForIdle({reader.get()}); }

    // The reference stays usable after the call, so a test can set further values before the
    // measurement and read the outcome from the same strip. The status is left as placeStrip()
    // gives it, and the tests count on that being Valid.
    Strip& stripInState(int state) {
        Strip& strip = plate.placeStrip(kStation);
        strip.setState(state);
        return strip;
    }
    // The log entries written after the first `mark`.
    Texts since(std::size_t mark) const {
        const Texts all = log.entries();
        // Guards the iterator arithmetic: a mark beyond the present end gives an empty list
        // instead of an iterator past the end.
        return mark <= all.size() ? Texts(all.begin() + static_cast<long>(mark), all.end()) : Texts{};
    }
    Texts errorsSince(std::size_t mark) const {
        Texts out;
        for (const std::string& e : since(mark)) {
            // Matches the prefix at position 0 only, so an Info entry that merely mentions an
            // error name, such as LUM_ERR_OD_CALIB_DEVIATION, is not counted. substr(7) then cuts
            // off the seven characters of "Error: ".
            if (e.rfind("Error: ", 0) == 0) {
                out.push_back(e.substr(7));
            }
        }
        return out;
    }

    // Collects the texts of violated contracts (Require, Ensure, Check expr). They pile up until
    // clear(), so a test that provokes one clears it before going on, and a closing comparison
    // with an empty list shows that nothing else was violated.
    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    sctest::FakeDevices dev;
    // Writes into the log of `dev`, so it must be declared after it. Sharing one log puts plate
    // calls and device calls into a single sequence, which the OD measurement test compares as a
    // whole.
    sctest::FakeRotationPlate plate{dev.log()};
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    FakeOdCaller caller;
    meastest::ScriptedCalculation calculation;
    // Declared last because it is built with `calculation`, and so that it would also be destroyed
    // before the fakes it works with.
    std::unique_ptr<OpticalAnalyteImpl> reader = std::make_unique<OpticalAnalyteImpl>(calculation);
};

// ------------------------------------------------------------------ initialisation

TEST_F(OdReaderTest, ReadsTheEightKeysInOrderAndBindsAllChannels) {
    ASSERT_EQ(initialise(), 0);
    // Compares the whole log, so the order of reading counts and so does the absence of any entry
    // from before the initialisation. The quality-check file is named here, but no Min or Max
    // entry appears.
    EXPECT_EQ(log.entries(), (Texts{"DevInfo: Using config file 'OpticalAnalyte.ini'",
                                    "DevInfo: Using cut off quality check file 'CutOffQualityCheck.ini'",
                                    "DevInfo: Reading parameter 'StationPosition' = 15",
                                    "DevInfo: Reading cfg parameter 'DelayODMeasurementStart' = 1000",
                                    "DevInfo: Reading cfg parameter 'TimeoutRefMeasurement' = 4000",
                                    "DevInfo: Reading cfg parameter 'TimeoutODMeasurement' = 6000",
                                    "DevInfo: Using cut-off qc filename 'CutOffQualityCheck.ini'",
                                    "DevInfo: Reading cfg parameter 'MinLEDValue' = 10000",
                                    "DevInfo: Reading cfg parameter 'MaxLEDValue' = 60000",
                                    "DevInfo: Reading cfg parameter 'MinRefValue' = 12000",
                                    "DevInfo: Reading cfg parameter 'MaxRefValue' = 50000"}));
    EXPECT_EQ(reader->getStationPosition(), 15);
    EXPECT_EQ(reader->getDelayODMeasurementStart(), 1000);
    EXPECT_EQ(reader->getTimeoutRefMeasurement(), 4000);
    EXPECT_EQ(reader->getTimeoutODMeasurement(), 6000);
    EXPECT_EQ(reader->getMinLEDValue(), 10000);
    EXPECT_EQ(reader->getMaxLEDValue(), 60000);
    EXPECT_EQ(reader->getMinRefValue(), 12000);
    EXPECT_EQ(reader->getMaxRefValue(), 50000);
    EXPECT_EQ(reader->getItsOpticalAnalyteCbif(), &caller);
    EXPECT_EQ(OpticalAnalyte::instance(), reader.get());
    // The cut-off window is read only on request.
    EXPECT_EQ(reader->getCutOffMin(), -1.0);
    // The value -1.0 stands until the window is read, and it is handed to the calculation as it is
    // if a measurement runs before that.
    EXPECT_EQ(reader->getCutOffMax(), -1.0);

    // Pairs each getter with the one channel it must be bound to. The comparison is by address
    // against the fake's own device, so two swapped channels fail even though both pointers are
    // set.
    const std::pair<LumAnalogInput*, ANALOG_INPUT> inputs[] = {
        {reader->getItsAiResult1(), AI_OD_RESULT1},
        {reader->getItsAiResult2(), AI_OD_RESULT2},
        {reader->getItsAiLed1(), AI_OD_LED1},
        {reader->getItsAiLed2(), AI_OD_LED2},
        {reader->getItsAiRef1(), AI_OD_REF1},
        {reader->getItsAiStdRef1(), AI_OD_STD_REF1},
        {reader->getItsAiRef2(), AI_OD_REF2},
        {reader->getItsAiStdRef2(), AI_OD_STD_REF2},
        {reader->getItsAiSensor1(), AI_OD_SENSOR1},
        {reader->getItsAiStdSensor1(), AI_OD_STD_SENSOR1},
        {reader->getItsAiSensor2(), AI_OD_SENSOR2},
        {reader->getItsAiStdSensor2(), AI_OD_STD_SENSOR2},
        {reader->getItsAiPlus5VSensor(), AI_OD_PLUS_5V},
        {reader->getItsAiPlus12VSensor(), AI_OD_PLUS_12V},
        {reader->getItsAiMinus12VSensor(), AI_OD_MINUS_12V}};
    for (const auto& [bound, id] : inputs) {
        EXPECT_EQ(bound, dev.handOut(id)) << sctest::deviceName(id);
    }
    const std::pair<LumAnalogOutput*, ANALOG_OUTPUT> outputs[] = {
        {reader->getItsAoSetLed1(), AO_OD_SET_LED1},
        {reader->getItsAoSetLed2(), AO_OD_SET_LED2},
        {reader->getItsAoSetRef1(), AO_OD_SET_REF1},
        {reader->getItsAoSetRef2(), AO_OD_SET_REF2}};
    for (const auto& [bound, id] : outputs) {
        EXPECT_EQ(bound, dev.handOut(id)) << sctest::deviceName(id);
    }
    // The digital outputs are held as LumODModule, so the device handed out goes through the same
    // conversion before the addresses are compared.
    EXPECT_EQ(reader->getItsDoMeasureRef(), LumODModule::from(dev.handOut(DO_OD_MEASURE_REF)));
    EXPECT_EQ(reader->getItsDoMeasureOD(), LumODModule::from(dev.handOut(DO_OD_MEASURE_OD)));
    // Two null pointers would also compare equal, so a conversion that yields nothing has to be
    // ruled out separately.
    EXPECT_NE(reader->getItsDoMeasureOD(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{});
}

// Checks the 21 relations (15 analog inputs, 4 analog outputs, 2 digital outputs) for being set,
// not for pointing to the right device; the test above does that. The array is of void pointers
// because the relations have different types.
bool allChannelsBound(const OpticalAnalyteImpl& r) {
    const void* relations[] = {
        r.getItsAiResult1(),      r.getItsAiResult2(),       r.getItsAiLed1(),
        r.getItsAiLed2(),         r.getItsAiRef1(),          r.getItsAiStdRef1(),
        r.getItsAiRef2(),         r.getItsAiStdRef2(),       r.getItsAiSensor1(),
        r.getItsAiStdSensor1(),   r.getItsAiSensor2(),       r.getItsAiStdSensor2(),
        r.getItsAiPlus5VSensor(), r.getItsAiPlus12VSensor(), r.getItsAiMinus12VSensor(),
        r.getItsAoSetLed1(),      r.getItsAoSetLed2(),       r.getItsAoSetRef1(),
        r.getItsAoSetRef2(),      r.getItsDoMeasureRef(),    r.getItsDoMeasureOD()};
    for (const void* relation : relations) {
        if (relation == nullptr) {
            return false;
        }
    }
    return true;
}

// Drops one key at a time. A missing key makes the initialisation return 10001, but neither the
// binding of the channels nor the reading of the other keys stops for it.
TEST_F(OdReaderTest, AMissingKeyFailsAfterAllChannelsAreBoundAndKeepsTheValuesFound) {
    const std::pair<const char*, const char*> keys[] = {
        {"StationPosition", "m_stationPosition"},
        {"DelayODMeasurementStart", "m_delayODMeasurementStart"},
        {"TimeoutRefMeasurement", "m_timeoutRefMeasurement"},
        {"TimeoutODMeasurement", "m_timeoutODMeasurement"},
        {"MinLEDValue", "m_minLEDValue"},
        {"MaxLEDValue", "m_maxLEDValue"},
        {"MinRefValue", "m_minRefValue"},
        {"MaxRefValue", "m_maxRefValue"}};
    for (const auto& [key, field] : keys) {
        SCOPED_TRACE(key);
        // Besides dropping the key, this gives another one the value 12345, which is in range and
        // differs from the good ini. That other key is MinRefValue, or MaxRefValue when
        // MinRefValue is the one dropped. The std::string makes the comparison go by text; two
        // char pointers would be compared by address.
        writeIni({{key, "-"}, {key == std::string("MinRefValue") ? "MaxRefValue" : "MinRefValue", "12345"}});
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(initialise(), 10001);
        EXPECT_EQ(errorsSince(mark),
                  (Texts{"Could not find value in section Initializations in file 'OpticalAnalyte.ini'",
                         "Failed during Optical Analyte Init"}));
        // INT_MAX marks a key that was not found. Exactly one entry means that the other seven
        // were found in the same pass.
        EXPECT_EQ(checks.texts(), Texts{std::string("Ensure: ") + field + " != INT_MAX"});
        checks.clear();
        EXPECT_TRUE(allChannelsBound(*reader));
        // A value found in the same file is stored all the same.
        EXPECT_EQ(key == std::string("MinRefValue") ? reader->getMaxRefValue() : reader->getMinRefValue(),
                  12345);
    }
    // Without the file every key is missing.
    settings.setOpticalAnalyteIniFileName("NoSuchFile.ini");
    EXPECT_EQ(initialise(), 10001);
    // One Ensure for each of the eight keys, so reading goes on past every missing one instead of
    // stopping at the first.
    EXPECT_EQ(checks.texts().size(), 8u);
}

// A value that is present but out of range also gives 10001, yet it is logged with the name of its
// key and breaks no contract, so `checks` is still empty at the end.
TEST_F(OdReaderTest, AValueOutsideItsRangeFailsAndKeepsTheOldOne) {
    ASSERT_EQ(initialise(), 0);
    struct Case {
        const char* key;
        const char* value;
        // A function rather than a value, because the attribute has to be read after the failing
        // initialisation and not while the table is built.
        std::function<int()> attribute;
        int old;
    };
    // The level cases include numbers that do not fit into 16 bits. Cut to 16 bits, 65536 would
    // become 0, 70000 would become 4464 and -1 would become 65535, all of them inside 0..65535, so
    // the range must be tested on the full number before it is stored.
    const Case cases[] = {
        {"StationPosition", "0", [&] { return reader->getStationPosition(); }, 15},
        {"StationPosition", "31", [&] { return reader->getStationPosition(); }, 15},
        {"DelayODMeasurementStart", "-1", [&] { return reader->getDelayODMeasurementStart(); }, 1000},
        {"TimeoutRefMeasurement", "-1", [&] { return reader->getTimeoutRefMeasurement(); }, 4000},
        {"TimeoutODMeasurement", "-5000", [&] { return reader->getTimeoutODMeasurement(); }, 6000},
        {"MinLEDValue", "-1", [&] { return int{reader->getMinLEDValue()}; }, 10000},
        {"MaxLEDValue", "65536", [&] { return int{reader->getMaxLEDValue()}; }, 60000},
        {"MinRefValue", "70000", [&] { return int{reader->getMinRefValue()}; }, 12000},
        {"MaxRefValue", "-2", [&] { return int{reader->getMaxRefValue()}; }, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        writeIni({{c.key, c.value}});
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(initialise(), 10001);
        EXPECT_EQ(errorsSince(mark),
                  (Texts{std::string("Illegal value for cfg parameter '") + c.key + "' in ini-file",
                         "Failed during Optical Analyte Init"}));
        EXPECT_EQ(c.attribute(), c.old);
    }
    // The ends of the ranges are good values.
    writeIni({{"StationPosition", "30"},
              {"DelayODMeasurementStart", "0"},
              {"MinLEDValue", "0"},
              {"MaxLEDValue", "65535"}});
    EXPECT_EQ(initialise(), 0);
    EXPECT_EQ(reader->getStationPosition(), 30);
    EXPECT_EQ(reader->getDelayODMeasurementStart(), 0);
    EXPECT_EQ(reader->getMinLEDValue(), 0);
    EXPECT_EQ(reader->getMaxLEDValue(), 65535);
    // Needs a file of its own, because the lower end of the station range cannot share one with
    // the upper end, 30.
    writeIni({{"StationPosition", "1"}});
    EXPECT_EQ(initialise(), 0);
    EXPECT_EQ(reader->getStationPosition(), 1);
    EXPECT_EQ(checks.texts(), Texts{});
}

// A channel that cannot be bound does not fail the initialisation: it returns 0 and only the
// contract entry tells of it. The failure follows at the first measurement, where the Require
// stops the reference path before any input is read and the caller gets error 10000.
TEST_F(OdReaderTest, AMissingChannelIsReportedAndFailsTheMeasurementThatNeedsIt) {
    dev.withhold(AI_OD_REF2);
    EXPECT_EQ(initialise(), 0);
    EXPECT_EQ(checks.texts(), Texts{"Ensure: getItsAiRef2() != NULL"});
    checks.clear();

    Strip& strip = stripInState(StripState::FirstOd);
    EXPECT_EQ(measure(), Texts{kDeviceError});
    EXPECT_EQ(checks.texts(), Texts{"Require: getItsAiRef2() != NULL"});
    EXPECT_EQ(dev.log().count("AI_OD"), 0u); // nothing read
    EXPECT_EQ(strip.getState(), StripState::FirstOd);

    checks.clear();
    // Missing settings give the same code as a bad ini file; the contract text is what tells them
    // apart.
    EXPECT_EQ(codeOf(reader->inInitialise(&caller, nullptr)), 10001);
    EXPECT_EQ(checks.texts(), Texts{"Require: settings != NULL"});
}

// ------------------------------------------------------------------ cut-off window

TEST_F(OdReaderTest, TheQualityCheckFileFailsOnAMissingKeyOnlyOutsideServiceMode) {
    ASSERT_EQ(initialise(), 0);
    // The same two entries are expected whether one key is missing or both; the Ensure texts in
    // the table name the missing ones.
    const Texts missingErrors{
        "Could not find value in section CutOffQualityCheck in file 'CutOffQualityCheck.ini'",
        "Failed during reading QC ini file"};
    struct Case {
        const char* keys;
        int serviceMode;
        int code;
        double min, max;
        Texts checks;
        Texts errors;
    };
    // DBL_MAX marks a bound that was not found, and it replaces the old value: the second case
    // expects it for Max although the first has just loaded 1.7. This differs from an out-of-range
    // ini value, where the old one stays. In service mode the same gaps return 0 without any error
    // or contract entry, but the bound still becomes DBL_MAX.
    const Case cases[] = {
        {"Min=0.300\nMax=1.700\n", 0, 0, 0.3, 1.7, {}, {}},
        {"Min=0.300\n", 0, 10002, 0.3, DBL_MAX, {"Ensure: m_cutOffMax != DBL_MAX"}, missingErrors},
        {"Max=1.700\n", 0, 10002, DBL_MAX, 1.7, {"Ensure: m_cutOffMin != DBL_MAX"}, missingErrors},
        {"",
         0,
         10002,
         DBL_MAX,
         DBL_MAX,
         {"Ensure: m_cutOffMin != DBL_MAX", "Ensure: m_cutOffMax != DBL_MAX"},
         missingErrors},
        {"Min=0.300\n", 1, 0, 0.3, DBL_MAX, {}, {}},
        {"", 1, 0, DBL_MAX, DBL_MAX, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " service " + std::to_string(c.serviceMode));
        writeQc(c.keys);
        reader->setServiceMode(c.serviceMode);
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(codeOf(reader->inReadCutOffQualityCheck()), c.code);
        EXPECT_EQ(reader->getCutOffMin(), c.min);
        EXPECT_EQ(reader->getCutOffMax(), c.max);
        EXPECT_EQ(checks.texts(), c.checks);
        // Cleared in each round, as the next case compares the complete list again.
        checks.clear();
        EXPECT_EQ(errorsSince(mark), c.errors);
    }
    writeQc("Min=0.300\nMax=1.700\n");
    reader->setServiceMode(0);
    const std::size_t mark = log.entries().size();
    EXPECT_EQ(codeOf(reader->inReadCutOffQualityCheck()), 0);
    EXPECT_EQ(since(mark), (Texts{"DevInfo: Using cut off quality check file 'CutOffQualityCheck.ini'",
                                  "DevInfo: Reading cfg parameter 'Min' = 0.300000",
                                  "DevInfo: Reading cfg parameter 'Max' = 1.700000"}));
}

// ------------------------------------------------------------------ strip check

TEST_F(OdReaderTest, TheStripCheckChoosesThePathAndEveryPathEndsFinishedAfterItsPause) {
    ASSERT_EQ(initialise(), 0);
    struct Case {
        const char* name;
        bool placed;
        int state, status;
        Measuring path;
        // Only the first entry is compared, since the measuring paths go on to log their levels
        // and results.
        const char* firstEntry; // null: nothing logged at all
        bool deviceAccess;
        int stateAfter;
    };
    // The empty station must come first, because the later cases leave a strip on the plate. State
    // and status decide together: 10 and 11 lead to a measurement only with status 2, and then the
    // strip moves on by one, 10 to 11 or 11 to 12. States 9 and 12 end without a log entry even
    // with a good status.
    const Case cases[] = {
        {"empty station", false, 0, 0, Measuring::CheckingStrip, "DevInfo: No strip in position", false, 0},
        {"state 9", true, 9, 2, Measuring::CheckingStrip, nullptr, false, 9},
        {"state 12", true, 12, 2, Measuring::CheckingStrip, nullptr, false, 12},
        {"state 10 expired", true, 10, 1, Measuring::CheckingStrip, "DevInfo: Strip has wrong status = 1",
         false, 10},
        {"state 11 after a failed reference", true, 11, 4, Measuring::CheckingStrip,
         "DevInfo: Strip has wrong status = 4", false, 11},
        {"state 10 valid", true, 10, 2, Measuring::ReferenceChecking, "Info: Strip in OPANA1 state", true,
         11},
        {"state 11 valid", true, 11, 2, Measuring::ResultStored, "Info: Strip in OPANA2 state", true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays null for the empty station, which is then also what getItsStrip() has to return.
        Strip* strip = nullptr;
        if (c.placed) {
            strip = &stripInState(c.state);
            strip->setStatus(c.status);
        }
        dev.log().clear();
        const std::size_t mark = log.entries().size();
        // Taken before the request, so the time to the report covers the whole pause and can be
        // held against kReportPauseMs as a lower bound.
        const uint64_t start = plat::nowMs();
        EXPECT_EQ(measure(), Texts{kFinished});
        EXPECT_EQ(reader->getState(), OpticalAnalyteImpl::State::Idle);
        EXPECT_EQ(reader->getMeasuringHistory(), c.path);
        EXPECT_EQ(reader->getItsStrip(), strip);
        const sctest::Report report = caller.reports().back();
        EXPECT_GE(report.atMs - start, OpticalAnalyteImpl::kReportPauseMs);
        // The report is delivered on the reader's own thread and not on the one that asked for the
        // measurement, so a receiver must be ready for that.
        EXPECT_EQ(report.thread, reader->getThreadId());
        const Texts entries = since(mark);
        if (c.firstEntry == nullptr) {
            EXPECT_EQ(entries, Texts{});
        } else {
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.front(), c.firstEntry);
        }
        EXPECT_EQ(!dev.log().texts().empty(), c.deviceAccess);
        if (strip != nullptr) {
            EXPECT_EQ(strip->getState(), c.stateAfter);
            EXPECT_EQ(strip->getStatus(), c.status);
        }
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// ------------------------------------------------------------------ reference measurement

TEST_F(OdReaderTest, TheReferenceWaitResultDecidesWhetherTheLevelsAreRead) {
    ASSERT_EQ(initialise(), 0);
    // The 4000 in the wait is TimeoutRefMeasurement from the ini. Six reads follow a good wait;
    // after a failed one the sequence ends there, as in `notRead`.
    const Texts measured{"DO_OD_MEASURE_REF.setActive(1)", "DO_OD_MEASURE_REF.wait(4000)",
                         "AI_OD_LED1.getValue()",          "AI_OD_LED2.getValue()",
                         "AI_OD_REF1.getValue()",          "AI_OD_STD_REF1.getValue()",
                         "AI_OD_REF2.getValue()",          "AI_OD_STD_REF2.getValue()"};
    const Texts notRead{"DO_OD_MEASURE_REF.setActive(1)", "DO_OD_MEASURE_REF.wait(4000)"};
    struct Case {
        LUM_RETVAL result;
        double status;
        const char* entry; // the entry after the strip check's
        bool levelsRead;
    };
    // A calibration deviation is accepted here: it is logged as Info with its status, and the
    // levels are read as after LUM_OK. The OD measurement treats the same result as a device
    // error. All other failures end in error 10000, with the strip left in FirstOd so that it can
    // be measured again.
    const Case cases[] = {
        {LUM_OK, 0, "Info: Reference measurement for strip #14", true},
        {LUM_TIME_OUT, 0, "Error: Error LUM_TIME_OUT waiting on DO_OD_MEASURE_REF", false},
        {LUM_ERR_OD_CALIB_DEVIATION, 5,
         "Info: LUM_ERR_OD_CALIB_DEVIATION (status = 5) waiting on DO_OD_MEASURE_REF ", true},
        {LUM_ERROR, 0, "Error: Error 1 waiting on DO_OD_MEASURE_REF", false},
        {LUM_ERR_MCU, 0, "Error: Error 4 waiting on DO_OD_MEASURE_REF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Strip& strip = stripInState(StripState::FirstOd);
        dev.odTrigger(DO_OD_MEASURE_REF).script("wait", {{c.result, c.status}});
        dev.log().clear();
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(measure(), Texts{c.levelsRead ? kFinished : kDeviceError});
        EXPECT_EQ(dev.log().texts(), c.levelsRead ? measured : notRead);
        const Texts entries = since(mark);
        // Stops the test before entries[1] is read from a list that is too short.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[1], c.entry);
        EXPECT_EQ(strip.getState(), c.levelsRead ? StripState::SecondOd : StripState::FirstOd);
        // 30000 is the level SetUp() gave the input; 0 shows that nothing was stored.
        EXPECT_EQ(strip.getLed1(), c.levelsRead ? 30000 : 0);
        for (const sctest::Call& call : dev.log().calls()) {
            EXPECT_EQ(call.thread, reader->getThreadId());
        }
    }

    // The trigger refuses: no wait.
    Strip& strip = stripInState(StripState::FirstOd);
    dev.odTrigger(DO_OD_MEASURE_REF).script("setActive", {LUM_ERROR});
    dev.log().clear();
    const std::size_t mark = log.entries().size();
    EXPECT_EQ(measure(), Texts{kDeviceError});
    EXPECT_EQ(dev.log().texts(), Texts{"DO_OD_MEASURE_REF.setActive(1)"});
    EXPECT_EQ(errorsSince(mark), Texts{"Error setting DO_OD_MEASURE_REF active"});
    EXPECT_EQ(strip.getState(), StripState::FirstOd);
    EXPECT_EQ(checks.texts(), Texts{});
}

// Both ends of a window are good values. A level outside is a finding about the strip and not a
// device failure: the caller still gets the finished report, while the strip gets status
// AnalysisFailed.
TEST_F(OdReaderTest, TheLevelWindowsIncludeTheirBoundsAndTheFirstViolationFailsTheStrip) {
    ASSERT_EQ(initialise(), 0); // LED 10000..60000, Ref 12000..50000
    struct Case {
        const char* name;
        unsigned short led1, led2, ref1, stdRef1, ref2, stdRef2;
        const char* violation; // null: in range
    };
    // Each bound is tried with the last good value and the first bad one, such as 10000 and 9999
    // for an LED. The last case has two levels out and expects only LED 1 to be named, since
    // checking ends at the first violation. The standard references sit at 0 and 65535 in the good
    // cases, because they have no window.
    const Case cases[] = {
        {"all at the lower bounds", 10000, 10000, 12000, 0, 12000, 0, nullptr},
        {"all at the upper bounds", 60000, 60000, 50000, 65535, 50000, 65535, nullptr},
        {"LED 1 one below", 9999, 30000, 20000, 25000, 20000, 25000,
         "LED 1 value out of range after ref measurement"},
        {"LED 1 one above", 60001, 30000, 20000, 25000, 20000, 25000,
         "LED 1 value out of range after ref measurement"},
        {"LED 2 one below", 30000, 9999, 20000, 25000, 20000, 25000,
         "LED 2 value out of range after ref measurement"},
        {"LED 2 one above", 30000, 60001, 20000, 25000, 20000, 25000,
         "LED 2 value out of range after ref measurement"},
        {"Ref 1 one below", 30000, 30000, 11999, 25000, 20000, 25000,
         "Ref 1 value out of range after ref measurement"},
        {"Ref 1 one above", 30000, 30000, 50001, 25000, 20000, 25000,
         "Ref 1 value out of range after ref measurement"},
        {"Ref 2 one below", 30000, 30000, 20000, 25000, 11999, 25000,
         "Ref 2 value out of range after ref measurement"},
        {"Ref 2 one above", 30000, 30000, 20000, 25000, 50001, 25000,
         "Ref 2 value out of range after ref measurement"},
        {"LED 1 and Ref 2 out", 9999, 30000, 20000, 25000, 50001, 25000,
         "LED 1 value out of range after ref measurement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<ANALOG_INPUT, unsigned short> values[] = {
            {AI_OD_LED1, c.led1},        {AI_OD_LED2, c.led2}, {AI_OD_REF1, c.ref1},
            {AI_OD_STD_REF1, c.stdRef1}, {AI_OD_REF2, c.ref2}, {AI_OD_STD_REF2, c.stdRef2}};
        // All six inputs are set in every round, since a value stays in the fake and one from the
        // previous case would otherwise leak into this one.
        for (const auto& [id, value] : values) {
            dev.analogInput(id).setValue(value);
        }
        Strip& strip = stripInState(StripState::FirstOd);
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(measure(), Texts{kFinished});
        // Stored before the check, whatever it says.
        EXPECT_EQ(strip.getLed1(), c.led1);
        EXPECT_EQ(strip.getLed2(), c.led2);
        EXPECT_EQ(strip.getRef1(), c.ref1);
        EXPECT_EQ(strip.getRef2(), c.ref2);
        // The state moves on even after a violation. It is the status that keeps such a strip from
        // an OD measurement: the strip check refuses state 11 with status 4.
        EXPECT_EQ(strip.getState(), StripState::SecondOd);
        if (c.violation == nullptr) {
            EXPECT_EQ(strip.getStatus(), StripStatus::Valid);
            EXPECT_EQ(strip.getResult(), "");
            EXPECT_EQ(reader->getMeasuringHistory(), Measuring::ReferenceChecking);
            EXPECT_EQ(errorsSince(mark), Texts{});
        } else {
            EXPECT_EQ(strip.getStatus(), StripStatus::AnalysisFailed);
            EXPECT_EQ(strip.getResult(), "Analyse Failed");
            EXPECT_EQ(reader->getMeasuringHistory(), Measuring::ReferenceFailed);
            EXPECT_EQ(errorsSince(mark), (Texts{c.violation, "RefMeasurment Faild"}));
        }
        // The full log is compared once, for the first case. Its order is not the reading order:
        // both reference levels are logged before the two standard references, while the device
        // calls alternate between them.
        if (&c == &cases[0]) {
            EXPECT_EQ(since(mark),
                      (Texts{"Info: Strip in OPANA1 state", "Info: Reference measurement for strip #14",
                             "Info: >> AI_OD_LED1 = 10000", "Info: >> AI_OD_LED2 = 10000",
                             "Info: >> AI_OD_REF1 = 12000", "Info: >> AI_OD_REF2 = 12000",
                             "Info: >> AI_OD_STD_REF1 = 0", "Info: >> AI_OD_STD_REF2 = 0"}));
        }
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// The levels go into the strip only after all six reads have succeeded, so even a failure at the
// sixth leaves the strip exactly as it was.
TEST_F(OdReaderTest, AFailedLevelReadLeavesTheStripUntouched) {
    ASSERT_EQ(initialise(), 0);
    // Must be listed in the order in which the reader reads, because the position in the table
    // gives the number of reads expected below. The messages are compared character by character,
    // including the double space in the first.
    const std::pair<ANALOG_INPUT, const char*> inputs[] = {
        {AI_OD_LED1, "Error reading  AI_OD_LED1 value"},
        {AI_OD_LED2, "Error reading AI_OD_LED2 value"},
        {AI_OD_REF1, "Error reading AI_OD_REF1 value"},
        {AI_OD_STD_REF1, "Error reading AI_OD_STD_REF1 value"},
        {AI_OD_REF2, "Error reading AI_OD_REF2 value"},
        {AI_OD_STD_REF2, "Error reading AI_OD_STD_REF2 value"}};
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
        const auto& [failing, message] = inputs[k];
        SCOPED_TRACE(message);
        Strip& strip = stripInState(StripState::FirstOd);
        // 7 is a marker that no input delivers. If all four levels are untouched, their sum
        // further down is 4 * 7 = 28.
        strip.setLed1(7);
        strip.setLed2(7);
        strip.setRef1(7);
        strip.setRef2(7);
        // The scripted failure is used up by one read, so in the next round this input works again
        // and the following one can be reached.
        dev.analogInput(failing).script("getValue", {LUM_ERR_MCU});
        dev.log().clear();
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(measure(), Texts{kDeviceError});
        EXPECT_EQ(errorsSince(mark), Texts{message});
        // For AI_OD_REF1 k is 2, so three reads are expected: the two LEDs and the failing one.
        EXPECT_EQ(dev.log().count("AI_OD"), k + 1); // reading stops at the failure
        EXPECT_EQ(strip.getLed1() + strip.getLed2() + strip.getRef1() + strip.getRef2(), 28);
        EXPECT_EQ(strip.getState(), StripState::FirstOd);
        EXPECT_EQ(strip.getStatus(), StripStatus::Valid);
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// ------------------------------------------------------------------ OD measurement

TEST_F(OdReaderTest, TheOdMeasurementSetsTheStripsLevelsWaitsItsDelayAndStoresTheOds) {
    ASSERT_EQ(initialise(), 0);
    // Loads the window 0.3 to 1.7, which the calculation must receive further down.
    ASSERT_EQ(codeOf(reader->inReadCutOffQualityCheck()), 0);
    Strip& strip = stripInState(StripState::SecondOd);
    // Four different levels, none equal to what the inputs deliver, so the expected calls prove
    // that the outputs are set from the strip and that none are swapped.
    strip.setLed1(1001);
    strip.setLed2(1002);
    strip.setRef1(1003);
    strip.setRef2(1004);
    dev.analogInput(AI_OD_RESULT1).setValue(1234);
    dev.analogInput(AI_OD_RESULT2).setValue(567);
    plate.setDefault("getRotatorPosition", {LUM_OK, 123456.0});
    dev.log().clear();
    const std::size_t mark = log.entries().size();

    EXPECT_EQ(measure(), Texts{kFinished});
    // The levels are set before the measurement is triggered, and the rotator position is asked
    // for last, after both results have been read.
    EXPECT_EQ(
        dev.log().texts(),
        (Texts{"AO_OD_SET_LED1.setOutputLevel(1001)", "AO_OD_SET_LED2.setOutputLevel(1002)",
               "AO_OD_SET_REF1.setOutputLevel(1003)", "AO_OD_SET_REF2.setOutputLevel(1004)",
               "DO_OD_MEASURE_OD.setActive(1)", "DO_OD_MEASURE_OD.wait(6000)", "AI_OD_RESULT1.getValue()",
               "AI_OD_RESULT2.getValue()", "RotationPlate.getRotatorPosition()"}));
    const std::vector<sctest::Call> calls = dev.log().calls();
    // Call 3 is the last level set and call 4 the trigger. The pause is measured from the end of
    // one to the start of the other, and 1000 is DelayODMeasurementStart from the ini.
    EXPECT_GE(calls.at(4).startMs, calls.at(3).endMs + 1000) << "DelayODMeasurementStart before the start";
    // The reader divides the raw value by 1000: 1234 becomes 1.234 and 567 becomes 0.567. Exact
    // comparison works because the test does the same division.
    EXPECT_EQ(strip.getOdSample(), 1234 / 1000.0);
    EXPECT_EQ(strip.getCutOff(), 567 / 1000.0);
    EXPECT_EQ(strip.getOdRotatorPosition(), 123456);
    EXPECT_EQ(strip.getState(), StripState::Finished);
    // This text comes from the scripted calculation, so the reader itself must leave the result
    // alone afterwards.
    EXPECT_EQ(strip.getResult(), "Scripted");
    EXPECT_EQ(reader->getMeasuringHistory(), Measuring::ResultStored);
    const std::vector<meastest::EvaluateCall> evaluated = calculation.calls();
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(evaluated[0].sample, 1.234);
    EXPECT_EQ(evaluated[0].cutOff, 0.567);
    EXPECT_EQ(evaluated[0].bounds.min, 0.3);
    EXPECT_EQ(evaluated[0].bounds.max, 1.7);
    // The log shows the ODs with two decimals, 1.23 and 0.57, whereas the strip and the
    // calculation get the unrounded values.
    EXPECT_EQ(since(mark),
              (Texts{"Info: Strip in OPANA2 state", "Info: Setting AO_OD_SET_LED1 = 1001",
                     "Info: Setting AO_OD_SET_LED2 = 1002", "Info: Setting AO_OD_SET_REF1 = 1003",
                     "Info: Setting AO_OD_SET_REF2 = 1004", "Info: OD measurement for strip #14",
                     "Info: >> AI_OD_RESULT1(sample) = 1.23", "Info: >> AI_OD_RESULT2(cutOff) = 0.57",
                     "DevInfo: >>Rotatating pos = 123456"}));
    EXPECT_EQ(checks.texts(), Texts{});
}

// Walks through the OD sequence and lets each of its first eight calls fail in turn. A failure
// stops the sequence at that call, so the rotator position is not asked for and the calculation is
// not run.
TEST_F(OdReaderTest, AnyOdDeviceFailureIsError10000AndTheStripKeepsItsStateAndOds) {
    ASSERT_EQ(initialise(), 0);
    struct Case {
        const char* name;
        std::function<void()> arm;
        const char* error;
        std::size_t calls; // device calls made, the failing one included
    };
    // The helpers return functions so that a failure is scripted only when its case begins;
    // scripting while the table is built would load all failures at once. The parameters are
    // captured by value because they are gone by the time the function runs.
    auto level = [&](ANALOG_OUTPUT id) {
        return [&, id] { dev.analogOutput(id).script("setOutputLevel", {LUM_ERROR}); };
    };
    auto trigger = [&](const char* op, LUM_RETVAL result, double status = 0.0) {
        return [&, op, result, status] { dev.odTrigger(DO_OD_MEASURE_OD).script(op, {{result, status}}); };
    };
    auto read = [&](ANALOG_INPUT id) {
        return [&, id] { dev.analogInput(id).script("getValue", {LUM_ERR_MCU}); };
    };
    // The call count is the place in the sequence: the four levels are 1 to 4, the trigger is 5,
    // the wait 6 and the two reads 7 and 8. Here every wait result other than LUM_OK is an error,
    // a calibration deviation included.
    const Case cases[] = {
        {"LED 1 level", level(AO_OD_SET_LED1), "Error setting AO_OD_SET_LED1 value", 1},
        {"LED 2 level", level(AO_OD_SET_LED2), "Error setting AO_OD_SET_LED2 value", 2},
        {"Ref 1 level", level(AO_OD_SET_REF1), "Error setting AO_OD_SET_REF1 value", 3},
        {"Ref 2 level", level(AO_OD_SET_REF2), "Error setting AO_OD_SET_REF2 value", 4},
        {"start times out", trigger("setActive", LUM_TIME_OUT), "Error DO_OD_MEASURE_OD timeout", 5},
        {"start fails", trigger("setActive", LUM_ERROR), "Error setting DO_OD_MEASURE_OD active", 5},
        {"wait times out", trigger("wait", LUM_TIME_OUT), "Error DO_OD_MEASURE_OD wait (status = 0)", 6},
        {"wait with a deviation", trigger("wait", LUM_ERR_OD_CALIB_DEVIATION, 3.0),
         "Error DO_OD_MEASURE_OD wait (status = 3)", 6},
        {"wait fails", trigger("wait", LUM_ERROR), "Error DO_OD_MEASURE_OD wait (status = 0)", 6},
        {"sample read", read(AI_OD_RESULT1), "Error reading AI_OD_RESULT1 value", 7},
        {"cut-off read", read(AI_OD_RESULT2), "Error reading AI_OD_RESULT2 value", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip& strip = stripInState(StripState::SecondOd);
        // 9.0 is a marker that none of the inputs would give, so a value stored too early would be
        // noticed, for instance the sample when only the cut-off read fails.
        strip.setOdSample(9.0);
        strip.setCutOff(9.0);
        c.arm();
        dev.log().clear();
        const std::size_t mark = log.entries().size();
        EXPECT_EQ(measure(), Texts{kDeviceError});
        EXPECT_EQ(errorsSince(mark), Texts{c.error});
        EXPECT_EQ(dev.log().texts().size(), c.calls);
        EXPECT_EQ(strip.getState(), StripState::SecondOd);
        EXPECT_EQ(strip.getOdSample(), 9.0);
        EXPECT_EQ(strip.getCutOff(), 9.0);
        EXPECT_EQ(strip.getOdRotatorPosition(), 0);
        EXPECT_EQ(strip.getResult(), "");
    }
    EXPECT_TRUE(calculation.calls().empty());
    EXPECT_EQ(checks.texts(), Texts{});
}

// Every outcome ends in the finished report and state Finished; what differs is the path kept in
// the measuring history. Only a failed cut-off check has a path of its own, while a failed
// analysis counts as a stored result.
TEST_F(OdReaderTest, TheCalculationsOutcomeChoosesThePathAndServiceModeSkipsIt) {
    ASSERT_EQ(initialise(), 0);
    struct Case {
        const char* name;
        bool qcRead;
        OdResultOutcome outcome;
        Measuring path;
    };
    // The case without the window must be first, because once the file has been read the bounds
    // stay in the reader. Until then the calculation is run with -1.0 for both.
    const Case cases[] = {
        {"window not read yet", false, OdResultOutcome::ResultStored, Measuring::ResultStored},
        {"result stored", true, OdResultOutcome::ResultStored, Measuring::ResultStored},
        {"analysis failed", true, OdResultOutcome::AnalyseFailed, Measuring::ResultStored},
        {"cut-off failed", true, OdResultOutcome::CutOffQcFailed, Measuring::CutOffFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.qcRead) {
            ASSERT_EQ(codeOf(reader->inReadCutOffQualityCheck()), 0);
        }
        calculation.setOutcome(c.outcome);
        Strip& strip = stripInState(StripState::SecondOd);
        EXPECT_EQ(measure(), Texts{kFinished});
        EXPECT_EQ(reader->getMeasuringHistory(), c.path);
        EXPECT_EQ(strip.getState(), StripState::Finished);
        EXPECT_EQ(strip.getResult(), "Scripted");
        EXPECT_EQ(calculation.calls().back().bounds.min, c.qcRead ? 0.3 : -1.0);
        EXPECT_EQ(calculation.calls().back().bounds.max, c.qcRead ? 1.7 : -1.0);
    }

    reader->setServiceMode(1);
    Strip& strip = stripInState(StripState::SecondOd);
    // These four values are set so that the clearing can be seen: a service measurement empties
    // both result texts and puts the method and the test name back to unknown, but it still stores
    // the OD, here 800 / 1000 = 0.8.
    strip.setCalcMethod(StripCalcMethod::Quantitative);
    strip.setTestName("Borrelia IgG");
    strip.setResult("Old");
    strip.setInterpretedResult("Old");
    dev.analogInput(AI_OD_RESULT1).setValue(800);
    // The calls of the earlier cases are still recorded, so the proof that none was added is an
    // unchanged count.
    const std::size_t evaluated = calculation.calls().size();
    EXPECT_EQ(measure(), Texts{kFinished});
    EXPECT_EQ(calculation.calls().size(), evaluated);
    EXPECT_EQ(reader->getMeasuringHistory(), Measuring::FinishedWithoutResult);
    EXPECT_EQ(strip.getResult(), "");
    EXPECT_EQ(strip.getInterpretedResult(), "");
    EXPECT_EQ(strip.getCalcMethod(), StripCalcMethod::Unknown);
    EXPECT_EQ(strip.getTestName(), "Unknown");
    EXPECT_EQ(strip.getOdSample(), 0.8);
    EXPECT_EQ(strip.getState(), StripState::Finished);
    EXPECT_EQ(checks.texts(), Texts{});
}

// ------------------------------------------------------------------ events

TEST_F(OdReaderTest, ASecondStartWhileMeasuringIsIgnoredButItsCallerGetsTheReport) {
    ASSERT_EQ(initialise(), 0);
    Strip& strip = stripInState(StripState::FirstOd);
    FakeOdCaller later;
    // Holds the reader's thread inside the wait, which guarantees that the second request arrives
    // during the measurement and not after it.
    dev.odTrigger(DO_OD_MEASURE_REF).hold("wait");
    reader->inStartMeasurement(&caller);
    ASSERT_TRUE(dev.log().waitForCount("DO_OD_MEASURE_REF.wait", 1));
    reader->inStartMeasurement(&later);
    // The receiver is replaced by the call itself, while the reader is still blocked. The start
    // event behind it is dropped later, which is why the running measurement reports to `later`.
    EXPECT_EQ(reader->getItsOpticalAnalyteCbif(), &later);
    dev.odTrigger(DO_OD_MEASURE_REF).unhold("wait");
    ASSERT_TRUE(later.waitForCount(1));
    ASSERT_TRUE(idle());

    EXPECT_EQ(later.texts(), Texts{kFinished});
    EXPECT_EQ(caller.texts(), Texts{});
    EXPECT_EQ(dev.log().count("DO_OD_MEASURE_REF.wait"), 1u); // neither restarted nor queued
    EXPECT_EQ(strip.getState(), StripState::SecondOd);
    // The ignored start still leaves a trace: an event that the current state does not take is
    // recorded as a contract entry with its id.
    EXPECT_EQ(checks.texts(), Texts{"Check expr: Unhandeled event, Id = 25402\n"});
}

// Both events are queued while the reader is blocked in the reference wait, so they are handled
// after the wait returns but ahead of the event which the measurement itself raises.
TEST_F(OdReaderTest, StopReentersTheRememberedSubstateAndAbortEndsTheMeasurement) {
    ASSERT_EQ(initialise(), 0);
    // Idle: stop is only reported.
    reader->gen(new evOpticalStop());
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icOpticalAnalyteStopped"});
    caller.clear();

    // Measuring: the measurement goes on where it was.
    Strip& strip = stripInState(StripState::FirstOd);
    dev.odTrigger(DO_OD_MEASURE_REF).hold("wait");
    reader->inStartMeasurement(&caller);
    ASSERT_TRUE(dev.log().waitForCount("DO_OD_MEASURE_REF.wait", 1));
    reader->gen(new evOpticalStop());
    // Lets just the one held call go and keeps the hold in place. If the stop had restarted the
    // measurement, its second wait would be held and no report would come. The abort part below
    // relies on the same hold.
    dev.odTrigger(DO_OD_MEASURE_REF).releaseOne("wait");
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{kFinished});
    EXPECT_EQ(strip.getState(), StripState::SecondOd);
    EXPECT_EQ(reader->getMeasuringHistory(), Measuring::ReferenceChecking);
    caller.clear();

    // Abort: stopped, the strip as it was; what the measurement raised later finds Idle.
    Strip& aborted = stripInState(StripState::FirstOd);
    // The count of waits starts again from zero, so waitForCount() below sees the new wait and not
    // the one from the stop part.
    dev.log().clear();
    reader->inStartMeasurement(&caller);
    ASSERT_TRUE(dev.log().waitForCount("DO_OD_MEASURE_REF.wait", 1));
    reader->gen(new evOpticalAbort());
    dev.odTrigger(DO_OD_MEASURE_REF).unhold("wait");
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{"icOpticalAnalyteStopped"});
    EXPECT_EQ(reader->getState(), OpticalAnalyteImpl::State::Idle);
    // The history keeps the substate in which the abort struck, although the reader itself is back
    // in Idle.
    EXPECT_EQ(reader->getMeasuringHistory(), Measuring::ReferenceMeasuring);
    EXPECT_EQ(aborted.getState(), StripState::FirstOd);
    // The wait did succeed, but the step that reads the levels is not reached any more; hence the
    // strip is still in FirstOd.
    EXPECT_EQ(dev.log().count("AI_OD"), 0u);
    EXPECT_EQ(checks.texts(), Texts{"Check expr: Unhandeled event, Id = 25419\n"});

    // inStop does nothing at all.
    caller.clear();
    dev.log().clear();
    // Not the same as the stop event, which is answered with a report even in Idle.
    reader->inStop();
    ASSERT_TRUE(idle());
    EXPECT_EQ(caller.texts(), Texts{});
    EXPECT_EQ(dev.log().texts(), Texts{});
}

// Initialisation and the start request are both made straight after startBehavior(). The request
// is not lost while the reader is still in its starting pause; it is served afterwards.
TEST_F(OdReaderTest, TheReaderIsIdleOnlyAfterItsStartingPause) {
    reader.reset();
    // Taken before the new reader exists, so that its starting pause lies entirely within the
    // measured time. The fixture's reader will not do, since it was started in SetUp().
    const uint64_t start = plat::nowMs();
    reader = std::make_unique<OpticalAnalyteImpl>(calculation);
    reader->startBehavior();
    ASSERT_EQ(initialise(), 0);
    EXPECT_EQ(measure(), Texts{kFinished}); // an empty station
    // With an empty station no device adds to the time, so the lower bound is just the sum of the
    // starting pause and the pause before the report.
    EXPECT_GE(caller.reports().at(0).atMs - start,
              OpticalAnalyteImpl::kStartingPauseMs + OpticalAnalyteImpl::kReportPauseMs);
    EXPECT_EQ(checks.texts(), Texts{});
}

} // namespace
