#pragma once
// Device ids, result codes and log levels of the device library; shared with
// the instrument program.
//
// A device id is also the number of the controller object that serves it,
// except analog output a (controller analog output a + 8) and DC motor d
// (controller analog output d). Digital outputs 9 and 10 are in addition
// served by the controller's one OD module.
#include <cstdint>

enum STEPPER_MOTOR : std::uint32_t {
    SM_MOTOR_DISP_RAD_MOVE = 0,
    SM_MOTOR_DISP_Z_MOVE,
    SM_MOTOR_DISP_CON_Z_MOVE,
    SM_MOTOR_WS1_Z_MOVE,
    SM_MOTOR_WS2_Z_MOVE,
    SM_MOTOR_DRIER_Z_MOVE,
    SM_MOTOR_ROT_MOVE,
    SM_PUMP_DISP_LARGE_DISP,
    MAX_NO_STEPPER_MOTOR,
    SM_UNDEFINED
};

enum DC_MOTOR : std::uint32_t {
    DC_PUMP_DISP = 0,
    DC_PUMP_WS1_BUFFER_FEED,
    DC_PUMP_WASTE,
    DC_PUMP_DRIER_SUCTION,
    DC_PUMP_WS1_SUCTION,
    DC_PUMP_WS2_SUCTION,
    DC_PUMP_WATER_FEED,
    DC_PUMP_DOOR_MOVE,
    MAX_NO_DC_MOTOR,
    DC_UNDEFINED
};

enum ANALOG_INPUT : std::uint32_t {
    AI_SENSOR_CLIMA_TEMP_LEVEL = 0,
    AI_OD_RESULT1,
    AI_OD_RESULT2,
    AI_OD_LED1,
    AI_OD_LED2,
    AI_OD_REF1,
    AI_OD_STD_REF1,
    AI_OD_REF2,
    AI_OD_STD_REF2,
    AI_OD_SENSOR1,
    AI_OD_STD_SENSOR1,
    AI_OD_SENSOR2,
    AI_OD_STD_SENSOR2,
    AI_OD_PLUS_5V,
    AI_OD_PLUS_12V,
    AI_OD_MINUS_12V,
    AI_OD_VALUEODCAL1,
    AI_OD_VALUEODCAL2,
    AI_SPARE,
    MAX_NO_ANALOG_INPUT,
    AI_UNDEFINED
};

enum ANALOG_OUTPUT : std::uint32_t {
    AO_PELTIER_CLIMA_TEMP_CONTROL = 0,
    AO_FAN_CLIMA_COOLING,
    AO_OD_SET_LED1,
    AO_OD_SET_LED2,
    AO_OD_SET_REF1,
    AO_OD_SET_REF2,
    AO_FAN_CABINET,
    AO_OD_CALIBOD1_TMP,
    AO_OD_CALIBOD2_TMP,
    AO_TEMP_CALIB_TMP,
    AO_OD_CALIB_PRM,
    MAX_NO_ANALOG_OUTPUT,
    AO_UNDEFINED
};

enum DIGITAL_INPUT : std::uint32_t {
    DI_SENSOR_DISP_RAD_MOVE_HOME = 0,
    DI_SENSOR_WB1_LEVEL,
    DI_SENSOR_WB2_LEVEL,
    DI_SENSOR_DISP_Z_MOVE_HOME,
    DI_SENSOR_WASTE_FULL,
    DI_SENSOR_DEST_WATER_LEVEL,
    DI_SENSOR_DISP_CON_Z_MOVE_HOME,
    DI_SENSOR_WS1_Z_MOVE_HOME,
    DI_SENSOR_WS2_Z_MOVE_HOME,
    DI_SENSOR_DRIER_Z_MOVE_HOME,
    DI_SENSOR_ROT_MOVE_HOME,
    DI_SENSOR_DOOR_CLOSED,
    DI_SENSOR_DOOR_OPEN,
    DI_SPARE,
    MAX_NO_DIGITAL_INPUT,
    DI_UNDEFINED
};

enum DIGITAL_OUTPUT : std::uint32_t {
    DO_VALVE_DISP_WATER_FEED = 0,
    DO_VALVE_DISP_PIP_CHOICE,
    DO_VALVE_WB_MEDIA_SELECTION1,
    DO_VALVE_WB_MEDIA_SELECTION2,
    DO_VALVE_WB_MEDIA_SELECTION3,
    DO_VALVE_WS1_WASH,
    DO_VALVE_WS2_WASH,
    DO_VALVE_DRIER_SUCTION,
    DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE,
    DO_OD_MEASURE_REF,
    DO_OD_MEASURE_OD,
    DO_VALVE_WB_MEDIA_SELECTION4,
    MAX_NO_DIGITAL_OUTPUT,
    DO_UNDEFINED
};

enum QUADRATURE_ENCODER : std::uint32_t {
    QE_DISP_RAD_MOVE = 0,
    QE_ROT_MOVE,
    MAX_NO_QUADRATURE_ENCODER,
    QE_UNDEFINED
};

// Result of every device-library operation that can fail.
enum LUM_RETVAL : std::int32_t {
    LUM_OK = 0,
    LUM_ERROR = 1,
    LUM_TIME_OUT = 2,
    LUM_ERR_ENCODER_DIFF = 3,
    LUM_ERR_MCU = 4,
    LUM_ERR_HOME_SENSOR = 7,
    LUM_ERR_DISP_Z_NOT_HOME = 13,
    LUM_ERR_WS1_Z_NOT_HOME = 14,
    LUM_ERR_WS2_Z_NOT_HOME = 15,
    LUM_ERR_DRIER_Z_NOT_HOME = 16,
    LUM_ERR_HOME_SENSOR_ACTIVE = 22,
    LUM_ERR_SAMPLE_RATE = 23,
    LUM_ERR_STEPS_LOST = 24,
    LUM_ERR_NO_HOME_SENSOR = 25,
    LUM_ERR_DISP_CON_Z_NOT_HOME = 26,
    LUM_ERR_STRING_TOO_SHORT = 28,
    LUM_ERR_DOOR_NOT_CLOSED = 29,
    LUM_ERR_OD_CALIB_DEVIATION = 30
};

// Level of a log channel; any other value writes nothing.
enum LumLogLevels : std::int32_t {
    LUM_LOG_OFF = 0,
    LUM_LOG_ERROR = 1,
    LUM_LOG_INFO = 2,
    LUM_LOG_DEVINFO = 3
};

// Number of the controller object that serves a device of the library.
constexpr unsigned char lumControllerNumber(ANALOG_OUTPUT id) {
    return static_cast<unsigned char>(id + 8);
}
constexpr unsigned char lumControllerNumber(DC_MOTOR id) {
    return static_cast<unsigned char>(id);
}
