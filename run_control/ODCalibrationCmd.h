#pragma once
// The data of the service PC's OD calibration command: the target OD and the
// plate position 1 to 30 of the calibration strip. Wire form, 12 bytes, no
// header, little-endian: 0-7 target OD (IEEE 754 binary64), 8-11 position
// (int32).
#include <cstdint>
#include <memory>

class ODCalibrationCmd {
public:
    static constexpr int32_t kWireLength = 12;

    // Target 0, position 0.
    ODCalibrationCmd() = default;
    // Takes both fields from their wire bytes; a null buffer leaves them 0.
    explicit ODCalibrationCmd(const unsigned char* pBuf);

    // A new buffer of kWireLength bytes in the wire layout.
    std::unique_ptr<unsigned char[]> toBytes() const;

    double getODValue() const { return m_ODValue; }
    void setODValue(double value) { m_ODValue = value; }
    int32_t getSize() const { return m_size; }
    int32_t getPosition() const { return m_position; }
    void setPosition(int32_t position) { m_position = position; }

private:
    double m_ODValue = 0.0;
    int32_t m_size = kWireLength;
    int32_t m_position = 0;
};
