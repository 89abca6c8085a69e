/*
 * Builds a text in one pass over the format, replacing a single conversion and copying the rest.
 * The argument is appended without being scanned, so a % inside it has no effect. For the number
 * 5, "Error %d of %d, 100%%" becomes "Error 5 of %d, 100%".
 */
#include "LanguageFormat.h"

namespace {

std::wstring fill(const std::wstring& format, const wchar_t* kinds, const std::wstring& argument) {
    std::wstring out;
    out.reserve(format.size() + argument.size());
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const wchar_t c = format[i];
        // A % at the very end has nothing after it to test and is copied as it stands.
        if (c != L'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const wchar_t next = format[i + 1];
        if (next == L'%') {
            out += L'%';
            ++i;
        } else if (!filled && std::wstring_view(kinds).find(next) != std::wstring_view::npos) {
            out += argument;
            filled = true;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::wstring formatLanguageText(const std::wstring& format, int value) {
    return fill(format, L"di", std::to_wstring(value));
}

std::wstring formatLanguageText(const std::wstring& format, const std::wstring& text) {
    return fill(format, L"s", text);
}
