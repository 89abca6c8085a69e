#pragma once
// One local-bus frame: opening flag 0x7E, address, control, service, group,
// record length L, parameter records (index, n, n value bytes MSB first),
// CRC-16/X.25 low byte first, closing flag; 0x7E and 0x7D escaped as
// 7D 5E / 7D 5D between the flags.
#include "MCU_RETVAL.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CLBFrame {
public:
    static constexpr uint8_t kFlag = 0x7E;
    static constexpr uint8_t kEscape = 0x7D;
    static constexpr uint8_t kControlUnnumbered = 0x13;
    static constexpr uint8_t kControlConnect = 0x93;
    static constexpr uint8_t kServiceParameter = 1;
    static constexpr uint8_t kServiceInitialise = 2;
    static constexpr size_t kOffsetAddress = 1;
    static constexpr size_t kOffsetControl = 2;
    static constexpr size_t kOffsetService = 3;
    static constexpr size_t kOffsetGroup = 4;
    static constexpr size_t kOffsetLength = 5;
    static constexpr size_t kOffsetRecords = 6;
    static constexpr size_t kRequestSize = 255;

    // A request header: 7E address 13 service group 00.
    CLBFrame(uint8_t service, uint8_t address, uint8_t group);
    // 7E address control and n data bytes (n = 0: the connection request).
    CLBFrame(uint8_t address, uint8_t control, const uint8_t* data, size_t n);
    // A received frame from its opening to its closing flag; unstuffs at once
    // and drops the closing flag.
    CLBFrame(const uint8_t* received, size_t n);
    virtual ~CLBFrame() = default;
    CLBFrame(const CLBFrame&) = default;
    CLBFrame& operator=(const CLBFrame&) = default;

    // Building a request.
    MCU_RETVAL AddParameter(uint8_t index, uint8_t length, uint32_t value);
    MCU_RETVAL AddReadRequest(uint8_t index) { return AddParameter(index, 0, 0); }
    void SetControl(uint8_t value);
    void AppendCheckSequence();
    void Stuff();

    uint32_t GetCount() const { return m_count; }
    void CopyBytes(std::vector<uint8_t>& out) const;
    uint8_t GetSlaveAddress() const;
    uint8_t GetControl() const;
    // Bits 5-7 of the control byte of a request.
    uint8_t GetReceiveCounter() const { return (GetControl() >> 5) & 7; }
    // Bits 1-3 of the control byte of a reply.
    uint8_t GetSendCounter() const { return (GetControl() >> 1) & 7; }

    // How a frame read in a request's receive window stands to that request.
    // Reply: to be checked as its reply (so is a frame whose check sequence
    // fails: its header cannot be trusted). Stale: another slave's, another
    // service's or group's, or answering other parameters, or a numbered frame
    // read for a connection request. OtherCounter: the slave, service and
    // group of the request, with another send counter.
    enum class Match { Reply, Stale, OtherCounter };
    // This frame as received (unstuffed, its check sequence still at its end);
    // sent is the request as the slave reads it (unstuffed, without its check
    // sequence).
    Match MatchRequest(const CLBFrame& sent) const;

    // Checking and reading a reply.
    MCU_RETVAL CheckCheckSequence();
    MCU_RETVAL CheckReply(const CLBFrame& request) const;
    MCU_RETVAL FindParameter(uint8_t index, size_t& position) const;
    MCU_RETVAL GetByteValue(uint8_t index, uint8_t width, uint8_t& value) const;
    MCU_RETVAL GetWordValue(uint8_t index, uint8_t width, uint16_t& value) const;
    MCU_RETVAL GetLongValue(uint8_t index, uint8_t width, uint32_t& value) const;
    // Copies at most room - 1 value bytes and terminates them.
    MCU_RETVAL GetTextValue(uint8_t index, char* buffer, size_t room) const;

    // CRC-16/X.25 (reflected 0x8408, initial 0xFFFF, complemented).
    static uint16_t CheckSequence(const uint8_t* data, size_t n);

private:
    void Unstuff();
    // Finds the record and checks that it carries at least width bytes; on
    // success position is the offset of its first value byte, length its n.
    MCU_RETVAL FindValue(uint8_t index, uint8_t width, size_t& position, uint8_t& length) const;
    uint8_t At(size_t offset) const { return offset < m_count ? m_bytes[offset] : 0; }
    // The parameter indexes of the records in order, the frame taken as its
    // first count bytes; false when L is 0 or a record runs past L or count.
    bool RecordIndexes(size_t count, std::vector<uint8_t>& indexes) const;

    std::vector<uint8_t> m_bytes;
    uint32_t m_count = 0;
};
