/*
 * Owns the stepper motors, hands them out by id and decides whether a motor may start. A motor
 * calls back into checkStartOptions before a move, and that method reads the home and door sensors
 * through the digital input control. calibrateAllMotors homes the motors in the order of a table,
 * with the door in between. initialise must have filled the motor slots before the other calls,
 * and the shake flag must be set before the move it is meant for.
 */
#include "LumStepperMotorCtrlImpl.h"

#include "LumDCMotorCtrl.h"
#include "LumDigitalInputCtrl.h"
#include "LumLog.h"
#include "LumMotorSupport.h"
#include "LumRotationMotorImpl.h"
#include "LumSMPumpMotorImpl.h"
#include "LumStepperMotorImpl.h"

namespace {

// One sensor that must be active before a motor starts, with its name for the log and the code for
// the refusal.
struct InterlockSensor {
    DIGITAL_INPUT sensor;
    const wchar_t* name;
    LUM_RETVAL code;
};

constexpr InterlockSensor kRadialSensors[] = {
    {DI_SENSOR_DISP_CON_Z_MOVE_HOME, L"DI_SENSOR_DISP_CON_Z_MOVE_HOME", LUM_ERR_DISP_CON_Z_NOT_HOME},
    {DI_SENSOR_DISP_Z_MOVE_HOME, L"DI_SENSOR_DISP_Z_MOVE_HOME", LUM_ERR_DISP_Z_NOT_HOME},
    {DI_SENSOR_DOOR_CLOSED, L"DI_SENSOR_DOOR_CLOSED", LUM_ERR_DOOR_NOT_CLOSED},
};

// The order matters: with the shake flag set, checkStartOptions begins at kPlateShakeFirstSensor
// and so leaves out the first two rows.
constexpr InterlockSensor kPlateSensors[] = {
    {DI_SENSOR_DISP_Z_MOVE_HOME, L"DI_SENSOR_DISP_Z_MOVE_HOME", LUM_ERR_DISP_Z_NOT_HOME},
    {DI_SENSOR_DISP_CON_Z_MOVE_HOME, L"DI_SENSOR_DISP_CON_Z_MOVE_HOME", LUM_ERR_DISP_CON_Z_NOT_HOME},
    {DI_SENSOR_WS1_Z_MOVE_HOME, L"DI_SENSOR_WS1_Z_MOVE_HOME", LUM_ERR_WS1_Z_NOT_HOME},
    {DI_SENSOR_WS2_Z_MOVE_HOME, L"DI_SENSOR_WS2_Z_MOVE_HOME", LUM_ERR_WS2_Z_NOT_HOME},
    {DI_SENSOR_DRIER_Z_MOVE_HOME, L"DI_SENSOR_DRIER_Z_MOVE_HOME", LUM_ERR_DRIER_Z_NOT_HOME},
};
// While shaking, the plate needs only the wash and drier heads at home.
constexpr std::size_t kPlateShakeFirstSensor = 2;

// A failed read counts as not active.
bool sensorActive(DIGITAL_INPUT sensor) {
    LumDigitalInputCtrl* inputs = LumDigitalInputCtrl::instance();
    LumDigitalInput* input = inputs != nullptr ? inputs->getDigitalInput(sensor) : nullptr;
    bool active = false;
    return input != nullptr && input->getActive(active) == LUM_OK && active;
}

struct ReferenceRun {
    STEPPER_MOTOR motor; // SM_UNDEFINED: the door motor closes the lid
    unsigned short speed;
    unsigned short ramp;
    const wchar_t* failureText;
};

constexpr unsigned kDoorCloseLevel = 15000;
constexpr unsigned kDoorCloseSetUp = 10;

// The order follows the interlock. The radial motor is refused until SM_MOTOR_DISP_Z_MOVE and
// SM_MOTOR_DISP_CON_Z_MOVE are home and the door is closed, and the rotation motor until the five
// Z motors are home, so those rows must stay ahead of these two.
constexpr ReferenceRun kReferenceRuns[] = {
    {SM_MOTOR_DISP_Z_MOVE, 200, 2000, L"Failed to go to home for SM_MOTOR_DISP_Z_MOVE Err = %d"},
    {SM_MOTOR_DISP_CON_Z_MOVE, 200, 2000, L"Failed to go to home for SM_MOTOR_DISP_CON_Z_MOVE Err = %d"},
    {SM_MOTOR_WS1_Z_MOVE, 200, 2000, L"Failed to go to home for SM_MOTOR_WS1_Z_MOVE Err = %d"},
    {SM_MOTOR_WS2_Z_MOVE, 200, 2000, L"Failed to go to home for SM_MOTOR_WS2_Z_MOVE Err = %d"},
    {SM_MOTOR_DRIER_Z_MOVE, 200, 2000, L"Failed to go to home for SM_MOTOR_DRIER_Z_MOVE Err = %d"},
    {SM_PUMP_DISP_LARGE_DISP, 200, 2000, L"Failed to go to home for SM_PUMP_DISP_LARGE_DISP Err = %d"},
    {SM_UNDEFINED, 0, 0, L"Failed to close  DC_PUMP_DOOR_MOVE Err = %d"},
    {SM_MOTOR_DISP_RAD_MOVE, 200, 2000, L"Failed to go to home for SM_MOTOR_DISP_RAD_MOVE Err = %d"},
    {SM_MOTOR_ROT_MOVE, 200, 1000, L"Failed to go to home for SM_MOTOR_ROT_MOVE Err = %d"},
};

} // namespace

