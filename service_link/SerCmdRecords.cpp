/*
 * Turns the records of the service link into bytes and back. Integers go through the sercmd
 * helpers at fixed offsets, and text lies in zero-filled fields. The two parse methods are given a
 * length and return null for data that is too short, whereas the constructors that read a buffer
 * get only a pointer, so their callers must supply the whole record. ODResultRecord also keeps its
 * bytes ready and has to renew them with each change.
 */
#include "SerCmdRecords.h"

#include "SerCmdBytes.h"

#include "placontract.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies text into a zero-filled field, at most the field's size.
template <size_t N>
void copyText(std::array<uint8_t, N>& field, const char* text, size_t maxChars) {
    // Clears what a longer earlier text left behind, which would otherwise go out with the new
    // one.
    field.fill(0);
    if (text == nullptr) {
        return;
    }
    // maxChars must not exceed N, as the copy does not check the field again. Passing N allows a
    // full field without a terminator; passing N - 1 keeps a zero at the end.
    const size_t n = strnlen(text, maxChars);
    std::copy_n(reinterpret_cast<const uint8_t*>(text), n, field.begin());
}

template <size_t N>
std::string fieldText(const std::array<uint8_t, N>& field) {
    // In a full field no zero is found, so end is the field's end and the whole field is the text.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

} // namespace

// --- StatusRecord ---

StatusRecord::StatusRecord() = default;

StatusRecord::StatusRecord(int32_t code, const char* text, int32_t commandId)
    : m_commandId(commandId), m_code(code) {
    setText(text);
}

StatusRecord::StatusRecord(const uint8_t* pBuf) {
    // Null leaves the initial values without a contract report, unlike the other records here.
    if (pBuf == nullptr) {
        return;
    }
    // The code comes first on the wire, then the command id at 4 and the text from 8; serialise
    // uses the same offsets.
    m_code = sercmd::readInt32(pBuf);
    m_commandId = sercmd::readInt32(pBuf + 4);
    std::copy_n(pBuf + 8, kTextSize, m_text.begin());
}

void StatusRecord::setText(const char* text) {
    copyText(m_text, text, kTextSize);
}

std::string StatusRecord::getText() const {
    return fieldText(m_text);
}

std::unique_ptr<uint8_t[]> StatusRecord::serialise() const {
    auto out = std::make_unique<uint8_t[]>(kSize);
    sercmd::writeInt32(out.get(), m_code);
    sercmd::writeInt32(out.get() + 4, m_commandId);
    std::copy(m_text.begin(), m_text.end(), out.get() + 8);
    return out;
}

// --- ODResultRecord ---

ODResultRecord::ODResultRecord() = default;

ODResultRecord::ODResultRecord(const int32_t* samples, const int32_t* cutOffs) {
    // If either array is missing neither is copied, so the initial values stay; build still runs
    // to make the bytes agree with them.
    if (PLA_CHECK("Require", samples != nullptr && cutOffs != nullptr, "samples!=NULL && cutOffs!=NULL")) {
        std::copy_n(samples, kItems, m_samples.begin());
        std::copy_n(cutOffs, kItems, m_cutOffs.begin());
    }
    build();
}

ODResultRecord::ODResultRecord(const uint8_t* pBuf) {
    if (!PLA_CHECK("Require", pBuf != nullptr, "pBuf != NULL")) {
        return;
    }
    for (int i = 0; i < kItems; ++i) {
        m_samples[static_cast<size_t>(i)] = sercmd::readInt32(pBuf + 4 * i);
        // Sample i lies at 4 * i and cut-off i at 120 + 4 * i, so item 2 uses bytes 8 and 128. The
        // samples have to end by byte 120.
        m_cutOffs[static_cast<size_t>(i)] = sercmd::readInt32(pBuf + 120 + 4 * i);
    }
    std::copy_n(pBuf, kSize, m_bytes.begin());
}

void ODResultRecord::setSample(int item, int32_t value) {
    // at throws for an item out of range, before anything is changed. A negative item becomes a
    // huge size_t and throws too.
    m_samples.at(static_cast<size_t>(item)) = value;
    build();
}

void ODResultRecord::setCutOff(int item, int32_t value) {
    m_cutOffs.at(static_cast<size_t>(item)) = value;
    build();
}

// m_bytes repeats the two arrays in wire form, so whatever changes a value must call this
// afterwards.
void ODResultRecord::build() {
    for (int i = 0; i < kItems; ++i) {
        sercmd::writeInt32(m_bytes.data() + 4 * i, m_samples[static_cast<size_t>(i)]);
        sercmd::writeInt32(m_bytes.data() + 120 + 4 * i, m_cutOffs[static_cast<size_t>(i)]);
    }
}

// --- StripResultRecord ---

StripResultRecord::StripResultRecord(int32_t sample, int32_t cutOff, int32_t reserved, const char* barcode)
    : m_odSample(sample), m_reserved(reserved), m_cutOff(cutOff) {
    setBarcode(barcode);
}

StripResultRecord::StripResultRecord(const uint8_t* pBuf) {
    if (!PLA_CHECK("Require", pBuf != nullptr, "pBuf != NULL")) {
        return;
    }
    m_odSample = sercmd::readInt32(pBuf);
    m_cutOff = sercmd::readInt32(pBuf + 4);
    m_reserved = sercmd::readInt32(pBuf + 8);
    std::copy_n(pBuf + 12, kBarcodeSize, m_barcode.begin());
}

