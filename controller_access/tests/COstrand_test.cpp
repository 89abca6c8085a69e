// The root and the configuration against a recording driver.
#include "COstrand.h"
#include "FakeDriver.h"
#include "TestDataRoot.h"
#include "plat/env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Binary mode keeps the CR LF line ends, which some patches below search for. A sample that cannot
// be opened gives an empty string.
std::string sampleConfig() {
    std::ifstream in(OSTRAND_SAMPLE_CONFIG, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the first occurrence of from by to.
void patch(std::string& text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    // A miss ends only this helper; the calling test records the failure and goes on with the text
    // unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The driver side of the root: one fake bus behind the factory functions.
struct Bus {
    // Not owned. The factory functions hand out this one object under all seven interfaces.
    FakeDriver* fake = nullptr;
    // Compared by text with the name each factory function passes; null lets all of them succeed.
    const char* nullInterface = nullptr; // the one getter that fails
    MCU_RETVAL testRegister = MCU_OK;
    std::string version = "Velmar Version: 2.3.0.1";
    // Counts the calls that return null as well. One complete start makes seven.
    int fetches = 0;
    // Counts calls of the factory's release function, which frees nothing here.
    int deletes = 0;
};
// The factory entries are lambdas without captures, so what they share has to live outside the
// fixture.
Bus g_bus;

// Counts the request, then either fails it by name or converts the fake to the wanted base class.
// The conversion is checked at compile time, so FakeDriver must derive from each interface asked
// for.
template <class I>
I* give(const char* name) {
    ++g_bus.fetches;
    if (g_bus.nullInterface != nullptr && std::strcmp(g_bus.nullInterface, name) == 0) {
        return nullptr;
    }
    return static_cast<I*>(g_bus.fake);
}

// The entries are matched to the members of DriverFactory by position, so their order must follow
// that type. The root is given the address of this table, which therefore has static lifetime.
const COstrand::DriverFactory kFactory = {
    [] { return give<CStepperMotorDriver>("CStepperMotorDriver"); },
    [] { return give<CQuadratureEncoderDriver>("CQuadratureEncoderDriver"); },
    [] { return give<CAnalogInputDriver>("CAnalogInputDriver"); },
    [] { return give<CAnalogOutputDriver>("CAnalogOutputDriver"); },
    [] { return give<CDigitalInputDriver>("CDigitalInputDriver"); },
    [] { return give<CDigitalOutputDriver>("CDigitalOutputDriver"); },
    [] { return give<CODModuleDriver>("CODModuleDriver"); },
    [] { return g_bus.testRegister; },
    [](char* buffer, unsigned char room) {
        // One byte is kept for the terminator, so the caller must offer at least that. The default
        // text has 23 characters and needs room for 24; with room for 4, three are copied and the
        // result is MCU_LB_STRING_SHORT.
        std::size_t n = std::min<std::size_t>(g_bus.version.size(), room - 1u);
        std::memcpy(buffer, g_bus.version.data(), n);
        buffer[n] = '\0';
        return n == g_bus.version.size() ? MCU_OK : MCU_LB_STRING_SHORT;
    },
    [] { ++g_bus.deletes; },
};

Strings g_info, g_errors;

class Root : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the pointer is set, because it clears the pointer along with the
        // counters. It also drops the address of the previous test's fake.
        g_bus = Bus{};
        g_bus.fake = &fake;
        g_info.clear();
        g_errors.clear();
        // Must be in place before the first getInstance, which fetches the interfaces.
        COstrand::SetDriverFactoryForTest(&kFactory);
        COstrand::SetInfoMsgCallbackFunction([](char* t) { g_info.emplace_back(t); });
        COstrand::SetErrorMsgCallbackFunction([](char* t) { g_errors.emplace_back(t); });
        // Gives each test a complete file to start from; tests that need another text write over
        // it before they start the root.
        writeConfig(sampleConfig());
    }
    void TearDown() override {
        MCU_RETVAL r;
        // Without the check of live, getInstance would try to build a new root here after a test
        // whose start had failed. Deleting the root makes the next test begin without one.
        if (COstrand* root = live ? COstrand::getInstance(r) : nullptr) {
            delete root;
        }
        // Taken out after the root is gone, so that its destructor still finds the callbacks and
        // the factory of this test.
        COstrand::SetInfoMsgCallbackFunction(nullptr);
        COstrand::SetErrorMsgCallbackFunction(nullptr);
        COstrand::SetDriverFactoryForTest(nullptr);
    }

    void writeConfig(const std::string& text) { data.write("NAND Store/MCU/MCUConfiguration.ini", text); }

    // Tests create the root through this helper, so that live tells TearDown whether there is one
    // to delete. A failed start sets it back to false.
    COstrand* start(MCU_RETVAL& result) {
        COstrand* root = COstrand::getInstance(result);
        live = root != nullptr;
        return root;
    }

    // These members outlive the root, which TearDown deletes before they are destroyed.
    TestDataRoot data;
    FakeDriver fake;
    bool live = false;
};

// The device counts the fake driver reports. A start that ends with a configuration fault closes
// its info messages with these lines.
const Strings kCountReport = {
    "Ostrand Info:",           "Nof Stepper Motors = 8",  "Nof Quadrature Encoders = 2",
    "Nof Analog Inputs = 19",  "Nof Analog Outputs = 19", "Nof Digital Inputs = 14",
    "Nof Digital Outputs = 12"};

TEST_F(Root, SampleConfigurationStartsAndResetsEveryDevice) {
    // Begins as a failure, so MCU_OK below must have been written by getInstance.
    MCU_RETVAL result = MCU_NOT_OK;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(result, MCU_OK);
    EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    // The whole list is compared, which also fixes the order in which the sections are read: the
    // encoders come after both analog kinds.
    EXPECT_EQ(g_info,
              (Strings{"Ostrand: Test Register OK!", "Ostrand: Get Configuration for Stepper Motor",
                       "Ostrand: Get Configuration for Analog Input",
                       "Ostrand: Get Configuration for Analog Output",
                       "Ostrand: Get Configuration for Quadrature Encoder",
                       "Ostrand: Get Configuration for Digital Input",
                       "Ostrand: Get Configuration for Digital Output", "Ostrand::Initialize() Done!"}));
    // Motors at their defaults, as the bus saw them.
    const std::uint32_t speeds[8] = {2000, 3000, 3000, 3000, 3000, 3000, 4000, 1500};
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(fake.motors[i].speed, speeds[i]) << i;
        EXPECT_EQ(fake.motors[i].refSetup, i < 7 ? 29 : 0) << i;
        // One command per motor, from the reset that follows its configuration. The count covers
        // the whole bus and so is the same in each round.
        EXPECT_EQ(fake.count("SetSMCommand"), 8);
        CStepperMotor* m = root->getStepperMotor(static_cast<unsigned char>(i));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getDefaultAcceleration(), i == 6 ? 80 : (i == 7 ? 30 : 50));
        EXPECT_EQ(m->getMaxDriveCurrent(), 1500);
    }
    // Motor 6 drives with 1200, below the limit of 1500 checked above, so default and limit are
    // read as separate values.
    EXPECT_EQ(fake.motors[6].drive, 1200);
    std::uint32_t max = 0;
    root->getStepperMotor(6)->getMaxPosition(max);
    // This is 2 to the power of 24 minus 1, the largest position a motor accepts.
    EXPECT_EQ(max, 16777215u);
    // Analog outputs 15 and above keep their level only as default.
    EXPECT_EQ(fake.count("SetAOValue"), 15);
    // The level list of the sample starts with seven zeros, so index 7 is the first with 32767.
    EXPECT_EQ(fake.ao[7], 32767);
    EXPECT_EQ(fake.count("SetDIDefineActive"), 14);
    EXPECT_EQ(fake.count("SetDODefineActive"), 12);
    EXPECT_EQ(fake.doDefine[11], 1);
    EXPECT_EQ(fake.diDefine[0], 0); // home sensors switch to 0 when active
    EXPECT_EQ(fake.diDefine[1], 1);
    double gain = 0;
    root->getAnalogInput(0)->GetGain(gain);
    EXPECT_EQ(gain, 1.0);
}

