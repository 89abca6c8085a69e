// The root and the configuration over the local-bus driver against the
// simulated controller board.
#include "BoardFixture.h"

namespace {

// Start-up writes the four currents and the reference set-up of each motor, but issues no motion.
// The board's own model is read back, so the values are checked where they arrive rather than in
// the root's objects. MCU_NOT_OK as the initial result shows that a successful start really writes
// the code.
TEST_F(RootOnBoard, SampleConfigurationResetsTheBoard) {
    MCU_RETVAL result = MCU_NOT_OK;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr) << (g_errors.empty() ? "" : g_errors.front());
    EXPECT_EQ(result, MCU_OK);
    EXPECT_TRUE(g_errors.empty());
    EXPECT_EQ(g_info.back(), "Ostrand::Initialize() Done!");

    struct Expected {
        uint16_t hold, drive, acc, dec;
        uint8_t refSetup;
    };
    // Row index is the motor number. The end rows differ from the middle ones, so a shifted or
    // swapped motor number shows up as a mismatch; motor 7 is also the one with a reference set-up
    // of 0.
    const Expected motors[8] = {{200, 800, 900, 700, 29},    {300, 1000, 1100, 900, 29},
                                {300, 1000, 1100, 900, 29},  {300, 1000, 1100, 900, 29},
                                {300, 1000, 1100, 900, 29},  {300, 1000, 1100, 900, 29},
                                {400, 1200, 1300, 1100, 29}, {250, 900, 1000, 800, 0}};
    // The axis state is copied out of the model once per motor, so the checks that follow look at
    // one snapshot. Streaming m puts the motor number into a failure message.
    for (unsigned m = 0; m < 8; ++m) {
        boardsim::AxisState axis =
            board->withModel([&](boardsim::BoardModel& model) { return model.axis(m); });
        EXPECT_EQ(axis.holdCurrent, motors[m].hold) << m;
        EXPECT_EQ(axis.driveCurrent, motors[m].drive) << m;
        EXPECT_EQ(axis.accCurrent, motors[m].acc) << m;
        EXPECT_EQ(axis.decCurrent, motors[m].dec) << m;
        EXPECT_EQ(axis.refSetup, motors[m].refSetup) << m;
        EXPECT_EQ(axis.command, 0) << m;
        EXPECT_FALSE(axis.moving) << m;
    }
    EXPECT_EQ(board->analogOutput(7), 32767); // the door motor stands still
    EXPECT_EQ(board->analogOutput(10), 30000);
    for (unsigned o = 0; o < 12; ++o) {
        EXPECT_FALSE(board->digitalOutputActive(o)) << o;
    }
    // The polarity of the configuration is the board's: a home sensor reads active.
    bool home = board->digitalInputActive(3);
    // 9 is neither of the two expected levels, so a getActive that returned MCU_OK without writing
    // its result would still fail.
    unsigned char active = 9;
    ASSERT_EQ(root->getDigitalInput(3)->getActive(active), MCU_OK);
    EXPECT_EQ(active, home ? 1 : 0);
}

// One configuration edit and the outcome it must cause. The text in line has to occur verbatim in
// the sample configuration.
struct BoardFault {
    const char* name;
    const char* line;
    const char* replacement;
    MCU_RETVAL code;
    const char* error; // the first error message
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const BoardFault& c, std::ostream* os) {
    *os << c.name;
}

// RootOnBoard already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RootOnBoardFault : public RootOnBoard, public ::testing::WithParamInterface<BoardFault> {};

// The start has to fail with the expected code, and the same process must then manage a good start
// with the sample file restored.
TEST_P(RootOnBoardFault, StopsTheStartWithTheCodeAndReleasesTheBus) {
    const BoardFault& c = GetParam();
    std::string text = sampleConfig();
    // The first match is replaced. The assertion stops the test if the sample no longer holds the
    // text, since the start would otherwise run on an unbroken file.
    std::size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(c.line), c.replacement);
    data.write(kConfigPath, text);

    MCU_RETVAL result = MCU_OK;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, c.code);
    ASSERT_FALSE(g_errors.empty());
    // The first message names the specific cause; the last one is the root's summary, built from
    // the text of the returned code.
    EXPECT_EQ(g_errors.front(), c.error);
    ErrorHandler texts;
    EXPECT_EQ(g_errors.back(), std::string("ERROR. Ostrand: ") + texts.GetErrorText(c.code));

    // The bus object is gone: a new start initialises the slaves again.
    data.write(kConfigPath, sampleConfig());
    // The simulated board outlives single tests, so its counter is compared with a value taken
    // just before the restart. At least 6 more are required; additional ones are accepted.
    auto before = board->counters().unnumbered;
    // The returned root needs no delete here: start() sets live, and TearDown then deletes the
    // instance.
    EXPECT_NE(start(result), nullptr);
    EXPECT_EQ(result, MCU_OK);
    EXPECT_GE(board->counters().unnumbered, before + 6);
}

