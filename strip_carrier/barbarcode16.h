#pragma once
// A strip barcode: exactly 16 characters, characters 4 to 15 digits, the
// month in characters 5 and 6 from 1 to 12. Layout:
//   0-3 test code, 4 expiry year digit, 5-6 expiry month, 7 calibrator A
//   index x 10, 8-9 calibrator C index x 10, 10-11 calibrator D index x 10,
//   12-15 serial number.
// Readers hand out new objects; the receiver deletes them.
#include "validatedtext.h"

class BarBarcode16 : public ValidatedText {
public:
    BarBarcode16() = default;
    // Keeps the text only when it is a valid strip barcode, else empty.
    explicit BarBarcode16(OMString text);
    ~BarBarcode16() override = default;

    bool isValid(const OMString& text) const override;

    // On an invalid (also an empty) value: the empty text, -1 for the year
    // digit and the serial number, 0 for the month, -1.0 for the indices.
    OMString getTestCode() const;
    int getExpiryYearDigit() const;
    int getExpiryMonth() const;
    OMString getExpiryText() const;
    double getCalibratorAIndex() const;
    double getCalibratorCIndex() const;
    double getCalibratorDIndex() const;
    int getSerialNumber() const;

    static constexpr int kLength = 16;
};