TEST_F(Root, SecondCallReturnsTheSameRootWithoutReading) {
    MCU_RETVAL result;
    COstrand* first = start(result);
    ASSERT_NE(first, nullptr);
    // Taken after the start, so any later bus call would make the log longer.
    std::size_t calls = fake.log.size();
    // With the file gone, a second reading would end in an open error instead of MCU_OK.
    std::filesystem::remove(data.host("NAND Store/MCU/MCUConfiguration.ini"));
    result = MCU_NOT_OK;
    EXPECT_EQ(COstrand::getInstance(result), first);
    EXPECT_EQ(result, MCU_OK);
    EXPECT_EQ(fake.log.size(), calls);
    // One fetch for each of the seven interfaces, all from the first call.
    EXPECT_EQ(g_bus.fetches, 7);
}

TEST_F(Root, DevicesByNumber) {
    MCU_RETVAL result;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getStepperMotor(7)->GetDeviceID(), 7);
    // The first number past the end gives null, and so does 255, the largest the parameter type
    // can carry.
    EXPECT_EQ(root->getStepperMotor(8), nullptr);
    EXPECT_EQ(root->getStepperMotor(255), nullptr);
    EXPECT_NE(root->getQuadratureEncoder(1), nullptr);
    EXPECT_EQ(root->getQuadratureEncoder(2), nullptr);
    EXPECT_EQ(root->getAnalogInput(18)->GetDeviceID(), 18);
    EXPECT_EQ(root->getAnalogInput(19), nullptr);
    EXPECT_EQ(root->getAnalogOutput(19), nullptr);
    EXPECT_EQ(root->getDigitalInput(13)->GetDeviceID(), 13);
    EXPECT_EQ(root->getDigitalInput(14), nullptr);
    EXPECT_EQ(root->getDigitalOutput(11)->GetDeviceID(), 11);
    EXPECT_EQ(root->getDigitalOutput(12), nullptr);
    EXPECT_NE(root->getODModule(), nullptr);
    EXPECT_NE(root->getConfigFileHandler(), nullptr);
    // Bound to the bus under their own numbers.
    fake.log.clear();
    unsigned char active = 0;
    // Makes two driver calls, one for the level and one for which level counts as active; both
    // appear in the log below.
    root->getDigitalOutput(10)->getActive(active);
    std::uint32_t counter = 0;
    root->getQuadratureEncoder(1)->getCounter(counter);
    char status = 0;
    root->getODModule()->Wait(100, status);
    EXPECT_EQ(fake.log,
              (Strings{"GetDOActive(10)", "GetDODefineActive(10)", "GetQECounter(1)", "ODWait(100)"}));
}

