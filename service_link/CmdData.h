#pragma once
// One record of the service protocol, in both directions: command id, data
// length and data. Wire form, little-endian: 0-3 id (int32), 4-7 data length
// n (int32), 8.. the n data bytes.
#include <cstdint>
#include <memory>

class CmdData {
public:
    static constexpr int32_t kHeaderSize = 8;

    // No data.
    CmdData() = default;
    // Copies length bytes of pData (none when length is 0).
    CmdData(int32_t id, int32_t length, const uint8_t* pData);
    ~CmdData() = default;
    CmdData(const CmdData& other);
    CmdData& operator=(const CmdData& other);

    // A new record from a payload of available bytes; null when the header
    // is not complete, the data length is negative or it counts more bytes
    // than the payload holds. The payload stays the caller's.
    static std::unique_ptr<CmdData> parse(const uint8_t* pBuf, int available);

    // A new buffer of getTotalLength() bytes in the wire layout.
    std::unique_ptr<uint8_t[]> serialise() const;

    int32_t getId() const { return m_id; }
    void setId(int32_t id) { m_id = id; }
    int32_t getLength() const { return m_length; }
    const uint8_t* getData() const { return m_data.get(); }
    // Replaces the data by a copy of length bytes of pData.
    void setData(int32_t length, const uint8_t* pData);
    int32_t getHeaderSize() const { return m_headerSize; }
    int32_t getTotalLength() const { return m_headerSize + m_length; }

private:
    int32_t m_id = 0;
    int32_t m_length = 0;
    std::unique_ptr<uint8_t[]> m_data;
    int32_t m_headerSize = kHeaderSize;
};