LumStepperMotorCtrlImpl::LumStepperMotorCtrlImpl() = default;

LumStepperMotorCtrlImpl::~LumStepperMotorCtrlImpl() {
    // The motors point back to this control as their owner, so they are released while it still
    // exists.
    for (auto& motor : m_pStepperMotors) {
        motor.reset();
    }
}

// Holds only once every slot is filled, so initialise checks it at its end.
bool LumStepperMotorCtrlImpl::classInvariant() {
    LUM_CONTRACT_("Assert", true, "this != 0");
    for (std::size_t i = 0; i < m_pStepperMotors.size(); ++i) {
        LUM_CONTRACT_("Assert", m_pStepperMotors[i] != nullptr, "m_pStepperMotors[i] != NULL");
    }
    return true;
}

LUM_RETVAL LumStepperMotorCtrlImpl::initialise() {
    // Creation order 0, 7, 1 .. 6; each motor knows this control as its owner.
    CbifStepperMotor* owner = this;
    m_pStepperMotors[SM_MOTOR_DISP_RAD_MOVE] = std::make_unique<LumStepperMotorImpl>(
        owner, SM_MOTOR_DISP_RAD_MOVE, QE_DISP_RAD_MOVE, true, DI_SENSOR_DISP_RAD_MOVE_HOME, true);
    m_pStepperMotors[SM_PUMP_DISP_LARGE_DISP] =
        std::make_unique<LumSMPumpMotorImpl>(owner, SM_PUMP_DISP_LARGE_DISP);
    constexpr struct {
        STEPPER_MOTOR motor;
        DIGITAL_INPUT homeSensor;
    } kZMotors[] = {
        {SM_MOTOR_DISP_Z_MOVE, DI_SENSOR_DISP_Z_MOVE_HOME},
        {SM_MOTOR_DISP_CON_Z_MOVE, DI_SENSOR_DISP_CON_Z_MOVE_HOME},
        {SM_MOTOR_WS1_Z_MOVE, DI_SENSOR_WS1_Z_MOVE_HOME},
        {SM_MOTOR_WS2_Z_MOVE, DI_SENSOR_WS2_Z_MOVE_HOME},
        {SM_MOTOR_DRIER_Z_MOVE, DI_SENSOR_DRIER_Z_MOVE_HOME},
    };
    // Without an encoder these motors pass the base class's encoder comparison unmeasured.
    for (const auto& z : kZMotors) {
        m_pStepperMotors[z.motor] =
            std::make_unique<LumStepperMotorImpl>(owner, z.motor, QE_UNDEFINED, false, z.homeSensor, true);
    }
    m_pStepperMotors[SM_MOTOR_ROT_MOVE] = std::make_unique<LumRotationMotorImpl>(owner);

    // The first failure ends the loop, so motors with higher ids are then left without their board
    // objects.
    for (unsigned id = 0; id < MAX_NO_STEPPER_MOTOR; ++id) {
        if (m_pStepperMotors[id]->initialise() != LUM_OK) {
            LUM_LOG_ERROR(0, L"Failed initializing stepper motor. ID = %u", id);
            return LUM_ERROR;
        }
    }
    LUM_INVARIANT();
    return LUM_OK;
}

