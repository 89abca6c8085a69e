#pragma once
// The board's own frame code: check sequence, stuffing and the hunt for
// frames in the byte stream. Kept apart from the driver's frame class on
// purpose, so that a fault in one shows against the other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace boardsim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;

// CRC-16/X.25 (reflected 0x8408, init 0xFFFF, complemented at the end).
uint16_t crc16x25(std::span<const uint8_t> data);

// A frame's content between the flags, unstuffed: address, control,
// information field, check sequence (low byte first).
struct RawFrame {
    uint8_t address = 0;
    uint8_t control = 0;
    Bytes info;
};

// Builds the wire bytes: opening flag, stuffed address/control/info/check
// sequence, closing flag. Only 0x7E and 0x7D are escaped.
Bytes encodeFrame(uint8_t address, uint8_t control, std::span<const uint8_t> info);

// Undoes the escaping: 7D 5E -> 7E, 7D 5D -> 7D; any other byte after 7D
// stays as it is (both bytes kept).
Bytes unstuff(std::span<const uint8_t> stuffed);

enum class DecodeError { None, TooShort, BadCheckSequence };

// Checks and splits the unstuffed content between two flags.
std::optional<RawFrame> decodeContent(std::span<const uint8_t> content, DecodeError* error = nullptr);

// Collects the bytes between flags. Every 0x7E delimits; empty content
// between two flags is skipped; content longer than the limit is dropped.
class FrameHunter {
public:
    using Sink = std::function<void(const Bytes& stuffedContent)>;
    explicit FrameHunter(Sink sink, std::size_t limit = 1024) : m_sink(std::move(sink)), m_limit(limit) {}
    void feed(std::span<const uint8_t> bytes);
    // Bytes seen before any flag, or dropped for length.
    uint64_t discarded() const { return m_discarded; }

private:
    Sink m_sink;
    std::size_t m_limit;
    bool m_inFrame = false;
    bool m_overflow = false;
    Bytes m_buffer;
    uint64_t m_discarded = 0;
};

} // namespace boardsim