TEST_F(Root, MissingInterfaceEndsTheStart) {
    const char* interfaces[] = {"CStepperMotorDriver", "CQuadratureEncoderDriver", "CAnalogInputDriver",
                                "CAnalogOutputDriver", "CDigitalInputDriver",      "CDigitalOutputDriver",
                                "CODModuleDriver"};
    for (const char* name : interfaces) {
        // The rounds share one fixture, so messages and release count are cleared each time. Each
        // start has to leave no root behind, or the next round would get that one back.
        g_errors.clear();
        g_bus.nullInterface = name;
        g_bus.deletes = 0;
        MCU_RETVAL result = MCU_OK;
        EXPECT_EQ(start(result), nullptr);
        EXPECT_EQ(result, MCU_API_INSTANCE);
        EXPECT_EQ(g_errors, (Strings{std::string("ERROR. Ostrand: Could not Instance ") + name}));
        // The driver is released once even when the very first interface is the one that fails.
        EXPECT_EQ(g_bus.deletes, 1);
    }
    // Covers all seven rounds: no device is addressed before every interface has been fetched.
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(Root, UnavailablePortFailsTheFirstInterfaceFetchOfTheRealDriver) {
    // Replaces the fake set in SetUp, so that the start goes to the real driver.
    COstrand::SetDriverFactoryForTest(nullptr);
    plat::unsetEnv("LUMENO_COM6"); // no serial port for the local bus
    MCU_RETVAL result = MCU_OK;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, MCU_API_INSTANCE);
    EXPECT_EQ(g_errors, (Strings{"ERROR. Ostrand: Could not Instance CStepperMotorDriver"}));
    // Even the register test, which normally gives the first info message, is not reached.
    EXPECT_TRUE(g_info.empty());
    // A later start tries again from the beginning.
    g_errors.clear();
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, MCU_API_INSTANCE);
    // One message again: the second start fails at the same first fetch.
    EXPECT_EQ(g_errors.size(), 1u);
}

