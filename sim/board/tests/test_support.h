#pragma once
#include "board.h"
#include "frame_codec.h"

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace boardsim::test {

inline Bytes bytes(const std::string& text) {
    std::istringstream in(text);
    Bytes out;
    for (std::string t; in >> t;) {
        out.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
    }
    return out;
}

// A clock the test moves by hand.
struct ManualClock {
    std::atomic<uint64_t> now{1000};
    std::function<uint64_t()> fn() {
        return [this] { return now.load(); };
    }
};

// A board without pty, ticker or interrupt wire, on a manual clock.
inline BoardOptions quietOptions(ManualClock& clock, plat::IrqWire* wire = nullptr) {
    BoardOptions o;
    o.pty = false;
    o.ticker = false;
    o.irqWire = wire;
    o.clock = clock.fn();
    return o;
}

// A numbered request frame: control from the two counters.
inline Bytes request(uint8_t slave, unsigned send, unsigned receive, const Bytes& info) {
    uint8_t control = static_cast<uint8_t>((receive << 5) | (send << 1) | 0x10);
    return encodeFrame(slave, control, info);
}

inline Bytes connectFrame(uint8_t slave) {
    return encodeFrame(slave, 0x93, {});
}

} // namespace boardsim::test
