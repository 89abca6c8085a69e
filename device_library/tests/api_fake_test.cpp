// LumAPI start-up and version texts over a stand-in of the local-bus driver.
#include "device_stack.h"
#include "fake_board.h"

#include <cstring>

namespace {

using lumtest::FakeBoard;
using Entries = std::vector<std::string>;

class ApiFake : public lumtest::DeviceStackTest {
protected:
    // The file is generated from board.counts, so a test that changes the counts has to do so
    // before this call. The call in turn has to come before initialise, which fails without the
    // file.
    void writeControllerConfiguration() {
        root.write("NAND Store/MCU/MCUConfiguration.ini", lumtest::mcuConfiguration(board.counts));
    }
    bool contains(const std::string& entry) {
        Entries all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    static void expectNoControls() {
        EXPECT_EQ(LumDigitalInputCtrl::instance(), nullptr);
        EXPECT_EQ(LumDigitalOutputCtrl::instance(), nullptr);
        EXPECT_EQ(LumAnalogInputCtrl::instance(), nullptr);
        EXPECT_EQ(LumAnalogOutputCtrl::instance(), nullptr);
        EXPECT_EQ(LumQuadratureEncoderCtrl::instance(), nullptr);
    }

    FakeBoard board;
    // Declared after board, which it is built from, so it is also destroyed before board.
    lumtest::FakeBoardScope scope{board};
};

TEST_F(ApiFake, InitialiseBuildsTheStack) {
    writeControllerConfiguration();
    EXPECT_EQ(LumAPI::instance()->getOstrand(), nullptr);
    ASSERT_EQ(LumAPI::instance()->initialise(), LUM_OK) << ::testing::PrintToString(entries());
    EXPECT_NE(LumAPI::instance()->getOstrand(), nullptr);
    EXPECT_NE(LumConfig::instance(), nullptr);
    Entries progress;
    for (const std::string& e : entries()) {
        // A backward search from position 0 can match only at the start, so entries of other
        // levels stay out of the list.
        if (e.rfind("DevInfo: ", 0) == 0) {
            progress.push_back(e);
        }
    }
    EXPECT_EQ(progress, (Entries{"DevInfo: LumAPI::initialise Reading configuration file",
                                 "DevInfo: LumAPI::initialise Creating control objects",
                                 "DevInfo: LumAPI::initialise Initialising control objects",
                                 "DevInfo: LumenoAPI::initialise succeeded"}));
    EXPECT_TRUE(contains("Info:  MCU Info = Ostrand::Initialize() Done!"));
    EXPECT_EQ(takeBoxes(), 0);
    // DI_SPARE and AO_OD_CALIB_PRM are the last ids before their MAX_NO values, so these look-ups
    // reach the end of each range.
    EXPECT_NE(LumDigitalInputCtrl::instance()->getDigitalInput(DI_SPARE), nullptr);
    EXPECT_NE(LumAnalogOutputCtrl::instance()->getAnalogOutput(AO_OD_CALIB_PRM), nullptr);
    EXPECT_NE(LumDCMotorCtrl::instance(), nullptr);
    EXPECT_NE(LumStepperMotorCtrl::instance(), nullptr);
}

TEST_F(ApiFake, ControllerFailureStopsBeforeTheConfiguration) {
    // No controller configuration: the controller access root cannot start.
    EXPECT_EQ(LumAPI::instance()->initialise(), LUM_ERROR);
    EXPECT_EQ(LumAPI::instance()->getOstrand(), nullptr);
    EXPECT_TRUE(contains("DevInfo: LumAPI::initialise Failed creating Ostrand"));
    EXPECT_TRUE(contains("Error:  MCU Error = ERROR. Ostrand: Config File Handler, Could Not Open File|"))
        << ::testing::PrintToString(entries());
    EXPECT_EQ(LumConfig::instance(), nullptr);
    expectNoControls();
}

TEST_F(ApiFake, UnreadableConfigurationCreatesNoControl) {
    writeControllerConfiguration();
    // The controller's own configuration stays in place, so the start gets past the controller
    // root and fails at the next stage, before the controls are created.
    std::filesystem::remove(root.path() / "NAND Store/MCU/LumAPIConfiguration.ini");
    EXPECT_EQ(LumAPI::instance()->initialise(), LUM_ERROR);
    Entries all = entries();
    Entries tail(all.end() - 4, all.end());
    EXPECT_EQ(tail, (Entries{"DevInfo: LumAPI::initialise Reading configuration file",
                             "Error: Failed reading MAX_MOTOR_SPEED values in LumAPIConfiguration.ini",
                             "Error:  MCU ERROR = Config File Handler, Could Not Open File|",
                             "DevInfo: LumAPI::initialise Failed reading configuration file"}));
    expectNoControls();
}

TEST_F(ApiFake, AnalogOutputFailureLeavesTheEarlierControlsInitialised) {
    // Analog output a uses controller output a + 8: output 3 takes number 11, the last of 12,
    // while output 4 would need number 12.
    board.counts.analogOutputs = 12; // analog outputs 4 to 10 have no controller output
    writeControllerConfiguration();
    EXPECT_EQ(LumAPI::instance()->initialise(), LUM_ERROR);
    // Takes what the failed start left behind, so that the zero expected below covers only the
    // three look-ups in between.
    takeBoxes();
    EXPECT_NE(LumDigitalInputCtrl::instance()->getDigitalInput(DI_SPARE), nullptr);
    EXPECT_NE(LumDigitalOutputCtrl::instance()->getDigitalOutput(DO_VALVE_WB_MEDIA_SELECTION4), nullptr);
    EXPECT_NE(LumAnalogInputCtrl::instance()->getAnalogInput(AI_SPARE), nullptr);
    EXPECT_EQ(takeBoxes(), 0);
    // Created, but never initialised.
    ASSERT_NE(LumQuadratureEncoderCtrl::instance(), nullptr);
    EXPECT_NE(LumDCMotorCtrl::instance(), nullptr);
    EXPECT_NE(LumStepperMotorCtrl::instance(), nullptr);
    EXPECT_FALSE(contains("DevInfo: LumenoAPI::initialise succeeded"));
}

class Version : public ApiFake {
protected:
    void SetUp() override {
        ApiFake::SetUp();
        writeControllerConfiguration();
        ASSERT_EQ(LumAPI::instance()->initialise(), LUM_OK);
        char lower[256] = {};
        // Asks the lower library directly, giving the text that getVersion must append. The length
        // is one less than the zeroed array, so the last byte stays a terminator.
        ASSERT_EQ(LumAPI::instance()->getOstrand()->GetVersion(lower, 255), MCU_OK);
        ostrandText = lower;
    }
    // Calls getVersion on a buffer of length filled with '#' beyond it.
    LUM_RETVAL call(int length, std::string& text) {
        // Sixteen guard bytes follow the usable length. A length of zero or less counts as 0 here
        // but is passed on unchanged to getVersion.
        std::vector<char> buffer(static_cast<size_t>(std::max(length, 0)) + 16, '#');
        LUM_RETVAL rc = LumAPI::instance()->getVersion(buffer.data(), length);
        for (size_t i = static_cast<size_t>(std::max(length, 0)); i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], '#') << "written past the buffer at " << i;
        }
        text.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(std::max(length, 0))));
        return rc;
    }
    // This is 27 characters; with CR LF it is 29, and with a terminator 30, which is why the
    // results below change at 30.
    const std::string own = "Lumeno API Version: 1.5.1.0";
    std::string ostrandText;
};

