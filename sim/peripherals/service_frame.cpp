/*
 * Turns payloads into wire frames and reassembles frames from single received bytes. Sending goes
 * through encode, which stuffs, sums and wraps the payload. Receiving is a small state machine:
 * add undoes the stuffing into m_buf and, at DLE ETX, has finish check and classify the buffer
 * before reset empties it. The decoder has no lock, so its owner must serialise the calls.
 */
#include "service_frame.h"

namespace periphsim {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void appendHex4(Bytes& out, unsigned value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(static_cast<uint8_t>(kDigits[(value >> shift) & 0xF]));
    }
}

// Value of four hex digits; a byte that is no digit counts as 0, as on the
// instrument's side.
unsigned hex4(const uint8_t* p) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = p[i];
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10u;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10u;
        }
        value = value * 16 + d;
    }
    return value;
}

// Example: the acknowledgement of number 1 sums 10 02, "0001", 06 and 10 17 to 0x100, so the wire
// carries 10 02 30 30 30 31 06 10 17 30 31 30 30 10 03.
Bytes encode(uint16_t sequence, const Bytes& payload) {
    Bytes out{frame::kDle, frame::kStx};
    appendHex4(out, sequence);
    uint16_t sum = 0;
    for (uint8_t b : out) {
        sum = static_cast<uint16_t>(sum + b);
    }
    for (uint8_t b : payload) {
        out.push_back(b);
        if (b == frame::kDle) {
            out.push_back(b);
        }
        // Added once per payload byte, outside the DLE test, since the receiver sums its
        // de-stuffed buffer.
        sum = static_cast<uint16_t>(sum + b);
    }
    out.push_back(frame::kDle);
    out.push_back(frame::kEtb);
    sum = static_cast<uint16_t>(sum + frame::kDle + frame::kEtb);
    appendHex4(out, sum);
    out.push_back(frame::kDle);
    out.push_back(frame::kEtx);
    return out;
}

} // namespace

Bytes encodeDataFrame(uint16_t sequence, const Bytes& payload) {
    return encode(sequence, payload);
}

Bytes encodeAck(uint16_t sequence) {
    return encode(sequence, Bytes{frame::kAck});
}

// Leaves m_protocolErrors alone, as it counts over the decoder's lifetime.
void FrameDecoder::reset() {
    m_buf.clear();
    m_inFrame = false;
    m_dle = false;
}

std::optional<ReceivedFrame> FrameDecoder::add(uint8_t byte) {
    if (!m_dle) {
        if (byte == frame::kDle) {
            m_dle = true;
        } else if (m_inFrame) {
            m_buf.push_back(byte);
        }
        if (m_buf.size() > kMaxFrame) {
            reset();
        }
        return std::nullopt;
    }
    // Cleared before the switch, so a pair takes exactly two bytes: 10 10 03 is a payload DLE and
    // a plain 03, not an end of frame.
    m_dle = false;
    switch (byte) {
    case frame::kDle:
        if (m_inFrame) {
            m_buf.push_back(frame::kDle);
        }
        return std::nullopt;
    case frame::kStx:
        m_buf.assign({frame::kDle, frame::kStx});
        m_inFrame = true;
        return std::nullopt;
    case frame::kEtb:
        if (m_inFrame) {
            m_buf.push_back(frame::kDle);
            m_buf.push_back(frame::kEtb);
        }
        return std::nullopt;
    case frame::kEtx:
        if (!m_inFrame) {
            return std::nullopt;
        }
        m_buf.push_back(frame::kDle);
        m_buf.push_back(frame::kEtx);
        {
            ReceivedFrame done = finish();
            reset();
            return done;
        }
    default:
        ++m_protocolErrors;
        if (m_inFrame) {
            // The DLE stays, the byte goes: the frame fails its checks.
            m_buf.push_back(frame::kDle);
        }
        return std::nullopt;
    }
}

ReceivedFrame FrameDecoder::finish() const {
    ReceivedFrame f;
    const std::size_t n = m_buf.size();
    // 14 is a frame with an empty payload: 2 + 4 + 2 + 4 + 2. DLE ETB is looked for at its fixed
    // distance from the end, so a payload that itself holds 10 17 does no harm.
    if (n < 14 || m_buf[n - 8] != frame::kDle || m_buf[n - 7] != frame::kEtb) {
        return f;
    }
    uint16_t sum = 0;
    for (std::size_t i = 0; i + 6 < n; ++i) {
        sum = static_cast<uint16_t>(sum + m_buf[i]);
    }
    if (sum != hex4(&m_buf[n - 6])) {
        return f;
    }
    f.valid = true;
    f.sequence = static_cast<uint16_t>(hex4(&m_buf[2]));
    f.payload.assign(m_buf.begin() + 6, m_buf.end() - 8);
    if (!f.payload.empty() && f.payload[0] == frame::kAck) {
        f.kind = FrameKind::Ack;
    } else if (!f.payload.empty() && f.payload[0] == frame::kResend) {
        f.kind = FrameKind::ResendRequest;
    }
    return f;
}

} // namespace periphsim
