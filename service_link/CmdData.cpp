/*
 * Converts command records between their wire bytes and an object that owns a copy of the data.
 * Copies, assignment and parse all end in setData, which keeps m_length equal to the size of
 * m_data, with a null m_data when the length is 0.
 */
#include "CmdData.h"

#include "SerCmdBytes.h"

#include "placontract.h"

#include <algorithm>

CmdData::CmdData(int32_t id, int32_t length, const uint8_t* pData) : m_id(id) {
    setData(length, pData);
}

CmdData::CmdData(const CmdData& other) : m_id(other.m_id) {
    setData(other.m_length, other.m_data.get());
}

CmdData& CmdData::operator=(const CmdData& other) {
    // setData frees the old buffer before it copies, so assigning a record to itself would read
    // freed bytes.
    if (this != &other) {
        m_id = other.m_id;
        setData(other.m_length, other.m_data.get());
    }
    return *this;
}

void CmdData::setData(int32_t length, const uint8_t* pData) {
    if (!PLA_CHECK("Require", length >= 0 && (length == 0 || pData != nullptr), "length>=0")) {
        length = 0;
    }
    m_length = length;
    m_data.reset();
    if (length > 0) {
        m_data = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
        std::copy_n(pData, length, m_data.get());
    }
}

std::unique_ptr<CmdData> CmdData::parse(const uint8_t* pBuf, int available) {
    if (!PLA_CHECK("Require", pBuf != nullptr, "pBuf != NULL") || available < kHeaderSize) {
        return nullptr;
    }
    const int32_t length = sercmd::readInt32(pBuf + 4);
    // Subtracting on this side cannot overflow. With 12 bytes available, a length of 4 passes and
    // 5 is refused.
    if (length < 0 || length > available - kHeaderSize) {
        return nullptr;
    }
    return std::make_unique<CmdData>(sercmd::readInt32(pBuf), length, pBuf + kHeaderSize);
}

std::unique_ptr<uint8_t[]> CmdData::serialise() const {
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(getTotalLength()));
    sercmd::writeInt32(out.get(), m_id);
    sercmd::writeInt32(out.get() + 4, m_length);
    if (m_length > 0) {
        std::copy_n(m_data.get(), m_length, out.get() + kHeaderSize);
    }
    return out;
}
