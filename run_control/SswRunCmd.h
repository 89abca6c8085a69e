#pragma once
// One service run order of the service PC: which steps the service strip at
// m_position goes through (dispense one operation, read its barcode, wash at
// either station, dry), or an OD measurement of a reference strip and the
// service strip. Wire form: 17 bytes, no header, no gaps, 32-bit values
// little-endian:
//   0 position, 1 read barcode, 2-5 volume, 6 dispense, 7 from well,
//   8 to well, 9 dry, 10 conjugate needle, 11 OD measurement, 12 wash 1,
//   13-16 wash 2.
#include <cstdint>
#include <memory>

class SswRunCmd {
public:
    static constexpr int32_t kWireLength = 17;

    SswRunCmd() = default;
    // Takes every field from its wire bytes; a null buffer leaves all 0.
    explicit SswRunCmd(const unsigned char* pBuf);

    // A new buffer of getLength() bytes in the wire layout.
    std::unique_ptr<unsigned char[]> toBytes() const;

    uint8_t getReadBarcode() const { return m_readBarcode; }
    void setReadBarcode(uint8_t v) { m_readBarcode = v; }
    uint8_t getConjugate() const { return m_conjugate; }
    void setConjugate(uint8_t v) { m_conjugate = v; }
    int32_t getVolume() const { return m_volume; }
    void setVolume(int32_t v) { m_volume = v; }
    uint8_t getFromWell() const { return m_fromWell; }
    void setFromWell(uint8_t v) { m_fromWell = v; }
    uint8_t getToWell() const { return m_toWell; }
    void setToWell(uint8_t v) { m_toWell = v; }
    uint8_t getDispense() const { return m_dispense; }
    void setDispense(uint8_t v) { m_dispense = v; }
    uint8_t getDry() const { return m_dry; }
    void setDry(uint8_t v) { m_dry = v; }
    int32_t getLength() const { return m_length; }
    void setLength(int32_t v) { m_length = v; }
    uint8_t getMeasureOd() const { return m_measureOd; }
    void setMeasureOd(uint8_t v) { m_measureOd = v; }
    uint8_t getPosition() const { return m_position; }
    void setPosition(uint8_t v) { m_position = v; }
    uint8_t getWash1() const { return m_wash1; }
    void setWash1(uint8_t v) { m_wash1 = v; }
    int32_t getWash2() const { return m_wash2; }
    void setWash2(int32_t v) { m_wash2 = v; }

private:
    uint8_t m_readBarcode = 0;
    uint8_t m_conjugate = 0;
    int32_t m_volume = 0;
    uint8_t m_fromWell = 0;
    uint8_t m_toWell = 0;
    uint8_t m_dispense = 0;
    uint8_t m_dry = 0;
    int32_t m_length = kWireLength;
    uint8_t m_measureOd = 0;
    uint8_t m_position = 0;
    uint8_t m_wash1 = 0;
    int32_t m_wash2 = 0;
};
