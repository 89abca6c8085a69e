#pragma once
// A text value with a validity rule of its subclass (a strip barcode, a
// hand-held barcode).
#include "oxf/OMString.h"

class ValidatedText {
public:
    ValidatedText();
    virtual ~ValidatedText();
    virtual bool isValid(const OMString& text) const = 0;

    OMString getValue() const { return m_value; }
    void copyValue(OMString& destination) const { destination = m_value; }
    bool isValueValid() const { return isValid(m_value); }
    // Stores the text only when the rule accepts it.
    bool setValue(const OMString& text);
    // Stores the text without the check (for subclasses that checked it).
    void assignValue(const OMString& text) { m_value = text; }

private:
    OMString m_value;
};
