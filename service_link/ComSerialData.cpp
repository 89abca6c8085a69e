/*
 * Builds and takes apart the frames of the service link in one byte buffer that each object owns.
 * The constructors for acknowledgements and payloads fix the length first, then write header, body
 * and trailer in that order, because the trailer's checksum sums what is already in the buffer.
 * Reception goes the other way: addByte collects bytes and undoes the DLE doubling, and once it
 * has returned 1, isValid has to pass before the sequence number, the kind or the payload means
 * anything. The objects share the counter that numbers data frames.
 */
#include "ComSerialData.h"

#include "placontract.h"

#include <algorithm>
#include <cstring>
#include <string>

// Atomic, so that frames built on different threads do not take the same count. It is incremented
// before use: from 0 the first data frame is number 1, and a count of 65536 goes out as the digits
// 0000.
std::atomic<uint32_t> ComSerialData::s_sequenceCounter{0};

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

ComSerialData::ComSerialData()
    : m_capacity(kReceiveCapacity), m_pBuf(std::make_unique<uint8_t[]>(kReceiveCapacity)) {}

// m_len is set before anything is written, because writeHeader and writeTrailer check against it.
// The header takes bytes 0 to 5, ACK byte 6, and the trailer starts at 7, so 7 + 8 meets the
// length of 15. For number 1 the checksum digits are 0100. The shared counter does not move.
ComSerialData::ComSerialData(int sequenceNumber)
    : m_capacity(kAckLength), m_len(kAckLength), m_pBuf(std::make_unique<uint8_t[]>(kAckLength)) {
    const int index = writeHeader(sequenceNumber, true);
    m_pBuf[index] = ACK;
    writeTrailer(index + 1);
}

ComSerialData::ComSerialData(const uint8_t* pPayload, int length) {
    // Only ever built from a payload; a missing one gives an empty frame.
    if (!PLA_REQUIRE(pPayload != nullptr && length >= 1)) {
        pPayload = nullptr;
        length = 0;
    }
    // The DLEs must be counted before the allocation, as stuffPayload writes without a bounds
    // check. Three payload bytes with one DLE among them need 3 + 1 + 14 = 18 bytes.
    const int dles = countDle(pPayload, length);
    m_capacity = m_len = length + dles + kFrameOverhead;
    m_pBuf = std::make_unique<uint8_t[]>(static_cast<size_t>(m_capacity));
    int index = writeHeader(0, false);
    index += stuffPayload(pPayload, length, index);
    writeTrailer(index);
}

// m_dleSeen is not copied: the copy starts at 0, as if no DLE had just come in.
ComSerialData::ComSerialData(const ComSerialData& other)
    : m_capacity(other.m_capacity), m_len(other.m_len),
      m_pBuf(std::make_unique<uint8_t[]>(static_cast<size_t>(other.m_capacity))) {
    if (m_len > 0) {
        std::memcpy(m_pBuf.get(), other.m_pBuf.get(), static_cast<size_t>(m_len));
    }
}

bool ComSerialData::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Invariant", self != nullptr, "this != 0");
    return true;
}

// ---------------------------------------------------------------- building

int ComSerialData::writeHeader(int number, bool useGiven) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", m_pBuf != nullptr, "m_pBuf != 0") ||
        !PLA_CHECK("Require", m_len >= kHeaderLength, "m_len >= 6")) {
        return 0;
    }
    m_pBuf[0] = DLE;
    m_pBuf[1] = STX;
    if (!useGiven) {
        number = static_cast<int>(++s_sequenceCounter);
    }
    intToHex(static_cast<unsigned>(number), &m_pBuf[2], 4);
    return kHeaderLength;
}

void ComSerialData::writeTrailer(int index) {
    PLA_INVARIANT(classInvariant());
    // The trailer is 8 bytes long. A mismatch means header and body did not fill the length worked
    // out beforehand, and then no trailer is written.
    const int destIdx = index + 8;
    if (!PLA_CHECK("Check expr", destIdx == m_len, "destIdx == m_len")) {
        return;
    }
    m_pBuf[index] = DLE;
    m_pBuf[index + 1] = ETB;
    // The sum covers DLE ETB too, so those two bytes must be in place before this call.
    intToHex(checksum(true), &m_pBuf[index + 2], 4);
    m_pBuf[index + 6] = DLE;
    m_pBuf[index + 7] = ETX;
}

int ComSerialData::stuffPayload(const uint8_t* pPayload, int n, int index) {
    int written = 0;
    for (int i = 0; i < n; ++i) {
        m_pBuf[index + written++] = pPayload[i];
        if (pPayload[i] == DLE) {
            m_pBuf[index + written++] = DLE;
        }
    }
    return written;
}

int ComSerialData::countDle(const uint8_t* pPayload, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        count += pPayload[i] == DLE ? 1 : 0;
    }
    return count;
}

// Fills from the last digit to the first, so high digits that do not fit are lost: 0x12345 in four
// digits becomes 2345.
void ComSerialData::intToHex(unsigned value, uint8_t* pBuf, int n) {
    if (!PLA_CHECK("Require", pBuf != nullptr, "pBuf != 0")) {
        return;
    }
    for (int i = n - 1; i >= 0; --i) {
        pBuf[i] = static_cast<uint8_t>(kHexDigits[value & 0xFu]);
        value >>= 4;
    }
}

