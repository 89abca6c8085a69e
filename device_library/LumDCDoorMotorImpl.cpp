/*
 * Moves the door to one of its two ends and takes that end's sensor as proof of arrival. Both run
 * overloads go through drive, which asks the owner for leave to start, writes the reference, waits
 * for it to settle and only then sets the level. Arrival returns without a stop, while a refused
 * level or a missed end stops the motor first.
 */
#include "LumDCDoorMotorImpl.h"

#include "LumDigitalInputCtrl.h"
#include "LumLog.h"
#include "LumMotorSupport.h"

#include "CAnalogOutput.h"

#include "plat/clock.h"

namespace {

constexpr unsigned short kFirstRunSetUp = 70;

// A failed read counts as not active.
bool sensorActive(DIGITAL_INPUT sensor) {
    LumDigitalInputCtrl* inputs = LumDigitalInputCtrl::instance();
    LumDigitalInput* input = inputs != nullptr ? inputs->getDigitalInput(sensor) : nullptr;
    bool active = false;
    return input != nullptr && input->getActive(active) == LUM_OK && active;
}

DIGITAL_INPUT endSensorFor(unsigned int level) {
    // Compares the same 16-bit value that drive sends to the motor, so the sensor and the
    // direction are chosen from one number.
    return static_cast<unsigned short>(level) <= LumDCDoorMotorImpl::kStopLevel ? DI_SENSOR_DOOR_CLOSED
                                                                                : DI_SENSOR_DOOR_OPEN;
}

} // namespace

LumDCDoorMotorImpl::LumDCDoorMotorImpl(CbifDCMotor* owner, DC_MOTOR motor) : LumDCMotorImpl(owner, motor) {}

LUM_RETVAL LumDCDoorMotorImpl::run(unsigned int level) {
    return drive(level, 0, kContinuousTravelMs);
}

// The second argument is a set-up value here, whereas the base class takes a run time in
// milliseconds in that place.
LUM_RETVAL LumDCDoorMotorImpl::run(unsigned int level, unsigned int setUp) {
    return drive(level, setUp, kTravelMs);
}

LUM_RETVAL LumDCDoorMotorImpl::drive(unsigned int level, unsigned int setUp, std::uint32_t travelMs) {
    LUM_RETVAL rc = askStartOptions();
    if (rc != LUM_OK) {
        return rc;
    }
    if (m_pDCMotor == nullptr) {
        return LUM_ERROR;
    }
    // The low byte of setUp becomes the high byte of the reference: 300 % 256 = 44, and 44 * 256 =
    // 11264. The first run adds 70 and gives 11334.
    unsigned short refSetUp = static_cast<unsigned short>((setUp % 256) * 256);
    // The exchange reads and clears the flag in one step, so only one call adds the extra. A run
    // refused above leaves the flag set.
    if (m_firstRun.exchange(false)) {
        refSetUp = static_cast<unsigned short>(refSetUp + kFirstRunSetUp);
    }
    (void)m_pDCMotor->setRefSetUp(refSetUp);
    plat::sleepMs(kSettleMs);

    // Only the sensor of the requested end counts as arrival.
    const DIGITAL_INPUT requestedEnd = endSensorFor(level);
    if (sensorActive(requestedEnd)) {
        return LUM_OK;
    }
    MCU_RETVAL mrc = m_pDCMotor->setOutputLevel(static_cast<unsigned short>(level));
    if (mrc != MCU_OK) {
        stop();
        LUM_LOG_ERROR(0, L"Failed to setOutputLevel  for dcMotor id %d", int(m_dcMotorId));
        logMcuError(mrc);
        return LUM_ERROR;
    }
    plat::sleepMs(travelMs);
    if (sensorActive(requestedEnd)) {
        return LUM_OK;
    }
    stop();
    LUM_LOG_ERROR(0, L"Failed to  run dcdoorMotor");
    return LUM_ERROR;
}

LUM_RETVAL LumDCDoorMotorImpl::stop() {
    return setLevel(kStopLevel) ? LUM_OK : LUM_ERROR;
}