TEST_F(Version, BufferRules) {
    std::string text;
    // Too short for the own text and its CR LF: cut one short and terminated.
    for (int length : {28, 29}) {
        EXPECT_EQ(call(length, text), LUM_ERR_STRING_TOO_SHORT) << length;
        // Both lengths give the first 26 characters, as min(28, 27) - 1 and min(29, 27) - 1 are
        // equal; only the last digit is lost.
        EXPECT_EQ(text, own.substr(0, static_cast<size_t>(std::min(length, 27)) - 1)) << length;
    }
    std::vector<char> untouched(4, '#');
    EXPECT_EQ(LumAPI::instance()->getVersion(untouched.data(), 0), LUM_ERR_STRING_TOO_SHORT);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(LumAPI::instance()->getVersion(untouched.data(), -5), LUM_ERR_STRING_TOO_SHORT);

    // Room for the own text only: the lower library's short buffer fails.
    EXPECT_EQ(call(30, text), LUM_ERROR);
    // The 29 characters leave one byte for the lower library. Its failure is returned, but the own
    // text already written stays in the buffer.
    EXPECT_EQ(text.substr(0, 29), own + "\r\n");

    // Exact fit of everything but the last CR LF, then room for it.
    const std::string all = own + "\r\n" + ostrandText;
    // One more than the text, for the terminator. The last CR LF goes in whole or not at all: one
    // spare byte leaves it out, two let it in, and the result is LUM_OK each time.
    const int exact = static_cast<int>(all.size()) + 1;
    EXPECT_EQ(call(exact, text), LUM_OK);
    EXPECT_EQ(text, all);
    EXPECT_EQ(call(exact + 1, text), LUM_OK);
    EXPECT_EQ(text, all) << "no room for CR LF and terminator";
    EXPECT_EQ(call(exact + 2, text), LUM_OK);
    EXPECT_EQ(text, all + "\r\n");
}

TEST_F(Version, LargeBuffersAreOfferedWhole) {
    std::string text;
    // 300 - 29 = 271 would be 15 taken modulo 256.
    EXPECT_EQ(call(300, text), LUM_OK);
    // A length of 15 could not hold the lower text, whose version line alone has 26 characters
    // with its CR LF.
    EXPECT_EQ(text, own + "\r\n" + ostrandText + "\r\n");
    EXPECT_NE(ostrandText.find("Ostrand Version: 2.3.0.1\r\n"), std::string::npos);
}

} // namespace
