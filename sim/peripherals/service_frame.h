#pragma once
// The service link's frames as the service PC writes and reads them:
//
//   DLE STX, four hex digits of the sequence number, the payload (every 0x10
//   doubled), DLE ETB, four hex digits of the checksum, DLE ETX
//
// The checksum is the 16-bit sum of the bytes from the first DLE up to and
// including ETB, a doubled payload DLE counted once. A valid frame whose
// first payload byte is 0x06 is an acknowledgement, one whose first byte is
// 0x16 a resend request, any other a data frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace periphsim {

using Bytes = std::vector<uint8_t>;

namespace frame {
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtb = 0x17;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kResend = 0x16;
} // namespace frame

enum class FrameKind { Data, Ack, ResendRequest };

struct ReceivedFrame {
    bool valid = false; // framing and checksum
    FrameKind kind = FrameKind::Data;
    uint16_t sequence = 0;
    Bytes payload; // de-stuffed; for an acknowledgement the ACK byte
};

// The wire bytes of a data frame (payload not empty) with this number.
Bytes encodeDataFrame(uint16_t sequence, const Bytes& payload);
// The wire bytes of the acknowledgement of the data frame with this number.
Bytes encodeAck(uint16_t sequence);

// Assembles frames from the bytes of a line. Bytes before a DLE STX are
// dropped; DLE STX starts a frame afresh; every DLE ETX ends one, valid or
// not. A DLE before any other byte is a protocol error: that byte is
// dropped and the frame will fail its checks.
class FrameDecoder {
public:
    // Longest frame under assembly; past it the frame is dropped.
    static constexpr std::size_t kMaxFrame = 1u << 20;

    // A frame when this byte ended one.
    std::optional<ReceivedFrame> add(uint8_t byte);
    void reset();
    // DLE pairs of an unknown kind seen so far.
    unsigned protocolErrors() const { return m_protocolErrors; }

private:
    ReceivedFrame finish() const;

    Bytes m_buf; // de-stuffed, from DLE STX on
    bool m_inFrame = false;
    bool m_dle = false;
    unsigned m_protocolErrors = 0;
};

} // namespace periphsim