TEST_F(Root, FailedRegisterTestIsOnlyReported) {
    // The failure costs an error message but not the root; the configuration is still read and no
    // other error follows.
    g_bus.testRegister = MCU_LB_TEST;
    MCU_RETVAL result;
    EXPECT_NE(start(result), nullptr);
    EXPECT_EQ(g_errors, (Strings{"ERROR. Ostrand: Test Register FAILED!"}));
}

TEST_F(Root, MissingFileReleasesEverythingAndTheNextCallStartsAgain) {
    std::filesystem::remove(data.host("NAND Store/MCU/MCUConfiguration.ini"));
    MCU_RETVAL result = MCU_OK;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, MCU_CFH_OPEN);
    EXPECT_EQ(g_errors, (Strings{"ERROR. Ostrand: Config File Handler, Could Not Open File\n"}));
    // The interfaces had been fetched by then, so the failed start has to release the driver
    // again.
    EXPECT_EQ(g_bus.deletes, 1);

    writeConfig(sampleConfig());
    g_errors.clear();
    EXPECT_NE(start(result), nullptr);
    EXPECT_EQ(result, MCU_OK);
    EXPECT_TRUE(g_errors.empty());
    // Seven fetches for each of the two starts: nothing from the failed one is used again.
    EXPECT_EQ(g_bus.fetches, 14);
}

// A board without encoders and digital outputs.
struct SmallerBoard : FakeDriver {
    // The root asks the driver for its device counts, so returning zero here is enough to make it
    // skip the section of that kind.
    unsigned char GetNofQuadratureEncoders() override { return 0; }
    unsigned char GetNofDigitalOutputs() override { return 0; }
};

TEST_F(Root, KindsWithoutDevicesNeedNoSection) {
    SmallerBoard small;
    g_bus.fake = &small;
    std::string text = sampleConfig();
    // Relies on the order of the sample, where [DigitalInput] follows the encoder section. The
    // length is the distance between the two tags.
    text.erase(text.find("[QuadratureEncoder]"),
               text.find("[DigitalInput]") - text.find("[QuadratureEncoder]"));
    // Erases to the end of the text, so [DigitalOutput] has to be the last section.
    text.erase(text.find("[DigitalOutput]"));
    writeConfig(text);
    MCU_RETVAL result = MCU_NOT_OK;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr) << (g_errors.empty() ? "" : g_errors.front());
    EXPECT_EQ(result, MCU_OK);
    EXPECT_EQ(g_info,
              (Strings{"Ostrand: Test Register OK!", "Ostrand: Get Configuration for Stepper Motor",
                       "Ostrand: Get Configuration for Analog Input",
                       "Ostrand: Get Configuration for Analog Output",
                       "Ostrand: Get Configuration for Digital Input", "Ostrand::Initialize() Done!"}));
    // With a count of zero, even number 0 is past the end.
    EXPECT_EQ(root->getQuadratureEncoder(0), nullptr);
    EXPECT_EQ(root->getDigitalOutput(0), nullptr);
    EXPECT_NE(root->getDigitalInput(13), nullptr);
    EXPECT_EQ(small.count("SetDODefineActive"), 0);
}

TEST_F(Root, WithoutCallbacksTheStartIsTheSame) {
    // Undoes what SetUp installed. Messages are then dropped, and the start must not depend on
    // anyone receiving them.
    COstrand::SetInfoMsgCallbackFunction(nullptr);
    COstrand::SetErrorMsgCallbackFunction(nullptr);
    MCU_RETVAL result;
    EXPECT_NE(start(result), nullptr);
    EXPECT_EQ(result, MCU_OK);
    EXPECT_EQ(fake.count("SetSMCommand"), 8);
}

