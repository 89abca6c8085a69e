#pragma once
// Assembles the bytes a barcode reader sends into one code framed by a start
// and a stop marker. Used by the reader's own thread only; after each
// complete code the reader takes a fresh assembler.
#include "oxf/OMString.h"

#include <cstdint>
#include <memory>

class BarBarcodeData {
public:
    // Each marker is taken as its low 8 bits.
    BarBarcodeData(int startMarker, int stopMarker, int illegalCodeMarker);
    ~BarBarcodeData(); // frees the buffer
    BarBarcodeData(const BarBarcodeData&) = delete;
    BarBarcodeData& operator=(const BarBarcodeData&) = delete;

    // True when c is the stop marker (the code is complete). The start marker
    // discards what was collected; any other byte is collected.
    bool addChar(char c);
    // Sets text to the collected code when it is valid, else to the empty
    // text; returns the validity. The collected data stays.
    bool getBarcode(OMString& text) const;
    // At least two bytes, or one that is not the illegal-code marker.
    bool isValid() const;
    bool classInvariant() const;

    // Capacity, length and buffer have no setters: they must stay consistent.
    int32_t getCapacity() const { return m_capacity; }
    int32_t getLength() const { return m_length; }
    const unsigned char* getBuf() const { return m_pBuf.get(); }
    uint8_t getIllegalCodeMarker() const { return m_illegalCodeMarker; }
    void setIllegalCodeMarker(uint8_t marker) { m_illegalCodeMarker = marker; }
    uint8_t getStartMarker() const { return m_startMarker; }
    void setStartMarker(uint8_t marker) { m_startMarker = marker; }
    uint8_t getStopMarker() const { return m_stopMarker; }
    void setStopMarker(uint8_t marker) { m_stopMarker = marker; }

    static constexpr int32_t kGrowth = 20;

private:
    void appendChar(unsigned char c);

    int32_t m_capacity = 0;
    uint8_t m_illegalCodeMarker;
    int32_t m_length = 0;
    std::unique_ptr<unsigned char[]> m_pBuf;
    uint8_t m_startMarker;
    uint8_t m_stopMarker;
};
