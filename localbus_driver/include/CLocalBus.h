#pragma once
// The local-bus driver as its users see it: one object implementing the seven
// driver interfaces over the device tables, a cache of every device's last
// value, the interrupt service thread and the completion waits.
#include "CAnalogInputDriver.h"
#include "CAnalogOutputDriver.h"
#include "CDigitalInputDriver.h"
#include "CDigitalOutputDriver.h"
#include "CODModuleDriver.h"
#include "CQuadratureEncoderDriver.h"
#include "CStepperMotorDriver.h"
#include "MCU_RETVAL.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {
class Event;
class IrqLine;
class Thread;
} // namespace plat

class CLBRequestLayer;

// Message callbacks take one 8-bit text that they do not keep.
typedef void (*LBMessageCallback)(char* text);

struct SlaveStruct {
    uint8_t slaveAddress;
};

struct StepperMotorStruct {
    uint8_t slaveAddress;
    uint8_t groupID;
    uint8_t command;
    uint8_t direction;
    uint32_t numberOfSteps;
    uint32_t speed;
    uint16_t ramp;
    uint16_t holdCurrent;
    uint16_t driveCurrent;
    uint16_t accelerationCurrent;
    uint16_t decelerationCurrent;
    uint32_t referencePosition;
    uint32_t maxPosition;
    uint32_t minPosition;
    uint8_t state;
    uint8_t refSetup;
    uint8_t maxSetup;
    uint8_t minSetup;
    uint32_t position;
    uint16_t lastStatus;     // guarded by the bus lock
    plat::Event* completion; // owned by the bus object
    uint32_t waiting;        // guarded by the bus lock
};

struct QuadratureEncoderStruct {
    uint8_t slaveAddress;
    uint8_t groupID;
    uint8_t parameterID;
    uint32_t counter;
};

struct AnalogInStruct {
    uint8_t slaveAddress;
    uint8_t groupID;
    uint8_t parameterID;
    uint16_t value;
};

struct AnalogOutStruct {
    uint8_t slaveAddress;
    uint8_t groupID;
    uint8_t parameterID;
    uint16_t value;
    uint8_t refSetup;
};

struct DigitalInputStruct {
    uint8_t slaveAddress;
    uint8_t groupID;
    uint8_t parameterID;
    uint8_t active;
    uint8_t defineActive;
};

struct DigitalOutputStruct {
    uint8_t slaveAddress;
    uint8_t groupID;
    uint8_t parameterID;
    uint8_t active;
    uint8_t defineActive;
};

