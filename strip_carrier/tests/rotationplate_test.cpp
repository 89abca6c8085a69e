// The rotation plate's synchronous operations on the device fakes: the
// position counter and the plate geometry, every move with its speed, ramp
// and target, failures and the initialisation.
#include "rotationplate_fixture.h"

#include <functional>

namespace platetest {
namespace {

// --- geometry ---------------------------------------------------------------

struct GeometryCase {
    const char* name;
    int homePos;                                   // StripOneHomePos
    // Null where goHome alone is checked. Otherwise the result has to come out of codeOf as
    // "null", so calls that return no error pointer, such as decrementPosition, are wrapped to
    // return nullptr.
    std::function<ERHError*(RotationPlateImpl&)> move; // after goHome
    // Forward steps (direction 1) lower the counter and backward steps raise it, wrapped into 1 to
    // 30. From 5, 20 steps forward give -15, which wraps to 15; from 28, 3 steps back give 31,
    // which wraps to 1.
    int counter;                                   // m_stripOnePos afterwards
    // A relative move is logged as steps, speed, ramp and direction. One strip step is 20480 motor
    // steps, so 20 strips make 409600. The list stays empty for cases that change the counter
    // without moving the motor.
    Texts motor;                                   // the motor calls of the move
};

// The strip step calls move the motor and adjust the counter together. moveRelative and
// moveToFlushPosition turn the plate but leave the counter at 4, so the counter does not follow
// every motor move. A request for 0 strips still reaches the motor, as a relative move of 0.
const GeometryCase kGeometry[] = {
    {"Home", 1, nullptr, 1, {}},
    {"HomeAtFive", 5, nullptr, 5, {}},
    {"OneStepFromOne", 1, [](RotationPlateImpl& p) { return p.moveStripSteps(1); }, 30,
     {"SM_MOTOR_ROT_MOVE.moveRel(20480,500,2000,1)"}},
    {"TwentySteps", 5, [](RotationPlateImpl& p) { return p.moveStripSteps(20); }, 15,
     {"SM_MOTOR_ROT_MOVE.moveRel(409600,500,2000,1)"}},
    {"WholeTurn", 3, [](RotationPlateImpl& p) { return p.moveStripSteps(30); }, 3,
     {"SM_MOTOR_ROT_MOVE.moveRel(614400,500,2000,1)"}},
    {"BackwardsOverThirty", 28, [](RotationPlateImpl& p) { return p.moveStripStepsDir(3, 0); }, 1,
     {"SM_MOTOR_ROT_MOVE.moveRel(61440,500,2000,0)"}},
    {"ForwardWithDirection", 1, [](RotationPlateImpl& p) { return p.moveStripStepsDir(2, 1); }, 29,
     {"SM_MOTOR_ROT_MOVE.moveRel(40960,500,2000,1)"}},
    {"NoStepsBackwards", 7, [](RotationPlateImpl& p) { return p.moveStripStepsDir(0, 0); }, 7,
     {"SM_MOTOR_ROT_MOVE.moveRel(0,500,2000,0)"}},
    {"DecrementFromOne", 1, [](RotationPlateImpl& p) { p.decrementPosition(); return nullptr; }, 30, {}},
    {"DecrementFromThirty", 30, [](RotationPlateImpl& p) { p.decrementPosition(); return nullptr; }, 29, {}},
    {"RelativeMoveLeavesTheCounter", 4, [](RotationPlateImpl& p) { return p.moveRelative(3413, 0); }, 4,
     {"SM_MOTOR_ROT_MOVE.moveRel(3413,500,1000,0)"}},
    {"FlushLeavesTheCounter", 4, [](RotationPlateImpl& p) { return p.moveToFlushPosition() ? nullptr : new ERHError(1, 1, 1); },
     4, {"SM_MOTOR_ROT_MOVE.moveAbs(245760,500,2000)"}},
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// GeometryCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* out) {
    *out << c.name;
}

class Geometry : public PlateTest, public ::testing::WithParamInterface<GeometryCase> {};

// goHome sets the counter to the home position, the case's move changes it, and the loop then
// looks up all 30 outer positions. With a strip on each item, a wrong offset or a wrong wrap shows
// as a wrong strip number.
TEST_P(Geometry, ItemKStandsAtOuterPositionCounterPlusK) {
    const GeometryCase& c = GetParam();
    fillPlate();
    plate.setStripOneHomePos(c.homePos);
    ASSERT_EQ(codeOf(plate.goHome()), "null");
    // The motor target of home is the same for every home position in the table. StripOneHomePos
    // changes the number the counter starts from, not where the motor goes.
    EXPECT_EQ(motorCalls(), Texts{"SM_MOTOR_ROT_MOVE.moveAbs(276720,500,2000)"});
    // Drops the home move, so that the next comparison sees the motor calls of the case's own move
    // alone.
    dev.log().clear();
    if (c.move) {
        ASSERT_EQ(codeOf(c.move(plate)), "null");
    }
    EXPECT_EQ(motorCalls(), c.motor);
    ASSERT_EQ(plate.getStripOnePos(), c.counter);
    for (int k = 0; k < 30; ++k) {
        // Taking one off and adding it again turns the 1-based position into a remainder and back.
        // With the counter at 29 and k = 2 this is (28 + 2) % 30 + 1 = 1, so item 2 stands at
        // position 1.
        const int outer = ((c.counter - 1 + k) % 30) + 1;
        Strip* strip = plate.getStripAtPosition(outer);
        ASSERT_NE(strip, nullptr) << outer;
        EXPECT_EQ(strip->getStripNumber(), k) << "outer position " << outer;
        EXPECT_EQ(strip, plate.getStrip(k));
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Moves, Geometry, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

// The item at an outer position is the position minus the counter, wrapped into 0 to 29. With the
// counter at 5, position 4 gives -1 and so item 29, and position 30 gives item 25. An empty item
// returns null without a contract failure.
TEST_F(PlateTest, StripAtPositionOnAPartlyFilledPlate) {
    plate.setStripOnePos(5);
    plate.setPlateItemStrip(0, new Strip());
    plate.setPlateItemStrip(29, new Strip());
    plate.setPlateItemStrip(25, new Strip());
    EXPECT_EQ(plate.getStripAtPosition(5), plate.getStrip(0));
    EXPECT_EQ(plate.getStripAtPosition(4), plate.getStrip(29));
    EXPECT_EQ(plate.getStripAtPosition(30), plate.getStrip(25));
    EXPECT_EQ(plate.getStripAtPosition(1), nullptr); // item 26 is empty
    EXPECT_NE(plate.getStrip(29), nullptr);
    EXPECT_EQ(plate.getStrip(30), nullptr);
    EXPECT_EQ(checks.texts(), Texts{});

    // The positions 0 and 31 lie just outside 1 to 30. They return null as an empty item does, but
    // each also records a failed precondition, which tells the two outcomes apart.
    EXPECT_EQ(plate.getStripAtPosition(0), nullptr);
    EXPECT_EQ(plate.getStripAtPosition(31), nullptr);
    EXPECT_EQ(checks.texts(), (Texts{"Require: outerPos > 0 && outerPos < m_maxNofPlateItems + 1",
                                     "Require: outerPos > 0 && outerPos < m_maxNofPlateItems + 1"}));
    checks.clear();
    // Position 1 is valid here, but the counter is not. Its range is checked when a position is
    // looked up; setting it to 31 records nothing.
    plate.setStripOnePos(31);
    EXPECT_EQ(plate.getStripAtPosition(1), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Require: m_stripOnePos > 0 && m_stripOnePos < m_maxNofPlateItems + 1"});
}

// --- moves -------------------------------------------------------------------

struct MoveCase {
    const char* name;
    std::function<std::string(RotationPlateImpl&)> call; // "null", "code,p1,p2", "true", "false"
    Texts motor;
};

// Absolute moves are logged as target, speed and ramp. The second flush target, 307200, lies three
// pitches of 20480 beyond the first, 245760. moveRelative runs with ramp 1000 where the absolute
// moves use 2000.
const MoveCase kMoves[] = {
    {"MotorPosition", [](RotationPlateImpl& p) { return codeOf(p.moveToMotorPosition(1234)); },
     {"SM_MOTOR_ROT_MOVE.moveAbs(1234,500,2000)"}},
    {"FlushTwo", [](RotationPlateImpl& p) { return boolText(p.moveToFlushPosition2()); },
     {"SM_MOTOR_ROT_MOVE.moveAbs(307200,500,2000)"}},
    {"CakeFromAFreshStart", [](RotationPlateImpl& p) { return codeOf(p.moveToCakePosition()); },
     {"SM_MOTOR_ROT_MOVE.moveAbs(1061440,500,2000)"}},
    {"Sync", [](RotationPlateImpl& p) { return codeOf(p.syncPosition()); },
     {"SM_MOTOR_ROT_MOVE.syncPosition()"}},
    {"RelativeForward", [](RotationPlateImpl& p) { return codeOf(p.moveRelative(16826, 1)); },
     {"SM_MOTOR_ROT_MOVE.moveRel(16826,500,1000,1)"}},
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.name;
}

class Moves : public PlateTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, CallTheMotorWithTheirSpeedRampAndTargetAndLeaveTheCounter) {
    plate.setStripOnePos(9);
    // The name is a char pointer, so one side has to be a std::string for the texts to be compared
    // and not the addresses. FlushTwo is the one case here that returns a bool, hence "true"
    // instead of "null".
    EXPECT_EQ(GetParam().call(plate), GetParam().name == std::string("FlushTwo") ? "true" : "null");
    EXPECT_EQ(motorCalls(), GetParam().motor);
    EXPECT_EQ(plate.getStripOnePos(), 9);
}

INSTANTIATE_TEST_SUITE_P(Operations, Moves, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call raises the index from 0 to 1 and goes to 1061440. At 3 the index no longer
// advances, so another call goes to 1471040 and leaves it at 3. The two targets are 409600 steps
// apart, which is 20 pitches.
TEST_F(PlateTest, CakePositionStaysAtTheThirdLastSentTo) {
    EXPECT_EQ(plate.getCakeIndex(), 0);
    ASSERT_EQ(codeOf(plate.moveToCakePosition()), "null");
    EXPECT_EQ(plate.getCakeIndex(), 1);
    plate.setCakeIndex(3);
    ASSERT_EQ(codeOf(plate.moveToCakePosition()), "null");
    EXPECT_EQ(motorCalls(), (Texts{"SM_MOTOR_ROT_MOVE.moveAbs(1061440,500,2000)",
                                   "SM_MOTOR_ROT_MOVE.moveAbs(1471040,500,2000)"}));
    EXPECT_EQ(plate.getCakeIndex(), 3);
}

struct FailureCase {
    const char* name;
    // This has to be the motor call that the operation really makes. With another name the
    // scripted reply would not be used and the operation would succeed.
    const char* op; // the motor operation that fails
    std::function<std::string(RotationPlateImpl&)> call;
    std::string result;
    Texts errors; // logged
};

// The same failed moveAbs gives 11000 from goHome but 11007 from moveToMotorPosition, so the code
// depends on the operation and not on the motor's reply. The flush moves return false and log no
// error.
const FailureCase kFailures[] = {
    {"HomeGivesThePlatesCode", "moveAbs", [](RotationPlateImpl& p) { return codeOf(p.goHome()); }, "11000,1,0",
     {"Rotation plate: Failed to go positio=276720 LUMAPI Error = 2"}},
    {"MotorPosition", "moveAbs", [](RotationPlateImpl& p) { return codeOf(p.moveToMotorPosition(99)); },
     "11007,1,0", {"Rotation plate: Failed to go positio=99 LUMAPI Error = 2"}},
    {"Cake", "moveAbs", [](RotationPlateImpl& p) { return codeOf(p.moveToCakePosition()); }, "11000,1,0",
     {" RotateOne Cake itsRotatorMotor->move(20480) Error=2"}},
    {"Relative", "moveRel", [](RotationPlateImpl& p) { return codeOf(p.moveRelative(700, 1)); }, "11000,1,0",
     {" RotateOne Cake itsRotatorMotor->move(700) Error=2"}},
    {"StripSteps", "moveRel", [](RotationPlateImpl& p) { return codeOf(p.moveStripSteps(2)); }, "11000,1,0",
     {"MoveOneStripStep itsRotatorMotor->moveRel(20480) Error=2"}},
    {"StripStepsBackwards", "moveRel", [](RotationPlateImpl& p) { return codeOf(p.moveStripStepsDir(2, 0)); },
     "11000,1,0", {"MoveOneStripStep itsRotatorMotor->moveRel(20480) Error=2"}},
    {"Sync", "syncPosition", [](RotationPlateImpl& p) { return codeOf(p.syncPosition()); }, "11000,1,0",
     {" Failed to sync encoder and Position counter on the rotate motor"}},
    {"FlushIsOnlyFalse", "moveAbs", [](RotationPlateImpl& p) { return boolText(p.moveToFlushPosition()); },
     "false", {}},
    {"FlushTwoIsOnlyFalse", "moveAbs", [](RotationPlateImpl& p) { return boolText(p.moveToFlushPosition2()); },
     "false", {}},
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class Failures : public PlateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ReturnTheirErrorAndLeaveTheCounter) {
    const FailureCase& c = GetParam();
    plate.setStripOnePos(12);
    motor().script(c.op, {LUM_TIME_OUT});
    EXPECT_EQ(c.call(plate), c.result);
    // The counter may change only once the motor has accepted the move. StripSteps asks for two
    // steps, yet the counter stays at 12 and does not become 10; otherwise the lookups would be
    // two items off after a failure.
    EXPECT_EQ(plate.getStripOnePos(), 12);
    EXPECT_EQ(log.errors(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Motor, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlateTest, RotatorPositionIsZeroWhenTheReadFails) {
    motor().setPosition(4711);
    EXPECT_EQ(plate.getRotatorPosition(), 4711u);
    // A failed read gives 0 and not the 4711 read just before.
    motor().script("getPosition", {LUM_ERROR});
    EXPECT_EQ(plate.getRotatorPosition(), 0u);
}

struct RefusedCase {
    int n;
    // The marker cannot be -1, because -1 is itself one of the refused directions.
    int direction; // -2: moveStripSteps(n)
    const char* check;
};

// Allowed are 0 to 30 steps and the directions 0 and 1, so -1 and 31 are the nearest step counts
// outside. Each entry breaks one rule, which is why exactly one failed check is expected.
const RefusedCase kRefused[] = {
    {3, 2, "Require: direction == 0 || direction == 1"},
    {3, -1, "Require: direction == 0 || direction == 1"},
    {3, 255, "Require: direction == 0 || direction == 1"},
    {31, 1, "Require: n >= 0 && n <= kPlateItems"},
    {-1, 0, "Require: n >= 0 && n <= kPlateItems"},
    {-1, -2, "Require: n >= 0 && n <= kPlateItems"},
    {31, -2, "Require: n >= 0 && n <= kPlateItems"},
};

TEST_F(PlateTest, StripStepsOutsideOneTurnOrTheTwoDirectionsAreRefusedWithoutMoving) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.direction));
        checks.clear();
        plate.setStripOnePos(10);
        ERHError* error = c.direction == -2 ? plate.moveStripSteps(c.n) : plate.moveStripStepsDir(c.n, c.direction);
        // A refused call returns the same error as a failed motor move. The recorded check is what
        // tells them apart.
        EXPECT_EQ(codeOf(error), "11000,1,0");
        EXPECT_EQ(plate.getStripOnePos(), 10);
        EXPECT_EQ(checks.texts(), Texts{c.check});
    }
    // Checked after the loop because the log collects over all cases: none of them may have
    // reached the motor.
    EXPECT_EQ(motorCalls(), Texts{});
}

// --- strips ------------------------------------------------------------------

TEST_F(PlateTest, CalibrationStripsGoOnTheirItemsAfterHome) {
    // Any value other than 1 will do: it shows that placing the strips goes home first and resets
    // the counter.
    plate.setStripOnePos(17);
    ASSERT_EQ(codeOf(plate.placeCalibrationStrips(1, true)), "null");
    EXPECT_EQ(motorCalls(), Texts{"SM_MOTOR_ROT_MOVE.moveAbs(276720,500,2000)"});
    EXPECT_EQ(plate.getStripOnePos(), 1);
    for (int k = 0; k < 30; ++k) {
        Strip* strip = plate.getStrip(k);
        EXPECT_EQ(strip != nullptr, k == 0 || k == 4) << k;
    }
    EXPECT_EQ(plate.getStrip(0)->getState(), StripState::FirstDispense);
    EXPECT_EQ(plate.getStrip(4)->getState(), StripState::FirstOd);
    EXPECT_EQ(plate.getStrip(4)->getStripNumber(), 4);

    // A strip on the reference item is replaced, not lost (the leak checker sees it).
    ASSERT_EQ(codeOf(plate.placeCalibrationStrips(5, true)), "null");
    // Outer position 5 is item 4, where the reference strip goes as well. The state FirstOd shows
    // that the reference strip is the one that stays.
    EXPECT_EQ(plate.getStrip(4)->getState(), StripState::FirstOd);
    // With home at position 1 the item is the outer position minus one, here 20 - 1 = 19.
    ASSERT_EQ(codeOf(plate.placeCalibrationStrips(20, false)), "null");
    EXPECT_EQ(plate.getStrip(19)->getStripNumber(), 19);
    EXPECT_EQ(checks.texts(), Texts{});
}

TEST_F(PlateTest, CalibrationStripsAreNotPlacedWhenHomeFails) {
    // Without a successful home move the counter cannot be relied on, so the call returns the
    // error before any item gets a strip.
    motor().script("moveAbs", {LUM_ERR_STEPS_LOST});
    EXPECT_EQ(codeOf(plate.placeCalibrationStrips(3, true)), "11000,1,0");
    for (int k = 0; k < 30; ++k) {
        EXPECT_EQ(plate.getStrip(k), nullptr);
    }
}

TEST_F(PlateTest, DeleteAllStripsEmptiesEveryItem) {
    plate.deleteAllStrips(); // empty plate: nothing to do
    fillPlate();
    plate.deleteAllStrips();
    for (int k = 0; k < 30; ++k) {
        EXPECT_EQ(plate.getStrip(k), nullptr);
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// setPlateItemStrip numbers the new strip and swaps the pointer, but leaves the old strip to its
// owner. Here the unique_ptr owns the first strip, so a delete inside the plate would free it
// twice. The second has no other owner and goes with deleteStrip(7).
TEST_F(PlateTest, PlacingAStripDoesNotDeleteTheOneThere) {
    auto first = std::make_unique<Strip>();
    ASSERT_TRUE(plate.setPlateItemStrip(7, first.get()));
    Strip* second = new Strip();
    ASSERT_TRUE(plate.setPlateItemStrip(7, second));
    EXPECT_EQ(first->getStripNumber(), 7);
    // Writes to the replaced strip, which a memory checker would report if the plate had deleted
    // it.
    first->setBarcode("still here");
    EXPECT_EQ(plate.getStrip(7), second);
    EXPECT_FALSE(plate.setPlateItemStrip(30, nullptr));
    EXPECT_EQ(checks.texts(), Texts{"Require: index < 30"});
    plate.deleteStrip(7);
    EXPECT_EQ(plate.getStrip(7), nullptr);
    checks.clear();
    plate.deleteStrip(7); // nothing there
    EXPECT_EQ(checks.texts(), Texts{"Assert: false"});
}

// Steps are the distance between the first and last valid strip, plus 122, plus 30 for each
// incubation round of the last one: 5 + 122 + 60 = 187. Counting the expired strip on item 20
// would make the distance 16. An empty plate gives 0 for both values; otherwise the first position
// is the item plus one.
TEST_F(PlateTest, StepsOfARunCountFromTheFirstToTheLastValidStrip) {
    EXPECT_EQ(plate.getNumberOfSteps(), 0);
    EXPECT_EQ(plate.getFirstStripPos(), 0);
    plate.setPlateItemStrip(4, new Strip());
    Strip* last = new Strip();
    last->setIncubationRounds(2);
    plate.setPlateItemStrip(9, last);
    Strip* expired = new Strip();
    expired->setStatus(StripStatus::Expired);
    plate.setPlateItemStrip(20, expired);
    EXPECT_EQ(plate.getNumberOfSteps(), 9 - 4 + 122 + 60);
    EXPECT_EQ(plate.getFirstStripPos(), 5);
    EXPECT_EQ(plate.getNofStrips(), 2);
    EXPECT_EQ(plate.getIncubationRounds(), 2);
}

// For each strip the three dispense steps add Diluting twice and WashingOneNeedle once, 250 in
// all. The run adds 120 time slots plus 30 for each incubation round.
TEST_F(PlateTest, TotalProcessTimeAddsTheDispensingEstimateToTheTimeslots) {
    log.root().write("NAND Store/MCU/IniFiles/Analyte.ini",
                     "[Estimations]\nWashingOneNeedle=50\nDiluting=100\n");
    log.root().write("NAND Store/MCU/Process Files/1234.ini",
                     "[Dispense1]\noperation0=1,2,100,0\noperation1=9,9,1,0\noperation2=3,4,50,1\n");
    ASSERT_TRUE(plate.getItsDispProcessDesc()->readDispProcessDesc("/NAND Store/MCU/Process Files", "1234.ini"));
    // The total is worked out from these stored values and not from the items, as no strip is on
    // the plate here.
    plate.setNofStrips(2);
    plate.setIncubationRounds(2);
    plate.setTimeslot(60);
    config.setPath("/somewhere/else"); // the estimates are read from the ini folder
    // E = 2 strips x (100 + 50 + 100) = 500; 500 + 120 x 60 + 30 x 2 x 60
    EXPECT_EQ(plate.inGetTotalProcessTime(), 11300);
    EXPECT_EQ(log.entries().back(), "DevInfo: inGetTotalProcessTime timeslot=60 totaltime=11300");

    // Missing estimates count nothing instead of overflowing the sum.
    log.root().write("NAND Store/MCU/IniFiles/Analyte.ini", "[Estimations]\nDiluting=100\n");
    // Without WashingOneNeedle the estimate is 2 x (100 + 100) = 400. The call still returns a
    // total and logs the failed read.
    EXPECT_EQ(plate.inGetTotalProcessTime(), 7200 + 3600 + 400);
    EXPECT_EQ(log.errors(), Texts{"Failed reading Estimations of Analyte.ini"});
}

// --- initialisation ---------------------------------------------------------

TEST_F(PlateTest, InitialisationReadsTheIniAndTheCalibration) {
    // The fixture has already initialised the plate, so these are the values kept from its ini and
    // calibration files.
    EXPECT_EQ(plate.getStripOneHomePos(), 1);
    EXPECT_EQ(plate.getStepsBetweenStrips(), kPitch);
    EXPECT_EQ(plate.getUseBarcode(), 1);
    EXPECT_EQ(plate.getFlushStationPos(), kFlush);
    EXPECT_EQ(plate.getBarcodeOffset(), -500);
    EXPECT_EQ(plate.getBarcodeHalfAngle(), 3072);
    EXPECT_EQ(plate.getShakeSteps(), 10240);
    EXPECT_EQ(plate.getShakeSpeed(), 2000);
    EXPECT_EQ(plate.getShakeRamp(), 5000);
    EXPECT_EQ(plate.getCalibHomePos(), kHome);
    EXPECT_EQ(plate.getItsRotatorMotor(), &motor());
    EXPECT_EQ(plate.getItsRotationPlateCbif(), &receiver);
    EXPECT_EQ(reader.initialised.load(), 1);
}

TEST_F(PlateTest, CalibrationIsReadFromItsFolderWithoutMovingTheSharedDirectory) {
    // The shared path points elsewhere while the calibration is read, and has to read back
    // unchanged afterwards, apart from the slash that getPath ends with.
    config.setPath("/Elsewhere");
    writeCalibration("[parameterData]\ncalibHomePos=300000\n");
    ASSERT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), "null");
    EXPECT_EQ(plate.getCalibHomePos(), 300000);
    EXPECT_EQ(std::string(config.getPath().getBuffer()), "/Elsewhere/");
}

TEST_F(PlateTest, MissingCalibrationUsesTheMotorsReferencePosition) {
    // A missing calibration does not fail the initialisation. The home position comes from the
    // motor instead, and the logged error tells that it is not a calibrated one.
    motor().setReferencePosition(5555);
    writeCalibration("[parameterData]\nother=1\n");
    ASSERT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), "null");
    EXPECT_EQ(plate.getCalibHomePos(), 5555);
    EXPECT_EQ(log.errors(), Texts{"Rotating Plate not Calibrated"});
}

TEST_F(PlateTest, CalibratedHomeOutsideTheMotorsPositionsIsRefused) {
    motor().setReferencePosition(5555);
    struct Case {
        const char* value;
        int home;
        Texts errors;
    };
    // Both ends of 0 to 16777215 are accepted. A value outside is logged and then handled like a
    // missing calibration, so a second line follows and home becomes the motor's 5555.
    const Case cases[] = {
        {"-1", 5555,
         {"calibHomePos=-1 is outside the rotation motor's positions 0 to 16777215", "Rotating Plate not Calibrated"}},
        {"16777216", 5555,
         {"calibHomePos=16777216 is outside the rotation motor's positions 0 to 16777215",
          "Rotating Plate not Calibrated"}},
        {"-2147483648", 5555,
         {"calibHomePos=-2147483648 is outside the rotation motor's positions 0 to 16777215",
          "Rotating Plate not Calibrated"}},
        {"16777215", 16777215, {}},
        {"0", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        writeCalibration(std::string("[parameterData]\ncalibHomePos=") + c.value + "\n");
        // The error log grows from case to case. Keeping its size lets the comparison look at the
        // lines added by this initialisation.
        const std::size_t before = log.errors().size();
        ASSERT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), "null");
        EXPECT_EQ(plate.getCalibHomePos(), c.home);
        const Texts errors = log.errors();
        EXPECT_EQ(Texts(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end()), c.errors);
        dev.log().clear();
        // Going home shows that the accepted or replaced value is also the target the motor gets.
        ASSERT_EQ(codeOf(plate.goHome()), "null");
        EXPECT_EQ(dev.log().texts(), Texts{"SM_MOTOR_ROT_MOVE.moveAbs(" + std::to_string(c.home) + ",500,2000)"});
    }
}

