/*
 * Stores a text only after the subclass's rule has accepted it, and otherwise keeps the old value
 * and returns false.
 */
#include "validatedtext.h"

ValidatedText::ValidatedText() = default;

ValidatedText::~ValidatedText() = default;

bool ValidatedText::setValue(const OMString& text) {
    if (!isValid(text)) {
        return false;
    }
    m_value = text;
    return true;
}
