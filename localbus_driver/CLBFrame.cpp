/*
 * Builds, escapes, decodes and checks single bus frames, held as a byte vector plus a count of the
 * valid bytes. A request takes its header, its records, its control byte, the check sequence and
 * last the stuffing, in that order, since each step works on the bytes the earlier ones left. A
 * received frame is unstuffed on construction, matched against its request while the check
 * sequence is still attached, then stripped of it, checked and read. The vector may be longer than
 * the count, so the count alone tells where a frame ends.
 */
#include "CLBFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Traced for index 1: the first step gives 0x8408, three plain shifts lead to 0x1081, the fifth
// step gives 0x8C48 and three more shifts end at 0x1189, the value asserted below.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t entry = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            entry = (entry & 1) ? static_cast<uint16_t>((entry >> 1) ^ 0x8408)
                                : static_cast<uint16_t>(entry >> 1);
        }
        table[i] = entry;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x1189);

} // namespace

// Each byte takes one table lookup instead of eight bit steps. For n = 0 the result is 0, the
// complement of the start value.
uint16_t CLBFrame::CheckSequence(const uint8_t* data, size_t n) {
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        reg = static_cast<uint16_t>((reg >> 8) ^ kCrcTable[(reg ^ data[i]) & 0xFF]);
    }
    return static_cast<uint16_t>(~reg);
}

// The buffer is 255 bytes long at once but only six of them count; records are written into the
// zeroed rest.
CLBFrame::CLBFrame(uint8_t service, uint8_t address, uint8_t group) : m_bytes(kRequestSize, 0) {
    m_bytes[0] = kFlag;
    m_bytes[1] = address;
    m_bytes[2] = kControlUnnumbered;
    m_bytes[3] = service;
    m_bytes[4] = group;
    m_bytes[5] = 0;
    m_count = 6;
}

CLBFrame::CLBFrame(uint8_t address, uint8_t control, const uint8_t* data, size_t n) {
    // Reserves capacity only, so size and count agree here, unlike in a frame from the request
    // header constructor.
    m_bytes.reserve(std::max(kRequestSize, n + 3));
    m_bytes.push_back(kFlag);
    m_bytes.push_back(address);
    m_bytes.push_back(control);
    if (n > 0) {
        m_bytes.insert(m_bytes.end(), data, data + n);
    }
    m_count = static_cast<uint32_t>(m_bytes.size());
}

CLBFrame::CLBFrame(const uint8_t* received, size_t n) : m_bytes(received, received + n) {
    m_count = static_cast<uint32_t>(n);
    Unstuff();
}

// Length 2 with value 0x1234 writes index, 02, 12, 34 and raises L by 4. Length 0 writes no value
// byte, because the shift starts at -8. Call it before the check sequence is appended, or the
// record lands behind it. A refused call leaves the frame unchanged.
MCU_RETVAL CLBFrame::AddParameter(uint8_t index, uint8_t length, uint32_t value) {
    if (length > 4 || m_count <= kOffsetLength) {
        return MCU_LB_PARAMETER_RANGE;
    }
    // L is one byte.
    if (m_bytes[kOffsetLength] + length + 2u > 0xFF) {
        return MCU_LB_PARAMETER_RANGE;
    }
    if (m_bytes.size() < m_count + length + 2u) {
        m_bytes.resize(m_count + length + 2u);
    }
    m_bytes[m_count++] = index;
    m_bytes[m_count++] = length;
    for (int shift = (length - 1) * 8; shift >= 0; shift -= 8) {
        m_bytes[m_count++] = static_cast<uint8_t>(value >> shift);
    }
    m_bytes[kOffsetLength] = static_cast<uint8_t>(m_bytes[kOffsetLength] + length + 2);
    return MCU_OK;
}

void CLBFrame::SetControl(uint8_t value) {
    if (m_count > kOffsetControl) {
        m_bytes[kOffsetControl] = value;
    }
}

void CLBFrame::AppendCheckSequence() {
    if (m_count < 1) {
        return;
    }
    // Covers all bytes after the opening flag, so the control byte and the records must be final
    // by now.
    uint16_t fcs = CheckSequence(m_bytes.data() + 1, m_count - 1);
    m_bytes.resize(std::max<size_t>(m_bytes.size(), m_count + 2u));
    m_bytes[m_count++] = static_cast<uint8_t>(fcs & 0xFF);
    m_bytes[m_count++] = static_cast<uint8_t>(fcs >> 8);
}

