// The rotation plate over the whole hardware path, with the sample
// configuration, against board-sim as a separate process: its counter and
// the simulated plate agree after every move (the strip the plate names at
// outer position 15 is the one in front of the simulated OD reader), the
// shake flag is up only while shake and step runs, a failed move reaches the
// caller as 11000, and the hazard log stays empty.
#include "rotationplateimpl.h"

#include "board_session.h"
#include "fakecallbacks.h"
#include "fakeinternalreader.h"
#include "sample_settings.h"
#include "strip.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr long long kTurn = 614400;
constexpr long long kPitch = 20480;
constexpr long long kHomeOffset = 10000; // the rotation motor's HOME_POS_OFFSET: counter 0 at this angle
constexpr int kOdPosition = 15;

long long angleOf(long long x) {
    return ((x % kTurn) + kTurn) % kTurn;
}

// Notes whether the shake flag was still up when a report came.
class Caller : public sctest::FakeRotationPlateCbif {
public:
    void icShakeDone() override {
        note();
        FakeRotationPlateCbif::icShakeDone();
    }
    void icRotationPlateError(ERHError* error) override {
        note();
        FakeRotationPlateCbif::icRotationPlateError(error);
    }
    std::atomic<bool> flagUpAtReport{false};

private:
    void note() {
        if (LumStepperMotorCtrl::instance()->getShakeFlag()) {
            flagUpAtReport.store(true);
        }
    }
};

class PlateOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board().startError(), "");
        ASSERT_EQ(board().initialiseResult(), LUM_OK) << board().logText();
        PLAContract::setMessageBoxMode(0);
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board().logText();
        board().control("clear-hazards");

        sctest::settingsFromFileNames(config, settings);
        ASSERT_STREQ(settings.getRotatingPlateIniFileName(), "RotatingPlate.ini");

        plate = std::make_unique<RotationPlateImpl>();
        ASSERT_EQ(plate->startBehavior(), 1);
        std::unique_ptr<ERHError> error(plate->inInitialise(&caller, &settings));
        ASSERT_EQ(error, nullptr) << board().logText();
        for (int k = 0; k < 30; ++k) {
            plate->setPlateItemStrip(k, new Strip());
        }
    }
    void TearDown() override {
        if (plate) {
            plate->deleteAllStrips();
            plate.reset();
        }
        EXPECT_EQ(board().hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
        PLAContract::setMessageBoxMode(1);
    }

    static lumtest::BoardSession& board() { return lumtest::BoardSession::get(); }
    std::map<std::string, long long> motor() { return board().fields("motor 6"); }
    long long odPosition() { return board().fields("od")["position"]; }
    // The strip the plate's counter puts at the OD reader is the one the
    // simulated plate holds there, and the plate stands on a strip centre.
    void expectInLine(const char* after) {
        SCOPED_TRACE(after);
        Strip* atReader = plate->getStripAtPosition(kOdPosition);
        ASSERT_NE(atReader, nullptr);
        EXPECT_EQ(atReader->getStripNumber(), odPosition()) << "counter " << plate->getStripOnePos();
        EXPECT_EQ(angleOf(motor()["x"] - kHomeOffset) % kPitch, 0) << "x " << motor()["x"];
    }
    std::string codeOf(ERHError* error) {
        std::unique_ptr<ERHError> owned(error);
        return owned ? std::to_string(owned->getErrorCode()) : "null";
    }

    CfgConfigHandlerImpl config;
    sctest::FakeInternalReader reader;
    AppSettings settings;
    Caller caller;
    std::unique_ptr<RotationPlateImpl> plate;
};

