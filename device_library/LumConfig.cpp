/*
 * Loads the motor limits, wait times and sample rate from the configuration file and keeps them in
 * one shared object. createInstance() has to run before read(), and read() fills the object
 * through the setters. Reading stops at the first missing, short or unreadable key, so the groups
 * taken over before it remain set.
 */
#include "LumConfig.h"

#include "LumAPI.h"
#include "LumLog.h"

#include "CConfigFileHandler.h"

#include <type_traits>

LumConfig* LumConfig::m_pInstance = nullptr;

// Replaces any earlier configuration, so pointers obtained from instance() before the call become
// invalid. The new object is published before the old one is deleted; the destructor clears the
// pointer only for the current instance, so it leaves the new one alone.
void LumConfig::createInstance() {
    LumConfig* old = m_pInstance;
    m_pInstance = new LumConfig();
    delete old;
}

LumConfig* LumConfig::instance() {
    return m_pInstance;
}

LumConfig::~LumConfig() {
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

void LumConfig::setMotorValues(STEPPER_MOTOR id, std::uint32_t maxMotorSpeed, std::uint32_t minMotorSpeed,
                               std::uint32_t maxMotorRamp, std::uint32_t minMotorRamp,
                               double positionTimeoutFactor, std::uint32_t stepHomeTimeout,
                               std::uint32_t encoderCounterDiff, double encoderTransfFac,
                               std::uint32_t encoderPosDiff, std::uint32_t homePosOffset) {
    // An id outside the table is ignored silently, which keeps the write inside m_motors.
    if (id >= MAX_NO_STEPPER_MOTOR) {
        return;
    }
    // The row is filled by position, so the order here must match the member order of MotorRow.
    // Many neighbours share a type, and a swap would compile unnoticed.
    m_motors[id] =
        MotorRow{maxMotorSpeed,   minMotorSpeed,      maxMotorRamp,     minMotorRamp,   positionTimeoutFactor,
                 stepHomeTimeout, encoderCounterDiff, encoderTransfFac, encoderPosDiff, homePosOffset};
}

void LumConfig::setWaitValues(std::uint32_t startSmWait, std::uint32_t loopSmWait, std::uint32_t abortWait,
                              std::uint32_t startDcWait, std::uint32_t loopDcWait,
                              std::uint32_t startTimeout) {
    m_startSmWait = startSmWait;
    m_loopSmWait = loopSmWait;
    m_abortWait = abortWait;
    m_startDcWait = startDcWait;
    m_loopDcWait = loopDcWait;
    m_startTimeout = startTimeout;
}

namespace {

constexpr const char* kSource = "lumconfig";

// One key's values; false (after its entries) when the reader fails or the
// key lists fewer than needed values.
template <typename T>
bool readKey(CConfigFileHandler& reader, bool load, const char* tag, const char* key, T* values,
             size_t needed) {
    unsigned char count = 0;
    MCU_RETVAL rc;
    // The branch is chosen at compile time because the reader has separate calls for doubles and
    // integers; the call for the other type would not have to compile for T.
    if constexpr (std::is_same_v<T, double>) {
        rc = reader.GetAllDoubleValues(load, tag, key, values, count, needed);
    } else {
        rc = reader.GetAllValues(load, tag, key, values, count, needed);
    }
    // The reader can succeed with a short list: 7 values where 8 are needed count as a failure
    // here. Only a reader error has a code worth logging, so a short list gets just the first
    // entry.
    if (rc != MCU_OK || count < needed) {
        if (LumLog* log = LumLogHolder::channelLog(0)) {
            log->logErrorAt(kSource, __LINE__, L"Failed reading %S values in LumAPIConfiguration.ini", key);
        }
        if (rc != MCU_OK) {
            logMcuError(rc);
        }
        return false;
    }
    return true;
}

} // namespace

// Returns 0 on success and 1 on failure, unlike the library's LUM_RETVAL methods.
int LumConfig::read() {
    CConfigFileHandler reader;
    MCU_RETVAL rc = reader.SetFileName(kFileName);
    if (rc != MCU_OK) {
        if (LumLog* log = LumLogHolder::channelLog(0)) {
            log->logErrorAt(kSource, __LINE__, L"Failed SetFileName in LumConfiguration.ini");
        }
        logMcuError(rc);
        return 1;
    }

    // Each motor key must list one value per motor, with the position in the list as the motor id.
    // Raising the number of motors therefore makes existing files with shorter lists fail.
    constexpr size_t n = MAX_NO_STEPPER_MOTOR;
    const char* const sm = "[StepperMotors]";
    std::uint32_t maxSpeed[n], minSpeed[n], maxRamp[n], minRamp[n], stepHomeTimeout[n], counterDiff[n],
        posDiff[n], homeOffset[n];
    double timeoutFactor[n], transfFac[n];
    // Only the first key loads the file; the others search the loaded copy.
    if (!readKey(reader, true, sm, "MAX_MOTOR_SPEED", maxSpeed, n) ||
        !readKey(reader, false, sm, "MIN_MOTOR_SPEED", minSpeed, n) ||
        !readKey(reader, false, sm, "MAX_MOTOR_RAMP", maxRamp, n) ||
        !readKey(reader, false, sm, "MIN_MOTOR_RAMP", minRamp, n) ||
        !readKey(reader, false, sm, "POSITION_TIMEOUT_FACTOR", timeoutFactor, n) ||
        !readKey(reader, false, sm, "STEP_HOME_TIMEOUT", stepHomeTimeout, n) ||
        !readKey(reader, false, sm, "ENCODER_COUNTER_DIFF", counterDiff, n) ||
        !readKey(reader, false, sm, "ENCODER_TRANSF_FAC", transfFac, n) ||
        !readKey(reader, false, sm, "ENCODER_POS_DIFF", posDiff, n) ||
        !readKey(reader, false, sm, "HOME_POS_OFFSET", homeOffset, n)) {
        return 1;
    }
    // Runs only after all the motor keys were read, so a bad key among them changes no motor row.
    for (size_t id = 0; id < n; ++id) {
        setMotorValues(static_cast<STEPPER_MOTOR>(id), maxSpeed[id], minSpeed[id], maxRamp[id], minRamp[id],
                       timeoutFactor[id], stepHomeTimeout[id], counterDiff[id], transfFac[id], posDiff[id],
                       homeOffset[id]);
    }

    const char* const wv = "[WaitValues]";
    // Arrays of one element let single values go through the same readKey as the lists.
    std::uint32_t loopSm[1], startSm[1], loopDc[1], startDc[1], abortWait[1], startTimeout[1];
    if (!readKey(reader, false, wv, "LOOP_SM_WAIT", loopSm, 1) ||
        !readKey(reader, false, wv, "START_SM_WAIT", startSm, 1) ||
        !readKey(reader, false, wv, "LOOP_DC_WAIT", loopDc, 1) ||
        !readKey(reader, false, wv, "START_DC_WAIT", startDc, 1) ||
        !readKey(reader, false, wv, "ABORT_WAIT", abortWait, 1) ||
        !readKey(reader, false, wv, "START_TIMEOUT", startTimeout, 1)) {
        return 1;
    }
    // The setter takes each start value before its loop value, the reverse of the reading order
    // above. All six share one type, so the compiler would not catch a swap.
    setWaitValues(startSm[0], loopSm[0], abortWait[0], startDc[0], loopDc[0], startTimeout[0]);

    std::uint32_t sampleRate[1];
    if (!readKey(reader, false, "[AnalogInput]", "SAMPLE_RATE", sampleRate, 1)) {
        return 1;
    }
    // Stored without a range check; LumAnalogInputImpl::getAverageMean() refuses rates below 125
    // when it uses the value.
    setSampleRate(sampleRate[0]);
    return 0;
}
