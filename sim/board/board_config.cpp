#include "board_config.h"

namespace boardsim {

BoardConfig BoardConfig::standard() {
    BoardConfig c;
    auto linear = [](int home, int64_t endStop, int64_t travel, int64_t clearance, int64_t startX) {
        AxisConfig a;
        a.kind = AxisKind::Linear;
        a.stepsPerSecondPerSpeed = 50.0;
        a.endStop = endStop;
        a.travel = travel;
        a.clearance = clearance;
        a.homeInput = home;
        a.startX = startX;
        return a;
    };
    // With reference position 0 (sample controller configuration) the far
    // stop lies between the reach of DefaultMaxPosition (maximum - home
    // offset) and the length of the reference search (maximum - reference).
    // Radial arm: maximum 55000, home offset 2000, stop 8000 behind the edge.
    c.axes[dev::RadialArm] = linear(dev::DiRadialHome, 8000, 54000, -1, 20000);
    c.axes[dev::RadialArm].stepsPerSecondPerSpeed = 100.0;
    c.axes[dev::RadialArm].encoder = dev::RadialEncoder;
    // Z heads: maximum 30000, home offset 1500; up (home) at x <= 0, down for x > 3000.
    c.axes[dev::DispenseZ] = linear(dev::DiDispenseZHome, 6000, 29000, 3000, -1500);
    c.axes[dev::DispenseConZ] = linear(dev::DiDispenseConZHome, 6000, 29000, 3000, -1500);
    // Both needles ride on the radial arm; the conjugate needle stands 2400
    // steps further out for the same well (Z_ZCon_offSet of the sample).
    c.axes[dev::DispenseZ].onRadialArm = true;
    c.axes[dev::DispenseConZ].onRadialArm = true;
    c.axes[dev::DispenseConZ].armOffset = 2400;
    c.axes[dev::Wash1Z] = linear(dev::DiWash1ZHome, 6000, 29000, 3000, -1500);
    c.axes[dev::Wash2Z] = linear(dev::DiWash2ZHome, 6000, 29000, 3000, -1500);
    c.axes[dev::DrierZ] = linear(dev::DiDrierZHome, 6000, 29000, 3000, -1500);

    AxisConfig plate;
    plate.kind = AxisKind::Rotary;
    plate.stepsPerSecondPerSpeed = 1000.0;
    plate.turn = 614400;
    plate.homeWindow = 40000; // home offset 10000 lies inside
    plate.homeInput = dev::DiPlateHome;
    plate.encoder = dev::PlateEncoder;
    plate.startX = 123456;
    c.axes[dev::Plate] = plate;
    // The OD reader's strip position is the plate item in front of it: at
    // home (10000 steps past the window edge, item 0 at outer position 1) the
    // reader at outer position 15 faces item 14.
    c.odPositionOffset = 10000 - 14 * 20480 + plate.turn;

    AxisConfig pump;
    pump.kind = AxisKind::Pump;
    pump.stepsPerSecondPerSpeed = 200.0;
    pump.travel = 140000; // the flush draws 128000 steps and more; within the blind run of 140800
    pump.startX = 30000;
    c.axes[dev::Pump] = pump;

    c.encoderStepsPerCount = {4.0, 16.0};

    // The sample's wells 1 to 8 lie at 12000 to 23200 (1600 apart); the
    // strips reach half a well further on either side. The needle wash at
    // 4000 lies off the plate.
    c.stripsRadialMin = 12000 - 800;
    c.stripsRadialMax = 23200 + 800;

    // Home and door sensors switch to 0 when active; level sensors to 1.
    c.diActiveLevel = {0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    c.doActiveLevel = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return c;
}

} // namespace boardsim
