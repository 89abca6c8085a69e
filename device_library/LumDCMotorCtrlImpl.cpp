/*
 * Owns one motor object per motor id and decides whether a motor may start. initialise fills the
 * table and must succeed before getDCMotor is used. Each motor gets this controller as its owner
 * and calls back into checkStartOptions before it runs, which is how the lid rule reaches the door
 * motor. The base class keeps the latest constructed controller as the shared instance.
 */
#include "LumDCMotorCtrlImpl.h"

#include "LumDCDoorMotorImpl.h"
#include "LumDCMotorImpl.h"
#include "LumDigitalInputCtrl.h"
#include "LumLog.h"
#include "LumMotorSupport.h"
#include "LumWastePumpMotorImpl.h"

namespace {

// A failed read counts as not active.
bool sensorActive(DIGITAL_INPUT sensor) {
    // A missing input controller or input object also counts as not active, so the lid is then
    // refused.
    LumDigitalInputCtrl* inputs = LumDigitalInputCtrl::instance();
    LumDigitalInput* input = inputs != nullptr ? inputs->getDigitalInput(sensor) : nullptr;
    bool active = false;
    return input != nullptr && input->getActive(active) == LUM_OK && active;
}

std::unique_ptr<LumDCMotor> createMotor(CbifDCMotor* owner, DC_MOTOR id) {
    switch (id) {
    case DC_PUMP_WASTE:
        return std::make_unique<LumWastePumpMotorImpl>(owner, id);
    case DC_PUMP_DOOR_MOVE:
        return std::make_unique<LumDCDoorMotorImpl>(owner, id);
    default:
        return std::make_unique<LumDCMotorImpl>(owner, id);
    }
}

} // namespace

LumDCMotorCtrlImpl::LumDCMotorCtrlImpl() = default;

LumDCMotorCtrlImpl::~LumDCMotorCtrlImpl() {
    for (auto& motor : m_pDCs) {
        motor.reset();
    }
}

// Reports each empty slot but still returns true, so the result alone doesn't show a failed check.
// The slots are filled by initialise.
bool LumDCMotorCtrlImpl::classInvariant() {
    LUM_CONTRACT_("Assert", true, "this != NULL");
    for (std::size_t i = 0; i < m_pDCs.size(); ++i) {
        LUM_CONTRACT_("Assert", m_pDCs[i] != nullptr, "m_pDCs[i] != NULL");
    }
    return true;
}

LUM_RETVAL LumDCMotorCtrlImpl::initialise() {
    for (unsigned id = 0; id < MAX_NO_DC_MOTOR; ++id) {
        m_pDCs[id] = createMotor(this, DC_MOTOR(id));
        // The first failure ends the loop: the failed motor stays in its slot and the higher ids
        // are not created.
        if (m_pDCs[id]->initialise() != LUM_OK) {
            LUM_LOG_ERROR(0, L"Failed initialising DC motor. ID = %u", id);
            return LUM_ERROR;
        }
    }
    return LUM_OK;
}

LumDCMotor* LumDCMotorCtrlImpl::getDCMotor(DC_MOTOR motorId) {
    LUM_INVARIANT();
    if (!LUM_REQUIRE(motorId < MAX_NO_DC_MOTOR)) {
        return nullptr;
    }
    LUM_ENSURE(m_pDCs[motorId] != NULL);
    return m_pDCs[motorId].get();
}

LUM_RETVAL LumDCMotorCtrlImpl::checkStartOptions(DC_MOTOR motor) {
    LUM_INVARIANT();
    // Lets one start check run at a time. The lock is released on return, so it doesn't cover the
    // movement that follows.
    std::lock_guard<std::mutex> guard(m_startOptionsLock);
    if (motor >= MAX_NO_DC_MOTOR) {
        LUM_CONTRACT_("Assert", false, "false");
        return LUM_OK;
    }
    if (motor != DC_PUMP_DOOR_MOVE) {
        return LUM_OK;
    }
    // The lid moves only while both dispensing needles are at home.
    LUM_RETVAL result = LUM_OK;
    // Both sensors are read even if the first one fails, so the log names each needle that is
    // away. With both away, the second result replaces the first and the caller gets
    // LUM_ERR_DISP_Z_NOT_HOME.
    if (!sensorActive(DI_SENSOR_DISP_CON_Z_MOVE_HOME)) {
        LUM_LOG_ERROR(0, L"Failed to start Lid motor because  %s sensor not active ",
                      L"DI_SENSOR_DISP_CON_Z_MOVE_HOME");
        result = LUM_ERR_DISP_CON_Z_NOT_HOME;
    }
    if (!sensorActive(DI_SENSOR_DISP_Z_MOVE_HOME)) {
        LUM_LOG_ERROR(0, L"Failed to start Lid motor because  %s sensor not active ",
                      L"DI_SENSOR_DISP_Z_MOVE_HOME");
        result = LUM_ERR_DISP_Z_NOT_HOME;
    }
    return result;
}

LumDCMotorCtrl* LumDCMotorCtrl::m_pInstance = nullptr;

LumDCMotorCtrl::LumDCMotorCtrl() {
    m_pInstance = this;
}

LumDCMotorCtrl::~LumDCMotorCtrl() {
    // An older controller destroyed after a newer one was built must not clear the newer one's
    // registration.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumDCMotorCtrl* LumDCMotorCtrl::instance() {
    return m_pInstance;
}
