// The OD reader over the whole hardware path, with the sample configuration,
// against board-sim as a separate process: one strip through the reference
// and the OD measurement with the levels and results the board was given.
#include "OpticalAnalyteImpl.h"

#include "board_session.h"
#include "od_reader_fakes.h"

#include "fakerotationplate.h"
#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Strips placed by the test; the rotator position is the plate motor's.
class BoardPlate : public sctest::FakeRotationPlate {
public:
    explicit BoardPlate(sctest::CallLog& log) : FakeRotationPlate(log) {}
    unsigned int getRotatorPosition() override {
        unsigned int position = 0;
        EXPECT_EQ(motor()->getPosition(position), LUM_OK);
        return position;
    }
    static LumStepperMotor* motor() { return LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_ROT_MOVE); }
};

TEST(OdReaderBoardTest, OneStripThroughReferenceAndOdWithTheBoardsValues) {
    lumtest::BoardSession& board = lumtest::BoardSession::get();
    ASSERT_EQ(board.startError(), "");
    ASSERT_EQ(board.initialiseResult(), LUM_OK) << board.logText();
    PLAContract::setMessageBoxMode(0);

    // The settings as start-up takes them from FileNames.ini.
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    settings.setIniFilePath(cfg.getString("Initializations", "IniFilePath", "FileNames.ini"));
    settings.setOpticalAnalyteIniFileName(
        cfg.getString("Initializations", "OpticalAnalyteIniFileName", "FileNames.ini"));
    settings.setCutOffQualityCheckIniFileName(
        cfg.getString("Initializations", "CutOffQualityCheckIniFileName", "FileNames.ini"));
    ASSERT_STREQ(settings.getOpticalAnalyteIniFileName(), "OpticalAnalyte.ini");
    ASSERT_STREQ(settings.getCutOffQualityCheckIniFileName(), "CutOffQualityCheck.ini");

    // At the rotation motor's reference point (the sample tree's calibrated
    // home) plate item 14 faces the reader at outer position 15; one pitch
    // on, item 15. The board holds an OD result for each.
    LumStepperMotor* rotation = BoardPlate::motor();
    ASSERT_EQ(rotation->gotoHome(2000, 500), LUM_OK) << board.logText();
    ASSERT_EQ(rotation->moveRel(20480, 500, 2000, 1), LUM_OK) << board.logText();
    ASSERT_EQ(board.control("od-table 14 100 2000"), "");
    ASSERT_EQ(board.control("od-table 15 678 565"), "");
    // The levels the reference measurement leaves: AI 3 to 8.
    const unsigned short levels[] = {31000, 32000, 21000, 25000, 22000, 26000};
    for (unsigned i = 0; i < std::size(levels); ++i) {
        ASSERT_EQ(board.control("set-ai " + std::to_string(AI_OD_LED1 + i) + " " + std::to_string(levels[i])),
                  "");
    }

    sctest::CallLog calls;
    BoardPlate plate(calls);
    meastest::FakeOdCaller caller;
    const std::size_t logStart = board.logText().size();
    {
        OpticalAnalyteImpl reader;
        reader.startBehavior();
        std::unique_ptr<ERHError> error(reader.inInitialise(&caller, &settings));
        ASSERT_EQ(error, nullptr) << board.logText();
        error.reset(reader.inReadCutOffQualityCheck());
        ASSERT_EQ(error, nullptr) << board.logText();

        Strip& strip = plate.placeStrip(reader.getStationPosition());
        strip.setState(StripState::FirstOd);
        strip.setCalcMethod(StripCalcMethod::Qualitative);

        reader.inStartMeasurement(&caller);
        ASSERT_TRUE(caller.waitForCount(1)) << board.logText();
        EXPECT_EQ(strip.getState(), StripState::SecondOd);
        EXPECT_EQ(strip.getStatus(), StripStatus::Valid);
        EXPECT_EQ(strip.getLed1(), levels[0]);
        EXPECT_EQ(strip.getLed2(), levels[1]);
        EXPECT_EQ(strip.getRef1(), levels[2]);
        EXPECT_EQ(strip.getRef2(), levels[4]);

        reader.inStartMeasurement(&caller);
        ASSERT_TRUE(caller.waitForCount(2)) << board.logText();
        ASSERT_TRUE(sctest::waitForIdle({&reader}));
        EXPECT_EQ(caller.texts(), (Texts{"icOpticalAnalyteFinishedAck", "icOpticalAnalyteFinishedAck"}));
        EXPECT_EQ(strip.getState(), StripState::Finished);
        EXPECT_EQ(strip.getOdSample(), 0.678);
        EXPECT_EQ(strip.getCutOff(), 0.565);
        EXPECT_EQ(strip.getOdRotatorPosition(), 20480);
        EXPECT_EQ(strip.getOdRotatorPosition(), board.fields("motor 6")["counter"]);
        // 678 / 565 reads 1.2000000000000002: positive.
        EXPECT_STREQ(strip.getResult().getBuffer(), "Pos");
        EXPECT_STREQ(strip.getInterpretedResult().getBuffer(), "1.2");
    }

    // The OD measurement drove the module with the strip's levels.
    const std::pair<int, unsigned short> driven[] = {{AO_OD_SET_LED1, levels[0]},
                                                     {AO_OD_SET_LED2, levels[1]},
                                                     {AO_OD_SET_REF1, levels[2]},
                                                     {AO_OD_SET_REF2, levels[4]}};
    for (const auto& [id, level] : driven) {
        EXPECT_EQ(board.fields("ao " + std::to_string(id + 8))["value"], level) << id;
    }
    for (int trigger : {DO_OD_MEASURE_REF, DO_OD_MEASURE_OD}) {
        EXPECT_EQ(board.fields("do " + std::to_string(trigger))["value"], 1) << trigger;
    }
    const std::string log = board.logText().substr(logStart);
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_NE(log.find("Strip in OPANA2 state"), std::string::npos) << log;
    EXPECT_EQ(board.hazards(), "");
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    EXPECT_EQ(failed, Texts{});
}

} // namespace
