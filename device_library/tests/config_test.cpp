/*
 * Checks that LumConfig::read() takes an ini text apart correctly and reports a bad one. A test
 * normally writes the sample, or the sample with one key's line exchanged, into a temporary data
 * root, calls read() and compares getters, return code and log text. The fixture sets up log
 * channel 0 before the configuration object, because a failing read() writes its message there;
 * errors() then gets those messages back from the log file. 0 means success and 1 failure.
 */
#include "LumConfig.h"
#include "LumLogHolder.h"

#include "temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Relative to the data root, so it reaches the file that root.write() puts there.
const char* const kFile = "NAND Store/MCU/LumAPIConfiguration.ini";

// root is a member, so the temporary directory exists before SetUp and outlasts TearDown; the log
// file and the ini file both lie in it.
class Config : public ::testing::Test {
protected:
    void SetUp() override {
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(1);
        LumLogHolder::instance()->getLog(0)->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
        LumLogHolder::instance()->getLog(0)->setLogLevel(LUM_LOG_ERROR);
        LumConfig::createInstance();
    }
    // Reverse order of creation: the log holder goes last because the configuration reports
    // through it.
    void TearDown() override {
        delete LumConfig::instance();
        delete LumLogHolder::instance();
    }
    LumConfig& config() { return *LumConfig::instance(); }
    std::string sample() {
        return lumtest::readFile(std::string(LUMAPI_SAMPLE_DIR) + "/LumAPIConfiguration.ini");
    }
    // Pulls the message out of each error entry: from behind the "\tError\t" tag to the next CRLF,
    // with "\n" put in its place. An entry "<time>\tError\tabc\r\n" gives "abc\n"; a log without
    // errors gives an empty string.
    std::string errors() {
        std::string text = lumtest::readFile(root.path() / "NAND Store/MCU/Log/VevevariError.txt");
        std::string out;
        for (size_t pos = 0; (pos = text.find("\tError\t", pos)) != std::string::npos;) {
            // The tag is 7 characters long, two tabs and five letters.
            pos += 7;
            size_t end = text.find("\r\n", pos);
            out += text.substr(pos, end - pos) + "\n";
        }
        return out;
    }
    // The sample with one key's line replaced.
    std::string sampleWith(const std::string& key, const std::string& line) {
        std::string text = sample();
        // The key must occur in the sample: without a match both positions are npos and the last
        // substr throws std::out_of_range. The search is plain text and takes the first hit.
        size_t at = text.find(key + "=");
        size_t end = text.find('\n', at);
        // The old newline stays, so an empty replacement leaves a blank line and the following
        // keys are untouched.
        return text.substr(0, at) + line + text.substr(end);
    }

    lumtest::TempRoot root;
};

TEST_F(Config, SampleFileGivesEveryValue) {
    // 100 is the value held without a file. The sample has 125, so the check at the end shows that
    // read() replaced it.
    EXPECT_EQ(config().getSampleRate(), 100u); // before reading
    root.write(kFile, sample());
    ASSERT_EQ(config().read(), 0) << errors();
    EXPECT_EQ(errors(), "");

    EXPECT_EQ(config().getMaxMotorSpeed(SM_MOTOR_DISP_RAD_MOVE), 5000u);
    EXPECT_EQ(config().getMaxMotorSpeed(SM_PUMP_DISP_LARGE_DISP), 3000u);
    EXPECT_EQ(config().getMinMotorSpeed(SM_MOTOR_ROT_MOVE), 100u);
    EXPECT_EQ(config().getMaxMotorRamp(SM_MOTOR_WS1_Z_MOVE), 10000u);
    EXPECT_EQ(config().getMinMotorRamp(SM_MOTOR_WS2_Z_MOVE), 1u);
    EXPECT_DOUBLE_EQ(config().getPositionTimeoutFactor(SM_MOTOR_DRIER_Z_MOVE), 1.5);
    EXPECT_EQ(config().getStepHomeTimeout(SM_MOTOR_ROT_MOVE), 20000u);
    EXPECT_EQ(config().getEncoderCounterDiff(SM_MOTOR_DISP_RAD_MOVE), 10u);
    EXPECT_DOUBLE_EQ(config().getEncoderTransfFac(SM_MOTOR_DISP_RAD_MOVE), 4.0);
    EXPECT_DOUBLE_EQ(config().getEncoderTransfFac(SM_MOTOR_ROT_MOVE), 16.0);
    EXPECT_EQ(config().getEncoderPosDiff(SM_MOTOR_ROT_MOVE), 160u);
    EXPECT_EQ(config().getHomePosOffset(SM_MOTOR_DISP_Z_MOVE), 1500u);
    EXPECT_EQ(config().getHomePosOffset(SM_MOTOR_ROT_MOVE), 10000u);

    EXPECT_EQ(config().getStartSmWait(), 50u);
    EXPECT_EQ(config().getLoopSmWait(), 10u);
    EXPECT_EQ(config().getAbortWait(), 500u);
    EXPECT_EQ(config().getStartDcWait(), 50u);
    EXPECT_EQ(config().getLoopDcWait(), 10u);
    EXPECT_EQ(config().getStartTimeout(), 2000u);
    EXPECT_EQ(config().getSampleRate(), 125u);
}

