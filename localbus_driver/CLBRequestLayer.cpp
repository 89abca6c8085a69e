/*
 * Turns one driver operation into one bus request: a method takes the device's slave address and
 * group from the static tables of CLocalBus, or the address from its caller, builds a CLBFrame and
 * hands it to the protocol layer. Device values to be written come from those tables, so the
 * caller stores them there first; device values read go back there once both the exchange and the
 * decoding have succeeded. Write, Read, WriteMotor and ReadMotorLong carry the shared steps.
 * Device numbers index the tables directly, so they must be in range on entry.
 */
#include "CLBRequestLayer.h"

#include "CLocalBus.h"

namespace {

// Owns the layer; null until GetInstance has bound both neighbours, and again after
// DeleteInstance.
CLBRequestLayer* g_instance = nullptr;
std::mutex g_instanceLock;

} // namespace

// The new layer stays in a local unique_ptr until both pointers are known to be set, so a failed
// call leaves g_instance null and the next call starts afresh.
CLBRequestLayer* CLBRequestLayer::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance != nullptr) {
        return g_instance;
    }
    std::unique_ptr<CLBRequestLayer> layer(new CLBRequestLayer());
    // During the bus object's start-up this is the object under construction.
    layer->m_pLocalBus = CLocalBus::m_pInstance;
    layer->m_pProtocolLayer = CLBProtocolLayer::GetInstance();
    if (layer->m_pLocalBus == nullptr || layer->m_pProtocolLayer == nullptr) {
        // MCU_LB_INSTANCE
        return nullptr;
    }
    // Ownership passes to g_instance here; DeleteInstance is the counterpart that frees it.
    g_instance = layer.release();
    return g_instance;
}

// Deleting a null pointer does nothing, so a call without a layer is harmless. Pointers handed out
// by GetInstance dangle afterwards, which is why the CLocalBus destructor clears its own copy.
void CLBRequestLayer::DeleteInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

// A record that AddParameter refuses ends the call before anything is passed to the protocol
// layer.
MCU_RETVAL CLBRequestLayer::Write(uint8_t address, uint8_t group, uint8_t index, uint8_t width,
                                  uint32_t value, const std::function<void()>& onTurn) {
    CLBFrame request(CLBFrame::kServiceParameter, address, group);
    MCU_RETVAL result = request.AddParameter(index, width, value);
    if (result != MCU_OK) {
        return result;
    }
    std::unique_ptr<CLBFrame> reply;
    return m_pProtocolLayer->Request(request, reply, onTurn);
}

// The request names the index without a value. The caller decodes the reply with the same index
// and the width it expects.
MCU_RETVAL CLBRequestLayer::Read(uint8_t address, uint8_t group, uint8_t index,
                                 std::unique_ptr<CLBFrame>& reply) {
    CLBFrame request(CLBFrame::kServiceParameter, address, group);
    request.AddReadRequest(index);
    return m_pProtocolLayer->Request(request, reply);
}

MCU_RETVAL CLBRequestLayer::WriteMotor(unsigned char motor, uint8_t index, uint8_t width, uint32_t value) {
    const StepperMotorStruct& m = CLocalBus::m_StepperMotorStructs[motor];
    return Write(m.slaveAddress, m.groupID, index, width, value);
}

// The reply is dereferenced only after MCU_OK, because Read hands one back only on success.
MCU_RETVAL CLBRequestLayer::ReadMotorLong(unsigned char motor, uint8_t index, uint32_t& value) {
    const StepperMotorStruct& m = CLocalBus::m_StepperMotorStructs[motor];
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = Read(m.slaveAddress, m.groupID, index, reply);
    if (result != MCU_OK) {
        return result;
    }
    return reply->GetLongValue(index, 4, value);
}

// The command code decides which cached motion parameters travel with it. They share one frame
// with the command, so a single request carries the whole move and onTurn belongs to that request
// alone.
MCU_RETVAL CLBRequestLayer::SetSMCommand(unsigned char motor, const std::function<void()>& onTurn) {
    StepperMotorStruct& m = CLocalBus::m_StepperMotorStructs[motor];
    CLBFrame request(CLBFrame::kServiceParameter, m.slaveAddress, m.groupID);
    switch (m.command) {
    // These codes travel alone, without motion parameters.
    case 0:
    case 1:
    case 2:
    case 3:
        break;
    case 4:
    case 6:
    case 7:
        // The cached speed has 32 bits but the record two bytes, so the low word is sent: 0x12345
        // goes out as 0x2345.
        request.AddParameter(kSpeed, 2, m.speed & 0xFFFF);
        request.AddParameter(kDirection, 1, m.direction);
        request.AddParameter(kRamp, 2, m.ramp);
        request.AddParameter(kNumberOfSteps, 4, m.numberOfSteps);
        break;
    // Same as above without the direction record, so a value stored by SetSMDirection has no
    // influence on command 5.
    case 5:
        request.AddParameter(kSpeed, 2, m.speed & 0xFFFF);
        request.AddParameter(kRamp, 2, m.ramp);
        request.AddParameter(kNumberOfSteps, 4, m.numberOfSteps);
        break;
    default:
        // An unknown code is refused before the protocol layer sees a request.
        return MCU_SM_COMMAND_RANGE;
    }
    // The command record comes last, behind the parameters it depends on.
    request.AddParameter(kCommand, 1, m.command);
    std::unique_ptr<CLBFrame> reply;
    return m_pProtocolLayer->Request(request, reply, onTurn);
}

