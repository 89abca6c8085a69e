#pragma once
// The fixed records inside the data of service commands and replies. All
// integers little-endian; text fields zero-terminated and zero-filled. A
// record that is serialised goes into a new buffer that the caller owns; a
// parse copies what it keeps.
#include "oxf/OMString.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// Status message, the data of a reply with id 21: 0-3 code, 4-7 command id,
// 8-203 text (cut to 196 characters, then without terminator).
class StatusRecord {
public:
    static constexpr int32_t kSize = 204;
    static constexpr int32_t kTextSize = 196;

    StatusRecord();
    StatusRecord(int32_t code, const char* text, int32_t commandId);
    // Takes the fields from kSize bytes; null leaves only the size set.
    explicit StatusRecord(const uint8_t* pBuf);

    std::unique_ptr<uint8_t[]> serialise() const;

    int32_t getCode() const { return m_code; }
    void setCode(int32_t code) { m_code = code; }
    int32_t getCommandId() const { return m_commandId; }
    void setCommandId(int32_t id) { m_commandId = id; }
    // The text up to its terminator or the end of the field.
    std::string getText() const;
    void setText(const char* text);
    const uint8_t* getTextField() const { return m_text.data(); }
    int32_t getSize() const { return m_size; }

private:
    int32_t m_commandId = 0;
    int32_t m_code = 0;
    std::array<uint8_t, kTextSize> m_text{};
    int32_t m_size = kSize;
};

// OD results of the plate, the data of reply 2: 30 samples, then 30
// cut-offs, int32 thousandths of an OD unit.
class ODResultRecord {
public:
    static constexpr int kItems = 30;
    static constexpr int32_t kSize = 240;

    ODResultRecord();
    ODResultRecord(const int32_t* samples, const int32_t* cutOffs);
    // Takes both tables from kSize bytes.
    explicit ODResultRecord(const uint8_t* pBuf);

    // The serialised bytes that a sender passes on.
    const uint8_t* getBytes() const { return m_bytes.data(); }
    int32_t getSize() const { return m_size; }
    int32_t getSample(int item) const { return m_samples.at(static_cast<size_t>(item)); }
    int32_t getCutOff(int item) const { return m_cutOffs.at(static_cast<size_t>(item)); }
    void setSample(int item, int32_t value);
    void setCutOff(int item, int32_t value);

private:
    void build();

    int32_t m_size = kSize;
    std::array<uint8_t, kSize> m_bytes{};
    std::array<int32_t, kItems> m_cutOffs{};
    std::array<int32_t, kItems> m_samples{};
};

// Result of a service run, the data of reply 18: 0-3 sample, 4-7 cut-off,
// 8-11 reserved, 12-28 barcode (cut to 17 characters).
class StripResultRecord {
public:
    static constexpr int32_t kSize = 29;
    static constexpr int32_t kBarcodeSize = 17;

    StripResultRecord() = default;
    StripResultRecord(int32_t sample, int32_t cutOff, int32_t reserved, const char* barcode);
    // Takes the fields from kSize bytes.
    explicit StripResultRecord(const uint8_t* pBuf);

    // Writes kSize bytes into pOut.
    void serialise(uint8_t* pOut) const;

    int32_t getSize() const { return m_size; }
    int32_t getODSample() const { return m_odSample; }
    void setODSample(int32_t v) { m_odSample = v; }
    int32_t getCutOff() const { return m_cutOff; }
    void setCutOff(int32_t v) { m_cutOff = v; }
    int32_t getReserved() const { return m_reserved; }
    void setReserved(int32_t v) { m_reserved = v; }
    std::string getBarcode() const;
    void setBarcode(const char* barcode);

private:
    int32_t m_size = kSize;
    std::array<uint8_t, kBarcodeSize> m_barcode{};
    int32_t m_odSample = 0;
    int32_t m_reserved = 0;
    int32_t m_cutOff = 0;
};

// A file with its name, the data of commands 4 and 23 and of reply 1:
// 0-299 name (zero-terminated), 300.. the content.
class FileCmd {
public:
    static constexpr int32_t kNameSize = 300;

    FileCmd() = default;
    // A name of 300 characters or more fails a check and is cut to 299.
    FileCmd(const OMString& fileName, const uint8_t* pContent, int32_t contentLength);

    // From the data of a command of length bytes; null when the name field is
    // not complete or holds no terminator.
    static std::unique_ptr<FileCmd> parse(int32_t length, const uint8_t* pData);

    // A new buffer of getTotalLength() bytes: the name field, then the content.
    std::unique_ptr<uint8_t[]> serialise() const;
    int32_t getTotalLength() const { return kNameSize + m_length; }

    const char* getName() const { return reinterpret_cast<const char*>(m_name.data()); }
    void setName(const OMString& fileName);
    const uint8_t* getData() const { return m_content.get(); }
    int32_t getLength() const { return m_length; }
    void setData(const uint8_t* pContent, int32_t contentLength);

private:
    int32_t m_length = 0;
    std::array<uint8_t, kNameSize> m_name{};
    std::unique_ptr<uint8_t[]> m_content;
};

// The data of command 2: 0-29 position mask ('1' asks for a service strip on
// that plate item), 30.. the service run's performance description.
class ServiceStripCmd {
public:
    static constexpr int32_t kMaskSize = 30;

    ServiceStripCmd() = default;
    // From the data of a command of length bytes; null when the mask is not
    // complete.
    static std::unique_ptr<ServiceStripCmd> parse(const uint8_t* pData, int32_t length);

    const char* getMask() const { return reinterpret_cast<const char*>(m_mask.data()); }
    void setMask(const char* mask);
    int32_t getDataLength() const { return m_dataLength; }
    const char* getData() const { return reinterpret_cast<const char*>(m_data.get()); }
    void setData(const uint8_t* pData, int32_t length);
    int32_t getTotalSize() const { return m_dataLength + kMaskSize; }

private:
    std::array<uint8_t, kMaskSize> m_mask{};
    int32_t m_dataLength = 0;
    std::unique_ptr<uint8_t[]> m_data;
};

// The data of reply 27: 0-3 door closed (1 or 0), 4-7 wash buffer in use.
class DoorCleanStatus {
public:
    static constexpr int32_t kSize = 8;

    DoorCleanStatus() = default;
    explicit DoorCleanStatus(const uint8_t* pBuf);

    std::unique_ptr<uint8_t[]> serialise() const;

    int32_t getSize() const { return m_size; }
    int32_t getDoorClosed() const { return m_doorClosed; }
    void setDoorClosed(int32_t v) { m_doorClosed = v; }
    int32_t getWashBuffer() const { return m_washBuffer; }
    void setWashBuffer(int32_t v) { m_washBuffer = v; }

private:
    int32_t m_size = kSize;
    int32_t m_doorClosed = 0;
    int32_t m_washBuffer = 0;
};