// The control keeps ownership, so a caller must not delete the pointer or use it after the control
// is gone. An id out of range gives null.
LumStepperMotor* LumStepperMotorCtrlImpl::getMotor(STEPPER_MOTOR motorId) {
    LUM_INVARIANT();
    if (!LUM_REQUIRE(motorId < MAX_NO_STEPPER_MOTOR)) {
        return nullptr;
    }
    LUM_ENSURE(m_pStepperMotors[motorId] != NULL);
    return m_pStepperMotors[motorId].get();
}

// The flag is read when a rotation move asks for permission, so a later change does not affect a
// move already running.
void LumStepperMotorCtrlImpl::setShakeFlag(bool shaking) {
    m_shakeFlag.store(shaking);
}

bool LumStepperMotorCtrlImpl::getShakeFlag() {
    return m_shakeFlag.load();
}

// For motors other than the radial and rotation motor, first and last stay null, the loop has
// nothing to do and the start is allowed. The homing argument is ignored, so a homing run meets
// the same interlock as an ordinary move. The lock admits one check at a time.
LUM_RETVAL LumStepperMotorCtrlImpl::checkStartOptions(STEPPER_MOTOR motor, bool /*homing*/) {
    LUM_INVARIANT();
    std::lock_guard<std::mutex> guard(m_startOptionsLock);

    const InterlockSensor* first = nullptr;
    const InterlockSensor* last = nullptr;
    const wchar_t* refusal = nullptr;
    if (motor == SM_MOTOR_DISP_RAD_MOVE) {
        first = std::begin(kRadialSensors);
        last = std::end(kRadialSensors);
        refusal = L"Failed to start Radial motor because  %s sensor not active ";
    } else if (motor == SM_MOTOR_ROT_MOVE) {
        first = std::begin(kPlateSensors) + (m_shakeFlag.load() ? kPlateShakeFirstSensor : 0);
        last = std::end(kPlateSensors);
        refusal = L"Failed to start Rotation motor because  %s sensor not active ";
    }
    // Every missing sensor is logged; the result is the last one's code.
    LUM_RETVAL result = LUM_OK;
    // If DI_SENSOR_DISP_Z_MOVE_HOME and DI_SENSOR_DOOR_CLOSED are both inactive for the radial
    // motor, two lines are logged and LUM_ERR_DOOR_NOT_CLOSED is returned.
    for (const InterlockSensor* s = first; s != last; ++s) {
        if (!sensorActive(s->sensor)) {
            LUM_LOG_ERROR(0, refusal, s->name);
            result = s->code;
        }
    }
    return result;
}

LUM_RETVAL LumStepperMotorCtrlImpl::calibrateAllMotors() {
    LUM_INVARIANT();
    for (const ReferenceRun& run : kReferenceRuns) {
        // Starting from an error makes a missing door control, door or motor count as a failed
        // run.
        LUM_RETVAL rc = LUM_ERROR;
        if (run.motor == SM_UNDEFINED) {
            LumDCMotorCtrl* dcMotors = LumDCMotorCtrl::instance();
            LumDCMotor* door = dcMotors != nullptr ? dcMotors->getDCMotor(DC_PUMP_DOOR_MOVE) : nullptr;
            if (door != nullptr) {
                rc = door->run(kDoorCloseLevel, kDoorCloseSetUp);
            }
        } else if (LumStepperMotor* motor = m_pStepperMotors[run.motor].get()) {
            rc = motor->gotoHome(run.speed, run.ramp);
        }
        // The first failure ends the calibration, since later rows need the earlier ones. The
        // motor's own code goes to the log, while the caller gets LUM_ERROR.
        if (rc != LUM_OK) {
            LUM_LOG_ERROR(0, run.failureText, int(rc));
            return LUM_ERROR;
        }
    }
    return LUM_OK;
}

LumStepperMotorCtrl* LumStepperMotorCtrl::m_pInstance = nullptr;

LumStepperMotorCtrl::LumStepperMotorCtrl() {
    m_pInstance = this;
}

LumStepperMotorCtrl::~LumStepperMotorCtrl() {
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumStepperMotorCtrl* LumStepperMotorCtrl::instance() {
    return m_pInstance;
}
