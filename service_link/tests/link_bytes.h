#pragma once
// Byte helpers of the service link tests: frames written as hex texts.
#include "ComSerialData.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

// "10 02 30" -> {0x10, 0x02, 0x30}
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    for (std::string b; in >> b;) {
        out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    }
    return out;
}

inline std::string hexText(const uint8_t* data, size_t size) {
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

inline std::string hexText(const Bytes& bytes) {
    return hexText(bytes.data(), bytes.size());
}

inline Bytes bytesOf(const ComSerialData& frame) {
    return Bytes(frame.getBuffer(), frame.getBuffer() + frame.getLength());
}

// The wire bytes of a data frame built by the peer: the counter set so that
// the frame gets the number given.
inline Bytes dataFrame(uint32_t sequence, const Bytes& payload) {
    const uint32_t saved = ComSerialData::getSequenceCounter();
    ComSerialData::setSequenceCounterForTest(sequence - 1);
    const ComSerialData frame(payload.data(), static_cast<int>(payload.size()));
    ComSerialData::setSequenceCounterForTest(saved);
    return bytesOf(frame);
}

inline Bytes ackFrame(int sequence) {
    return bytesOf(ComSerialData(sequence));
}

} // namespace linktest