TEST_F(Config, EachMotorTakesItsOwnPosition) {
    root.write(kFile,
               sampleWith("MAX_MOTOR_SPEED", "MAX_MOTOR_SPEED=101,102,103,104,105,106,107,108,109") + "");
    ASSERT_EQ(config().read(), 0) << errors();
    // Distinct values expose a shifted or shared index: motor 3 must get 104, the fourth number.
    for (unsigned id = 0; id < MAX_NO_STEPPER_MOTOR; ++id) {
        EXPECT_EQ(config().getMaxMotorSpeed(static_cast<STEPPER_MOTOR>(id)), 101u + id); // the 9th is ignored
    }
}

TEST_F(Config, SampleRateFromItsSection) {
    // 250 differs from both the initial 100 and the sample's 125, so neither can pass for it.
    root.write(kFile, sampleWith("SAMPLE_RATE", "SAMPLE_RATE=250"));
    ASSERT_EQ(config().read(), 0);
    EXPECT_EQ(config().getSampleRate(), 250u);
}

TEST_F(Config, ShortOrMissingKeyFailsWithItsName) {
    // Five ways to lose a value: a list of three where eight are needed, a misspelt key, a key
    // with nothing after it, a key whose line is gone, and a list of eight fields with the third
    // one empty.
    struct {
        const char* key;
        const char* line;
    } cases[] = {
        {"ENCODER_TRANSF_FAC", "ENCODER_TRANSF_FAC=4.0,1.0,1.0"},
        {"HOME_POS_OFFSET", "HOME_POS_OFF=1,2,3,4,5,6,7,8"},
        {"START_TIMEOUT", "START_TIMEOUT="},
        {"SAMPLE_RATE", ""},
        {"MIN_MOTOR_SPEED", "MIN_MOTOR_SPEED=10,10,,10,10,10,10,10"},
    };
    for (const auto& c : cases) {
        root.write(kFile, sampleWith(c.key, c.line));
        LumConfig::createInstance();
        EXPECT_EQ(config().read(), 1) << c.key;
        // A failed read() leaves the initial rate in place, also when the rate's own line in the
        // file is good.
        EXPECT_EQ(config().getSampleRate(), 100u) << c.key;
        // The iterator range widens the key character by character, which is enough for its plain
        // ASCII letters.
        EXPECT_EQ(LumLogHolder::instance()->getLog(0)->getLastLog(),
                  L"Failed reading " + std::wstring(c.key, c.key + std::string(c.key).size()) +
                      L" values in LumAPIConfiguration.ini");
    }
}

TEST_F(Config, ShortKeyEntryTable) {
    root.write(kFile, sampleWith("ENCODER_TRANSF_FAC", "ENCODER_TRANSF_FAC=4.0,1.0,1.0"));
    EXPECT_EQ(config().read(), 1);
    // Compares the whole error text, so a second message for the same short key would fail here.
    EXPECT_EQ(errors(), "Failed reading ENCODER_TRANSF_FAC values in LumAPIConfiguration.ini\n");
}

TEST_F(Config, MissingFileFailsAtTheFirstKey) {
    // Nothing was written to the root. read() gives up at the first key, so the other keys add no
    // messages.
    EXPECT_EQ(config().read(), 1);
    EXPECT_EQ(errors(), "Failed reading MAX_MOTOR_SPEED values in LumAPIConfiguration.ini\n"
                        " MCU ERROR = Config File Handler, Could Not Open File|\n");
}

} // namespace
