/*
 * Turns address, control and information into wire bytes and back. Outgoing data passes through
 * encodeFrame, which adds the check sequence first and the escapes after it. Incoming bytes take
 * the reverse path: FrameHunter cuts the stream at the flags and hands over content that is still
 * stuffed, which must go through unstuff before decodeContent can check and split it. Both
 * directions share crc16x25. Just the hunter keeps state between calls.
 */
#include "frame_codec.h"

#include <array>

namespace boardsim {

namespace {

// Entry i is the register after eight shifts of i, lowest bit first. For i = 1 the first shift
// gives 0x8408 and the eighth ends at 0x1189.
constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i);
        for (int b = 0; b < 8; ++b) {
            r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0x8408) : static_cast<uint16_t>(r >> 1);
        }
        t[i] = r;
    }
    return t;
}

constexpr auto kTable = makeTable();

void putStuffed(Bytes& out, uint8_t b) {
    if (b == kFlag || b == kEscape) {
        out.push_back(kEscape);
        // Flipping 0x20 turns 7E into 5E and 7D into 5D, so no flag value is left inside a frame.
        out.push_back(static_cast<uint8_t>(b ^ 0x20));
    } else {
        out.push_back(b);
    }
}

} // namespace

uint16_t crc16x25(std::span<const uint8_t> data) {
    // Empty input leaves the start value, whose complement is 0.
    uint16_t reg = 0xFFFF;
    for (uint8_t b : data) {
        reg = static_cast<uint16_t>((reg >> 8) ^ kTable[(reg ^ b) & 0xFF]);
    }
    return static_cast<uint16_t>(~reg);
}

Bytes encodeFrame(uint8_t address, uint8_t control, std::span<const uint8_t> info) {
    Bytes plain;
    plain.reserve(info.size() + 4);
    plain.push_back(address);
    plain.push_back(control);
    plain.insert(plain.end(), info.begin(), info.end());
    // Computed over the unescaped bytes, then appended to them, so the check bytes get escaped too
    // where needed.
    uint16_t fcs = crc16x25(plain);
    plain.push_back(static_cast<uint8_t>(fcs & 0xFF));
    plain.push_back(static_cast<uint8_t>(fcs >> 8));

    Bytes out;
    // Worst case: each byte is escaped to two, plus the two flags.
    out.reserve(plain.size() * 2 + 2);
    out.push_back(kFlag);
    for (uint8_t b : plain) {
        putStuffed(out, b);
    }
    out.push_back(kFlag);
    return out;
}

Bytes unstuff(std::span<const uint8_t> stuffed) {
    Bytes out;
    out.reserve(stuffed.size());
    for (std::size_t i = 0; i < stuffed.size(); ++i) {
        uint8_t b = stuffed[i];
        // An escape in last place has no partner and is kept. In 7D 7D 5E the first 7D is kept and
        // the other two bytes become 7E.
        if (b == kEscape && i + 1 < stuffed.size()) {
            uint8_t next = stuffed[i + 1];
            if (next == 0x5E) {
                out.push_back(kFlag);
                ++i;
                continue;
            }
            if (next == 0x5D) {
                out.push_back(kEscape);
                ++i;
                continue;
            }
        }
        out.push_back(b);
    }
    return out;
}

std::optional<RawFrame> decodeContent(std::span<const uint8_t> content, DecodeError* error) {
    auto fail = [error](DecodeError e) {
        if (error != nullptr) {
            *error = e;
        }
        return std::nullopt;
    };
    // Address, control and two check bytes are the minimum; exactly four bytes give an empty
    // information field.
    if (content.size() < 4) {
        return fail(DecodeError::TooShort);
    }
    // With 10 bytes, body is 8: the check sequence sits at 8 and 9, and info takes bytes 2 to 7.
    std::size_t body = content.size() - 2;
    uint16_t got = static_cast<uint16_t>(content[body] | (content[body + 1] << 8));
    if (crc16x25(content.first(body)) != got) {
        return fail(DecodeError::BadCheckSequence);
    }
    if (error != nullptr) {
        *error = DecodeError::None;
    }
    RawFrame f;
    f.address = content[0];
    f.control = content[1];
    f.info.assign(content.begin() + 2, content.begin() + static_cast<std::ptrdiff_t>(body));
    return f;
}

// A frame may be spread over several calls. One flag both closes a frame and opens the next. The
// sink runs inside this call and gets a buffer that is cleared right afterwards, so it must copy
// what it keeps.
void FrameHunter::feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (b == kFlag) {
            if (m_inFrame && !m_buffer.empty() && !m_overflow) {
                m_sink(m_buffer);
            }
            m_buffer.clear();
            m_overflow = false;
            m_inFrame = true;
            continue;
        }
        if (!m_inFrame) {
            ++m_discarded;
            continue;
        }
        // Content of exactly m_limit bytes still passes. With 1024, the next byte counts 1025 as
        // discarded, and further bytes count singly until a flag.
        if (m_buffer.size() >= m_limit) {
            if (!m_overflow) {
                m_discarded += m_buffer.size();
            }
            m_overflow = true;
            ++m_discarded;
            continue;
        }
        m_buffer.push_back(b);
    }
}

} // namespace boardsim