TEST_F(PlateTest, EveryIniKeyIsRequired) {
    const char* keys[] = {"StripOneHomePos",  "StepsBetweenStrips", "UseBarcode", "FlushStationPos", "BarcodeOffset",
                          "BarcodeHalfAngle", "ShakeSteps",         "ShakeSpeed", "ShakeRamp"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        std::string ini = kPlateIni;
        const size_t at = ini.find(std::string(key) + "=");
        // Erases from the key through the line's newline, so the following key still starts on its
        // own line.
        ini.erase(at, ini.find('\n', at) + 1 - at);
        writePlateIni(ini);
        EXPECT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), "11001,1,0");
        EXPECT_EQ(log.errors().back(), "Failed During Rotating Init");
        // The keys that are there are taken all the same.
        EXPECT_EQ(plate.getShakeRamp(), key == std::string("ShakeRamp") ? INT_MAX : 5000);
        EXPECT_EQ(plate.getCalibHomePos(), kHome);
    }
}

TEST_F(PlateTest, HomeOutsideTheOuterPositionsIsRefused) {
    const struct {
        int homePos;
        const char* result;
    } cases[] = {{0, "11001,1,0"}, {1, "null"}, {30, "null"}, {31, "11001,1,0"}, {-5, "11001,1,0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.homePos);
        std::string ini = kPlateIni;
        // The 18 characters are the text "StripOneHomePos=1" with its newline, so the count has to
        // change if the fixture's line does.
        ini.replace(ini.find("StripOneHomePos=1\n"), 18, "StripOneHomePos=" + std::to_string(c.homePos) + "\n");
        writePlateIni(ini);
        EXPECT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), c.result);
        if (std::string(c.result) != "null") {
            const Texts errors = log.errors();
            ASSERT_GE(errors.size(), 2u);
            // Looks at the last two lines because the errors of earlier cases are still in the
            // log.
            EXPECT_EQ(Texts(errors.end() - 2, errors.end()),
                      (Texts{"StripOneHomePos=" + std::to_string(c.homePos) + " is not an outer position 1 to 30",
                             "Failed During Rotating Init"}));
        }
    }
}

TEST_F(PlateTest, ReaderFailureIsReturnedUnchangedBeforeAnyKeyIsRead) {
    reader.failure.store(14001);
    // If the keys were read before the reader is initialised, the pitch would become 1. It keeps
    // the value from the fixture's initialisation instead.
    writePlateIni("[Initializations]\nStepsBetweenStrips=1\n");
    EXPECT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), "14001,1,0");
    EXPECT_EQ(plate.getStepsBetweenStrips(), kPitch);
}

TEST_F(PlateTest, EmptyProcessFileFolderFailsTheInitialisation) {
    plate.setProcessFilePath("");
    // An empty folder gives the same code as a missing ini key.
    EXPECT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), "11001,1,0");
}

} // namespace
} // namespace platetest