int ComSerialData::hexToInt(const uint8_t* pBuf, int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = pBuf[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        value = value * 16 + digit;
    }
    return value;
}

uint16_t ComSerialData::checksum(bool stuffed) const {
    PLA_INVARIANT(classInvariant());
    uint16_t sum = 0;
    bool countedDle = false;
    // The last six bytes, the checksum digits and DLE ETX, stay out of the sum.
    for (int i = 0; i < m_len - 6; ++i) {
        const uint8_t b = m_pBuf[i];
        // Clearing the flag after a skip lets the next DLE count again. A payload ending in DLE is
        // sent as DLE DLE DLE ETB, where the three count as two; the receiver holds just two and
        // gets the same sum with stuffed false.
        if (stuffed && countedDle && b == DLE) {
            countedDle = false; // the second of a doubled pair
            continue;
        }
        sum = static_cast<uint16_t>(sum + b);
        countedDle = stuffed && b == DLE;
    }
    return sum;
}

// ---------------------------------------------------------------- receiving

void ComSerialData::appendByte(uint8_t byte) {
    // The capacity of a receive buffer runs 20, 40, 60, 90 and so on.
    if (m_capacity < m_len + 1) {
        // By 20 bytes at first, then by half: a long frame stays linear.
        const int capacity = m_capacity + std::max(kReceiveCapacity, m_capacity / 2);
        auto tempBuf = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
        if (m_len > 0) {
            std::memcpy(tempBuf.get(), m_pBuf.get(), static_cast<size_t>(m_len));
        }
        m_pBuf = std::move(tempBuf);
        m_capacity = capacity;
    }
    m_pBuf[m_len++] = byte;
}

int ComSerialData::addByte(uint8_t byte) {
    PLA_INVARIANT(classInvariant());
    // Bytes that never end in a frame must not grow the buffer without end.
    if (m_len >= kMaxReceiveLength) {
        PLA_CHECK_EXPR(false, "ComSerialData: Frame too long");
        m_len = 0;
        m_dleSeen = 0;
    }
    // A DLE is stored as soon as it arrives; the byte after it, seen with m_dleSeen at 1, settles
    // what the pair means.
    if (m_dleSeen == 0) {
        appendByte(byte);
        if (byte == DLE) {
            m_dleSeen = 1;
        }
        return 0;
    }
    int complete = 0;
    switch (byte) {
    case DLE:
        break; // a doubled DLE stands for one payload DLE, already stored
    case STX:
        m_len = 0; // a new frame begins: whatever came before goes
        appendByte(DLE);
        appendByte(STX);
        break;
    case ETB:
        appendByte(ETB);
        break;
    case ETX:
        appendByte(ETX);
        complete = 1;
        break;
    default:
        PLA_CHECK_EXPR(false, "ComSerialData: Data protocol error");
        break;
    }
    m_dleSeen = 0;
    return complete;
}

bool ComSerialData::isValid() const {
    PLA_INVARIANT(classInvariant());
    const int L = m_len;
    if (L < kFrameOverhead) {
        return false;
    }
    // Counted from the end: DLE ETB at L - 8, the digits from L - 6, DLE ETX at L - 2. The length
    // test above keeps these clear of the header: at 14 bytes, L - 8 is 6.
    const uint8_t* b = m_pBuf.get();
    if (b[0] != DLE || b[1] != STX || b[L - 2] != DLE || b[L - 1] != ETX || b[L - 8] != DLE ||
        b[L - 7] != ETB) {
        return false;
    }
    return checksum(false) == static_cast<uint16_t>(hexToInt(&b[L - 6], 4));
}

bool ComSerialData::isAck() const {
    // Without a payload this offset holds the DLE of the trailer, which is neither ACK nor RESEND.
    return m_len > kHeaderLength && m_pBuf[kHeaderLength] == ACK;
}

bool ComSerialData::isResendRequest() const {
    return m_len > kHeaderLength && m_pBuf[kHeaderLength] == RESEND;
}

int ComSerialData::getSequenceNumber() const {
    PLA_INVARIANT(classInvariant());
    if (m_len < kHeaderLength) {
        return 0;
    }
    return hexToInt(&m_pBuf[2], 4);
}

const uint8_t* ComSerialData::getPayload() const {
    // Points into the frame's own buffer, so it must not outlive the frame.
    return m_len - kFrameOverhead >= 1 ? &m_pBuf[kHeaderLength] : nullptr;
}

void ComSerialData::getPayloadString(OMString& text) const {
    // Negative while fewer than 14 bytes are held; the loop then does not run and the text is
    // empty.
    const int n = m_len - kFrameOverhead;
    std::string bytes;
    for (int i = 0; i < n && m_pBuf[kHeaderLength + i] != 0; ++i) {
        bytes.push_back(static_cast<char>(m_pBuf[kHeaderLength + i]));
    }
    text = bytes.c_str();
}
