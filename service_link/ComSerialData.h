#pragma once
// One frame of the service link, in both directions:
//
//   DLE STX, four hex digits of the sequence number, the payload (every 0x10
//   doubled), DLE ETB, four hex digits of the checksum, DLE ETX
//
// The checksum is the 16-bit sum of every byte from the first DLE up to and
// including ETB, a doubled payload DLE counted once. A frame built for
// sending holds the wire bytes; a frame received byte by byte (addByte)
// holds them with the doubled DLEs already taken out. A valid frame whose
// first payload byte is ACK is an acknowledgement, one with 0x16 a resend
// request, any other a data frame.
#include "oxf/OMString.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ComSerialData final {
public:
    static constexpr uint8_t DLE = 0x10;
    static constexpr uint8_t STX = 0x02;
    static constexpr uint8_t ETB = 0x17;
    static constexpr uint8_t ETX = 0x03;
    static constexpr uint8_t ACK = 0x06;
    static constexpr uint8_t RESEND = 0x16;

    static constexpr int kHeaderLength = 6;   // DLE STX and the four sequence digits
    static constexpr int kFrameOverhead = 14; // header, DLE ETB, checksum digits, DLE ETX
    static constexpr int kAckLength = 15;
    static constexpr int kReceiveCapacity = 20; // and the growth step
    // Longest frame under assembly; past it the collected bytes are dropped.
    static constexpr int kMaxReceiveLength = 1 << 20;

    // An empty receive buffer for addByte.
    ComSerialData();
    // The acknowledgement of the data frame with this sequence number.
    explicit ComSerialData(int sequenceNumber);
    // A data frame around a copy of the payload, numbered with the next
    // sequence number.
    ComSerialData(const uint8_t* pPayload, int length);
    ComSerialData(const ComSerialData& other);
    ComSerialData& operator=(const ComSerialData&) = delete;
    ~ComSerialData() = default;

    // Stores one received byte; 1 when it completed the frame (DLE ETX).
    int addByte(uint8_t byte);
    // The checks of a received frame: framing and checksum.
    bool isValid() const;
    bool isAck() const;
    bool isResendRequest() const;
    int getSequenceNumber() const;
    // The first payload byte, null when the frame has no payload.
    const uint8_t* getPayload() const;
    // The payload as a text, ended early by a zero byte.
    void getPayloadString(OMString& text) const;

    const uint8_t* getBuffer() const { return m_pBuf.get(); }
    int getLength() const { return m_len; }
    int getCapacity() const { return m_capacity; }
    int getDleSeen() const { return m_dleSeen; }
    void setDleSeen(int flag) { m_dleSeen = flag != 0 ? 1 : 0; }

    // Sum of the bytes before the checksum digits; stuffed: the second DLE
    // of each doubled pair is skipped.
    uint16_t checksum(bool stuffed) const;

    static int hexToInt(const uint8_t* pBuf, int n);
    static void intToHex(unsigned value, uint8_t* pBuf, int n);
    static int countDle(const uint8_t* pPayload, int n);

    // The process-wide counter of data frames; only its low 16 bits reach
    // the wire.
    static uint32_t getSequenceCounter() { return s_sequenceCounter.load(); }
    // Test hook: the next data frame gets value + 1.
    static void setSequenceCounterForTest(uint32_t value) { s_sequenceCounter.store(value); }

    bool classInvariant() const;

private:
    int writeHeader(int number, bool useGiven);
    void writeTrailer(int index);
    int stuffPayload(const uint8_t* pPayload, int n, int index);
    void appendByte(uint8_t byte);

    int m_capacity = 0;
    int m_len = 0;
    std::unique_ptr<uint8_t[]> m_pBuf;
    int m_dleSeen = 0;

    static std::atomic<uint32_t> s_sequenceCounter;
};