// One fault in an otherwise complete file, with the code and the error
// messages it gives.
struct FaultCase {
    const char* name;
    const char* line;        // the line of the sample to replace ("" appends nothing)
    const char* replacement; // its new text
    // A wrong list gives the code of its section, such as MCU_CFG_SM; a value the device refuses
    // gives the device's own code.
    MCU_RETVAL code;
    // The messages before the last one. The last is checked only for its opening words.
    Strings errors; // without the count report
    // When true, the info messages must end with kCountReport.
    bool countReport;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigFault : public Root, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConfigFault, GivesTheSectionsCodeAndMessage) {
    const FaultCase& c = GetParam();
    std::string text = sampleConfig();
    // The first match is the one replaced. A key that occurs in several sections therefore needs
    // enough of its values in the search text to hit the right one.
    std::size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    text.replace(at, std::strlen(c.line), c.replacement);
    writeConfig(text);

    MCU_RETVAL result = MCU_OK;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, c.code);
    // Makes sure there is a last message, since the next comparison stops one before the end.
    ASSERT_GE(g_errors.size(), 1u);
    Strings expected = c.errors;
    EXPECT_EQ(Strings(g_errors.begin(), g_errors.end() - 1), expected);
    // A search from the back limited to position 0 can match only at the start, so this checks the
    // prefix alone.
    EXPECT_EQ(g_errors.back().rfind("ERROR. Ostrand: ", 0), 0u);
    if (c.countReport) {
        // Without enough messages, the iterator below would start before the beginning of the
        // list.
        ASSERT_GE(g_info.size(), kCountReport.size());
        EXPECT_EQ(Strings(g_info.end() - kCountReport.size(), g_info.end()), kCountReport);
    }
    EXPECT_EQ(g_bus.deletes, 1);
}

