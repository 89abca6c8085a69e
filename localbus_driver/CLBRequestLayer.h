#pragma once
// One bus request per driver operation: which group, parameter index, width
// and direction, the value taken from or stored into the bus object's cache.
// The caller has tested the device number.
#include "CLBProtocolLayer.h"
#include "MCU_RETVAL.h"

#include <cstdint>
#include <functional>

class CLocalBus;

class CLBRequestLayer {
public:
    static constexpr uint8_t kGroupSlave = 0x00;
    static constexpr uint8_t kGroupStatus = 0x01;
    static constexpr uint8_t kGroupFirstMotor = 0x50;
    static constexpr uint8_t kGroupSecondMotor = 0x51;

    // Parameters of a stepper-motor group.
    enum MotorParameter : uint8_t {
        kCommand = 0x00,
        kDirection = 0x01,
        kNumberOfSteps = 0x02,
        kSpeed = 0x10,
        kRamp = 0x11,
        kHoldCurrent = 0x12,
        kDriveCurrent = 0x13,
        kAccelerationCurrent = 0x14,
        kDecelerationCurrent = 0x15,
        kRefSetup = 0x21,
        kMaxSetup = 0x22,
        kMinSetup = 0x23,
        kState = 0x40,
        kPosition = 0x41,
        kReferencePosition = 0x50,
        kMaxPosition = 0x51,
        kMinPosition = 0x52,
    };

    // The one request layer, bound to the bus object and the protocol layer.
    static CLBRequestLayer* GetInstance();
    // Deletes the layer; the next GetInstance binds a new bus object.
    static void DeleteInstance();

    virtual ~CLBRequestLayer() = default;
    CLBRequestLayer(const CLBRequestLayer&) = delete;
    CLBRequestLayer& operator=(const CLBRequestLayer&) = delete;

    // onTurn: see CLBProtocolLayer::Request (the driver marks there which
    // arming a command or a status read belongs to).
    MCU_RETVAL SetSMCommand(unsigned char motor, const std::function<void()>& onTurn = {});
    MCU_RETVAL GetSMState(unsigned char motor);
    MCU_RETVAL GetSMPosition(unsigned char motor);
    MCU_RETVAL SetSMPosition(unsigned char motor);
    MCU_RETVAL GetSMReferencePosition(unsigned char motor);
    MCU_RETVAL GetSMMaxPosition(unsigned char motor);
    MCU_RETVAL GetSMMinPosition(unsigned char motor);
    MCU_RETVAL SetSMRefSetup(unsigned char motor);
    MCU_RETVAL SetSMMaxSetup(unsigned char motor);
    MCU_RETVAL SetSMMinSetup(unsigned char motor);
    MCU_RETVAL SetSMHoldCurrent(unsigned char motor);
    MCU_RETVAL SetSMDriveCurrent(unsigned char motor);
    MCU_RETVAL SetSMAccelerationCurrent(unsigned char motor);
    MCU_RETVAL SetSMDecelerationCurrent(unsigned char motor);
    MCU_RETVAL GetAIValue(unsigned char input);
    MCU_RETVAL SetAOValue(unsigned char output);
    MCU_RETVAL SetAORefSetUp(unsigned char output, unsigned char setupIndex);
    MCU_RETVAL GetDIActive(unsigned char input);
    MCU_RETVAL SetDOActive(unsigned char output, const std::function<void()>& onTurn = {});
    MCU_RETVAL GetQECounter(unsigned char encoder);
    MCU_RETVAL SetQECounter(unsigned char encoder);
    MCU_RETVAL GetVEVersionNumber(uint8_t slaveAddress, char* buffer, unsigned char room);
    MCU_RETVAL GetSlaveStatus(uint8_t slaveAddress, uint16_t& status,
                              const std::function<void()>& onTurn = {});
    MCU_RETVAL InitializeSlave(uint8_t slaveAddress);

private:
    CLBRequestLayer() = default;

    // One record written, the reply only checked.
    MCU_RETVAL Write(uint8_t address, uint8_t group, uint8_t index, uint8_t width, uint32_t value,
                     const std::function<void()>& onTurn = {});
    // One record read; the reply handed back on success.
    MCU_RETVAL Read(uint8_t address, uint8_t group, uint8_t index, std::unique_ptr<CLBFrame>& reply);
    MCU_RETVAL ReadMotorLong(unsigned char motor, uint8_t index, uint32_t& value);
    MCU_RETVAL WriteMotor(unsigned char motor, uint8_t index, uint8_t width, uint32_t value);

    CLBProtocolLayer* m_pProtocolLayer = nullptr;
    CLocalBus* m_pLocalBus = nullptr;
};
