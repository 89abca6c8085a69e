// The lid over the whole hardware path, with the sample configuration and
// the real rotation plate and dispense station, against board-sim as a
// separate process: the door between its end sensors, the fan off while the
// lid is open, the radial arm out of the way before the door moves (and
// refused while the door is open), a lid stuck open reported as 17004, and
// an empty hazard log.
#include "LidImpl.h"

#include "board_session.h"
#include "lid_fakes.h"

#include "fakecallbacks.h"
#include "fakeinternalreader.h"
#include "queueidle.h"

#include "dispenseimpl.h"
#include "rotationplateimpl.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumStepperMotorCtrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Board numbering: the door motor's drive, the climate fan, the end sensors.
constexpr int kBoardDoorDrive = 7;
constexpr int kBoardClimateFan = 9;
constexpr int kBoardDoorClosed = 11;
constexpr int kBoardDoorOpen = 12;
// The simulated lid reports its position from 0 when shut up to this value when fully open.
// doorOpen() compares for equality, so a door that stops short does not count as open.
constexpr long long kLidTravelMs = 2000;

// "time value" lines of an output's history after its "value=" line.
std::vector<std::pair<long long, long long>> history(const std::string& reply) {
    // The first line is dropped unread and pairs are taken until extraction fails, so a reply
    // without history gives an empty vector. For example, "value=0", "5 40000", "9 0" gives (5,
    // 40000) and (9, 0).
    std::vector<std::pair<long long, long long>> out;
    std::istringstream in(reply);
    std::string line;
    std::getline(in, line);
    long long time = 0;
    long long value = 0;
    while (in >> time >> value) {
        out.emplace_back(time, value);
    }
    return out;
}
// When an output last took the value (-1: never).
long long lastTimeAt(const std::string& reply, long long value) {
    // A later match overwrites an earlier one: with the entries (5, 0), (9, 40000), (12, 0), the
    // value 0 gives 12.
    long long when = -1;
    for (const auto& [time, v] : history(reply)) {
        if (v == value) {
            when = time;
        }
    }
    return when;
}

class LidOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(board().startError(), "");
        ASSERT_EQ(board().initialiseResult(), LUM_OK) << board().logText();
        PLAContract::setMessageBoxMode(0);
        // Every axis home and the door shut.
        ASSERT_EQ(LumStepperMotorCtrl::instance()->calibrateAllMotors(), LUM_OK) << board().logText();
        // Calibration moves the axes too, so the hazard log is emptied after it and the check in
        // TearDown covers just what the test and the set-up below do.
        board().control("clear-hazards");
        // errorsLogged() reads the log from this offset on, which keeps errors from before the
        // test out of its result.
        logStart = board().logText().size();

        // The settings as start-up takes them from FileNames.ini.
        auto name = [this](const char* key) { return config.getString("Initializations", key, "FileNames.ini"); };
        settings.setIniFilePath(name("IniFilePath"));
        settings.setLidIniFileName(name("LidIniFileName"));
        // This key and the one for RotatCalibDataFileName are passed with a trailing blank. The
        // assertion on FanSpeed.ini below holds only if the lookup finds the name all the same.
        settings.setFanSpeedIniFileName(name("FanSpeedIniFileName "));
        settings.setRotatingPlateIniFileName(name("RotatingPlateIniFileName"));
        settings.setAnalyteIniFileName(name("AnalyteIniFileName"));
        settings.setCalibrationDataFilePath(name("CalibrationDataFilePath"));
        settings.setRotatCalibDataFileName(name("RotatCalibDataFileName "));
        ASSERT_STREQ(settings.getLidIniFileName(), "Lid.ini");
        ASSERT_STREQ(settings.getFanSpeedIniFileName(), "FanSpeed.ini");

        // The plate and the dispense station come up before the lid because the lid's sequences
        // call on both: the plate turns to its cake position, and the station supplies the radial
        // door-open position.
        ASSERT_EQ(plate.startBehavior(), 1);
        // The returned record belongs to the caller, hence the unique_ptr; null means success.
        // Each later reset() frees the record before it.
        std::unique_ptr<ERHError> error(plate.inInitialise(&plateCaller, &settings));
        ASSERT_EQ(error, nullptr) << board().logText();
        error.reset(plate.goHome());
        ASSERT_EQ(error, nullptr) << board().logText();

        settings.setDispenseIniFileName(name("DispenseIniFileName"));
        settings.setCompensationDataFileName(name("CompensationDataFileName"));
        ASSERT_EQ(dispense.startBehavior(), 1);
        error.reset(dispense.inInitialise(&dispenseCaller, &settings));
        ASSERT_EQ(error, nullptr) << board().logText();

        ASSERT_EQ(lid.startBehavior(), 1);
        error.reset(lid.inInitialise(&settings));
        ASSERT_EQ(error, nullptr) << board().logText();
        ASSERT_TRUE(doorClosed());
    }
    void TearDown() override {
        // A test that stops at a failed assertion while the door-closed sensor is forced would
        // otherwise leave it forced for the next user of the board.
        board().control("release-di " + std::to_string(kBoardDoorClosed));
        EXPECT_EQ(board().hazards(), "");
        std::vector<std::string> failed;
        // Contract checks that failed during the test are collected here, so a broken precondition
        // fails the test even when its reports looked right.
        PLAContract::getFailedChecks(failed);
        EXPECT_EQ(failed, Texts{});
        PLAContract::setMessageBoxMode(1);
    }

    static lumtest::BoardSession& board() { return lumtest::BoardSession::get(); }
    // Returns the reports that came after the call. Waiting for the lid and the plate to go idle,
    // and not just for the first report, lets a surplus second report show up in the result.
    Texts request(void (Lid::*op)(LidCbif*)) {
        const std::size_t before = caller.count();
        (lid.*op)(&caller);
        EXPECT_TRUE(caller.waitForCount(before + 1)) << board().logText();
        EXPECT_TRUE(sctest::waitForIdle({&lid, &plate}));
        const Texts all = caller.texts();
        return Texts(all.begin() + static_cast<long>(before), all.end());
    }
    // The travelled position and both end sensors must agree. A door between its ends has neither
    // sensor active and fails here as well as in doorOpen().
    bool doorClosed() {
        return board().fields("lid")["position-ms"] == 0 &&
               board().fields("di " + std::to_string(kBoardDoorClosed))["active"] == 1 &&
               board().fields("di " + std::to_string(kBoardDoorOpen))["active"] == 0;
    }
    bool doorOpen() {
        return board().fields("lid")["position-ms"] == kLidTravelMs &&
               board().fields("di " + std::to_string(kBoardDoorClosed))["active"] == 0 &&
               board().fields("di " + std::to_string(kBoardDoorOpen))["active"] == 1;
    }
    long long fan() { return board().fields("ao " + std::to_string(kBoardClimateFan))["value"]; }
    std::string errorsLogged() {
        std::istringstream in(board().logText().substr(logStart));
        std::string line;
        std::string errors;
        while (std::getline(in, line)) {
            if (line.find("Error") != std::string::npos) {
                errors += line + "\n";
            }
        }
        return errors;
    }

    std::size_t logStart = 0;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    sctest::FakeInternalReader reader;
    sctest::FakeRotationPlateCbif plateCaller;
    RotationPlateImpl plate;
    sctest::FakeDispenseCbif dispenseCaller;
    DispenseImpl dispense;
    meastest::FakeLidCaller caller;
    // Members are destroyed in reverse order, so the lid, declared last, goes first while its
    // caller, the dispense station, the plate and the settings still exist.
    LidImpl lid;
};

