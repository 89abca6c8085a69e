#pragma once
// Any non-empty code (a hand-held read that is no strip barcode). Readers
// hand out new objects; the receiver deletes them.
#include "validatedtext.h"

class BarBarcodeText : public ValidatedText {
public:
    BarBarcodeText() = default;
    // Keeps the text only when it is not empty.
    explicit BarBarcodeText(OMString text);
    ~BarBarcodeText() override = default;

    bool isValid(const OMString& text) const override;
};