// Most rows replace just the beginning of a list and keep the rest. "DefaultSpeed=2000,3000,0,"
// gives the third motor speed 0, which the motor refuses. Dropping "1.0," leaves one gain too few,
// so the count is wrong. "-1" stops the reading at once, and the list counts as empty. Identifiers
// must equal their position, so "1,0,2" fails although the count is right. An inserted "[Misc]"
// moves the key into another section, and "[DigitalInputs" no longer contains the tag with its
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Variants, ConfigFault,
    ::testing::Values(
        FaultCase{"MotorIdsShort",
                  "StepperMotorID=0,1,2,3,4,5,6,7",
                  "StepperMotorID=0,1,2,3,4,5,6",
                  MCU_CFG_SM,
                  {"ERROR. Ostrand: Number of values for [StepperMotor].StepperMotorID is not correct in "
                   "ConfigFile"},
                  true},
        FaultCase{"MotorIdsOutOfOrder",
                  "StepperMotorID=0,1,2,3,4,5,6,7",
                  "StepperMotorID=1,0,2,3,4,5,6,7",
                  MCU_CFG_SM,
                  {"ERROR. Ostrand: [StepperMotor].StepperMotorID is not correct in ConfigFile"},
                  true},
        FaultCase{"SpeedZero",
                  "DefaultSpeed=2000,3000,3000,",
                  "DefaultSpeed=2000,3000,0,",
                  MCU_SM_SPEED_RANGE,
                  {"SM Speed Out Of Range\n"},
                  true},
        FaultCase{"DriveCurrentAboveLimit",
                  "MaxDriveCurrent=1500,",
                  "MaxDriveCurrent=700,",
                  MCU_SM_DRIVE_CURRENT_RANGE,
                  {"SM DriveCurrent Out Of Range\n"},
                  true},
        FaultCase{"MissingKey",
                  "DefaultHoldCurrent=",
                  "HoldCurrentDefault=",
                  MCU_CFG_SM,
                  {"ERROR. Ostrand: Number of values for [StepperMotor].DefaultHoldCurrent is not correct in "
                   "ConfigFile"},
                  true},
        FaultCase{"ValueWithSign",
                  "DefaultMinPosition=0,",
                  "DefaultMinPosition=-1,",
                  MCU_CFG_SM,
                  {"ERROR. Ostrand: Number of values for [StepperMotor].DefaultMinPosition is not correct in "
                   "ConfigFile"},
                  true},
        FaultCase{"TooManyValues",
                  "MaxDriveCurrent=1500,",
                  "MaxDriveCurrent=1500,1500,",
                  MCU_CFG_SM,
                  {"ERROR. Ostrand: Number of values for [StepperMotor].MaxDriveCurrent is not correct in "
                   "ConfigFile"},
                  true},
        FaultCase{"GainOfEnabledInput",
                  "DefaultGain=1.0,",
                  "DefaultGain=0.5,",
                  MCU_AI_GAIN_RANGE,
                  {"AI Gain Out Of Range\n"},
                  true},
        FaultCase{"GainsShort",
                  "DefaultGain=1.0,",
                  "DefaultGain=",
                  MCU_CFG_AI,
                  {"ERROR. Ostrand: Number of values for [AnalogInput].DefaultGain is not correct in "
                   "ConfigFile"},
                  true},
        FaultCase{"MeanTimeZero",
                  "DefaultTimeForMeanValue=10,",
                  "DefaultTimeForMeanValue=0,",
                  MCU_AI_MEANTIME_RANGE,
                  {"AI TimeForMeanValue Out Of Range\n"},
                  true},
        FaultCase{"AnalogOutputIds",
                  "AnalogOutputID=0,1,",
                  "AnalogOutputID=0,2,",
                  MCU_CFG_AO,
                  {"ERROR. Ostrand: [AnalogOutput].AnalogOutputID is not correct in ConfigFile"},
                  true},
        FaultCase{
            "EncoderIds",
            "QuadratureEncoderID=0,1",
            "QuadratureEncoderID=0",
            MCU_CFG_QE,
            {"ERROR. Ostrand: Number of values for [QuadratureEncoder].QuadratureEncoderID is not correct in "
             "ConfigFile"},
            true},
        FaultCase{"InputActiveLevel",
                  "DefaultDefineActive=0,1,1,",
                  "DefaultDefineActive=2,1,1,",
                  MCU_DI_DEFINE_ACTIVE_RANGE,
                  {"DI DefineActive Out Of Range\n"},
                  true},
        FaultCase{"OutputActiveLevel",
                  "DefaultDefineActive=1,",
                  "DefaultDefineActive=2,",
                  MCU_DO_DEFINE_ACTIVE_RANGE,
                  {"DO DefineActive Out Of Range\n"},
                  true},
        FaultCase{"OutputKeyInWrongSection",
                  "DefaultActive=",
                  "[Misc]\nDefaultActive=",
                  MCU_CFG_DO,
                  {"ERROR. Ostrand: Number of values for [DigitalOutput].DefaultActive is not correct in "
                   "ConfigFile"},
                  true},
        FaultCase{"OutputState",
                  "DefaultActive=0,",
                  "DefaultActive=3,",
                  MCU_DO_ACTIVE_RANGE,
                  {"DO Active Out Of Range\n"},
                  true},
        FaultCase{"MissingSection",
                  "[DigitalInput]",
                  "[DigitalInputs",
                  MCU_CFG_DI,
                  {"ERROR. Ostrand: Number of values for [DigitalInput].DigitalInputID is not correct in "
                   "ConfigFile"},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Root, FileTooLongIsReportedWithItsText) {
    // The added blanks alone reach the refused length of 4096, whatever the size of the sample.
    writeConfig(sampleConfig() + std::string(4096, ' '));
    MCU_RETVAL result;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, MCU_CFH_BUFFER_SMALL);
    EXPECT_EQ(g_errors, (Strings{"ERROR. Ostrand: Config File Handler, Local Buffer Too Small\n"}));
}

