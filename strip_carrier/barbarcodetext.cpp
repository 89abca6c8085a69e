/*
 * Accepts a text of any length above zero, without checking its content.
 */
#include "barbarcodetext.h"

BarBarcodeText::BarBarcodeText(OMString text) {
    if (BarBarcodeText::isValid(text)) {
        assignValue(text);
    }
}

bool BarBarcodeText::isValid(const OMString& text) const {
    return text.getLength() > 0;
}
