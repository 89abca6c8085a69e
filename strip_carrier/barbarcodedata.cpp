/*
 * Assembles a barcode from single bytes framed by a start and a stop marker. The caller feeds
 * addChar until it returns true, then fetches the text with getBarcode. The stop marker does not
 * clear the code, so it stays readable until the next start marker resets the length.
 */
#include "barbarcodedata.h"

#include "placontract.h"

#include <cstring>
#include <new>

namespace {
std::unique_ptr<unsigned char[]> allocateBuffer(int32_t size) {
    // The nothrow form returns null on failure, which the callers check, instead of throwing.
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
}
} // namespace

BarBarcodeData::BarBarcodeData(int startMarker, int stopMarker, int illegalCodeMarker)
    : m_illegalCodeMarker(static_cast<uint8_t>(illegalCodeMarker)),
      m_startMarker(static_cast<uint8_t>(startMarker)), m_stopMarker(static_cast<uint8_t>(stopMarker)) {
    m_pBuf = allocateBuffer(kGrowth);
    // If this fails the capacity stays 0, and the first appendChar tries to allocate again.
    if (PLA_CHECK("Assert", m_pBuf != nullptr, "(m_pBuf!=0)")) {
        m_capacity = kGrowth;
    }
}

BarBarcodeData::~BarBarcodeData() = default;

// "this != 0": always true for a live object in C++.
bool BarBarcodeData::classInvariant() const {
    return true;
}

bool BarBarcodeData::addChar(char c) {
    PLA_INVARIANT(classInvariant());
    // Unsigned like the stored markers; otherwise values from 0x80 up could compare as negative
    // and never match.
    const auto byte = static_cast<unsigned char>(c);
    // The start test comes first: equal markers always restart.
    if (byte == m_startMarker) {
        m_length = 0;
        return false;
    }
    if (byte == m_stopMarker) {
        return true;
    }
    appendChar(byte);
    return false;
}

void BarBarcodeData::appendChar(unsigned char c) {
    PLA_INVARIANT(classInvariant());
    if (m_capacity < m_length + 1) {
        std::unique_ptr<unsigned char[]> tempBuf = allocateBuffer(m_capacity + kGrowth);
        if (!PLA_CHECK("Assert", tempBuf != nullptr, "tempBuf != 0")) {
            return; // the byte is lost, the code so far stays
        }
        if (m_length > 0) {
            std::memcpy(tempBuf.get(), m_pBuf.get(), static_cast<size_t>(m_length));
        }
        m_pBuf = std::move(tempBuf);
        // Raised only once the larger buffer is in place, so capacity and buffer always agree.
        m_capacity += kGrowth;
    }
    m_pBuf[static_cast<size_t>(m_length)] = c;
    ++m_length;
}

bool BarBarcodeData::isValid() const {
    PLA_INVARIANT(classInvariant());
    // The illegal-code marker counts only as the sole byte; within a longer code it is ordinary
    // data.
    return m_length >= 2 || (m_length == 1 && m_pBuf[0] != m_illegalCodeMarker);
}

bool BarBarcodeData::getBarcode(OMString& text) const {
    PLA_INVARIANT(classInvariant());
    // Emptied first, so no earlier text remains when the result is false.
    text = "";
    const bool valid = isValid();
    if (valid) {
        for (int32_t i = 0; i < m_length; ++i) {
            text += static_cast<char>(m_pBuf[static_cast<size_t>(i)]);
        }
    }
    return valid;
}
