// The strip scan on the device fakes with a scripted internal reader: the
// moves around each reading, where each code's strip lands, the strip built
// from its test definition, the checks and every way a scan ends; the
// one-strip read and the two set-ups.
#include "rotationplate_fixture.h"

#include "fakeanalyte.h"
#include "fakedispense.h"
#include "stripexpiry.h"

#include <map>

namespace platetest {
namespace {

constexpr const char* kFolder = "NAND Store/MCU/Process Files/";

// A 16-character strip barcode of a test code.
std::string code(const std::string& test, int serial, int yearDigit = 9, int month = 12) {
    // Twelve digits follow the four characters of the test: one for the year, two for the month,
    // the fixed 32540 and four for the serial. code("TST1", 7) gives TST1912325400007. The
    // remainders keep each number within its width, so the length stays 16.
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%u%02u32540%04u", unsigned(yearDigit) % 10, unsigned(month) % 100,
                  unsigned(serial) % 10000);
    return test.substr(0, 4) + digits;
}

// The first line is a section header, so every key follows a newline, which definition() needs to
// find it.
const char* const kDefinition = "[Parameters]\n"
                                "PerformanceNr=P1\n"
                                "Timeslot=30\n"
                                "Shake=0\n"
                                "[TestType]\n"
                                "TestName=\"Test one\"\n"
                                "[Incubation]\n"
                                "Rounds=1\n"
                                "[Calculations]\n"
                                "CalcMethod=3\n"
                                "Min=20\n"
                                "Max=30\n"
                                "Units=U/ml\n"
                                "CalibratorA=5\n"
                                "CalibratorB=20\n"
                                "CalibratorC=50\n"
                                "CalibratorD=200\n"
                                "[Dispense1]\n"
                                "operation0=1,2,20,0\n"
                                "operation1=9,9,1,0\n";

// The definition with key lines changed: "Key=value" replaces the line of
// that key, "Key" alone removes it.
std::string definition(std::vector<std::string> changes = {}, std::string text = kDefinition) {
    for (const std::string& change : changes) {
        const std::string key = change.substr(0, change.find('='));
        // The newline in front ties the match to the start of a line, so a key cannot match the
        // end of a longer one. The key has to be present: otherwise find returns npos, adding one
        // gives 0, and the first line would be replaced.
        const size_t at = text.find("\n" + key + "=") + 1;
        const size_t end = text.find('\n', at) + 1;
        text.replace(at, end - at, change.find('=') == std::string::npos ? "" : change + "\n");
    }
    return text;
}

class ScanTest : public PlateTest {
protected:
    void SetUp() override {
        PlateTest::SetUp();
        // Reader and motor calls go into one log, so the tests can check their order against each
        // other.
        reader.logTo(dev.log());
        // Fixes today in June 2024. The default code, digit 9 and month 12, then means December
        // 2029 and is valid, while digit 3 with month 5 means May 2023 and has expired. With the
        // real clock these results would change over time.
        plate.setDateSource([] { return plat::LocalTime{2024, 6, 15, 12, 0, 0, 0, 6}; });
        writeDefinition("TST1", definition());
        // TST2 differs from TST1 in rounds and time slot, so a test can tell whose definition a
        // value came from. OTHR has another performance number, which may not share a plate with
        // the other two.
        writeDefinition("TST2", definition({"TestName=\"Test two\"", "Rounds=2", "Timeslot=45"}));
        writeDefinition("OTHR", definition({"PerformanceNr=P2"}));
        log.root().write("NAND Store/MCU/IniFiles/Analyte.ini", "[Estimations]\nWashingOneNeedle=10\nDiluting=20\n");
    }

    void writeDefinition(const std::string& test, const std::string& text) {
        log.root().write(kFolder + test + ".ini", text);
    }
    // Reading n (from 1) gets codes[n].
    void readings(const std::map<int, std::string>& codes) {
        // Readings that are not listed give an empty code, which the scan takes as an empty
        // position. at() throws for a number outside 1 to 30.
        std::vector<std::string> script(30);
        for (const auto& [n, text] : codes) {
            script.at(n - 1) = text;
        }
        reader.setCodes(script);
    }
    Texts scan() {
        // Both logs are cleared first, so the result holds the reports of this scan alone. The
        // scan goes on after inScanStrips returns, so the plate has to be idle before the reports
        // are read.
        receiver.clear();
        dev.log().clear();
        plate.inScanStrips(&receiver);
        EXPECT_TRUE(idle());
        return receiver.texts();
    }
    // Barcode per occupied item, "index:barcode".
    Texts plateContents() {
        Texts out;
        for (int k = 0; k < 30; ++k) {
            if (Strip* s = plate.getStrip(k)) {
                out.push_back(std::to_string(k) + ":" + s->getBarcode().getBuffer());
                // The number a strip carries has to agree with the item it stands on, whichever
                // way it was placed.
                EXPECT_EQ(s->getStripNumber(), k);
            }
        }
        return out;
    }

