/*
 * Pins the numbers behind the device enums: places on the controller, counts per kind and the
 * undefined values.
 */
#include "LumTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceIds, ControllerNumbering) {
    // Analog outputs sit behind the eight DC-motor outputs of the controller.
    EXPECT_EQ(lumControllerNumber(AO_PELTIER_CLIMA_TEMP_CONTROL), 8);
    // The last of the controller's 19 outputs, which are numbered 0 to 18.
    EXPECT_EQ(lumControllerNumber(AO_OD_CALIB_PRM), 18);
    EXPECT_EQ(lumControllerNumber(DC_PUMP_DISP), 0);
    EXPECT_EQ(lumControllerNumber(DC_PUMP_DOOR_MOVE), 7);
    // Together they use the controller's 19 analog outputs.
    EXPECT_EQ(unsigned{MAX_NO_ANALOG_OUTPUT} + unsigned{MAX_NO_DC_MOTOR}, 19u);
}

TEST(DeviceIds, CountsAndUndefinedMembers) {
    struct {
        unsigned count, undefined, expectedCount;
    } kinds[] = {{MAX_NO_STEPPER_MOTOR, SM_UNDEFINED, 8},     {MAX_NO_DC_MOTOR, DC_UNDEFINED, 8},
                 {MAX_NO_ANALOG_INPUT, AI_UNDEFINED, 19},     {MAX_NO_ANALOG_OUTPUT, AO_UNDEFINED, 11},
                 {MAX_NO_DIGITAL_INPUT, DI_UNDEFINED, 14},    {MAX_NO_DIGITAL_OUTPUT, DO_UNDEFINED, 12},
                 {MAX_NO_QUADRATURE_ENCODER, QE_UNDEFINED, 2}};
    for (const auto& k : kinds) {
        EXPECT_EQ(k.count, k.expectedCount);
        // With 8 stepper motors the ids run from 0 to 7, 8 is the count and 9 means undefined.
        EXPECT_EQ(k.undefined, k.count + 1);
    }
    // Checked while compiling: these enums must stay four bytes wide.
    static_assert(sizeof(STEPPER_MOTOR) == 4 && sizeof(LUM_RETVAL) == 4 && sizeof(LumLogLevels) == 4);
}

} // namespace
