// The sample configuration tree must fit the board model it ships with.
#include "board_config.h"
#include "sample_config.h"
#include "scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace boardsim {
namespace {

// One section of one file and the keys it must hold. count is the number of values each key
// carries: one per device, or 1 for settings that are not per device. A change in the number of
// devices must be made here as well.
struct Section {
    const char* file;
    const char* tag;
    unsigned count;
    std::vector<const char*> keys; // in the order the readers read them
};

// File and tag together pick a section, since [AnalogInput] stands in both files with different
// keys. The brackets are part of the tag because it is searched as plain text: without the closing
// one, "[StepperMotor" would also match "[StepperMotors]".
const Section kSections[] = {
    {"MCUConfiguration.ini",
     "[StepperMotor]",
     8,
     {"StepperMotorID", "DefaultDirection", "DefaultSpeed", "DefaultAcceleration", "DefaultHoldCurrent",
      "DefaultDriveCurrent", "DefaultAccelerationCurrent", "DefaultDecelerationCurrent",
      "DefaultReferencePosition", "DefaultMaxPosition", "DefaultMinPosition", "DefaultRefSetup",
      "MaxDriveCurrent"}},
    {"MCUConfiguration.ini",
     "[AnalogInput]",
     19,
     {"AnalogInputID", "DefaultGain", "DefaultTimeForMeanValue", "Disabled"}},
    {"MCUConfiguration.ini", "[AnalogOutput]", 19, {"AnalogOutputID", "DefaultOutputLevel", "Disabled"}},
    {"MCUConfiguration.ini", "[QuadratureEncoder]", 2, {"QuadratureEncoderID"}},
    {"MCUConfiguration.ini", "[DigitalInput]", 14, {"DigitalInputID", "DefaultDefineActive"}},
    {"MCUConfiguration.ini",
     "[DigitalOutput]",
     12,
     {"DigitalOutputID", "DefaultActive", "DefaultDefineActive", "Disabled"}},
    {"LumAPIConfiguration.ini",
     "[StepperMotors]",
     8,
     {"MAX_MOTOR_SPEED", "MIN_MOTOR_SPEED", "MAX_MOTOR_RAMP", "MIN_MOTOR_RAMP", "POSITION_TIMEOUT_FACTOR",
      "STEP_HOME_TIMEOUT", "ENCODER_COUNTER_DIFF", "ENCODER_TRANSF_FAC", "ENCODER_POS_DIFF",
      "HOME_POS_OFFSET"}},
    {"LumAPIConfiguration.ini",
     "[WaitValues]",
     1,
     {"LOOP_SM_WAIT", "START_SM_WAIT", "LOOP_DC_WAIT", "START_DC_WAIT", "ABORT_WAIT", "START_TIMEOUT"}},
    {"LumAPIConfiguration.ini", "[AnalogInput]", 1, {"SAMPLE_RATE"}},
};

TEST(SampleConfig, EveryKeyHasOneValuePerDeviceAndIdsInOrder) {
    for (const auto& s : kSections) {
        std::string text = test::sampleFile(s.file);
        // A file that cannot be opened reads as empty text, so this stops with the file's name
        // instead of a failure for each key.
        ASSERT_FALSE(text.empty()) << s.file;
        EXPECT_LT(text.size(), 4096u) << s.file << ": the reader holds at most 4095 characters";
        for (const char* key : s.keys) {
            // A missing tag or key gives an empty list, which the size check reports. An entry
            // that does not start with a number makes stod throw, and that fails the test too.
            auto v = test::values(text, s.tag, key);
            EXPECT_EQ(v.size(), s.count) << s.tag << " " << key;
            if (std::string(key).ends_with("ID")) {
                // Values are picked from the other lists by position, not by ID, so the ID list
                // has to run 0, 1, 2 and so on for position and device to agree.
                for (unsigned i = 0; i < v.size(); ++i) {
                    EXPECT_EQ(v[i], i) << s.tag << " " << key;
                }
            }
        }
    }
}

TEST(SampleConfig, NoKeyIsFoundInsideAnEarlierLine) {
    // The reader takes the first text match after the tag, so a key that is
    // the beginning (or any part) of another must stand before it.
    for (const auto& s : kSections) {
        std::string text = test::sampleFile(s.file);
        std::size_t tag = text.find(s.tag);
        ASSERT_NE(tag, std::string::npos);
        for (const char* key : s.keys) {
            // This repeats the reader's plain search from the tag on, without looking at line
            // ends, so it lands on the same text the reader would take.
            std::size_t at = text.find(key, tag);
            ASSERT_NE(at, std::string::npos) << key;
            std::size_t lineStart = text.rfind('\n', at);
            EXPECT_EQ(lineStart + 1, at) << s.tag << " " << key << " is matched inside another line";
            // The character right after the key must be "=". This catches a longer name that
            // merely begins with the key, and also a space before the sign.
            EXPECT_EQ(text[at + std::string(key).size()], '=') << key;
        }
    }
}

TEST(SampleConfig, ValuesLieInTheRangesTheResetsApply) {
    test::SampleConfig c;
    for (unsigned m = 0; m < kMotorCount; ++m) {
        EXPECT_LE(c.sm("DefaultDirection", m), 1);
        EXPECT_GE(c.sm("DefaultSpeed", m), 1);
        // 65535 is the most that fits the two-byte speed record. The lower limit of 1 keeps a
        // motor from being set to speed 0.
        EXPECT_LE(c.sm("DefaultSpeed", m), 65535);
        // The drive current is held to the motor's own maximum from the same section, while the
        // other three currents share one fixed limit.
        EXPECT_LE(c.sm("DefaultDriveCurrent", m), c.sm("MaxDriveCurrent", m));
        for (const char* k :
             {"DefaultHoldCurrent", "DefaultAccelerationCurrent", "DefaultDecelerationCurrent"}) {
            EXPECT_LE(c.sm(k, m), 50000) << k;
        }
        for (const char* k : {"DefaultReferencePosition", "DefaultMaxPosition", "DefaultMinPosition"}) {
            // 16777215 is 2^24 - 1, the largest value that fits in 24 bits.
            EXPECT_LE(c.sm(k, m), 16777215) << k;
        }
        EXPECT_LE(c.lumSm("MIN_MOTOR_SPEED", m), c.lumSm("MAX_MOTOR_SPEED", m));
        EXPECT_LE(c.lumSm("MIN_MOTOR_RAMP", m), c.lumSm("MAX_MOTOR_RAMP", m));
    }
    // The loop does nothing when the key is missing; the count of 19 gains is checked in the first
    // test of this file.
    for (double g : test::values(c.mcu, "[AnalogInput]", "DefaultGain")) {
        EXPECT_GE(g, 1.0);
        EXPECT_LE(g, 5.0);
    }
}

TEST(SampleConfig, PolaritiesOffsetsAndFactorsMatchTheBoard) {
    test::SampleConfig c;
    BoardConfig b = BoardConfig::standard();
    auto di = test::values(c.mcu, "[DigitalInput]", "DefaultDefineActive");
    auto dout = test::values(c.mcu, "[DigitalOutput]", "DefaultDefineActive");
    // The sizes are asserted first because the loops below index both lists by the board's own
    // counts.
    ASSERT_EQ(di.size(), kDigitalInputCount);
    ASSERT_EQ(dout.size(), kDigitalOutputCount);
    for (unsigned i = 0; i < kDigitalInputCount; ++i) {
        EXPECT_EQ(di[i], b.diActiveLevel[i]) << "input " << i;
    }
    for (unsigned i = 0; i < kDigitalOutputCount; ++i) {
        EXPECT_EQ(dout[i], b.doActiveLevel[i]) << "output " << i;
    }
    for (unsigned m = 0; m < kMotorCount; ++m) {
        const AxisConfig& a = b.axes[m];
        // HOME_POS_OFFSET comes from the library's file and the positions from the controller's
        // file, so the checks below tie both files to one axis of the board.
        double offset = c.lumSm("HOME_POS_OFFSET", m);
        double ref = c.sm("DefaultReferencePosition", m);
        double max = c.sm("DefaultMaxPosition", m);
        if (a.kind == AxisKind::Linear) {
            // 0 < offset < E < 15000: the home position lies in the sensor zone
            // and a 15000-step step-out always leaves it.
            EXPECT_GT(offset, 0) << m;
            EXPECT_LT(offset, a.endStop) << m;
            EXPECT_LT(a.endStop, 15000) << m;
            // DefaultMaxPosition is reachable, and the search covers the travel.
            EXPECT_LE(max - ref - offset, a.travel) << m;
            // With the line above, this holds the travel between max - ref - offset and max - ref.
            // For example, with max - ref = 30000 and an offset of 1000, a travel from 29000 to
            // 30000 passes.
            EXPECT_LE(a.travel, max - ref) << m;
        } else if (a.kind == AxisKind::Rotary) {
            // A rotary axis has no end stop; here the home position must lie inside the home
            // window instead.
            EXPECT_GT(offset, 0);
            EXPECT_LT(offset, a.homeWindow);
            EXPECT_LT(a.homeWindow, 90000);
        } else {
            // The blind run of 140800 steps reaches the end stop from anywhere.
            EXPECT_LE(a.travel, 140800);
            // No slack is allowed here, unlike for the linear axes: the configured range must
            // equal the travel exactly.
            EXPECT_EQ(max - ref, a.travel);
        }
        // A negative encoder number means that the axis has none; otherwise it is the index into
        // encoderStepsPerCount and must not be used unchecked.
        if (a.encoder >= 0) {
            EXPECT_DOUBLE_EQ(c.lumSm("ENCODER_TRANSF_FAC", m), b.encoderStepsPerCount[a.encoder]) << m;
        }
    }
}

// Every configured move fits the device library's fixed time-outs.
TEST(SampleConfig, MovesFitTheirTimeOutsAtTheSlowestSpeed) {
    test::SampleConfig c;
    BoardConfig b = BoardConfig::standard();
    // Time in milliseconds for a move at constant speed, with ramps not counted. With a factor of
    // 10 steps per second per speed unit, for instance, 140800 steps at speed 200 take 140800 /
    // 2000 = 70.4 s, or 70400. The speed is a divisor, so it must not be 0.
    auto ms = [&](unsigned m, double steps, double speed) {
        return steps / (speed * b.axes[m].stepsPerSecondPerSpeed) * 1000.0;
    };
    for (unsigned m = 0; m < kMotorCount; ++m) {
        const AxisConfig& a = b.axes[m];
        double minSpeed = c.lumSm("MIN_MOTOR_SPEED", m);
        double homeTimeout = c.lumSm("STEP_HOME_TIMEOUT", m);
        double offset = c.lumSm("HOME_POS_OFFSET", m);
        double span = c.sm("DefaultMaxPosition", m) - c.sm("DefaultMinPosition", m);
        if (a.kind == AxisKind::Linear) {
            // travel + endStop is the longest way a linear axis can go, so shorter moves are
            // covered as well.
            EXPECT_LT(ms(m, a.travel + a.endStop, minSpeed), 10000) << m;                      // any move
            // The radial arm is checked with twice the free move of the other linear axes, against
            // its own homing time-out.
            EXPECT_LT(ms(m, m == dev::RadialArm ? 40000 : 20000, minSpeed), homeTimeout) << m; // free move
            EXPECT_LT(ms(m, a.travel, minSpeed), homeTimeout) << m;                            // search
            EXPECT_LT(ms(m, offset, 50), 5000) << m; // final approach
        } else if (a.kind == AxisKind::Rotary) {
            EXPECT_LT(ms(m, a.turn, minSpeed), 10000);
            // The worst homing run is a full turn plus 90000 steps, the limit that the test above
            // sets for the home window.
            EXPECT_LT(ms(m, a.turn + 90000, minSpeed), homeTimeout);
        } else {
            EXPECT_LT(ms(m, span, minSpeed), 10000);
            EXPECT_LT(ms(m, 140800, 200), homeTimeout); // the pump's blind run at speed 200
        }
    }
    // The radial correction: below 5 x ENCODER_POS_DIFF steps at speed 500 within 1 s.
    EXPECT_LT(ms(dev::RadialArm, 5 * c.lumSm("ENCODER_POS_DIFF", dev::RadialArm), 500), 1000);
}

// The text after "key=" on its own line, "" when absent (the files this
// reads have one section).
std::string iniValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The key must start the line and be followed directly by "=", so asking for "well1Pos"
        // does not match "well1PosOld=". The size test comes first because a line may end right
        // after the key. The first matching line wins.
        if (line.rfind(key, 0) == 0 && line.size() > key.size() && line[key.size()] == '=') {
            std::string v = line.substr(key.size() + 1);
            // Files are read in binary mode, so a CRLF line still ends in "\r" here, and a number
            // compared as text would differ by it. Spaces after the "=" are kept.
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) {
                v.pop_back();
            }
            return v;
        }
    }
    return "";
}

