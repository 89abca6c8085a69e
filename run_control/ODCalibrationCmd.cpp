/*
 * Converts the OD calibration command to and from its 12 wire bytes, whatever the byte order of
 * the host.
 */
#include "ODCalibrationCmd.h"

#include "placontract.h"

#include <bit>

namespace {

uint64_t readLe(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        // The highest byte goes in first, so p[0] ends up lowest: 2C 01 00 00 gives 0x12C, 300.
        v = v << 8 | p[i];
    }
    return v;
}

void writeLe(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

} // namespace

ODCalibrationCmd::ODCalibrationCmd(const unsigned char* pBuf) {
    if (!PLA_CHECK("Require", pBuf != nullptr, "pBuf != NULL")) {
        return;
    }
    m_ODValue = std::bit_cast<double>(readLe(pBuf, 8));
    // The step through uint32_t keeps the sign bit: FF FF FF FF becomes -1.
    m_position = static_cast<int32_t>(static_cast<uint32_t>(readLe(pBuf + 8, 4)));
}

std::unique_ptr<unsigned char[]> ODCalibrationCmd::toBytes() const {
    auto buffer = std::make_unique<unsigned char[]>(kWireLength);
    writeLe(buffer.get(), std::bit_cast<uint64_t>(m_ODValue), 8);
    writeLe(buffer.get() + 8, static_cast<uint32_t>(m_position), 4);
    return buffer;
}