TEST_F(PlateOnBoard, CounterFollowsThePlateThroughHomeStepsAndShakeAndStep) {
    ASSERT_EQ(codeOf(plate->goHome()), "null") << board().logText();
    EXPECT_EQ(plate->getStripOnePos(), 1);
    EXPECT_EQ(plate->getRotatorPosition(), 0u);
    expectInLine("home");

    plate->inMoveOneStripStep(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(plate->getStripOnePos(), 30);
    expectInLine("one step");

    ASSERT_EQ(codeOf(plate->moveStripSteps(20)), "null") << board().logText();
    expectInLine("twenty steps");
    ASSERT_EQ(codeOf(plate->moveStripStepsDir(3, 0)), "null") << board().logText();
    EXPECT_EQ(plate->getStripOnePos(), 13);
    expectInLine("three back");

    // From the 31st step on the plate shakes, then steps one pitch on from
    // where it stood before the shake.
    const long long before = motor()["x"];
    plate->inShakeAndStep(&caller, 31);
    ASSERT_TRUE(caller.waitForCount(2));
    EXPECT_EQ(motor()["x"] - before, kPitch);
    EXPECT_EQ(plate->getStripOnePos(), 12);
    expectInLine("shake and step 31");
    plate->inShakeAndStep(&caller, 5);
    ASSERT_TRUE(caller.waitForCount(3));
    expectInLine("shake and step 5");

    plate->inShake(&caller);
    ASSERT_TRUE(caller.waitForCount(4));
    expectInLine("shake");

    EXPECT_EQ(caller.texts(), (Texts{"icMoveOneStripStepDone", "icShakeDone", "icShakeDone", "icShakeDone"}))
        << board().logText();
    EXPECT_FALSE(caller.flagUpAtReport.load());
    EXPECT_FALSE(LumStepperMotorCtrl::instance()->getShakeFlag());
}

TEST_F(PlateOnBoard, ShakeAndStepPassesTheDispenseHeadsOnlyWithItsFlagUp) {
    // A dispense head's home sensor reads "not home": a plain step is refused,
    // shake and step only needs the wash and drier heads.
    ASSERT_EQ(board().control("set-di 3 0"), "");
    plate->inMoveOneStripStep(&caller);
    ASSERT_TRUE(caller.waitForCount(1));
    plate->inShakeAndStep(&caller, 40);
    ASSERT_TRUE(caller.waitForCount(2));
    EXPECT_FALSE(LumStepperMotorCtrl::instance()->getShakeFlag());
    plate->inMoveOneStripStep(&caller); // the flag is down again
    ASSERT_TRUE(caller.waitForCount(3));
    ASSERT_EQ(board().control("release-di 3"), "");
    EXPECT_EQ(caller.texts(),
              (Texts{"icRotationPlateError(11000,1,0)", "icShakeDone", "icRotationPlateError(11000,1,0)"}));

    // A wash head not home refuses the shake itself: the flag goes down all the same.
    ASSERT_EQ(board().control("set-di 7 0"), "");
    caller.clear();
    plate->inShakeAndStep(&caller, 40);
    ASSERT_TRUE(caller.waitForCount(1));
    ASSERT_EQ(board().control("release-di 7"), "");
    EXPECT_EQ(caller.texts(), Texts{"icRotationPlateError(11000,1,0)"});
    EXPECT_FALSE(caller.flagUpAtReport.load());
    EXPECT_FALSE(LumStepperMotorCtrl::instance()->getShakeFlag());
    const std::string log = board().logText();
    EXPECT_NE(log.find("Failed to start Rotation motor because  DI_SENSOR_DISP_Z_MOVE_HOME sensor not active"),
              std::string::npos);
    EXPECT_NE(log.find("Shake itsRotatorMotor->move(10240) Error=14"), std::string::npos);
}

TEST_F(PlateOnBoard, FailedMovesReachTheCallerAs11000) {
    ASSERT_EQ(codeOf(plate->goHome()), "null") << board().logText();
    // The step of shake and step loses steps: reported, and the counter still
    // counts the step.
    ASSERT_EQ(board().control("motor-fault 6 lost 2000"), "");
    plate->inShakeAndStep(&caller, 12);
    ASSERT_TRUE(caller.waitForCount(1));
    EXPECT_EQ(plate->getStripOnePos(), 30);
    EXPECT_FALSE(caller.flagUpAtReport.load());
    EXPECT_FALSE(LumStepperMotorCtrl::instance()->getShakeFlag());

    // A strip step whose end never comes.
    ASSERT_EQ(board().control("motor-fault 6 nocompletion"), "");
    plate->inMoveOneStripStep(&caller);
    ASSERT_TRUE(caller.waitForCount(2));
    EXPECT_EQ(plate->getStripOnePos(), 30);
    EXPECT_EQ(caller.texts(), Texts(2, "icRotationPlateError(11000,1,0)"));
    EXPECT_NE(board().logText().find("MoveAbs itsRotatorMotor->moveAbs() Error="), std::string::npos);
    EXPECT_NE(board().logText().find("MoveOneStripStep itsRotatorMotor->move(20480) Error="), std::string::npos);
}

TEST_F(PlateOnBoard, FlushAndCakePositions) {
    ASSERT_TRUE(plate->moveToFlushPosition()) << board().logText();
    EXPECT_EQ(plate->getRotatorPosition(), 245760u);
    EXPECT_EQ(angleOf(motor()["x"]), kHomeOffset + 245760);
    ASSERT_TRUE(plate->moveToFlushPosition2()) << board().logText();
    EXPECT_EQ(plate->getRotatorPosition(), 245760u + 61440u);
    EXPECT_EQ(angleOf(motor()["x"]), kHomeOffset + 245760 + 61440);

    // The thirds of a turn, reached forward; the counter stays within a turn.
    const long long cakes[] = {1061440, 1266240, 1471040, 1061440};
    for (int i = 0; i < 4; ++i) {
        plate->inRotateOneCake(&caller);
        ASSERT_TRUE(caller.waitForCount(static_cast<size_t>(i + 1)));
        EXPECT_EQ(angleOf(motor()["x"]), angleOf(kHomeOffset + cakes[i])) << i;
        EXPECT_EQ(plate->getRotatorPosition() % kTurn, unsigned(cakes[i] % kTurn)) << i;
    }
    EXPECT_EQ(caller.texts(), Texts(4, "icRotateOneDone")) << board().logText();
    ASSERT_EQ(codeOf(plate->moveToCakePosition()), "null");
    EXPECT_EQ(angleOf(motor()["x"]), angleOf(kHomeOffset + 1061440));
    ASSERT_EQ(codeOf(plate->syncPosition()), "null");
    EXPECT_EQ(plate->getRotatorPosition() % kTurn, unsigned(1061440 % kTurn));

    ASSERT_EQ(codeOf(plate->goHome()), "null");
    expectInLine("home again");
}

} // namespace