// A trailing comma in an edit limits it to the first entry of a list: "DefaultSpeed=2000," becomes
// "DefaultSpeed=0," and the remaining speeds stay. The name of each case becomes the test's
// suffix, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Variants, RootOnBoardFault,
    ::testing::Values(
        BoardFault{"MotorIdsShort", "StepperMotorID=0,1,2,3,4,5,6,7", "StepperMotorID=0,1,2,3,4,5,6",
                   MCU_CFG_SM,
                   "ERROR. Ostrand: Number of values for [StepperMotor].StepperMotorID is not correct in "
                   "ConfigFile"},
        BoardFault{"MotorIdsOutOfOrder", "StepperMotorID=0,1,2,3,4,5,6,7", "StepperMotorID=1,0,2,3,4,5,6,7",
                   MCU_CFG_SM, "ERROR. Ostrand: [StepperMotor].StepperMotorID is not correct in ConfigFile"},
        BoardFault{"SpeedZero", "DefaultSpeed=2000,", "DefaultSpeed=0,", MCU_SM_SPEED_RANGE,
                   "SM Speed Out Of Range\n"},
        BoardFault{"GainOfEnabledInput", "DefaultGain=1.0,", "DefaultGain=0.5,", MCU_AI_GAIN_RANGE,
                   "AI Gain Out Of Range\n"},
        BoardFault{"InputActiveLevel", "DefaultDefineActive=0,1,1,", "DefaultDefineActive=2,1,1,",
                   MCU_DI_DEFINE_ACTIVE_RANGE, "DI DefineActive Out Of Range\n"},
        BoardFault{"OutputIds", "DigitalOutputID=0,1,2,3,4,5,6,7,8,9,10,11",
                   "DigitalOutputID=0,1,2,3,4,5,6,7,8,9,10", MCU_CFG_DO,
                   "ERROR. Ostrand: Number of values for [DigitalOutput].DigitalOutputID is not correct in "
                   "ConfigFile"}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison covers the whole error list, so a missing file must give exactly one message. The
// second start shows that the failed one does not block later ones.
TEST_F(RootOnBoard, MissingFileDeletesTheBusObject) {
    std::filesystem::remove(data.host(kConfigPath));
    MCU_RETVAL result = MCU_OK;
    EXPECT_EQ(start(result), nullptr);
    EXPECT_EQ(result, MCU_CFH_OPEN);
    EXPECT_EQ(g_errors, (Strings{"ERROR. Ostrand: Config File Handler, Could Not Open File\n"}));
    data.write(kConfigPath, sampleConfig());
    auto before = board->counters().unnumbered;
    EXPECT_NE(start(result), nullptr);
    EXPECT_GE(board->counters().unnumbered, before + 6);
}

TEST_F(RootOnBoard, VersionTextNamesBothLibraries) {
    MCU_RETVAL result;
    COstrand* root = start(result);
    ASSERT_NE(root, nullptr);
    char buffer[255];
    EXPECT_EQ(root->GetVersion(buffer, sizeof buffer), MCU_OK);
    std::string text = buffer;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    EXPECT_EQ(
        text.rfind("Ostrand Version: 2.3.0.1\r\nVelmar Version: 2.3.0.1\r\nLocalBus Slave Version: ", 0), 0u)
        << text;
    EXPECT_NE(text.find("Slave 5:"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The first line takes 26 bytes with its line end, so 30 bytes hold it but not the second
    // line. Comparing exactly 26 bytes keeps the check independent of what follows them.
    EXPECT_EQ(root->GetVersion(buffer, 30), MCU_LB_STRING_SHORT);
    EXPECT_EQ(std::string(buffer, 26), "Ostrand Version: 2.3.0.1\r\n");
}

} // namespace