TEST(SampleConfig, InternalBarcodeReaderMatchesTheScanner) {
    const std::string reader = test::sampleFile("IniFiles/IntBarcodeReader.ini");
    ASSERT_FALSE(reader.empty());
    const ScannerConfig sc = ScannerConfig::standard();
    // These comparisons are made on text, so the file must write the port and the markers as plain
    // decimal numbers without leading zeros.
    EXPECT_EQ(iniValue(reader, "ComPortName"), "COM" + std::to_string(sc.port) + ":");
    EXPECT_EQ(iniValue(reader, "StartReadMarker"), std::to_string(sc.readStart));
    EXPECT_EQ(iniValue(reader, "StopReadMarker"), std::to_string(sc.readStop));
    EXPECT_EQ(iniValue(reader, "IllegalCodeMarker"), std::to_string(sc.noRead));

    // At its reading position (home plus BarcodeOffset) the plate shows the
    // beam the item that stands at ReaderPosition. The plate's own files may
    // not be there yet: then home is the reference position with item 0 at
    // outer position 1.
    test::SampleConfig c;
    const std::string plate = test::sampleFile("IniFiles/RotatingPlate.ini");
    const std::string calib = test::sampleFile("Calibration/RotatCalib.ini");
    // An absent file, an absent key and an empty value all give "" and so take the fallback. A
    // value that does not start with a number makes stol throw, which fails the test.
    auto number = [](const std::string& text, const char* key, long fallback) {
        std::string v = iniValue(text, key);
        return v.empty() ? fallback : std::stol(v);
    };
    const long readerPos = number(reader, "ReaderPosition", 0);
    const long stripOneHome = number(plate, "StripOneHomePos", 1);
    const long offset = number(plate, "BarcodeOffset", 0);
    const long reference = static_cast<long>(c.sm("DefaultReferencePosition", dev::Plate));
    const long calibHome = number(calib, "calibHomePos", reference);
    // The plate has 30 evenly spaced items. The fallback of 20480 steps therefore stands for a
    // turn of 614400.
    EXPECT_EQ(number(plate, "StepsBetweenStrips", 20480), sc.turn / 30);
    // The angle starts from the home offset. Calibration adds only its difference from the
    // reference position, so without a calibration file that part is 0.
    const int64_t angle =
        static_cast<int64_t>(c.lumSm("HOME_POS_OFFSET", dev::Plate)) + (calibHome - reference) + offset;
    // % keeps the sign of a negative number, so 30 is added before the second %. With position 0
    // and strip 1 at home, -1 becomes 29; with position 5 it is simply 4.
    EXPECT_EQ(Scanner(sc).itemAt(angle), ((readerPos - stripOneHome) % 30 + 30) % 30);
}

