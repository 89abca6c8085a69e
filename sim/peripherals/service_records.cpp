/*
 * Builds and reads the records carried in frame payloads: a 32-bit id, a 32-bit data length, then
 * the data, with integers low byte first. encodeRecord and parseRecord convert between bytes and
 * records, readFileData prepares the data of one command, and describeRecord renders a record as
 * text through describeData. The functions keep no state.
 */
#include "service_records.h"

#include "text_util.h"

#include <algorithm>
#include <cstring>

namespace periphsim {

namespace {

// Built byte by byte, so p needs no alignment and the host's byte order doesn't matter: 1B 00 00
// 00 reads as 27.
int32_t readInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void writeInt32(Bytes& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A zero-ended text of a fixed field; the whole field when it has no end.
Bytes fieldText(const uint8_t* p, std::size_t size) {
    const uint8_t* end = std::find(p, p + size, uint8_t{0});
    return Bytes(p, end);
}

// Reads 4 * count bytes unchecked; the caller compares the size first.
std::string int32List(const uint8_t* p, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + std::to_string(readInt32(p + 4 * i));
    }
    return out;
}

// Each layout is decoded only when the size fits it. Otherwise the case breaks out to the hex dump
// at the end, so data of an unexpected size is still shown.
std::string describeData(int32_t id, const Bytes& d) {
    const uint8_t* p = d.data();
    const std::size_t n = d.size();
    switch (id) {
    case service::kStatus:
        if (n >= service::kStatusSize) {
            return "status code=" + std::to_string(readInt32(p)) + " command=" + std::to_string(readInt32(p + 4)) +
                   " text=" + quoted(fieldText(p + 8, service::kStatusText));
        }
        break;
    case service::kReadFile:
        if (n >= service::kNameField) {
            return "file name=" + quoted(fieldText(p, service::kNameField)) +
                   " size=" + std::to_string(n - service::kNameField) +
                   " bytes=" + quoted(Bytes(d.begin() + service::kNameField, d.end()));
        }
        break;
    case service::kDoorStatus:
        if (n == 8) {
            return "door-closed=" + std::to_string(readInt32(p)) + " wash-buffer=" + std::to_string(readInt32(p + 4));
        }
        break;
    case 2:
        // Two tables of 30 integers: 2 * 30 * 4 = 240 bytes, the second from offset 120.
        if (n == 240) {
            return "od-samples=" + int32List(p, 30) + " cut-offs=" + int32List(p + 120, 30);
        }
        break;
    case 12:
        if (n == 14) {
            std::string bits;
            for (uint8_t b : d) {
                bits += std::to_string(b);
            }
            return "inputs=" + bits;
        }
        break;
    case 15:
        if (n == 2) {
            // Low byte first: 34 12 gives 4660.
            return "value=" + std::to_string(p[0] | p[1] << 8);
        }
        break;
    case 18:
        // 29 bytes are two integers, four bytes at offset 8 that are left out of the text, and a
        // 17-byte field from offset 12.
        if (n == 29) {
            return "od-sample=" + std::to_string(readInt32(p)) + " cut-off=" + std::to_string(readInt32(p + 4)) +
                   " barcode=" + quoted(fieldText(p + 12, 17));
        }
        break;
    default:
        break;
    }
    return n == 0 ? std::string() : "data=" + hexText(d);
}

} // namespace

Bytes encodeRecord(int32_t id, const Bytes& data) {
    Bytes out;
    writeInt32(out, id);
    writeInt32(out, static_cast<int32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Bytes beyond the stated length are ignored, while a length larger than what follows the header
// gives none. The size test comes first, so the subtraction below can't wrap.
std::optional<Record> parseRecord(const Bytes& payload) {
    if (payload.size() < service::kHeaderSize) {
        return std::nullopt;
    }
    const int32_t length = readInt32(payload.data() + 4);
    if (length < 0 || static_cast<std::size_t>(length) > payload.size() - service::kHeaderSize) {
        return std::nullopt;
    }
    Record r;
    r.id = readInt32(payload.data());
    r.data.assign(payload.begin() + service::kHeaderSize, payload.begin() + service::kHeaderSize + length);
    return r;
}

std::optional<Bytes> readFileData(const std::string& name) {
    // The name must be shorter than the field to leave room for its closing zero. A zero inside it
    // would end the text early.
    if (name.empty() || name.size() >= service::kNameField || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    Bytes out(name.begin(), name.end());
    // Only the zero is added, with no padding: "A.TXT" gives 6 bytes.
    out.push_back(0);
    return out;
}

std::string describeRecord(const Record& record) {
    std::string out = "id=" + std::to_string(record.id) + " length=" + std::to_string(record.data.size());
    const std::string more = describeData(record.id, record.data);
    // Empty data adds nothing, not even a space: "id=9 length=0".
    return more.empty() ? out : out + " " + more;
}

} // namespace periphsim
