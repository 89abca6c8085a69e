#pragma once
// The service protocol's records as the service PC builds and reads them.
// Every payload is one record: command id (int32), data length n (int32),
// then n data bytes; integers little-endian.
#include "service_frame.h"

#include <cstdint>
#include <optional>
#include <string>

namespace periphsim {

namespace service {
constexpr int32_t kReadFile = 1;
constexpr int32_t kNotify = 9;
constexpr int32_t kStatus = 21; // a status record, from the instrument
constexpr int32_t kDoorStatus = 27;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kNameField = 300;  // file name field of a file record
constexpr std::size_t kStatusText = 196; // text field of a status record
constexpr std::size_t kStatusSize = 8 + kStatusText;
} // namespace service

struct Record {
    int32_t id = 0;
    Bytes data;
};

Bytes encodeRecord(int32_t id, const Bytes& data);
// Null when the header is short, the length negative or beyond the payload.
std::optional<Record> parseRecord(const Bytes& payload);

// The data of a read-file command: the name and its terminator. Null when
// the name does not fit the instrument's name field.
std::optional<Bytes> readFileData(const std::string& name);

// What a record from the instrument says, in one line: its id and data
// length, then what the known records hold ("status code=2005 command=1
// text=..."; a file's name, size and bytes; the door and wash buffer; ...).
std::string describeRecord(const Record& record);

} // namespace periphsim