// Decodes into a local first, so a reply without a usable state record leaves the cached state as
// it was.
MCU_RETVAL CLBRequestLayer::GetSMState(unsigned char motor) {
    StepperMotorStruct& m = CLocalBus::m_StepperMotorStructs[motor];
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = Read(m.slaveAddress, m.groupID, kState, reply);
    if (result != MCU_OK) {
        return result;
    }
    uint8_t state = 0;
    result = reply->GetByteValue(kState, 1, state);
    if (result == MCU_OK) {
        m.state = state;
    }
    return result;
}

MCU_RETVAL CLBRequestLayer::GetSMPosition(unsigned char motor) {
    uint32_t value = 0;
    MCU_RETVAL result = ReadMotorLong(motor, kPosition, value);
    if (result == MCU_OK) {
        CLocalBus::m_StepperMotorStructs[motor].position = value;
    }
    return result;
}

// Sends what the table holds at this moment; CLocalBus::SetSMPosition stores the new position just
// before.
MCU_RETVAL CLBRequestLayer::SetSMPosition(unsigned char motor) {
    return WriteMotor(motor, kPosition, 4, CLocalBus::m_StepperMotorStructs[motor].position);
}

// A successful read replaces what CLocalBus::SetSMReferencePosition put into the table, since that
// setter sends nothing.
MCU_RETVAL CLBRequestLayer::GetSMReferencePosition(unsigned char motor) {
    uint32_t value = 0;
    MCU_RETVAL result = ReadMotorLong(motor, kReferencePosition, value);
    if (result == MCU_OK) {
        CLocalBus::m_StepperMotorStructs[motor].referencePosition = value;
    }
    return result;
}

MCU_RETVAL CLBRequestLayer::GetSMMaxPosition(unsigned char motor) {
    uint32_t value = 0;
    MCU_RETVAL result = ReadMotorLong(motor, kMaxPosition, value);
    if (result == MCU_OK) {
        CLocalBus::m_StepperMotorStructs[motor].maxPosition = value;
    }
    return result;
}

MCU_RETVAL CLBRequestLayer::GetSMMinPosition(unsigned char motor) {
    uint32_t value = 0;
    MCU_RETVAL result = ReadMotorLong(motor, kMinPosition, value);
    if (result == MCU_OK) {
        CLocalBus::m_StepperMotorStructs[motor].minPosition = value;
    }
    return result;
}

// The three set-up parameters are one byte wide, the four currents below two bytes.
MCU_RETVAL CLBRequestLayer::SetSMRefSetup(unsigned char motor) {
    return WriteMotor(motor, kRefSetup, 1, CLocalBus::m_StepperMotorStructs[motor].refSetup);
}

MCU_RETVAL CLBRequestLayer::SetSMMaxSetup(unsigned char motor) {
    return WriteMotor(motor, kMaxSetup, 1, CLocalBus::m_StepperMotorStructs[motor].maxSetup);
}

MCU_RETVAL CLBRequestLayer::SetSMMinSetup(unsigned char motor) {
    return WriteMotor(motor, kMinSetup, 1, CLocalBus::m_StepperMotorStructs[motor].minSetup);
}

MCU_RETVAL CLBRequestLayer::SetSMHoldCurrent(unsigned char motor) {
    return WriteMotor(motor, kHoldCurrent, 2, CLocalBus::m_StepperMotorStructs[motor].holdCurrent);
}

MCU_RETVAL CLBRequestLayer::SetSMDriveCurrent(unsigned char motor) {
    return WriteMotor(motor, kDriveCurrent, 2, CLocalBus::m_StepperMotorStructs[motor].driveCurrent);
}

MCU_RETVAL CLBRequestLayer::SetSMAccelerationCurrent(unsigned char motor) {
    return WriteMotor(motor, kAccelerationCurrent, 2,
                      CLocalBus::m_StepperMotorStructs[motor].accelerationCurrent);
}

