#pragma once
// The device library's own configuration, "/NAND Store/MCU/LumAPIConfiguration.ini":
// per stepper motor its limits and factors, six wait values and the sample
// interval of averaged analog readings. Read once at start-up.
#include "LumTypes.h"

#include <cstdint>

class LumConfig {
public:
    // Creates the object and makes it the instance (replacing an earlier one).
    static void createInstance();
    static LumConfig* instance();
    virtual ~LumConfig();
    LumConfig(const LumConfig&) = delete;
    LumConfig& operator=(const LumConfig&) = delete;

    // 0 on success; 1 when the file cannot be read or a key is missing or
    // lists fewer values than needed (the entry names the key).
    int read();

    // Row accessors; the id is not tested (0 to 7).
    std::uint32_t getMaxMotorSpeed(STEPPER_MOTOR id) const { return m_motors[id].maxMotorSpeed; }
    std::uint32_t getMinMotorSpeed(STEPPER_MOTOR id) const { return m_motors[id].minMotorSpeed; }
    std::uint32_t getMaxMotorRamp(STEPPER_MOTOR id) const { return m_motors[id].maxMotorRamp; }
    std::uint32_t getMinMotorRamp(STEPPER_MOTOR id) const { return m_motors[id].minMotorRamp; }
    double getPositionTimeoutFactor(STEPPER_MOTOR id) const { return m_motors[id].positionTimeoutFactor; }
    std::uint32_t getStepHomeTimeout(STEPPER_MOTOR id) const { return m_motors[id].stepHomeTimeout; }
    std::uint32_t getEncoderCounterDiff(STEPPER_MOTOR id) const { return m_motors[id].encoderCounterDiff; }
    double getEncoderTransfFac(STEPPER_MOTOR id) const { return m_motors[id].encoderTransfFac; }
    std::uint32_t getEncoderPosDiff(STEPPER_MOTOR id) const { return m_motors[id].encoderPosDiff; }
    std::uint32_t getHomePosOffset(STEPPER_MOTOR id) const { return m_motors[id].homePosOffset; }

    void setMotorValues(STEPPER_MOTOR id, std::uint32_t maxMotorSpeed, std::uint32_t minMotorSpeed,
                        std::uint32_t maxMotorRamp, std::uint32_t minMotorRamp, double positionTimeoutFactor,
                        std::uint32_t stepHomeTimeout, std::uint32_t encoderCounterDiff,
                        double encoderTransfFac, std::uint32_t encoderPosDiff, std::uint32_t homePosOffset);

    void setWaitValues(std::uint32_t startSmWait, std::uint32_t loopSmWait, std::uint32_t abortWait,
                       std::uint32_t startDcWait, std::uint32_t loopDcWait, std::uint32_t startTimeout);
    std::uint32_t getStartSmWait() const { return m_startSmWait; }
    std::uint32_t getLoopSmWait() const { return m_loopSmWait; }
    std::uint32_t getAbortWait() const { return m_abortWait; }
    std::uint32_t getStartDcWait() const { return m_startDcWait; }
    std::uint32_t getLoopDcWait() const { return m_loopDcWait; }
    std::uint32_t getStartTimeout() const { return m_startTimeout; }

    std::uint32_t getSampleRate() const { return m_sampleRate; }
    void setSampleRate(std::uint32_t rate) { m_sampleRate = rate; }

    static constexpr const char* kFileName = "/NAND Store/MCU/LumAPIConfiguration.ini";

protected:
    LumConfig() = default;

private:
    struct MotorRow {
        std::uint32_t maxMotorSpeed = 0;
        std::uint32_t minMotorSpeed = 0;
        std::uint32_t maxMotorRamp = 0;
        std::uint32_t minMotorRamp = 0;
        double positionTimeoutFactor = 0;
        std::uint32_t stepHomeTimeout = 0;
        std::uint32_t encoderCounterDiff = 0;
        double encoderTransfFac = 0;
        std::uint32_t encoderPosDiff = 0;
        std::uint32_t homePosOffset = 0;
    };

    MotorRow m_motors[MAX_NO_STEPPER_MOTOR];
    std::uint32_t m_startSmWait = 0;
    std::uint32_t m_loopSmWait = 0;
    std::uint32_t m_abortWait = 0;
    std::uint32_t m_startDcWait = 0;
    std::uint32_t m_loopDcWait = 0;
    std::uint32_t m_startTimeout = 0;
    std::uint32_t m_sampleRate = 100;

    static LumConfig* m_pInstance;
};