TEST_F(Root, DisabledDevicesTakeAnyValue) {
    std::string text = sampleConfig();
    // Input 18 is disabled in the sample: its gain is not applied.
    patch(text, "1.0\r\nDefaultTimeForMeanValue", "0.5\r\nDefaultTimeForMeanValue");
    // Output 16 is beyond the outputs written at start-up.
    patch(text, "Disabled=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1",
          "Disabled=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1");
    // The 500 stands at index 16. The checks below find it as the default of that output, while
    // the bus never receives it.
    patch(text, "DefaultOutputLevel=0,0,0,0,0,0,0,32767,32767,0,30000,30000,30000,30000,0,0,0,0,0",
          "DefaultOutputLevel=0,0,0,0,0,0,0,32767,32767,0,30000,30000,30000,30000,0,0,500,0,0");
    writeConfig(text);
    MCU_RETVAL result;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr) << (g_errors.empty() ? "" : g_errors.front());
    EXPECT_EQ(root->getAnalogInput(18)->GetDefaultGain(), 0.5);
    // Still the outputs 0 to 14, as with the unchanged sample.
    EXPECT_EQ(fake.count("SetAOValue"), 15);
    EXPECT_EQ(root->getAnalogOutput(16)->GetDefaultOutputLevel(), 500u);
    EXPECT_EQ(fake.ao[16], 0);
}

TEST_F(Root, UpdateConfigurationReadsTheFileAgain) {
    MCU_RETVAL result;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr);
    std::string text = sampleConfig();
    // The first value of the list belongs to motor 0.
    patch(text, "DefaultSpeed=2000,", "DefaultSpeed=2500,");
    writeConfig(text);
    // The root already exists, so getInstance would not read the file again; this call does, and
    // it also writes the new defaults to the bus.
    EXPECT_EQ(root->UpdateConfiguration(), MCU_OK);
    EXPECT_EQ(fake.motors[0].speed, 2500u);
    EXPECT_EQ(root->getStepperMotor(0)->getDefaultSpeed(), 2500u);
}

TEST_F(Root, WideValuesKeepTheirLowBits) {
    std::string text = sampleConfig();
    patch(text, "DefaultRefSetup=29,", "DefaultRefSetup=285,"); // 285 = 256 + 29
    // 65586 is 65536 + 50, so the low 16 bits give 50. The reference setup above keeps 8 bits.
    // Neither value is refused as too large.
    patch(text, "DefaultAcceleration=50,", "DefaultAcceleration=65586,");
    writeConfig(text);
    MCU_RETVAL result;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getStepperMotor(0)->getDefaultRefSetup(), 29);
    EXPECT_EQ(root->getStepperMotor(0)->getDefaultAcceleration(), 50);
}

TEST_F(Root, VersionTextAndItsBufferRules) {
    MCU_RETVAL result;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr);
    char buffer[128];
    EXPECT_EQ(root->GetVersion(buffer, sizeof buffer), MCU_OK);
    EXPECT_STREQ(buffer, "Ostrand Version: 2.3.0.1\r\nVelmar Version: 2.3.0.1\r\n");

    // Filling with x makes bytes that were not written recognisable.
    std::memset(buffer, 'x', sizeof buffer);
    // One byte short: the own line has 26 characters and needs 27 with the terminator. The text
    // comes back cut to 23 characters but still terminated.
    EXPECT_EQ(root->GetVersion(buffer, 26), MCU_API_STRING_SHORT);
    EXPECT_STREQ(buffer, "Ostrand Version: 2.3.0.");

    std::memset(buffer, 'x', sizeof buffer);
    // With no room at all, not even a terminator is written.
    EXPECT_EQ(root->GetVersion(buffer, 0), MCU_API_STRING_SHORT);
    EXPECT_EQ(buffer[0], 'x');

    // Room for the own text but not the driver's: the driver's result.
    std::memset(buffer, 'x', sizeof buffer);
    // Behind the own 26 characters at most 4 bytes are left, while the driver's text needs 24.
    EXPECT_EQ(root->GetVersion(buffer, 30), MCU_LB_STRING_SHORT);
    EXPECT_EQ(std::string(buffer, 26), "Ostrand Version: 2.3.0.1\r\n");

    // Everything but the last CR LF fits.
    std::memset(buffer, 'x', sizeof buffer);
    // 26 for the own line, 23 for the driver's text and 1 for the terminator: 50 bytes. The
    // closing CR LF is left out, and the result is still MCU_OK.
    unsigned char exact = static_cast<unsigned char>(26 + 23 + 1);
    EXPECT_EQ(root->GetVersion(buffer, exact), MCU_OK);
    EXPECT_STREQ(buffer, "Ostrand Version: 2.3.0.1\r\nVelmar Version: 2.3.0.1");
}

} // namespace