void StripResultRecord::setBarcode(const char* barcode) {
    copyText(m_barcode, barcode, kBarcodeSize);
}

std::string StripResultRecord::getBarcode() const {
    return fieldText(m_barcode);
}

void StripResultRecord::serialise(uint8_t* pOut) const {
    // The caller owns the buffer and must provide kSize bytes, since only null can be detected
    // here.
    if (!PLA_CHECK("Require", pOut != nullptr, "pOut != NULL")) {
        return;
    }
    // The offsets fix the wire order as sample, cut-off, reserved, barcode, and the reading
    // constructor must match it.
    sercmd::writeInt32(pOut, m_odSample);
    sercmd::writeInt32(pOut + 4, m_cutOff);
    sercmd::writeInt32(pOut + 8, m_reserved);
    std::copy(m_barcode.begin(), m_barcode.end(), pOut + 12);
}

// --- FileCmd ---

FileCmd::FileCmd(const OMString& fileName, const uint8_t* pContent, int32_t contentLength) {
    setName(fileName);
    setData(pContent, contentLength);
}

void FileCmd::setName(const OMString& fileName) {
    // A name that is too long is reported, then cut to kNameSize - 1 characters. The zero that
    // remains matters, because parse refuses a name field without one.
    PLA_CHECK("Assert", fileName.getLength() < kNameSize, "fileName.GetLength()<300");
    copyText(m_name, fileName.getBuffer(), kNameSize - 1);
}

void FileCmd::setData(const uint8_t* pContent, int32_t contentLength) {
    if (!PLA_CHECK("Require", contentLength >= 0 && (contentLength == 0 || pContent != nullptr),
                   "contentLength>=0")) {
        // A negative length, or a length without content, is treated as empty content.
        contentLength = 0;
    }
    m_length = contentLength;
    // Empty content leaves a null pointer, which is why serialise tests m_length before it copies.
    m_content.reset();
    if (contentLength > 0) {
        m_content = std::make_unique<uint8_t[]>(static_cast<size_t>(contentLength));
        std::copy_n(pContent, contentLength, m_content.get());
    }
}

std::unique_ptr<FileCmd> FileCmd::parse(int32_t length, const uint8_t* pData) {
    // A length of exactly kNameSize passes and means a file with no content.
    if (pData == nullptr || length < kNameSize) {
        return nullptr;
    }
    // Without a zero inside the field the name would run on into the content, so the record is
    // refused.
    if (std::find(pData, pData + kNameSize, uint8_t{0}) == pData + kNameSize) {
        return nullptr;
    }
    auto cmd = std::make_unique<FileCmd>();
    std::copy_n(pData, kNameSize, cmd->m_name.begin());
    // Whatever follows the terminator inside the field is not part of the name.
    const auto end = std::find(cmd->m_name.begin(), cmd->m_name.end(), uint8_t{0});
    std::fill(end, cmd->m_name.end(), uint8_t{0});
    cmd->setData(pData + kNameSize, length - kNameSize);
    return cmd;
}

std::unique_ptr<uint8_t[]> FileCmd::serialise() const {
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(getTotalLength()));
    std::copy(m_name.begin(), m_name.end(), out.get());
    if (m_length > 0) {
        std::copy_n(m_content.get(), m_length, out.get() + kNameSize);
    }
    return out;
}

// --- ServiceStripCmd ---

std::unique_ptr<ServiceStripCmd> ServiceStripCmd::parse(const uint8_t* pData, int32_t length) {
    // The mask needs no terminator here, and data of exactly kMaskSize bytes gives an empty
    // description.
    if (pData == nullptr || length < kMaskSize) {
        return nullptr;
    }
    auto cmd = std::make_unique<ServiceStripCmd>();
    std::copy_n(pData, kMaskSize, cmd->m_mask.begin());
    cmd->setData(pData + kMaskSize, length - kMaskSize);
    return cmd;
}

void ServiceStripCmd::setMask(const char* mask) {
    // Clears the old mask; a null mask leaves the field all zero.
    m_mask.fill(0);
    if (mask != nullptr) {
        std::copy_n(reinterpret_cast<const uint8_t*>(mask), strnlen(mask, kMaskSize), m_mask.begin());
    }
}

void ServiceStripCmd::setData(const uint8_t* pData, int32_t length) {
    if (length < 0 || (length > 0 && pData == nullptr)) {
        length = 0;
    }
    m_dataLength = length;
    // One zero byte more, so the description can be read as text.
    m_data = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + 1);
    // make_unique has zeroed the array, so the extra byte is already the terminator. m_dataLength
    // does not count it.
    if (length > 0) {
        std::copy_n(pData, length, m_data.get());
    }
}

// --- DoorCleanStatus ---

DoorCleanStatus::DoorCleanStatus(const uint8_t* pBuf) {
    if (!PLA_CHECK("Require", pBuf != nullptr, "pBuf != NULL")) {
        return;
    }
    // Two integers, the door at 0 and the wash buffer at 4, as serialise writes them.
    m_doorClosed = sercmd::readInt32(pBuf);
    m_washBuffer = sercmd::readInt32(pBuf + 4);
}

std::unique_ptr<uint8_t[]> DoorCleanStatus::serialise() const {
    auto out = std::make_unique<uint8_t[]>(kSize);
    sercmd::writeInt32(out.get(), m_doorClosed);
    sercmd::writeInt32(out.get() + 4, m_washBuffer);
    return out;
}
