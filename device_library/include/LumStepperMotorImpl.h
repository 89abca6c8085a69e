#pragma once
// One stepper motor of the controller board: moves, reference run, shaking,
// stops and the encoder plausibility check, each as calls on the controller's
// CStepperMotor of the same number. Blocking operations return when the
// motor has stopped or its wait has timed out.
#include "LumStepperMotor.h"
#include "LumTypes.h"
#include "MCU_RETVAL.h"

#include <cstdint>

class CStepperMotor;
class CQuadratureEncoder;
class CDigitalInput;

class LumStepperMotorImpl : public LumStepperMotor {
public:
    LumStepperMotorImpl(CbifStepperMotor* owner, STEPPER_MOTOR motor, QUADRATURE_ENCODER encoder,
                        bool hasEncoder, DIGITAL_INPUT homeSensor, bool hasHomeSensor);
    ~LumStepperMotorImpl() override = default;
    LumStepperMotorImpl(const LumStepperMotorImpl&) = delete;
    LumStepperMotorImpl& operator=(const LumStepperMotorImpl&) = delete;

    LUM_RETVAL initialise() override;
    LUM_RETVAL gotoHome(unsigned short speed, unsigned short ramp) override;
    LUM_RETVAL getPosition(unsigned int& position) override;
    unsigned int getReferencePosition() override;
    LUM_RETVAL moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) override;
    LUM_RETVAL moveRel(unsigned int steps, unsigned int speed, unsigned int ramp,
                       unsigned char direction) override;
    LUM_RETVAL stop() override;
    LUM_RETVAL smoothStop() override;
    LUM_RETVAL shake(unsigned int steps, unsigned int speed, unsigned int ramp,
                     unsigned char direction) override;
    LUM_RETVAL syncPosition() override;

    // Fixed time-outs of the waits (device ms).
    static constexpr std::uint32_t kMoveTimeoutMs = 10000;
    static constexpr std::uint32_t kFinalApproachTimeoutMs = 5000;
    static constexpr std::uint32_t kCorrectionTimeoutMs = 1000;
    // After a failed wait: how long the stopped axis may take to come to
    // rest, and the pause between its state reads (device ms).
    static constexpr std::uint32_t kRestTimeoutMs = 1000;
    static constexpr std::uint32_t kRestPollMs = 10;

protected:
    bool classInvariant() override;

    // Relative step and wait; 1 on a failed start or wait.
    LUM_RETVAL stepRel(std::uint32_t steps, unsigned short speed, unsigned short ramp,
                       std::uint32_t& timeoutMs, unsigned char direction);
    // Absolute step and wait; 4 for a position outside the limits (not for
    // the rotation motor).
    LUM_RETVAL step(std::uint32_t position, unsigned short speed, unsigned short ramp,
                    std::uint32_t& timeoutMs);
    // Search for the home sensor towards lower counts.
    LUM_RETVAL stepHome(unsigned short speed, unsigned short ramp, std::uint32_t timeoutMs);
    LUM_RETVAL stepOutFromHome(unsigned char direction, std::uint32_t timeoutMs, unsigned short speed,
                               unsigned short ramp);
    // Compares the encoder with the target the move was meant to reach.
    LUM_RETVAL checkEncoderPosDifference(std::uint32_t targetPosition);
    // Waits for the end of the motor's move; a failed wait stops the motor
    // and waits for it to come to rest.
    LUM_RETVAL waitForInterrupt(std::uint32_t timeoutMs);
    // Reads the state until the motor no longer moves (bounded).
    void waitForRest();

    // Speed and ramp within the configured bounds (inclusive).
    bool withinLimits(std::uint32_t speed, std::uint32_t ramp) const;
    // Reference set-up whose result is not examined.
    void setRefSetupUnchecked(unsigned char setup);
    // Reference set-up that logs a failure with the given text; true on success.
    bool setRefSetupChecked(unsigned char setup, const wchar_t* failureText);
    // The owner's interlock; a refusal is logged when logRefusal is set.
    LUM_RETVAL askStartOptions(bool homing, bool logRefusal);
    bool invariantCheck();
    MCU_RETVAL readHomeSensor(bool& active);

    CbifStepperMotor* m_pCbStepperMotor;
    STEPPER_MOTOR m_stepperMotorId;
    DIGITAL_INPUT m_homeSensorId;
    QUADRATURE_ENCODER m_encoderId;
    CStepperMotor* m_pStepperMotor = nullptr;
    CQuadratureEncoder* m_pEncoder = nullptr;
    CDigitalInput* m_pHomeSensor = nullptr;
    unsigned short m_minSpeed = 0;
    unsigned short m_maxSpeed = 0;
    unsigned short m_minRamp = 0;
    unsigned short m_maxRamp = 0;
    std::uint32_t m_stepHomeTimeout = 0;
    std::uint32_t m_homePosOffset = 0;
    double m_encoderTransfFactor = 1.0;
    std::uint32_t m_encoderPosDiff = 0;
    bool m_hasEncoder;
    bool m_hasHomeSensor;
};