class CLocalBus : public CDigitalInputDriver,
                  public CDigitalOutputDriver,
                  public CStepperMotorDriver,
                  public CAnalogInputDriver,
                  public CAnalogOutputDriver,
                  public CQuadratureEncoderDriver,
                  public CODModuleDriver {
public:
    static constexpr unsigned char kSlaves = 6;
    static constexpr unsigned char kStepperMotors = 8;
    static constexpr unsigned char kQuadratureEncoders = 2;
    static constexpr unsigned char kAnalogInputs = 19;
    static constexpr unsigned char kAnalogOutputs = 19;
    static constexpr unsigned char kDigitalInputs = 14;
    static constexpr unsigned char kDigitalOutputs = 12;
    static constexpr unsigned char kOdReferenceOutput = 9;
    static constexpr unsigned char kOdMeasureOutput = 10;
    static constexpr uint8_t kOdSlave = 0x01;
    // Pause after the slave initialisations, device milliseconds.
    static constexpr uint32_t kSlaveStartMs = 500;
    // Status reads per slave when emptying the status queues.
    static constexpr int kMaxClearReads = 32;
    // Priority of the interrupt service thread on the kernel's 0..255 scale
    // (the second-highest of the eight application levels 248..255).
    static constexpr int kInterruptThreadPriority = 249;
    // Real milliseconds the interrupt thread pauses after a failed wait.
    static constexpr int kFailedWaitPauseMs = 10;
    // Real milliseconds one request may take at most on a failing line: the
    // connection's and the request's attempts, each to the end of its receive
    // window (a caller may first wait for another thread's request).
    static constexpr uint32_t kRequestTimeLimitMs = 24240;

    // The one bus object, created (port, slaves, interrupt thread) on the
    // first call; null when that fails, and the next call tries again.
    static CLocalBus* GetInstance();
    ~CLocalBus() override;
    CLocalBus(const CLocalBus&) = delete;
    CLocalBus& operator=(const CLocalBus&) = delete;

    // Own operations (cache and table only).
    virtual MCU_RETVAL GetSMRefSetup(unsigned char motor, unsigned char* setup);
    virtual MCU_RETVAL GetSMMinSetup(unsigned char motor, unsigned char* setup);
    virtual MCU_RETVAL GetSMMaxSetup(unsigned char motor, unsigned char* setup);
    virtual MCU_RETVAL GetSMGroupID(unsigned char motor, unsigned char* group);
    virtual MCU_RETVAL GetSMLBAddress(unsigned char motor, unsigned char* address);

    // CDigitalInputDriver
    unsigned char GetNofDigitalInputs() override { return kDigitalInputs; }
    MCU_RETVAL GetDIActive(unsigned char input, unsigned char* active) override;
    MCU_RETVAL SetDIActive(unsigned char input, unsigned char active) override;
    MCU_RETVAL GetDIDefineActive(unsigned char input, unsigned char* defineActive) override;
    MCU_RETVAL SetDIDefineActive(unsigned char input, unsigned char defineActive) override;

    // CDigitalOutputDriver
    unsigned char GetNofDigitalOutputs() override { return kDigitalOutputs; }
    MCU_RETVAL GetDOActive(unsigned char output, unsigned char* active) override;
    MCU_RETVAL SetDOActive(unsigned char output, unsigned char active) override;
    MCU_RETVAL GetDODefineActive(unsigned char output, unsigned char* defineActive) override;
    MCU_RETVAL SetDODefineActive(unsigned char output, unsigned char defineActive) override;

    // CStepperMotorDriver
    unsigned char GetNofStepperMotors() override { return kStepperMotors; }
    MCU_RETVAL GetSMCommand(unsigned char motor, unsigned char* command) override;
    MCU_RETVAL SetSMCommand(unsigned char motor, unsigned char command) override;
    MCU_RETVAL GetSMDirection(unsigned char motor, unsigned char* direction) override;
    MCU_RETVAL SetSMDirection(unsigned char motor, unsigned char direction) override;
    MCU_RETVAL GetSMNumberOfSteps(unsigned char motor, std::uint32_t* steps) override;
    MCU_RETVAL SetSMNumberOfSteps(unsigned char motor, std::uint32_t steps) override;
    MCU_RETVAL GetSMSpeed(unsigned char motor, std::uint32_t* speed) override;
    MCU_RETVAL SetSMSpeed(unsigned char motor, std::uint32_t speed) override;
    MCU_RETVAL GetSMRamp(unsigned char motor, unsigned short* ramp) override;
    MCU_RETVAL SetSMRamp(unsigned char motor, unsigned short ramp) override;
    MCU_RETVAL GetSMHoldCurrent(unsigned char motor, unsigned short* current) override;
    MCU_RETVAL SetSMHoldCurrent(unsigned char motor, unsigned short current) override;
    MCU_RETVAL GetSMDriveCurrent(unsigned char motor, unsigned short* current) override;
    MCU_RETVAL SetSMDriveCurrent(unsigned char motor, unsigned short current) override;
    MCU_RETVAL GetSMAccelerationCurrent(unsigned char motor, unsigned short* current) override;
    MCU_RETVAL SetSMAccelerationCurrent(unsigned char motor, unsigned short current) override;
    MCU_RETVAL GetSMDecelerationCurrent(unsigned char motor, unsigned short* current) override;
    MCU_RETVAL SetSMDecelerationCurrent(unsigned char motor, unsigned short current) override;
    MCU_RETVAL GetSMReferencePosition(unsigned char motor, std::uint32_t* position) override;
    MCU_RETVAL SetSMReferencePosition(unsigned char motor, std::uint32_t position) override;
    MCU_RETVAL GetSMMaxPosition(unsigned char motor, std::uint32_t* position) override;
    MCU_RETVAL SetSMMaxPosition(unsigned char motor, std::uint32_t position) override;
    MCU_RETVAL GetSMMinPosition(unsigned char motor, std::uint32_t* position) override;
    MCU_RETVAL SetSMMinPosition(unsigned char motor, std::uint32_t position) override;
    MCU_RETVAL SetSMRefSetup(unsigned char motor, unsigned char setup) override;
    MCU_RETVAL SetSMMinSetup(unsigned char motor, unsigned char setup) override;
    MCU_RETVAL SetSMMaxSetup(unsigned char motor, unsigned char setup) override;
    MCU_RETVAL GetSMState(unsigned char motor, unsigned char* state) override;
    MCU_RETVAL SetSMState(unsigned char motor, unsigned char state) override;
    MCU_RETVAL GetSMPosition(unsigned char motor, std::uint32_t* position) override;
    MCU_RETVAL SetSMPosition(unsigned char motor, std::uint32_t position) override;
    MCU_RETVAL SMWait(unsigned char motor, std::uint32_t timeoutMs) override;

    // CAnalogInputDriver
    unsigned char GetNofAnalogInputs() override { return kAnalogInputs; }
    MCU_RETVAL SetAIValue(unsigned char input, unsigned short value) override;
    MCU_RETVAL GetAIValue(unsigned char input, unsigned short* value) override;

    // CAnalogOutputDriver
    unsigned char GetNofAnalogOutputs() override { return kAnalogOutputs; }
    MCU_RETVAL GetAOValue(unsigned char output, unsigned short* value) override;
    MCU_RETVAL SetAOValue(unsigned char output, unsigned short value) override;
    MCU_RETVAL SetAORefSetUp(unsigned char output, unsigned short value, unsigned char setupIndex) override;

    // CQuadratureEncoderDriver
    unsigned char GetNofQuadratureEncoders() override { return kQuadratureEncoders; }
    MCU_RETVAL GetQECounter(unsigned char encoder, std::uint32_t* counter) override;
    MCU_RETVAL SetQECounter(unsigned char encoder, std::uint32_t counter) override;

    // CODModuleDriver
    MCU_RETVAL ODWait(std::uint32_t timeoutMs, char& status) override;

    // Cache-only position and counter.
    MCU_RETVAL GetSMStructPosition(unsigned char motor, std::uint32_t* position);
    MCU_RETVAL SetSMStructPosition(unsigned char motor, std::uint32_t position);
    MCU_RETVAL GetQEStructCounter(unsigned char encoder, std::uint32_t* counter);
    MCU_RETVAL SetQEStructCounter(unsigned char encoder, std::uint32_t counter);

    // Where a device sits on the bus.
    MCU_RETVAL GetAIParameterID(unsigned char input, unsigned char* index);
    MCU_RETVAL GetAIGroupID(unsigned char input, unsigned char* group);
    MCU_RETVAL GetAILBAddress(unsigned char input, unsigned char* address);
    MCU_RETVAL GetAOParameterID(unsigned char output, unsigned char* index);
    MCU_RETVAL GetAOGroupID(unsigned char output, unsigned char* group);
    MCU_RETVAL GetAOLBAddress(unsigned char output, unsigned char* address);
    MCU_RETVAL GetDIParameterID(unsigned char input, unsigned char* index);
    MCU_RETVAL GetDIGroupID(unsigned char input, unsigned char* group);
    MCU_RETVAL GetDILBAddress(unsigned char input, unsigned char* address);
    MCU_RETVAL GetDOParameterID(unsigned char output, unsigned char* index);
    MCU_RETVAL GetDOGroupID(unsigned char output, unsigned char* group);
    MCU_RETVAL GetDOLBAddress(unsigned char output, unsigned char* address);
    MCU_RETVAL GetQEParameterID(unsigned char encoder, unsigned char* index);
    MCU_RETVAL GetQEGroupID(unsigned char encoder, unsigned char* group);
    MCU_RETVAL GetQELBAddress(unsigned char encoder, unsigned char* address);

    static void SetInfoMsgCallbackFunction(LBMessageCallback callback);
    static void SetErrorMsgCallbackFunction(LBMessageCallback callback);
    // "Velmar Version: 2.3.0.1", CR LF, then each slave's version text. Without
    // a bus object every slave answers "<N/A>".
    static MCU_RETVAL GetVersion(char* buffer, unsigned char room);
    MCU_RETVAL GetVEVersionNumber(unsigned char slaveAddress, char* buffer, unsigned char room);
    MCU_RETVAL TestLocalBus() { return MCU_OK; }

    // The interrupt service thread's body, and one interrupt's work.
    void LBEventHandler();
    void CheckStatus();

    static LBMessageCallback m_pfnInfoMsgCallback;
    static LBMessageCallback m_pfnErrorMsgCallback;

    // Test hook: where the interrupt line comes from (default: the
    // platform's line, LUMENO_IRQ_SOCKET or the in-process wire).
    using IrqLineFactory = std::function<std::unique_ptr<plat::IrqLine>()>;
    static void SetIrqLineFactoryForTest(IrqLineFactory factory);

private:
    CLocalBus();

    MCU_RETVAL InitializeLowerLayer();
    MCU_RETVAL InitializeSlaves();
    MCU_RETVAL InitializeDevices();
    void ClearLocalBusStatus();
    void StopInterruptThread();
    void test() {}

    static MCU_RETVAL GetVelmarVersion(char* buffer, unsigned char room);
    static MCU_RETVAL GetSlaveSWVersion(char* buffer, unsigned char room);

    // The armings of a slave's motors and of the OD module whose commands
    // had gone out when a status read went out: a word completes only an
    // arming it can belong to.
    struct Armings {
        int first = -1; // motor numbers, -1: none on the slave
        int second = -1;
        uint32_t firstArming = 0;
        uint32_t secondArming = 0;
        uint32_t odArming = 0;
    };
    static int MotorOf(uint8_t slave, uint8_t group);
    static int SlaveIndex(unsigned motor);
    // Called when the read goes out (under the protocol lock, no bus lock).
    Armings TakeArmings(uint8_t slave);
    // A status read of the slave and the armings its word may complete.
    MCU_RETVAL ReadStatus(uint8_t address, uint16_t& status, Armings& armings);
    // Completion under the bus lock, when that arming still waits.
    bool Complete(int motor, uint16_t status, uint32_t arming);
    bool CompleteOd(uint16_t status, uint32_t arming);
    // Reads the slave's status words until it has none (bounded), delivering
    // completions to the armings that wait for them; index is the slave's
    // table row, -1 for the OD module's second pass. A failed read ends it.
    MCU_RETVAL TakePendingWords(uint8_t address, int index);

    std::shared_ptr<plat::Thread> m_thread;
    std::unique_ptr<plat::IrqLine> m_irqLine;
    std::unique_ptr<plat::Event> m_odEvent;
    std::atomic<uint32_t> m_running{0};
    uint32_t m_odWaiting = 0;
    int8_t m_odDeviation = 0;
    std::mutex m_busLock;
    // Guarded by the bus lock: arming counts, and "a wait failed: take the
    // slave's pending words before the next arming".
    std::array<uint32_t, kStepperMotors> m_armings{};
    std::array<bool, kStepperMotors> m_settle{};
    uint32_t m_odArming = 0;
    bool m_odSettle = false;
    // The arming whose command has gone out, per motor and for the OD
    // module; written and read only under the protocol lock, in the
    // requests' onTurn.
    std::array<std::atomic<uint32_t>, kStepperMotors> m_sent{};
    std::atomic<uint32_t> m_odSent{0};
    CLBRequestLayer* m_pRequestLayer = nullptr;
    std::array<std::unique_ptr<plat::Event>, kStepperMotors> m_motorEvents;
    bool m_lineAttached = false;
    // Wakes a back-off of the interrupt thread when it is to stop.
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;

    static CLocalBus* m_pInstance;
    static const char m_DriverVersion[];
    static const char m_SlaveSWVersion[];
    static SlaveStruct m_SlaveStructs[kSlaves];
    static StepperMotorStruct m_StepperMotorStructs[kStepperMotors];
    static QuadratureEncoderStruct m_QEncoderStructs[kQuadratureEncoders];
    static AnalogInStruct m_AnalogInStructs[kAnalogInputs];
    static AnalogOutStruct m_AnalogOutStructs[kAnalogOutputs];
    static DigitalInputStruct m_DigitalInputStructs[kDigitalInputs];
    static DigitalOutputStruct m_DigitalOutputStructs[kDigitalOutputs];

    friend class CLBRequestLayer;
};
