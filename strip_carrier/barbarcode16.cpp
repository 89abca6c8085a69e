/*
 * Checks a strip barcode and cuts its fields out by fixed character positions. The constructor
 * stores only a text that passes isValid, and every getter fetches the value and checks it again
 * before cutting, so an empty object yields the fallback results. The helpers number and part
 * check nothing themselves and rely on that test.
 */
#include "barbarcode16.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number of count digits from first on.
int number(const OMString& text, int first, int count) {
    int value = 0;
    for (int i = first; i < first + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

OMString part(const OMString& text, int first, int count) {
    OMString result;
    for (int i = first; i < first + count; ++i) {
        result += text[i];
    }
    return result;
}

} // namespace

BarBarcode16::BarBarcode16(OMString text) {
    // The qualified call names this class's check explicitly, as virtual dispatch would not reach
    // a derived class from a constructor anyway.
    if (BarBarcode16::isValid(text)) {
        assignValue(text);
    }
}

bool BarBarcode16::isValid(const OMString& text) const {
    // Must come first: the loop and the month test read fixed positions up to 15.
    if (text.getLength() != kLength) {
        return false;
    }
    // The test code (characters 0 to 3) may be anything.
    for (int i = 4; i < kLength; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
    }
    const int month = number(text, 5, 2);
    return month >= 1 && month <= 12;
}

OMString BarBarcode16::getTestCode() const {
    const OMString value = getValue();
    return isValid(value) ? part(value, 0, 4) : OMString();
}

int BarBarcode16::getExpiryYearDigit() const {
    const OMString value = getValue();
    return isValid(value) ? number(value, 4, 1) : -1;
}

int BarBarcode16::getExpiryMonth() const {
    const OMString value = getValue();
    return isValid(value) ? number(value, 5, 2) : 0;
}

OMString BarBarcode16::getExpiryText() const {
    const OMString value = getValue();
    // Year digit and month together: "503" stands for year digit 5, month 03.
    return isValid(value) ? part(value, 4, 3) : OMString();
}

double BarBarcode16::getCalibratorAIndex() const {
    const OMString value = getValue();
    return isValid(value) ? number(value, 7, 1) / 10.0 : -1.0;
}

double BarBarcode16::getCalibratorCIndex() const {
    const OMString value = getValue();
    // Two digits with one implied decimal: "25" gives 2.5, and 9.9 is the maximum.
    return isValid(value) ? number(value, 8, 2) / 10.0 : -1.0;
}

double BarBarcode16::getCalibratorDIndex() const {
    const OMString value = getValue();
    return isValid(value) ? number(value, 10, 2) / 10.0 : -1.0;
}

int BarBarcode16::getSerialNumber() const {
    const OMString value = getValue();
    // Leading zeros are lost, "0042" gives 42; 0 is a valid number.
    return isValid(value) ? number(value, 12, 4) : -1;
}
