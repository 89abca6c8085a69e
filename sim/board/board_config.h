#pragma once
// The board's mechanics and wiring. standard() is the board the sample
// configuration tree (config/sample) is written for: polarities, reference
// positions, home offsets and encoder factors there match these numbers.
#include "board_layout.h"

#include <array>
#include <cstdint>

namespace boardsim {

enum class AxisKind {
    Linear, // x = 0 at the home sensor's switching edge, sensor active for x <= 0
    Rotary, // the rotation plate: home window [0, homeWindow) of each turn
    Pump,   // no sensor; blind end stop at x = 0 towards lower counts
};

struct AxisConfig {
    AxisKind kind = AxisKind::Linear;
    double stepsPerSecondPerSpeed = 50.0; // speed unit -> steps per second
    int64_t endStop = 6000;               // Linear: mechanical stop at x = -endStop
    int64_t travel = 30000;               // Linear/Pump: far mechanical stop at x = travel
    int64_t clearance = -1;               // Z heads: the head is down for x > clearance (-1: none)
    // Z heads on the radial arm: the head stands over the radial arm
    // position minus this offset (the common needle at 0). Heads off the arm
    // stand over the strips at all times.
    bool onRadialArm = false;
    int64_t armOffset = 0;
    int64_t turn = 614400;                // Rotary: steps a turn
    int64_t homeWindow = 40000;           // Rotary: home window width
    int64_t startX = 0;                   // physical position at power-up
    int homeInput = -1;                   // digital input of the home sensor, -1 none
    int encoder = -1;                     // encoder counting this axis, -1 none
};

struct BoardConfig {
    std::array<AxisConfig, kMotorCount> axes{};
    std::array<double, kEncoderCount> encoderStepsPerCount{4.0, 16.0};
    // Electrical level that counts as active (1 or 0), per input and output.
    std::array<uint8_t, kDigitalInputCount> diActiveLevel{};
    std::array<uint8_t, kDigitalOutputCount> doActiveLevel{};

    uint64_t odMeasureMs = 400;   // duration of one OD or reference measurement
    int64_t odPositionOffset = 0; // plate angle (from the home window edge) with strip position 0 at the OD reader
    uint64_t lidTravelMs = 2000;  // door: closed to open, well inside the door motor's waits
    uint64_t smoothStopMs = 100;  // deceleration of a smooth stop
    // Radial arm positions (of the common needle) over the plate's strips:
    // a head lowered there while the plate turns meets a strip. The needle
    // wash lies outside.
    int64_t stripsRadialMin = 11200, stripsRadialMax = 24000;

    // Liquids (ml) and pump flow at full level (ml/s). A feed pump moves
    // what its bottle holds into the lines, wells and needle wash; the
    // suction and waste pumps move what is there into the waste bottle.
    // The bottles of a 30-strip instrument: the sample's 30-strip run with
    // its start-up flush and closing needle wash draws about 2100 ml of wash
    // buffer and 480 ml of water, so one full wash-buffer bottle and an
    // empty waste bottle see a whole run through.
    double washBufferCapacity = 3000, waterCapacity = 2000, wasteCapacity = 5000;
    double lowLevelMl = 100;   // a supply bottle's sensor is active below this
    double wasteFullMl = 4500; // the waste sensor is active above this
    double pumpFlowMlPerS = 5.0;
    uint64_t closedValveGraceMs = 2000; // a feed pump may start just before its valve opens

    // Climate: first-order towards ambient + Peltier heating - fan cooling.
    double ambientMilliC = 22000, peltierSpanMilliC = 20000, fanSpanMilliC = 3000, climateTauMs = 30000;

    static BoardConfig standard();
};

} // namespace boardsim
