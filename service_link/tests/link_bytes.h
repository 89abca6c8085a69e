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

// The wire bytes of a data frame with the number given, as the peer builds
// it; the process's frame counter is left alone, for the link under test may
// be numbering a frame of its own meanwhile.
inline Bytes dataFrame(uint32_t sequence, const Bytes& payload) {
    Bytes wire{ComSerialData::DLE, ComSerialData::STX, 0, 0, 0, 0};
    ComSerialData::intToHex(sequence & 0xFFFFu, &wire[2], 4);
    for (uint8_t b : payload) {
        wire.push_back(b);
        if (b == ComSerialData::DLE) {
            wire.push_back(b);
        }
    }
    wire.push_back(ComSerialData::DLE);
    wire.push_back(ComSerialData::ETB);
    uint16_t sum = 0; // up to ETB, a doubled DLE once
    bool doubled = false;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (doubled) {
            doubled = false;
            continue;
        }
        sum = static_cast<uint16_t>(sum + wire[i]);
        doubled = i >= 6 && i + 2 < wire.size() && wire[i] == ComSerialData::DLE;
    }
    wire.resize(wire.size() + 4);
    ComSerialData::intToHex(sum, &wire[wire.size() - 4], 4);
    wire.push_back(ComSerialData::DLE);
    wire.push_back(ComSerialData::ETX);
    return wire;
}

inline Bytes ackFrame(int sequence) {
    return bytesOf(ComSerialData(sequence));
}

} // namespace linktest