void CLBFrame::Stuff() {
    // Cuts off the unused tail of the buffer; its zeros would otherwise end up in front of the
    // closing flag.
    m_bytes.resize(m_count);
    // Starts behind the opening flag, which must stay unescaped. A data byte 7E becomes 7D 5E.
    // Stuff a frame only once: a second pass would escape the escapes and the closing flag.
    for (size_t i = 1; i < m_bytes.size(); ++i) {
        if (m_bytes[i] == kFlag || m_bytes[i] == kEscape) {
            uint8_t second = m_bytes[i] == kFlag ? 0x5E : 0x5D;
            m_bytes[i] = kEscape;
            m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            ++i;
        }
    }
    m_bytes.push_back(kFlag);
    m_count = static_cast<uint32_t>(m_bytes.size());
}

void CLBFrame::Unstuff() {
    size_t i = 1;
    // The count is unsigned, so it is tested for 0 before 1 is subtracted.
    while (m_count > 0 && i < m_count - 1) {
        if (m_bytes[i] == kEscape && (m_bytes[i + 1] == 0x5E || m_bytes[i + 1] == 0x5D)) {
            m_bytes[i] = m_bytes[i + 1] == 0x5E ? kFlag : kEscape;
            m_bytes.erase(m_bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            --m_count;
        }
        // Moves past the decoded byte so that it is not decoded twice: 7D 5D 5E has to become 7D
        // 5E, not 7E.
        ++i;
    }
    // The closing flag.
    if (m_count > 0) {
        --m_count;
    }
    m_bytes.resize(m_count);
}

void CLBFrame::CopyBytes(std::vector<uint8_t>& out) const {
    out.assign(m_bytes.begin(), m_bytes.begin() + m_count);
}

uint8_t CLBFrame::GetSlaveAddress() const {
    return At(kOffsetAddress);
}

uint8_t CLBFrame::GetControl() const {
    return At(kOffsetControl);
}

// Needs at least flag, address, control and two check bytes. From there on the check bytes are
// removed whether they match or not, so call this once per frame; the reply check and the value
// getters expect them gone.
MCU_RETVAL CLBFrame::CheckCheckSequence() {
    if (m_count < 5) {
        return MCU_LB_CRC;
    }
    uint16_t computed = CheckSequence(m_bytes.data() + 1, m_count - 3);
    uint16_t received = static_cast<uint16_t>(m_bytes[m_count - 1] << 8 | m_bytes[m_count - 2]);
    m_count -= 2;
    return computed == received ? MCU_OK : MCU_LB_CRC;
}

MCU_RETVAL CLBFrame::CheckReply(const CLBFrame& request) const {
    // Nine bytes are the six of the header plus the smallest record with a value: index, n and one
    // byte.
    if (m_count < 9) {
        return MCU_LB_UNSUPPORTED;
    }
    if (GetSendCounter() != request.GetReceiveCounter()) {
        return MCU_LB_SYNC;
    }
    const size_t length = m_bytes[kOffsetLength];
    const size_t end = kOffsetRecords + length;
    if (length == 0 || end > m_count) {
        return MCU_LB_FRAME_ERROR;
    }
    // Every record up to and including the last one; each must end inside L.
    for (size_t offset = kOffsetRecords; offset < end; offset += m_bytes[offset + 1] + 2u) {
        if (offset + 1 >= end || offset + 2u + m_bytes[offset + 1] > end) {
            return MCU_LB_FRAME_ERROR;
        }
        // A single empty record fails the whole reply, even when the other records carry values.
        if (m_bytes[offset + 1] == 0) {
            return MCU_LB_UNSUPPORTED;
        }
    }
    return MCU_OK;
}

// Accepts records with n = 0, since read requests consist of them. After false, indexes may hold
// the records collected so far.
bool CLBFrame::RecordIndexes(size_t count, std::vector<uint8_t>& indexes) const {
    indexes.clear();
    if (count <= kOffsetLength || count > m_count) {
        return false;
    }
    const size_t end = kOffsetRecords + m_bytes[kOffsetLength];
    if (end == kOffsetRecords || end > count) {
        return false;
    }
    for (size_t offset = kOffsetRecords; offset < end; offset += m_bytes[offset + 1] + 2u) {
        if (offset + 1 >= end || offset + 2u + m_bytes[offset + 1] > end) {
            return false;
        }
        indexes.push_back(m_bytes[offset]);
    }
    return true;
}

CLBFrame::Match CLBFrame::MatchRequest(const CLBFrame& sent) const {
    // A frame that is too short or damaged counts as the reply, so the caller's check sequence
    // test fails and the attempt ends there.
    if (m_count < 5) {
        return Match::Reply;
    }
    const size_t count = m_count - 2; // without the check sequence
    const uint16_t received = static_cast<uint16_t>(m_bytes[m_count - 1] << 8 | m_bytes[m_count - 2]);
    if (CheckSequence(m_bytes.data() + 1, count - 1) != received) {
        return Match::Reply;
    }
    if (GetSlaveAddress() != sent.GetSlaveAddress()) {
        return Match::Stale;
    }
    if (sent.GetControl() == kControlConnect) {
        // A numbered frame (bit 0 clear) is some request's late reply.
        return (GetControl() & 1) == 0 ? Match::Stale : Match::Reply;
    }
    // No service and group (a connection reply), or others than asked for.
    if (count <= kOffsetGroup || m_bytes[kOffsetService] != sent.At(kOffsetService) ||
        m_bytes[kOffsetGroup] != sent.At(kOffsetGroup)) {
        return Match::Stale;
    }
    // Compared only after address, service and group agree, so a differing counter is reported
    // just for frames of this slave and group.
    if (GetSendCounter() != sent.GetReceiveCounter()) {
        return Match::OtherCounter;
    }
    // A well-formed answer for other parameters of the same group. A malformed
    // one is left to the reply check.
    std::vector<uint8_t> answered;
    std::vector<uint8_t> asked;
    // The order counts too: indexes 1, 2 asked for and 2, 1 answered make the frame stale.
    if (RecordIndexes(count, answered) && sent.RecordIndexes(sent.m_count, asked) && answered != asked) {
        return Match::Stale;
    }
    return Match::Reply;
}

// Bounded by the frame's count rather than by L. The first record with the index wins, and
// position is that of its index byte, not of its value.
MCU_RETVAL CLBFrame::FindParameter(uint8_t index, size_t& position) const {
    size_t offset = kOffsetRecords;
    // Only records that lie wholly inside the frame are looked at.
    while (offset + 1 < m_count && offset + 2u + m_bytes[offset + 1] <= m_count) {
        if (m_bytes[offset] == index) {
            position = offset;
            return MCU_OK;
        }
        offset += m_bytes[offset + 1] + 2u;
    }
    return MCU_LB_INDEX_NOT_FOUND;
}

// Width 0 accepts a record of any length but an empty one, which is how text is read.
MCU_RETVAL CLBFrame::FindValue(uint8_t index, uint8_t width, size_t& position, uint8_t& length) const {
    size_t record = 0;
    MCU_RETVAL result = FindParameter(index, record);
    if (result != MCU_OK) {
        return result;
    }
    length = m_bytes[record + 1];
    // An empty record, or one shorter than asked for, is not supported.
    if (length == 0 || length < width) {
        return MCU_LB_UNSUPPORTED;
    }
    position = record + 2;
    return MCU_OK;
}

MCU_RETVAL CLBFrame::GetByteValue(uint8_t index, uint8_t width, uint8_t& value) const {
    if (width != 1) {
        return MCU_LB_PARAMETER_RANGE;
    }
    size_t position = 0;
    uint8_t length = 0;
    MCU_RETVAL result = FindValue(index, width, position, length);
    if (result != MCU_OK) {
        return result;
    }
    value = m_bytes[position];
    return MCU_OK;
}

MCU_RETVAL CLBFrame::GetWordValue(uint8_t index, uint8_t width, uint16_t& value) const {
    if (width > 2) {
        return MCU_LB_PARAMETER_RANGE;
    }
    size_t position = 0;
    uint8_t length = 0;
    MCU_RETVAL result = FindValue(index, width, position, length);
    if (result != MCU_OK) {
        return result;
    }
    // The record's own length decides, not width: a record 12 34 gives 0x1234 even for width 1, a
    // record 12 gives 0x12.
    if (length >= 2) {
        value = static_cast<uint16_t>(m_bytes[position] << 8 | m_bytes[position + 1]);
    } else {
        value = m_bytes[position];
    }
    return MCU_OK;
}

MCU_RETVAL CLBFrame::GetLongValue(uint8_t index, uint8_t width, uint32_t& value) const {
    if (width != 3 && width != 4) {
        return MCU_LB_PARAMETER_RANGE;
    }
    size_t position = 0;
    uint8_t length = 0;
    MCU_RETVAL result = FindValue(index, width, position, length);
    if (result != MCU_OK) {
        return result;
    }
    uint32_t v = 0;
    // Here width decides: with width 3 the bytes 01 02 03 give 0x010203, and further bytes of the
    // record are ignored.
    for (size_t i = 0; i < width; ++i) {
        v = v << 8 | m_bytes[position + i];
    }
    value = v;
    return MCU_OK;
}

MCU_RETVAL CLBFrame::GetTextValue(uint8_t index, char* buffer, size_t room) const {
    size_t position = 0;
    uint8_t length = 0;
    MCU_RETVAL result = FindValue(index, 0, position, length);
    if (result != MCU_OK) {
        return result;
    }
    if (buffer == nullptr || room == 0) {
        return MCU_LB_STRING_SHORT;
    }
    // Longer text is cut without an error: with room 8, a record of 10 bytes yields 7 characters
    // and the terminator.
    size_t n = std::min<size_t>(length, room - 1);
    std::memcpy(buffer, m_bytes.data() + position, n);
    buffer[n] = '\0';
    return MCU_OK;
}
