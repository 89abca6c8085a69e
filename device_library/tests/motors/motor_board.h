#pragma once
// A controller board behind the seven driver interfaces, for the motor tests:
// stepper axes with home sensors, encoders, the rotation plate, the pump's end
// stop and the lid, modelled from the commands the driver would carry to the
// slaves. Moves end at once (their completion is pending for SMWait) unless a
// fault says otherwise; the lid travels in device time.
#include "CAnalogInputDriver.h"
#include "CAnalogOutputDriver.h"
#include "CDigitalInputDriver.h"
#include "CDigitalOutputDriver.h"
#include "CODModuleDriver.h"
#include "CQuadratureEncoderDriver.h"
#include "CStepperMotorDriver.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lumtest {

class MotorBoard : public CDigitalInputDriver,
                   public CDigitalOutputDriver,
                   public CStepperMotorDriver,
                   public CAnalogInputDriver,
                   public CAnalogOutputDriver,
                   public CQuadratureEncoderDriver,
                   public CODModuleDriver {
public:
    enum class Kind { Linear, Rotary, Pump };

    struct Axis {
        Kind kind = Kind::Linear;
        int homeInput = -1;
        int encoder = -1;
        std::int64_t endStop = 6000; // Linear: mechanical stop at x = -endStop
        std::int64_t travel = 40000; // Linear/Pump: far stop
        std::int64_t turn = 614400;  // Rotary
        std::int64_t homeWindow = 40000;
        std::int64_t x = 10000; // physical position
    };

    // What goes wrong in one move (4 or 5) of a motor.
    struct MoveFault {
        bool hang = false;        // never completes (moving until stopped)
        bool overCurrent = false; // ends with an over-current shut-off
        std::int64_t stall = 0;   // stops this many steps short (counter and axis)
        std::int64_t slip = 0;    // the axis lags this many steps behind the counter
        int coastReads = 0;       // a hanging move: state reads after its stop that still find it moving (-1: always)
        bool waitFails = false;   // a hanging move: its wait fails at once, not after its time-out
    };

    struct MotorFaults {
        std::deque<MoveFault> moves; // consumed one per move, in order
        bool sensorStuckOff = false;
        bool sensorStuckOn = false;
    };

    MotorBoard();

    // Back to the power-up mechanics (axes, lid, faults, failures, histories);
    // the configured polarities and the counters stay.
    void resetModel();

    // Model access for tests (all thread-safe).
    Axis axis(unsigned motor);
    void setAxisX(unsigned motor, std::int64_t x);
    MotorFaults& faults(unsigned motor); // set before the move, under no concurrency
    std::uint32_t counter(unsigned motor);
    unsigned char state(unsigned motor);
    std::uint32_t encoderCounter(unsigned encoder);
    bool inputActive(unsigned input);
    void setInput(unsigned input, bool active); // the settable inputs
    unsigned short outputLevel(unsigned output);
    std::vector<std::pair<std::uint64_t, unsigned short>> outputHistory(unsigned output);
    std::vector<unsigned short> refSetUps(unsigned output);
    std::vector<unsigned char> refSetups(unsigned motor); // stepper reference set-ups in order
    int movesStarted(unsigned motor);
    // Every move command (4 to 7) as the slave held its parameters, and the
    // time-out of every wait, in order.
    struct MoveRecord {
        unsigned char command, direction;
        std::uint32_t steps, speed;
        unsigned short ramp;
    };
    std::vector<MoveRecord> moves(unsigned motor);
    std::vector<std::uint32_t> waitTimeouts(unsigned motor);
    // Lid: 0 closed .. 1 open; the drive moves it in lidTravelMs device ms.
    void setLid(double position);
    double lid();
    void setLidStuck(bool stuck);
    std::uint64_t lidTravelMs = 1500;
    // The driver operation ("Name" or "Name:device") fails with the code,
    // times times, after letting the first `after` calls through.
    void failOperation(const std::string& name, MCU_RETVAL code, int times = 1000000, int after = 0);

    // Driver interfaces.
    unsigned char GetNofStepperMotors() override { return 8; }
    unsigned char GetNofQuadratureEncoders() override { return 2; }
    unsigned char GetNofAnalogInputs() override { return 19; }
    unsigned char GetNofAnalogOutputs() override { return 19; }
    unsigned char GetNofDigitalInputs() override { return 14; }
    unsigned char GetNofDigitalOutputs() override { return 12; }

    MCU_RETVAL GetSMCommand(unsigned char m, unsigned char* v) override;
    MCU_RETVAL SetSMCommand(unsigned char m, unsigned char v) override;
    MCU_RETVAL GetSMDirection(unsigned char m, unsigned char* v) override;
    MCU_RETVAL SetSMDirection(unsigned char m, unsigned char v) override;
    MCU_RETVAL GetSMNumberOfSteps(unsigned char m, std::uint32_t* v) override;
    MCU_RETVAL SetSMNumberOfSteps(unsigned char m, std::uint32_t v) override;
    MCU_RETVAL GetSMSpeed(unsigned char m, std::uint32_t* v) override;
    MCU_RETVAL SetSMSpeed(unsigned char m, std::uint32_t v) override;
    MCU_RETVAL GetSMRamp(unsigned char m, unsigned short* v) override;
    MCU_RETVAL SetSMRamp(unsigned char m, unsigned short v) override;
    MCU_RETVAL GetSMHoldCurrent(unsigned char m, unsigned short* v) override;
    MCU_RETVAL SetSMHoldCurrent(unsigned char m, unsigned short v) override;
    MCU_RETVAL GetSMDriveCurrent(unsigned char m, unsigned short* v) override;
    MCU_RETVAL SetSMDriveCurrent(unsigned char m, unsigned short v) override;
    MCU_RETVAL GetSMAccelerationCurrent(unsigned char m, unsigned short* v) override;
    MCU_RETVAL SetSMAccelerationCurrent(unsigned char m, unsigned short v) override;
    MCU_RETVAL GetSMDecelerationCurrent(unsigned char m, unsigned short* v) override;
    MCU_RETVAL SetSMDecelerationCurrent(unsigned char m, unsigned short v) override;
    MCU_RETVAL GetSMReferencePosition(unsigned char m, std::uint32_t* v) override;
    MCU_RETVAL SetSMReferencePosition(unsigned char m, std::uint32_t v) override;
    MCU_RETVAL GetSMMaxPosition(unsigned char m, std::uint32_t* v) override;
    MCU_RETVAL SetSMMaxPosition(unsigned char m, std::uint32_t v) override;
    MCU_RETVAL GetSMMinPosition(unsigned char m, std::uint32_t* v) override;
    MCU_RETVAL SetSMMinPosition(unsigned char m, std::uint32_t v) override;
    MCU_RETVAL SetSMRefSetup(unsigned char m, unsigned char v) override;
    MCU_RETVAL SetSMMinSetup(unsigned char m, unsigned char v) override;
    MCU_RETVAL SetSMMaxSetup(unsigned char m, unsigned char v) override;
    MCU_RETVAL GetSMState(unsigned char m, unsigned char* v) override;
    MCU_RETVAL SetSMState(unsigned char m, unsigned char v) override;
    MCU_RETVAL GetSMPosition(unsigned char m, std::uint32_t* v) override;
    MCU_RETVAL SetSMPosition(unsigned char m, std::uint32_t v) override;
    MCU_RETVAL SMWait(unsigned char m, std::uint32_t timeoutMs) override;

    MCU_RETVAL GetQECounter(unsigned char e, std::uint32_t* v) override;
    MCU_RETVAL SetQECounter(unsigned char e, std::uint32_t v) override;

    MCU_RETVAL SetAIValue(unsigned char i, unsigned short v) override;
    MCU_RETVAL GetAIValue(unsigned char i, unsigned short* v) override;

    MCU_RETVAL GetAOValue(unsigned char o, unsigned short* v) override;
    MCU_RETVAL SetAOValue(unsigned char o, unsigned short v) override;
    MCU_RETVAL SetAORefSetUp(unsigned char o, unsigned short value, unsigned char index) override;

    MCU_RETVAL GetDIActive(unsigned char i, unsigned char* v) override;
    MCU_RETVAL SetDIActive(unsigned char i, unsigned char v) override;
    MCU_RETVAL GetDIDefineActive(unsigned char i, unsigned char* v) override;
    MCU_RETVAL SetDIDefineActive(unsigned char i, unsigned char v) override;

    MCU_RETVAL GetDOActive(unsigned char o, unsigned char* v) override;
    MCU_RETVAL SetDOActive(unsigned char o, unsigned char v) override;
    MCU_RETVAL GetDODefineActive(unsigned char o, unsigned char* v) override;
    MCU_RETVAL SetDODefineActive(unsigned char o, unsigned char v) override;

    MCU_RETVAL ODWait(std::uint32_t timeoutMs, char& status) override;

private:
    struct Motor {
        Axis axis;
        MotorFaults faults;
        unsigned char command = 1, direction = 0, refSetup = 0, state = 1;
        std::uint32_t steps = 0, speed = 0, refPos = 0, maxPos = 0, minPos = 0, counter = 0;
        unsigned short ramp = 0, hold = 0, drive = 0, acc = 0, dec = 0;
        bool completionPending = false;
        bool completionOverCurrent = false;
        bool moving = false; // a move that never completes
        int coast = 0;       // its coastReads
        bool waitFails = false; // its waitFails
        std::vector<unsigned char> refSetups;
        int movesStarted = 0;
        std::vector<MoveRecord> moves;
        std::vector<std::uint32_t> waitTimeouts;
    };

    bool fails(const std::string& name, MCU_RETVAL& code);
    bool sensorActiveLocked(unsigned input);
    void startMoveLocked(Motor& m, std::int64_t delta);
    void moveAxisLocked(Motor& m, std::int64_t delta, bool homeSearch, const MoveFault& fault);
    void updateLidLocked();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::array<Motor, 8> m_motors;
    std::array<std::uint32_t, 2> m_encoders{};
    std::array<double, 2> m_encoderStepsPerCount{4.0, 16.0};
    std::array<double, 2> m_encoderRest{}; // counts below one step of the encoders
    std::array<unsigned short, 19> m_ai{};
    std::array<unsigned short, 19> m_ao{};
    std::array<std::vector<std::pair<std::uint64_t, unsigned short>>, 19> m_aoHistory;
    std::array<std::vector<unsigned short>, 19> m_aoSetUps;
    std::array<unsigned char, 14> m_diDefine{};
    std::array<bool, 14> m_diSettable{};
    std::array<unsigned char, 12> m_do{}, m_doDefine{};
    struct Failure {
        std::string name;
        MCU_RETVAL code;
        int times;
        int after;
    };
    std::vector<Failure> m_failures;
    double m_lid = 0.0;
    bool m_lidStuck = false;
    std::uint64_t m_lidUpdatedMs = 0;
};

} // namespace lumtest