MCU_RETVAL CLBRequestLayer::SetSMDecelerationCurrent(unsigned char motor) {
    return WriteMotor(motor, kDecelerationCurrent, 2,
                      CLocalBus::m_StepperMotorStructs[motor].decelerationCurrent);
}

// Group and parameter come from the table row instead of a fixed enum value: input 0 reads
// parameter 0x0C of group 0x30 on slave 0x01.
MCU_RETVAL CLBRequestLayer::GetAIValue(unsigned char input) {
    AnalogInStruct& d = CLocalBus::m_AnalogInStructs[input];
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = Read(d.slaveAddress, d.groupID, d.parameterID, reply);
    if (result != MCU_OK) {
        return result;
    }
    uint16_t value = 0;
    result = reply->GetWordValue(d.parameterID, 2, value);
    if (result == MCU_OK) {
        d.value = value;
    }
    return result;
}

MCU_RETVAL CLBRequestLayer::SetAOValue(unsigned char output) {
    const AnalogOutStruct& d = CLocalBus::m_AnalogOutStructs[output];
    return Write(d.slaveAddress, d.groupID, d.parameterID, 2, d.value);
}

// Sends the same table field as SetAOValue, but to parameter setupIndex instead of the output's
// own parameterID.
MCU_RETVAL CLBRequestLayer::SetAORefSetUp(unsigned char output, unsigned char setupIndex) {
    const AnalogOutStruct& d = CLocalBus::m_AnalogOutStructs[output];
    return Write(d.slaveAddress, d.groupID, setupIndex, 2, d.value);
}

MCU_RETVAL CLBRequestLayer::GetDIActive(unsigned char input) {
    DigitalInputStruct& d = CLocalBus::m_DigitalInputStructs[input];
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = Read(d.slaveAddress, d.groupID, d.parameterID, reply);
    if (result != MCU_OK) {
        return result;
    }
    uint8_t value = 0;
    result = reply->GetByteValue(d.parameterID, 1, value);
    if (result == MCU_OK) {
        d.active = value;
    }
    return result;
}

// onTurn is passed through so that CLocalBus can record when the command of an armed output gets
// its turn.
MCU_RETVAL CLBRequestLayer::SetDOActive(unsigned char output, const std::function<void()>& onTurn) {
    const DigitalOutputStruct& d = CLocalBus::m_DigitalOutputStructs[output];
    return Write(d.slaveAddress, d.groupID, d.parameterID, 1, d.active, onTurn);
}

MCU_RETVAL CLBRequestLayer::GetQECounter(unsigned char encoder) {
    QuadratureEncoderStruct& d = CLocalBus::m_QEncoderStructs[encoder];
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = Read(d.slaveAddress, d.groupID, d.parameterID, reply);
    if (result != MCU_OK) {
        return result;
    }
    uint32_t value = 0;
    result = reply->GetLongValue(d.parameterID, 4, value);
    if (result == MCU_OK) {
        d.counter = value;
    }
    return result;
}

MCU_RETVAL CLBRequestLayer::SetQECounter(unsigned char encoder) {
    const QuadratureEncoderStruct& d = CLocalBus::m_QEncoderStructs[encoder];
    return Write(d.slaveAddress, d.groupID, d.parameterID, 4, d.counter);
}

// Takes a slave address rather than a device number; the text is decoded straight into the
// caller's buffer, with room as its bound.
MCU_RETVAL CLBRequestLayer::GetVEVersionNumber(uint8_t slaveAddress, char* buffer, unsigned char room) {
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = Read(slaveAddress, kGroupSlave, 0x00, reply);
    if (result != MCU_OK) {
        return result;
    }
    return reply->GetTextValue(0x00, buffer, room);
}

// The request carries a two-byte record of value 0 instead of a read request, and the status word
// is taken from record 0x00 of the reply. CLocalBus uses onTurn to note which armings the word can
// belong to.
MCU_RETVAL CLBRequestLayer::GetSlaveStatus(uint8_t slaveAddress, uint16_t& status,
                                           const std::function<void()>& onTurn) {
    CLBFrame request(CLBFrame::kServiceParameter, slaveAddress, kGroupStatus);
    request.AddParameter(0x00, 2, 0);
    std::unique_ptr<CLBFrame> reply;
    MCU_RETVAL result = m_pProtocolLayer->Request(request, reply, onTurn);
    if (result != MCU_OK) {
        return result;
    }
    return reply->GetWordValue(0x00, 2, status);
}

// Sent unnumbered and without a reply object, so the result tells nothing about an answer from the
// slave.
MCU_RETVAL CLBRequestLayer::InitializeSlave(uint8_t slaveAddress) {
    CLBFrame request(CLBFrame::kServiceInitialise, slaveAddress, kGroupSlave);
    request.AddReadRequest(0x01);
    return m_pProtocolLayer->SendUnnumbered(request);
}
