/*
 * Converts a service run order to and from its fixed wire form. The constructor and toBytes() use
 * the same offsets and must be changed together, while the two helpers fix the byte order whatever
 * the host's own is.
 */
#include "SswRunCmd.h"

#include "placontract.h"

namespace {

constexpr const char* kContractFile = "sswruncmd";

int32_t readInt32(const unsigned char* p) {
    // Widening before the shift keeps a high top byte out of the sign bit of an int. Example: 2C
    // 01 00 00 gives 0x012C, which is 300.
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

void writeInt32(unsigned char* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

SswRunCmd::SswRunCmd(const unsigned char* pBuf) {
    // Reported under the record's own file name.
    if (!PLAContract::verify("Require", pBuf != nullptr, "pBuf != NULL", kContractFile, __LINE__)) {
        return;
    }
    // The buffer must hold at least 17 bytes, as its length is not checked here.
    m_position = pBuf[0];
    m_readBarcode = pBuf[1];
    m_volume = readInt32(pBuf + 2);
    m_dispense = pBuf[6];
    m_fromWell = pBuf[7];
    m_toWell = pBuf[8];
    m_dry = pBuf[9];
    m_conjugate = pBuf[10];
    m_measureOd = pBuf[11];
    m_wash1 = pBuf[12];
    m_wash2 = readInt32(pBuf + 13);
}

std::unique_ptr<unsigned char[]> SswRunCmd::toBytes() const {
    // The layout has 17 bytes whatever m_length says.
    auto buf = std::make_unique<unsigned char[]>(static_cast<size_t>(kWireLength));
    buf[0] = m_position;
    buf[1] = m_readBarcode;
    writeInt32(&buf[2], m_volume);
    buf[6] = m_dispense;
    buf[7] = m_fromWell;
    buf[8] = m_toWell;
    buf[9] = m_dry;
    buf[10] = m_conjugate;
    buf[11] = m_measureOd;
    buf[12] = m_wash1;
    writeInt32(&buf[13], m_wash2);
    return buf;
}