TEST_F(LidOnBoard, OpensAndClosesBetweenTheEndSensorsWithTheFanOffWhileOpen) {
    const int doorOpenPos = dispense.getRadialDoorOpenPos();
    // With a position of 0 the counter check below could pass for an arm that never moved.
    ASSERT_GT(doorOpenPos, 0);
    EXPECT_EQ(request(&Lid::inOpenLid), Texts{"icLidOpened"}) << board().logText();
    EXPECT_TRUE(doorOpen());
    EXPECT_EQ(fan(), 0);
    EXPECT_EQ(board().fields("motor 0")["counter"], doorOpenPos);
    // The fan was off before the door began to open.
    const std::string doorDrive = board().control("ao " + std::to_string(kBoardDoorDrive));
    // The door drive's output takes the open speed as its level, so the last time it had that
    // value marks the start of the opening.
    const long long opening = lastTimeAt(doorDrive, lid.getOpenSpeed());
    ASSERT_GE(opening, 0) << doorDrive;
    const long long fanOff = lastTimeAt(board().control("ao " + std::to_string(kBoardClimateFan)), 0);
    // A fan last set to 0 at 100 with the door starting at 140 passes. The lower bound rules out
    // the -1 of a fan that was never set to 0.
    EXPECT_TRUE(fanOff >= 0 && fanOff <= opening) << fanOff << " " << opening;

    EXPECT_EQ(request(&Lid::inCloseLid), Texts{"icLidClosed"}) << board().logText();
    EXPECT_TRUE(doorClosed());
    EXPECT_EQ(fan(), lid.getFanClimaCooling());
    EXPECT_EQ(errorsLogged(), "");
}

TEST_F(LidOnBoard, ALidStuckOpenEndsIn17004AndIsNeverReportedClosed) {
    ASSERT_EQ(request(&Lid::inOpenLid), Texts{"icLidOpened"}) << board().logText();
    // The door-closed sensor never comes: the door motor fails at the wrong end.
    ASSERT_EQ(board().control("set-di " + std::to_string(kBoardDoorClosed) + " 0"), "");
    EXPECT_EQ(request(&Lid::inCloseLid), Texts{"icLidError(17004,1,0)"}) << board().logText();
    // The close sequence ends at the failed door step, before the step that turns the fan back on.
    EXPECT_EQ(fan(), 0);
    EXPECT_NE(errorsLogged().find("Faild close lid sm-motor moveabs LUMApiError="), std::string::npos)
        << errorsLogged();

    // Once the sensor is back, the lid closes.
    ASSERT_EQ(board().control("release-di " + std::to_string(kBoardDoorClosed)), "");
    EXPECT_EQ(request(&Lid::inCloseLid), Texts{"icLidClosed"}) << board().logText();
    EXPECT_TRUE(doorClosed());
    // The failed close must not have reported success as well, so one icLidClosed is expected for
    // the two close requests.
    EXPECT_EQ(caller.count("icLidClosed"), 1u);
}

TEST_F(LidOnBoard, TheRadialMoveAloneRunsOnlyWhileTheLidIsClosed) {
    std::unique_ptr<ERHError> error(lid.moveRadialToDoorOpenPosition());
    EXPECT_EQ(error, nullptr) << board().logText();
    EXPECT_EQ(board().fields("motor 0")["counter"], dispense.getRadialDoorOpenPos());

    // The arm's interlock wants the door-closed sensor.
    ASSERT_EQ(request(&Lid::inOpenLid), Texts{"icLidOpened"}) << board().logText();
    // The open sequence has already brought the arm to this position, yet the move is still
    // refused: the interlock looks at the door sensor, not at the distance left to travel.
    error.reset(lid.moveRadialToDoorOpenPosition());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getErrorCode(), 5002);
    EXPECT_NE(errorsLogged().find("Faild move radial to the door open pos LUMApiError=29"), std::string::npos)
        << errorsLogged();
    // The door is shut again, which also shows that a refused radial move does not keep the lid
    // from closing.
    EXPECT_EQ(request(&Lid::inCloseLid), Texts{"icLidClosed"}) << board().logText();
}

} // namespace