TEST(SampleConfig, OdReaderStationFacesTheBoardsOdReader) {
    // At home the board's OD reader measures the plate item that stands at
    // the OD reader's StationPosition.
    test::SampleConfig c;
    const std::string od = test::sampleFile("IniFiles/OpticalAnalyte.ini");
    const std::string plate = test::sampleFile("IniFiles/RotatingPlate.ini");
    const std::string calib = test::sampleFile("Calibration/RotatCalib.ini");
    ASSERT_FALSE(od.empty());
    auto number = [](const std::string& text, const char* key, long fallback) {
        std::string v = iniValue(text, key);
        return v.empty() ? fallback : std::stol(v);
    };
    // The plate is taken at home here, so BarcodeOffset plays no part, unlike in the barcode test.
    const long station = number(od, "StationPosition", 0);
    const long stripOneHome = number(plate, "StripOneHomePos", 1);
    const long pitch = number(plate, "StepsBetweenStrips", 20480);
    const long reference = static_cast<long>(c.sm("DefaultReferencePosition", dev::Plate));
    const long calibHome = number(calib, "calibHomePos", reference);
    const BoardConfig board = BoardConfig::standard();
    const int64_t turn = board.axes[dev::Plate].turn;
    const int64_t angle =
        static_cast<int64_t>(c.lumSm("HOME_POS_OFFSET", dev::Plate)) + (calibHome - reference);
    // Brings the distance from the reader into 0 to turn - 1, also when the angle is smaller than
    // the reader's offset.
    const int64_t fromReader = ((angle - board.odPositionOffset) % turn + turn) % turn;
    EXPECT_EQ(fromReader % pitch, 0) << "a strip centre at the reader";
    // Half a pitch is added so that the division rounds to the nearest item: with pitch 20480,
    // 40960 gives item 2. Just below a full turn the result is 30, and the % 30 brings it back to
    // item 0.
    EXPECT_EQ((fromReader + pitch / 2) / pitch % 30, ((station - stripOneHome) % 30 + 30) % 30);
}

