/*
 * Copies one numbered string of the current language library into the caller's text, which stays
 * untouched for a negative number or a failed load.
 */
#include "LanguageText.h"

#include "GuiGlobals.h"

bool loadLanguageText(int number, std::wstring& text) {
    if (number < 0) {
        return false;
    }
    wchar_t buffer[kLanguageTextChars];
    const int count = plat::loadResourceString(getLanguageLibrary(), static_cast<unsigned>(number), buffer,
                                               kLanguageTextChars);
    if (count <= 0) {
        return false;
    }
    text.assign(buffer, static_cast<size_t>(count));
    return true;
}