    sctest::FakeAnalyte analyte;
    sctest::FakeDispense dispense;
};

// --- moves ------------------------------------------------------------------

std::string rel(int steps, int speed, int ramp, int direction) {
    return "SM_MOTOR_ROT_MOVE.moveRel(" + std::to_string(steps) + "," + std::to_string(speed) + "," +
           std::to_string(ramp) + "," + std::to_string(direction) + ")";
}
// Moves to and from the start of a reading use speed 500 and ramp 1000, while those between
// readings use 800 and 2000.
std::string approach(int steps, int direction) {
    return rel(steps, 500, 1000, direction);
}

struct ReadMovesCase {
    const char* name;
    int offset;
    int halfAngle;
    Texts before; // approach to half a sweep before the reader
    int sweep;    // 0: none
    Texts after;  // back from half a sweep past the reader
};

// Each correction ends with a forward move: going back overshoots by 3413 steps and then returns
// by 3413. For the offset -500 that is 3913 back and 3413 forward. A half angle of 3072 goes back
// 6485, and the sweep is twice the angle, 6144. The moves afterwards undo the corrections in
// reverse order.
const ReadMovesCase kReadMoves[] = {
    {"NoOffsetNoSweep", 0, 0, {}, 0, {}},
    {"NegativeOffsetNoSweep", -500, 0, {approach(3913, 0), approach(3413, 1)}, 0,
     {approach(3413, 0), approach(3913, 1)}},
    {"PositiveOffset", 1000, 0, {approach(3413, 0), approach(4413, 1)}, 0,
     {approach(4413, 0), approach(3413, 1)}},
    {"HalfAngle", 0, 3072, {approach(6485, 0), approach(3413, 1)}, 6144,
     {approach(3413, 0), approach(6485, 1)}},
    {"NegativeHalfAngleActsLikeItsSize", 0, -3072, {approach(6485, 0), approach(3413, 1)}, 6144,
     {approach(3413, 0), approach(6485, 1)}},
    {"OffsetAndHalfAngle",
     1000,
     2000,
     {approach(3413, 0), approach(4413, 1), approach(5413, 0), approach(3413, 1)},
     4000,
     {approach(3413, 0), approach(5413, 1), approach(4413, 0), approach(3413, 1)}},
};

void PrintTo(const ReadMovesCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadMoves : public ScanTest, public ::testing::WithParamInterface<ReadMovesCase> {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        plate.setBarcodeOffset(GetParam().offset);
        plate.setBarcodeHalfAngle(GetParam().halfAngle);
    }
    // Reader calls and moves of one reading and the step to the next strip.
    Texts reading() const {
        // The sweep happens between opening the reader's window and fetching the code, and the
        // step to the next strip makes up the rest of the pitch. With a sweep of 6144 that step is
        // 20480 - 6144 = 14336, so each reading advances exactly one pitch.
        Texts out{"Reader.inStartReading()"};
        if (GetParam().sweep != 0) {
            out.push_back(rel(GetParam().sweep, 800, 2000, 1));
        }
        out.push_back("Reader.inGetLastStripId()");
        out.push_back(rel(kPitch - GetParam().sweep, 800, 2000, 1));
        return out;
    }
};

// The corrections before and after the reading cancel out, so what remains is one pitch forward.
// That is why the counter goes from 4 to 3.
TEST_P(ReadMoves, OneStripReadEndsOnePitchOnWithTheLastMoveForward) {
    const ReadMovesCase& c = GetParam();
    reader.setCodes({code("TST1", 7)});
    plate.setStripOnePos(4);
    ASSERT_EQ(codeOf(plate.readBarcode()), "null");
    Texts expected = c.before;
    for (const std::string& line : reading()) {
        expected.push_back(line);
    }
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(dev.log().texts(), expected);
    EXPECT_EQ(std::string(plate.getLastBarcode().getBuffer()), code("TST1", 7));
    EXPECT_EQ(plate.getStripOnePos(), 3);
    EXPECT_EQ(checks.texts(), Texts{});
}

// The corrections are made once around all 30 readings and not for each strip. In between, the
// plate only moves forward.
TEST_P(ReadMoves, ScanGoesHomeApproachesOnceAndReadsThirtyPositionsInOneTurn) {
    const ReadMovesCase& c = GetParam();
    // No codes are scripted, so the scan finds no strip, but it still completes the turn.
    ASSERT_EQ(scan(), Texts{"icRotationPlateError(11007,0,2)"});
    Texts expected{"SM_MOTOR_ROT_MOVE.moveAbs(276720,500,2000)"};
    expected.insert(expected.end(), c.before.begin(), c.before.end());
    for (int k = 0; k < 30; ++k) {
        for (const std::string& line : reading()) {
            expected.push_back(line);
        }
    }
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(dev.log().texts(), expected);
    // The position keeps counting past a full turn: 276720 + 30 x 20480 = 891120. The counter, in
    // contrast, is back at its home value.
    EXPECT_EQ(motor().position(), unsigned(kHome + 30 * kPitch));
    EXPECT_EQ(plate.getStripOnePos(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scan, ReadMoves, ::testing::ValuesIn(kReadMoves),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, FailedMoveEndsTheScanOrTheReadWith11000) {
    struct Case {
        const char* name;
        const char* op;
        // The fixture's offset and half angle take two relative moves each, so the first sweep is
        // call 5. Each reading then makes two calls, a sweep and a step, which makes the step
        // after the fifth strip call 6 + 4 x 2 = 14.
        int failingCall; // of that op during the scan
        const char* logged;
    };
    const Case cases[] = {
        {"home", "moveAbs", 1, "Rotation plate: Failed to go positio=276720 LUMAPI Error = 2"},
        {"approach", "moveRel", 1, " RotateOne Cake itsRotatorMotor->move(3913) Error=2"},
        {"first sweep", "moveRel", 5, " ScanStrips  itsRotatorMotor->move(6144) Error=2"},
        {"step after the fifth strip", "moveRel", 14, " ScanStrips  itsRotatorMotor->move(14336) Error=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply for each call: all succeed except the last, which puts the failure at exactly
        // the chosen call.
        std::vector<LUM_RETVAL> replies(static_cast<size_t>(c.failingCall), LUM_OK);
        replies.back() = LUM_TIME_OUT;
        std::vector<sctest::Reply> script;
        for (LUM_RETVAL r : replies) {
            script.push_back({r, std::nullopt});
        }
        motor().script(c.op, script);
        readings({{1, code("TST1", 1)}});
        EXPECT_EQ(scan(), Texts{"icRotationPlateError(11000,1,0)"});
        EXPECT_EQ(log.errors().back(), c.logged);
        // Every window opened was closed again.
        EXPECT_EQ(dev.log().count("Reader.inStartReading"), dev.log().count("Reader.inGetLastStripId"));
        // Strips left on the plate would be compared with the codes of the next scan, so each case
        // starts from an empty plate.
        plate.deleteAllStrips();
    }
    // The one-strip read: a failed sweep leaves the counter.
    motor().script("moveRel", {LUM_OK, LUM_OK, LUM_OK, LUM_OK, LUM_TIME_OUT});
    dev.log().clear();
    EXPECT_EQ(codeOf(plate.readBarcode()), "11000,1,0");
    EXPECT_EQ(log.errors().back(), " ReadBarcode  itsRotatorMotor->move(6144) Error=2");
    EXPECT_EQ(dev.log().count("Reader.inGetLastStripId"), 1u);
    EXPECT_EQ(plate.getStripOnePos(), 1);
}

// --- placement --------------------------------------------------------------

TEST_F(ScanTest, EachCodeLandsOnTheItemInFrontOfTheReader) {
    struct Case {
        int homePos;   // StripOneHomePos
        int readerPos; // the reader's outer position
        std::map<int, int> readingToItem;
    };
    // Reading n lands on item (reader position - home position + n - 1) mod 30. With home 5 and
    // the reader at 12, reading 1 gives item 7 and reading 24 gives 30, which wraps to item 0.
    const Case cases[] = {
        {1, 12, {{1, 11}, {19, 29}, {20, 0}, {30, 10}}},
        {1, 1, {{1, 0}, {30, 29}}},
        {1, 30, {{1, 29}, {2, 0}}},
        // Item 0 at outer position 5: the reader at 12 faces item 7.
        {5, 12, {{1, 7}, {23, 29}, {24, 0}, {30, 6}}},
        {30, 12, {{1, 12}, {18, 29}, {19, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("home " + std::to_string(c.homePos) + " reader " + std::to_string(c.readerPos));
        plate.deleteAllStrips();
        plate.setStripOneHomePos(c.homePos);
        reader.position.store(c.readerPos);
        std::map<int, std::string> codes;
        Texts expected;
        for (const auto& [n, item] : c.readingToItem) {
            codes[n] = code("TST1", n);
        }
        // plateContents lists the items in rising order, but the readings wrap: with home 1 and
        // the reader at 12, reading 20 fills item 0 and reading 1 fills item 11. The expected list
        // is therefore built item by item.
        for (int k = 0; k < 30; ++k) {
            for (const auto& [n, item] : c.readingToItem) {
                if (item == k) {
                    expected.push_back(std::to_string(k) + ":" + code("TST1", n));
                }
            }
        }
        readings(codes);
        EXPECT_EQ(scan(), Texts{"icScanStripsDone"});
        EXPECT_EQ(plateContents(), expected);
        // The counter agrees: the first code's strip stands at the reader.
        const int first = c.readingToItem.begin()->second;
        // After the full turn the counter is back at home, so looking up the reader's position has
        // to give the item of reading 1.
        EXPECT_EQ(plate.getStripAtPosition(c.readerPos), plate.getStrip(first));
    }
}

// --- outcomes ---------------------------------------------------------------

TEST_F(ScanTest, StripIsBuiltFromItsBarcodeAndItsTestDefinition) {
    // The code splits into test TST2, year digit 5, month 07, the calibrator digits 32540 and
    // serial 0042.
    readings({{1, "TST2507325400042"}});
    EXPECT_EQ(scan(), Texts{"icScanStripsDone"});
    Strip* s = plate.getStrip(11);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getCalcMethod(), 3);
    EXPECT_EQ(s->getBorderlineMin(), 20.0);
    EXPECT_EQ(s->getBorderlineMax(), 30.0);
    EXPECT_STREQ(s->getUnits().getBuffer(), "U/ml");
    EXPECT_EQ(s->getCalibratorA(), 5.0);
    EXPECT_EQ(s->getCalibratorB(), 20.0);
    EXPECT_EQ(s->getCalibratorC(), 50.0);
    EXPECT_EQ(s->getCalibratorD(), 200.0);
    EXPECT_STREQ(s->getBarcode().getBuffer(), "TST2507325400042");
    EXPECT_EQ(s->getExpiryMonth(), 7);
    // The strip keeps the bare digit from the barcode. The full year is worked out only when the
    // expiry is checked against today.
    EXPECT_EQ(s->getExpiryYear(), 5);
    // The digits 3, 25 and 40 of the barcode are tenths, which gives 0.3, 2.5 and 4.0.
    EXPECT_DOUBLE_EQ(s->getCalibratorAIndex(), 0.3);
    EXPECT_DOUBLE_EQ(s->getCalibratorCIndex(), 2.5);
    EXPECT_DOUBLE_EQ(s->getCalibratorDIndex(), 4.0);
    EXPECT_STREQ(s->getExpiryText().getBuffer(), "507");
    EXPECT_STREQ(s->getTestCode().getBuffer(), "TST2");
    EXPECT_STREQ(s->getPerformanceNr().getBuffer(), "P1");
    EXPECT_STREQ(s->getTestName().getBuffer(), "Test two");
    EXPECT_EQ(s->getIncubationRounds(), 2);
    EXPECT_EQ(s->getStatus(), StripStatus::Valid);
    EXPECT_EQ(s->getState(), 0);
    // The run: 45 s slots, 122 + 60 steps from item 11 (position 12).
    EXPECT_EQ(plate.getTimeslot(), 45);
    EXPECT_EQ(plate.getShake(), 0);
    // The values are the time slot, the number of steps and the position of the first strip. A
    // single strip adds no distance, so the steps are 122 plus 2 rounds of 30.
    EXPECT_EQ(analyte.texts(), Texts{"setRunParameters(45,182,12)"});
    ASSERT_EQ(dispense.descriptions().size(), 1u);
    DispProcessDesc* desc = dispense.descriptions()[0];
    EXPECT_EQ(desc, plate.getItsDispProcessDesc());
    ASSERT_NE(desc->getItsDispOperationDesc1(1), nullptr);
    // The description is indexed like the operation keys, so index 1 is the line
    // operation1=9,9,1,0.
    EXPECT_EQ(desc->getItsDispOperationDesc1(1)->getFromWell(), 9);
    // One strip: (10 + 20) s of dispensing, 120 + 60 slots of 45 s.
    EXPECT_EQ(plate.inGetTotalProcessTime(), 30 + 120 * 45 + 60 * 45);
    EXPECT_EQ(checks.texts(), Texts{});
}

struct OutcomeCase {
    const char* name;
    std::map<int, std::string> codes; // reading number -> code
    Texts reports;
    Texts contents;   // "index:barcode" afterwards
    // Status 2 is a valid strip, 1 an expired one and 3 a strip whose barcode is on the plate
    // twice. When performance numbers differ, all strips get 0, also those that agree with each
    // other.
    Texts statuses;   // "index:status" of the strips
    // 30 for a full turn. A smaller number shows that the scan stopped there and left the
    // remaining positions unread.
    size_t readings;  // windows opened
    // Steps are the distance between the first and last valid strip plus 122 plus 30 for each
    // round. Items 2 and 11 with one round give 9 + 122 + 30 = 161, and the first position is 2 +
    // 1 = 3. An expired strip alone gives 0 for both, yet the run is still handed over, with a
    // warning.
    Texts runParameters;
    const char* logged; // the last error logged, or nullptr
};

std::string at(int item, const std::string& barcode) {
    return std::to_string(item) + ":" + barcode;
}

// These strings have to be defined before the table that copies them, because objects in one
// source file are initialised in the order of their definitions.
const std::string kA = code("TST1", 1);
const std::string kB = code("TST2", 2);
const std::string kOld = code("TST1", 3, 3, 5); // May 2023
const std::string kOther = code("OTHR", 4);

// With the reader at position 12, reading n reads item (n + 10) mod 30.
const OutcomeCase kOutcomes[] = {
    {"EmptyPlate", {}, {"icRotationPlateError(11007,0,2)"}, {}, {}, 30, {}, "No Strips found"},
    {"TwoStrips",
     {{1, kA}, {22, kB}},
     {"icScanStripsDone"},
     {at(2, kB), at(11, kA)},
     {"2:2", "11:2"},
     30,
     // The process file is that of the strip read last (TST2); the rounds
     // are those of the last strip on the plate (item 11, TST1).
     {"setRunParameters(45,161,3)"},
     nullptr},
    {"ExpiredStripAloneWarns",
     {{5, kOld}},
     {"icScanStripsWarning(11002,0,2)"},
     {at(15, kOld)},
     {"15:1"},
     30,
     {"setRunParameters(30,0,0)"},
     nullptr},
    {"DuplicateOutranksALaterExpiry",
     {{1, kA}, {5, kA}, {9, kOld}},
     {"icRotationPlateError(11005,0,1)"},
     {at(11, kA), at(15, kA), at(19, kOld)},
     {"11:3", "15:3", "19:1"},
     30,
     {},
     "Barcode Error"},
    {"ExpiryBetweenTwoDuplicates",
     {{1, kA}, {3, kOld}, {5, kA}},
     {"icRotationPlateError(11005,0,1)"},
     {at(11, kA), at(13, kOld), at(15, kA)},
     {"11:3", "13:1", "15:3"},
     30,
     {},
     "Barcode Error"},
    {"PerformanceNumbersDiffer",
     {{1, kA}, {2, kOther}, {3, kB}},
     {"icRotationPlateError(11005,0,1)"},
     {at(11, kA), at(12, kOther), at(13, kB)},
     {"11:0", "12:0", "13:0"},
     30,
     {},
     "Barcode Error"},
    {"UnreadableAndShortCodesAreEmptyPositions",
     {{1, "TST1"}, {2, "TST1912325400001X"}, {3, kA}},
     {"icScanStripsDone"},
     {at(13, kA)},
     {"13:2"},
     30,
     {"setRunParameters(30,152,14)"},
     nullptr},
    {"MissingTestDefinitionEndsTheScanThere",
     {{1, kA}, {3, code("NONE", 5)}, {4, kB}},
     {"icRotationPlateError(11003,0,1)"},
     {at(11, kA)},
     {"11:2"},
     3,
     {},
     "Failed to open or find NONE.ini"},
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class Outcomes : public ScanTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, ScanEndsWithOneReport) {
    const OutcomeCase& c = GetParam();
    // A reading has to give exactly 16 characters to count as a strip. Shorter and longer codes
    // are passed over like empty positions, without an error.
    readings(c.codes);
    EXPECT_EQ(scan(), c.reports);
    EXPECT_EQ(plateContents(), c.contents);
    Texts statuses;
    for (int k = 0; k < 30; ++k) {
        if (Strip* s = plate.getStrip(k)) {
            statuses.push_back(std::to_string(k) + ":" + std::to_string(s->getStatus()));
        }
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(reader.readings(), c.readings);
    EXPECT_EQ(analyte.texts(), c.runParameters);
    // The dispense station gets a description in just those cases where the analyte gets run
    // parameters, so a scan that ends in an error starts neither.
    EXPECT_EQ(dispense.descriptions().size(), c.runParameters.size());
    if (c.logged != nullptr) {
        EXPECT_EQ(log.errors().back(), c.logged);
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

INSTANTIATE_TEST_SUITE_P(Scan, Outcomes, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, FaultyTestDefinitionEndsTheScan) {
    struct Case {
        const char* name;
        std::string definition;
        Texts reports;
        // A fault found while the strip is built leaves item 12 empty. Faults in the time slot,
        // the shake setting or the dispense steps come up after the turn, when the strip is
        // already in place.
        Texts placed; // besides the first strip (item 11)
        const char* logged;
    };
    // A number that is missing appears in the log as 2147483647. Missing units or a missing
    // minimum log the same line with all calibrators intact. Missing rounds do not end the scan:
    // they are logged and count as 0.
    const Case cases[] = {
        {"no PerformanceNr", definition({"PerformanceNr"}), {"icRotationPlateError(11003,0,1)"}, {},
         "Failed to open or find TST2.ini"},
        {"no Units", definition({"Units"}), {"icRotationPlateError(11008,1,0)"}, {},
         "calibratorA=5 calibratorB=20 calibratorC=50 calibratorD=200"},
        {"no CalibratorC", definition({"CalibratorC"}), {"icRotationPlateError(11008,1,0)"}, {},
         "calibratorA=5 calibratorB=20 calibratorC=2147483647 calibratorD=200"},
        {"no Min", definition({"Min"}), {"icRotationPlateError(11008,1,0)"}, {},
         "calibratorA=5 calibratorB=20 calibratorC=50 calibratorD=200"},
        {"no Rounds counts none", definition({"Rounds"}), {"icScanStripsDone"}, {at(12, kB)},
         "Failed reading Incubation Rounds"},
        // A run without a time slot is not started.
        {"no Timeslot", definition({"Timeslot"}), {"icRotationPlateError(5000,1,0)"}, {at(12, kB)},
         "Failed to read Timeslot from performance description.ini file"},
        // Nor one without its shake setting.
        {"no Shake", definition({"Shake"}), {"icRotationPlateError(5000,1,0)"}, {at(12, kB)},
         "Failed to read Shake from performance description.ini file"},
        {"malformed dispense step", definition({"operation1=9,9"}), {"icRotationPlateError(11004,1,1)"},
         {at(12, kB)}, "failed when reading the dispense description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plate.deleteAllStrips();
        writeDefinition("TST2", c.definition);
        readings({{1, kA}, {2, kB}});
        EXPECT_EQ(scan(), c.reports);
        Texts expected{at(11, kA)};
        expected.insert(expected.end(), c.placed.begin(), c.placed.end());
        std::sort(expected.begin(), expected.end());
        Texts contents = plateContents();
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, expected);
        EXPECT_EQ(log.errors().back(), c.logged);
    }
    // Two of the cases get as far as the run parameters. Without rounds the steps are 1 + 122 =
    // 123. The malformed dispense step has one round, so 153, and fails only after the parameters
    // were passed on. A missing time slot or shake setting stops before that.
    EXPECT_EQ(analyte.texts(), (Texts{"setRunParameters(30,123,12)", "setRunParameters(30,153,12)"}));
    EXPECT_EQ(plate.getShake(), 0); // never the missing value
    checks.clear(); // the malformed step's own failed check
}

// A number that is not a whole decimal number counts as missing: the test
// definition's strip and the dispense description are refused, never read
// as a part of the number.
TEST_F(ScanTest, NumbersThatAreNotWholeNumbersAreMissing) {
    struct Case {
        const char* change;
        Texts reports;
        const char* logged;   // last error line; null when the scan is done
        // 0 means that no strip may be on item 12.
        int calibratorA;      // of the strip at item 12 when built
        // 0 means that no description may reach the dispense station. Otherwise this is the third
        // number of operation0.
        int firstVolume;      // of the first dispense step when read
    };
    // Several values hold the letter O in place of a zero, as in 3O and 1O0; reading just the
    // leading digits would turn them into 3 and 1. A plus sign and blanks around the number are
    // accepted, also within quotes, while an empty value counts as missing.
    const Case cases[] = {
        {"CalibratorB=12.5", {"icRotationPlateError(11008,1,0)"},
         "calibratorA=5 calibratorB=2147483647 calibratorC=50 calibratorD=200", 0, 0},
        {"CalibratorC=5O", {"icRotationPlateError(11008,1,0)"},
         "calibratorA=5 calibratorB=20 calibratorC=2147483647 calibratorD=200", 0, 0},
        {"CalibratorD=\"\"", {"icRotationPlateError(11008,1,0)"},
         "calibratorA=5 calibratorB=20 calibratorC=50 calibratorD=2147483647", 0, 0},
        {"CalibratorA=+7", {"icScanStripsDone"}, nullptr, 7, 20},
        {"CalibratorA=\" 7 \"", {"icScanStripsDone"}, nullptr, 7, 20},
        {"Timeslot=3O", {"icRotationPlateError(5000,1,0)"},
         "Failed to read Timeslot from performance description.ini file", 5, 0},
        {"operation0=1,2,1O0,0", {"icRotationPlateError(11004,1,1)"},
         "failed when reading the dispense description", 5, 0},
        {"operation0=1,2,12.5,0", {"icRotationPlateError(11004,1,1)"},
         "failed when reading the dispense description", 5, 0},
        {"operation0=1,2,,0", {"icRotationPlateError(11004,1,1)"},
         "failed when reading the dispense description", 5, 0},
        {"operation0=1, 2 ,+20,0", {"icScanStripsDone"}, nullptr, 5, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        plate.deleteAllStrips();
        // Descriptions pile up over the cases, so each case is judged by whether one was added.
        const std::size_t handed = dispense.descriptions().size();
        writeDefinition("TST2", definition({c.change}));
        readings({{1, kA}, {2, kB}});
        EXPECT_EQ(scan(), c.reports);
        if (c.logged != nullptr) {
            EXPECT_EQ(log.errors().back(), c.logged);
        }
        Strip* strip = plate.getStrip(12);
        if (c.calibratorA != 0) {
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(strip->getCalibratorA(), c.calibratorA);
        } else {
            EXPECT_EQ(strip, nullptr);
        }
        if (c.firstVolume != 0) {
            ASSERT_EQ(dispense.descriptions().size(), handed + 1);
            DispOperationDesc* step = dispense.descriptions().back()->getItsDispOperationDesc1(0);
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(step->getVolume(), c.firstVolume);
        } else {
            EXPECT_EQ(dispense.descriptions().size(), handed);
        }
    }
}

TEST_F(ScanTest, TestCodeThatLeavesTheFolderIsAMissingFile) {
    // Files that such codes would reach if taken as paths.
    log.root().write("NAND Store/MCU/X.ini", definition());
    log.root().write("NAND Store/MCU/Process Files/A/B1.ini", definition());
    log.root().write("NAND Store/MCU/Process Files/..AB.ini", definition());
    // Each test code has four characters, because code() takes no more than that from its name.
    // "..AB" contains no separator and its file exists in the folder, yet it is refused too.
    for (const char* test : {"../X", "A/B1", "A\\B1", "..AB"}) {
        SCOPED_TRACE(test);
        readings({{1, code(test, 1)}});
        EXPECT_EQ(scan(), Texts{"icRotationPlateError(11003,0,1)"});
        EXPECT_EQ(log.errors().back(), std::string("Failed to open or find ") + test + ".ini");
        EXPECT_EQ(plateContents(), Texts{});
        // The process file of a run is looked up the same way.
        receiver.clear();
        // readProcessFile returns false and also reports 11003 itself, so the receiver is cleared
        // beforehand to keep the scan's report apart.
        EXPECT_FALSE(plate.readProcessFile(OMString(test) + ".ini"));
        EXPECT_EQ(receiver.texts(), Texts{"icRotationPlateError(11003,0,1)"});
    }
    EXPECT_EQ(analyte.texts(), Texts{});
}

// --- second scan ------------------------------------------------------------

TEST_F(ScanTest, SecondScanChecksEveryStripIsWhereItWas) {
    const std::string kC = code("TST1", 9);
    // The first scan fills items 11, 12 and 13 and sets the places that later scans are compared
    // with.
    readings({{1, kA}, {2, kB}, {3, kC}});
    ASSERT_EQ(scan(), Texts{"icScanStripsDone"});
    Strip* first = plate.getStrip(11);

    // The same strips: each is replaced by a new one; one taken off.
    readings({{1, kA}, {2, kB}});
    EXPECT_EQ(scan(), Texts{"icScanStripsDone"});
    EXPECT_EQ(plateContents(), (Texts{at(11, kA), at(12, kB)}));
    EXPECT_NE(plate.getStrip(11), first);

    // Two strips swapped: 11006 at the first that differs; the rest unread.
    readings({{1, kB}, {2, kA}});
    EXPECT_EQ(scan(), Texts{"icRotationPlateError(11006,0,1)"});
    EXPECT_EQ(log.errors().back(), "The strip has changed place according to first scan");
    // The strips of the scan before stay on the plate when the scan stops at a mismatch.
    EXPECT_EQ(plateContents(), (Texts{at(11, kA), at(12, kB)}));
    // The count covers the last scan alone, so 1 means that it stopped at the first reading.
    EXPECT_EQ(reader.readings(), 1u);
}

// --- expiry -----------------------------------------------------------------

TEST(StripExpiry, YearFromTheBarcodesDigit) {
    struct Case {
        int year;
        int digit;
        int expiry;
    };
    // Two years with the same last digit lie on either side of today and the nearer one is taken.
    // In 2014 the digit 9 is five years away both as 2009 and as 2019, and gives 2009; in 2021 the
    // digit 6 is five years from 2016 and 2026, and gives 2026.
    const Case cases[] = {
        {2005, 9, 2009}, {2009, 9, 2009}, {2009, 0, 2000},
        // 2010 to 2015: 2000s or 2010s, a tie to the earlier.
        {2010, 9, 2009}, {2010, 0, 2010}, {2014, 9, 2009}, {2015, 0, 2010}, {2015, 5, 2015}, {2012, 7, 2007},
        // 2016 to 2020: 2010s or 2020s, a tie to the earlier.
        {2016, 0, 2020}, {2016, 1, 2011}, {2018, 3, 2013}, {2018, 8, 2018}, {2020, 5, 2015}, {2020, 6, 2016},
        // 2021 to 2025: 2020s or 2010s, a tie to the later.
        {2021, 5, 2025}, {2021, 6, 2026}, {2021, 7, 2017}, {2024, 9, 2029}, {2024, 3, 2023}, {2025, 0, 2020},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stripexpiry::expiryYear(c.year, c.digit), c.expiry) << c.year << " digit " << c.digit;
    }
    // From 2026: the year ending in the digit among five years back to four
    // ahead; digits 0 to 9 in each year.
    const struct {
        // Ten years in a row hold each last digit once, so no ties are left. For 2026 the span is
        // 2021 to 2030: digit 1 gives 2021 and digit 0 gives 2030. A year later digit 1 already
        // means 2031.
        int year;
        int expiry[10];
    } decades[] = {
        {2026, {2030, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029}},
        {2027, {2030, 2031, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029}},
        {2028, {2030, 2031, 2032, 2023, 2024, 2025, 2026, 2027, 2028, 2029}},
        {2029, {2030, 2031, 2032, 2033, 2024, 2025, 2026, 2027, 2028, 2029}},
        {2030, {2030, 2031, 2032, 2033, 2034, 2025, 2026, 2027, 2028, 2029}},
        {2031, {2030, 2031, 2032, 2033, 2034, 2035, 2026, 2027, 2028, 2029}},
        {2032, {2030, 2031, 2032, 2033, 2034, 2035, 2036, 2027, 2028, 2029}},
        {2033, {2030, 2031, 2032, 2033, 2034, 2035, 2036, 2037, 2028, 2029}},
        {2034, {2030, 2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 2029}},
        {2035, {2030, 2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 2039}},
    };
    for (const auto& d : decades) {
        for (int digit = 0; digit < 10; ++digit) {
            EXPECT_EQ(stripexpiry::expiryYear(d.year, digit), d.expiry[digit]) << d.year << " digit " << digit;
        }
    }
    // A strip of 2021 is old in 2026, whatever its month.
    EXPECT_TRUE(stripexpiry::isExpired(stripexpiry::expiryYear(2026, 1), 12, 2026, 1));
    EXPECT_TRUE(stripexpiry::isExpired(2023, 5, 2024, 6));
    // A strip can still be used throughout its expiry month: March 2018 is valid in March 2018,
    // while February has expired.
    EXPECT_FALSE(stripexpiry::isExpired(2018, 3, 2018, 3));
    EXPECT_TRUE(stripexpiry::isExpired(2018, 2, 2018, 3));
    EXPECT_FALSE(stripexpiry::isExpired(2017, 12, 2017, 12));
}

TEST_F(ScanTest, ChecksTakeTodayFromTheDateSource) {
    struct Case {
        plat::LocalTime today;
        int digit;
        int month;
        int status;
    };
    const Case cases[] = {
        {{2018, 3, 1, 0, 0, 0, 0, 4}, 8, 3, StripStatus::Valid},
        {{2018, 3, 1, 0, 0, 0, 0, 4}, 8, 2, StripStatus::Expired},
        {{2014, 6, 15, 0, 0, 0, 0, 0}, 9, 12, StripStatus::Expired},
        {{2026, 12, 27, 0, 0, 0, 0, 0}, 7, 1, StripStatus::Valid},   // January 2027
        {{2026, 12, 27, 0, 0, 0, 0, 0}, 6, 11, StripStatus::Expired}, // November 2026
        {{2026, 12, 27, 0, 0, 0, 0, 0}, 1, 12, StripStatus::Expired}, // December 2021, never 2031
        {{2026, 12, 27, 0, 0, 0, 0, 0}, 0, 1, StripStatus::Valid},    // January 2030
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.today.year) + " digit " + std::to_string(c.digit));
        // The lambda refers to the case and does not copy it, so it may be called only while the
        // table exists.
        plate.setDateSource([&c] { return c.today; });
        Strip* s = new Strip();
        s->setExpiryYear(c.digit);
        s->setExpiryMonth(c.month);
        plate.setPlateItemStrip(3, s);
        // The result is 0 when the strip passes and 1 when it has expired. The check also writes
        // the status into the strip, so the strip is looked at before it is deleted.
        EXPECT_EQ(plate.checkStrips(), c.status == StripStatus::Valid ? 0 : 1);
        EXPECT_EQ(s->getStatus(), c.status);
        plate.deleteStrip(3);
    }
}

// --- initialisation ---------------------------------------------------------

TEST_F(ScanTest, SweepLongerThanThePitchIsRefusedAtInitialisation) {
    // The sweep is twice the size of the half angle and has to fit into one pitch. A half angle of
    // 10240 gives 20480, exactly the pitch, and leaves a step of 0; 10241 gives 20482 and would
    // need a step backwards. The sign of the half angle does not matter, but a negative pitch is
    // refused.
    struct Case {
        int halfAngle;
        int pitch;
        const char* result;
    };
    const Case cases[] = {
        {10240, 20480, "null"},      {-10240, 20480, "null"},     {10241, 20480, "11001,1,0"},
        {-10241, 20480, "11001,1,0"}, {0, -20480, "11001,1,0"}, {3072, 20480, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.halfAngle) + " of " + std::to_string(c.pitch));
        std::string ini = kPlateIni;
        // The lengths 21 and 24 are those of the searched texts, so text and length have to change
        // together.
        ini.replace(ini.find("BarcodeHalfAngle=3072"), 21, "BarcodeHalfAngle=" + std::to_string(c.halfAngle));
        ini.replace(ini.find("StepsBetweenStrips=20480"), 24, "StepsBetweenStrips=" + std::to_string(c.pitch));
        writePlateIni(ini);
        EXPECT_EQ(codeOf(plate.inInitialise(&receiver, &settings)), c.result);
    }
    EXPECT_EQ(log.errors().back(), "Failed During Rotating Init");
}

// --- set-ups ----------------------------------------------------------------

TEST_F(ScanTest, ServiceRunWritesItsProcessFileAndPlacesTheMaskedStrips) {
    // Leaves a strip on item 11 and one set of run parameters, so the test also shows that the
    // service run clears the plate first.
    readings({{1, kA}});
    ASSERT_EQ(scan(), Texts{"icScanStripsDone"});
    receiver.clear();
    dev.log().clear();
    // Character k of the mask stands for item k, and '1' puts a strip there. The first and last
    // item are used to check both ends.
    std::string mask(30, '0');
    mask[0] = '1';
    mask[29] = '1';
    const std::string data = definition({"Rounds=3", "Timeslot=20"});
    ASSERT_TRUE(plate.setupServiceRun(mask.c_str(), data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(plateContents(), (Texts{"0:ServiceMode", "29:ServiceMode"}));
    EXPECT_EQ(plate.getStrip(29)->getIncubationRounds(), 3);
    EXPECT_EQ(log.root().read(std::string(kFolder) + "performanceFileName.ini"), data);
    EXPECT_EQ(dev.log().texts(), Texts{"SM_MOTOR_ROT_MOVE.moveAbs(276720,500,2000)"});
    // Items 0 and 29 with 3 rounds give 29 + 122 + 90 = 241 steps, and the first strip stands at
    // position 1. The time slot of 20 comes from the data just written.
    EXPECT_EQ(analyte.texts().back(), "setRunParameters(20,241,1)");
    // One description came from the scan at the start and one from the service run.
    EXPECT_EQ(dispense.descriptions().size(), 2u);
    EXPECT_EQ(receiver.texts(), Texts{});

    // A file that cannot be written leaves the plate empty and fails.
    plate.setProcessFilePath("/NAND Store/MCU/No Such Folder");
    EXPECT_FALSE(plate.setupServiceRun(mask.c_str(), data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(checks.texts(), Texts{"Assert: FALSE"});
    EXPECT_EQ(plateContents(), Texts{});
    checks.clear();

    // Home cannot be reached.
    plate.setProcessFilePath("Nand Store/MCU/Process Files");
    motor().script("moveAbs", {LUM_TIME_OUT});
    EXPECT_FALSE(plate.setupServiceRun(mask.c_str(), data.data(), static_cast<int>(data.size())));
    // A failed home move shows in the return value alone; the receiver gets no report.
    EXPECT_EQ(receiver.texts(), Texts{});
}

TEST_F(ScanTest, TestPlateHasSixStripsAndTheDispenseStepsOf1111) {
    writeDefinition("1111", definition({"Shake=1"}));
    // Starts from the opposite value, so the 1 expected below can only come from the file 1111.
    plate.setShake(0);
    plate.setupTestPlate();
    EXPECT_EQ(plateContents(), (Texts{"14:barcode4", "15:barcode5", "17:barcode3", "21:barcode2", "24:barcode1",
                                      "27:barcode0"}));
    EXPECT_EQ(plate.getShake(), 1);
    EXPECT_EQ(dispense.descriptions().size(), 1u);
    EXPECT_NE(plate.getItsDispProcessDesc()->getItsDispOperationDesc1(0), nullptr);
    // The set-up gives the dispense station its steps but sets no run parameters, unlike a scan or
    // a service run.
    EXPECT_EQ(analyte.texts(), Texts{});

    // Without its shake setting the set-up stops there.
    writeDefinition("1111", definition({"Shake"}));
    plate.setupTestPlate();
    EXPECT_EQ(receiver.texts(), Texts{"icRotationPlateError(5000,1,0)"});
    EXPECT_EQ(log.errors().back(), "Failed to read Shake from performance description.ini file");
    // The value of the first set-up stays, and no second description is handed over: the missing
    // setting is reported before the dispense steps get that far.
    EXPECT_EQ(plate.getShake(), 1);
    EXPECT_EQ(dispense.descriptions().size(), 1u);

    receiver.clear();
    // Two numbers are too few for a dispense step. The shake setting is present again, so this
    // time the set-up fails at the description and reports 11004.
    writeDefinition("1111", definition({"operation0=1,2"}));
    plate.setupTestPlate();
    EXPECT_EQ(receiver.texts(), Texts{"icRotationPlateError(11004,1,1)"});
    EXPECT_EQ(log.errors().back(), "Failed initialise procesdescription class ");
    EXPECT_EQ(dispense.descriptions().size(), 1u);
    checks.clear();
}

} // namespace
} // namespace platetest