TEST(SampleConfig, DispenseWellsLieOverTheBoardsStripsAndTheNeedleWashOffThePlate) {
    // A lowered needle counts as over a strip between the board's
    // stripsRadialMin and stripsRadialMax (arm position less the needle's
    // offset on the arm); the conjugate needle's offset is the station's.
    const std::string dispense = test::sampleFile("IniFiles/Dispense.ini");
    ASSERT_FALSE(dispense.empty());
    const BoardConfig board = BoardConfig::standard();
    const AxisConfig& common = board.axes[dev::DispenseZ];
    const AxisConfig& conjugate = board.axes[dev::DispenseConZ];
    ASSERT_TRUE(common.onRadialArm && conjugate.onRadialArm);
    // With an offset of 0 the common needle's radial position equals the arm position, which is
    // why the well and wash positions below can be compared with the strip limits directly.
    EXPECT_EQ(common.armOffset, 0);
    // Compared as text, so a missing key fails here as "" instead of throwing.
    EXPECT_EQ(std::to_string(conjugate.armOffset), iniValue(dispense, "Z_ZCon_offSet"));
    for (int well = 1; well <= 8; ++well) {
        const std::string key = "well" + std::to_string(well) + "Pos";
        // There is no fallback for the wells: a missing key gives "", stol throws, and the test
        // fails. The limits themselves still count as over a strip.
        const long radial = std::stol(iniValue(dispense, key));
        EXPECT_GE(radial, board.stripsRadialMin) << key;
        EXPECT_LE(radial, board.stripsRadialMax) << key;
    }
    const long wash = std::stol(iniValue(dispense, "xNeedleWashPos"));
    // The wash position must lie strictly outside the same limits, on either side, so that a
    // lowered needle there does not count as over a strip.
    EXPECT_TRUE(wash < board.stripsRadialMin || wash > board.stripsRadialMax);
}

} // namespace
} // namespace boardsim
