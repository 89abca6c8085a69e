/*
 * Converts between byte and wide strings, formats text printf-style and parses numbers. Bytes and
 * wide characters map one for one by value, with no multibyte decoding. The wide formatter splits
 * its format into single conversions and passes most of them to swprintf one at a time, while the
 * byte formatter hands the whole format to vsnprintf. The variadic functions only wrap the va_list
 * ones. Number parsing and formatDouble share one "C" locale object, so their decimal point stays
 * a dot whatever locale the program has set.
 */
#include "plat/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <locale.h>
#include <vector>

namespace plat {

std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) {
        // Without the step through unsigned char, a signed char holding 0xE9 would be
        // sign-extended to a huge value instead of becoming 0x00E9.
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // One character comes out for each one read, so the length is kept: 0xE9 becomes that
        // byte, 0x20AC becomes '?'. The test against 0 matters where wchar_t is signed.
        out.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

// Rewrites the text conversions for the C library, whose wide printf takes a byte string for %s
// and a wide one for %ls. So "%-10s" becomes "%-10ls" and "%S" becomes "%s", while "%hs" keeps its
// explicit length and is copied unchanged.
std::wstring translateWideFormat(const wchar_t* format) {
    std::wstring out;
    if (format == nullptr) {
        return out;
    }
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        out.push_back(*p);
        if (*p != L'%') {
            continue;
        }
        ++p;
        // Both percent signs are kept, because the result is itself a format string.
        if (*p == L'%') {
            out.push_back(*p);
            continue;
        }
        // Flags, width, precision and length modifiers pass unchanged.
        bool hasLength = false;
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*hlLqjzt", *p) != nullptr) {
            if (std::wcschr(L"hlLqjzt", *p) != nullptr) {
                hasLength = true;
            }
            out.push_back(*p);
            ++p;
        }
        // The format ended inside a conversion; leaving here also keeps the loop's ++p from
        // stepping past the terminator.
        if (*p == L'\0') {
            break;
        }
        if (!hasLength) {
            // Each continue goes on with the for loop, so the original letter is not appended a
            // second time below the switch.
            switch (*p) {
            case L's': out += L"ls"; continue;
            case L'S': out += L"s"; continue;
            case L'c': out += L"lc"; continue;
            case L'C': out += L"c"; continue;
            default: break;
            }
        }
        out.push_back(*p);
    }
    return out;
}

std::wstring vwformat(const wchar_t* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    // Walk the device-convention format ourselves, one conversion at a time,
    // so narrow texts are widened byte for byte.
    std::wstring out;
    // Arguments are read through a copy, so the caller's list keeps its position.
    va_list ap;
    va_copy(ap, args);
    for (const wchar_t* p = format; *p != L'\0';) {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        // Remembers the percent sign, so that an unfinished or unknown conversion can be copied
        // from the source.
        const wchar_t* start = p++;
        if (*p == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        // Holds the conversion up to, but not including, its letter; text and characters later get
        // "ls" or "lc" instead of the original letter.
        std::wstring spec(L"%");
        int lengthH = 0, lengthL = 0;
        bool other = false; // j z t L q
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*hlLqjzt", *p) != nullptr) {
            if (*p == L'h') {
                ++lengthH;
            } else if (*p == L'l') {
                ++lengthL;
            } else if (std::wcschr(L"Lqjzt", *p) != nullptr) {
                other = true;
            }
            spec.push_back(*p++);
        }
        // An unfinished conversion is kept as text: "abc%5" gives "abc%5".
        if (*p == L'\0') {
            out.append(start, p);
            break;
        }
        wchar_t conv = *p++;
        // '*' width/precision arguments.
        std::vector<int> stars;
        for (wchar_t c : spec) {
            if (c == L'*') {
                stars.push_back(va_arg(ap, int));
            }
        }
        // Formats one value that is not a string. swprintf returns a negative number when the
        // result does not fit, not the size it needs, so only a positive count is appended.
        auto emit = [&](auto value, const std::wstring& s) {
            wchar_t buf[512];
            int n;
            if (stars.size() == 2) {
                n = std::swprintf(buf, 512, s.c_str(), stars[0], stars[1], value);
            } else if (stars.size() == 1) {
                n = std::swprintf(buf, 512, s.c_str(), stars[0], value);
            } else {
                n = std::swprintf(buf, 512, s.c_str(), value);
            }
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
            }
        };
        // Plain %s is wide and plain %S is narrow; h turns %s narrow and l turns %S wide.
        bool wideText = (conv == L's' && lengthH == 0) || (conv == L'S' && lengthL > 0);
        bool narrowText = (conv == L'S' && lengthL == 0) || (conv == L's' && lengthH > 0);
        if (wideText || narrowText) {
            std::wstring text;
            if (wideText) {
                const wchar_t* w = va_arg(ap, const wchar_t*);
                text = w != nullptr ? std::wstring(w) : std::wstring(L"(null)");
            } else {
                const char* n = va_arg(ap, const char*);
                text = n != nullptr ? widen(n) : std::wstring(L"(null)");
            }
            // Apply width/precision on the widened text with %ls.
            std::wstring s;
            // The text is wide by now, so the original h or l must go before "ls" is added:
            // "%-8hs" becomes "%-8ls".
            for (wchar_t c : spec) {
                if (c != L'h' && c != L'l') {
                    s.push_back(c);
                }
            }
            s += L"ls";
            // Precision may cut; build through a dynamic buffer.
            std::vector<wchar_t> buf(text.size() + 64 + (stars.empty() ? 0 : 4096));
            int n;
            if (stars.size() == 2) {
                n = std::swprintf(buf.data(), buf.size(), s.c_str(), stars[0], stars[1], text.c_str());
            } else if (stars.size() == 1) {
                n = std::swprintf(buf.data(), buf.size(), s.c_str(), stars[0], text.c_str());
            } else {
                // Width from digits may exceed the text; size for it.
                size_t width = std::wcstoul(spec.c_str() + 1 + std::wcsspn(spec.c_str() + 1, L"-+ #0"),
                                            nullptr, 10);
                if (width + 1 > buf.size()) {
                    buf.resize(width + 1);
                }
                n = std::swprintf(buf.data(), buf.size(), s.c_str(), text.c_str());
            }
            if (n > 0) {
                out.append(buf.data(), static_cast<size_t>(n));
            }
            continue;
        }
        if (conv == L'c' || conv == L'C') {
            int c = va_arg(ap, int);
            bool wideChar = (conv == L'c' && lengthH == 0) || (conv == L'C' && lengthL > 0);
            // A char argument arrives as int and may be negative; going through unsigned char
            // turns -23 into 0xE9.
            wchar_t wc = wideChar ? static_cast<wchar_t>(c) : static_cast<wchar_t>(static_cast<unsigned char>(c));
            std::wstring s;
            for (wchar_t ch : spec) {
                if (ch != L'h' && ch != L'l') {
                    s.push_back(ch);
                }
            }
            s += L"lc";
            emit(static_cast<wint_t>(wc), s);
            continue;
        }
        spec.push_back(conv);
        switch (conv) {
        case L'd':
        case L'i':
        case L'u':
        case L'o':
        case L'x':
        case L'X':
            // The type read must match what the caller passed, or the arguments after it shift.
            // Short and char values arrive promoted to int, so h and hh share the last branch.
            if (lengthL >= 2 || other) {
                if (spec.find(L'z') != std::wstring::npos) {
                    emit(va_arg(ap, size_t), spec);
                } else {
                    emit(va_arg(ap, long long), spec);
                }
            } else if (lengthL == 1) {
                emit(va_arg(ap, long), spec);
            } else {
                emit(va_arg(ap, int), spec);
            }
            break;
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            // A float argument arrives as double, so only L needs another type.
            if (spec.find(L'L') != std::wstring::npos) {
                emit(va_arg(ap, long double), spec);
            } else {
                emit(va_arg(ap, double), spec);
            }
            break;
        case L'p':
            emit(va_arg(ap, void*), spec);
            break;
        // No value argument is read here, so the next conversion takes the next one in the list.
        default:
            // Unknown conversion: copy it as written.
            out.append(start, p);
            break;
        }
    }
    va_end(ap);
    return out;
}

std::wstring wformat(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = vwformat(format, args);
    va_end(args);
    return out;
}

// Formats in two passes, the first only measuring. Each pass uses up a va_list, hence the copy. A
// failed conversion and an empty result both give an empty string.
std::string vformat(const char* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) {
        return {};
    }
    // vsnprintf also writes a terminator, so a result of 3 characters needs 4 here and is cut back
    // to 3 afterwards.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

namespace {

locale_t cLocale() {
    // Made once on first use, which C++ guards against concurrent callers, and kept until the
    // process ends.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && isSpace(t.front())) {
        t.remove_prefix(1);
    }
    while (!t.empty() && isSpace(t.back())) {
        t.remove_suffix(1);
    }
    return t;
}

} // namespace

// For null text the result is 0.0 and *end is null, so a caller must not compute a consumed length
// from it.
double strtodC(const char* text, char** end) {
    if (text == nullptr) {
        if (end != nullptr) {
            *end = nullptr;
        }
        return 0.0;
    }
    return strtod_l(text, end, cLocale());
}

double atofC(const char* text) { return strtodC(text, nullptr); }

// Reads as far as the digits go and reports no error: "12abc" gives 12, and text without a number
// gives 0.
long atolC(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    return strtol_l(text, nullptr, 10, cLocale());
}

// Accepts the text only if all of it, apart from surrounding white space, is one number: " 1.5 "
// passes, "1.5x" does not. On failure value is left untouched.
bool parseDouble(std::string_view text, double& value) {
    // The copy supplies the terminating zero that strtod_l needs and a string_view does not
    // promise.
    std::string t(trimmed(text));
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    // The library sets errno on a range error but does not clear it on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    double v = strtod_l(t.c_str(), &end, cLocale());
    if (end != t.c_str() + t.size() || errno == ERANGE) {
        return false;
    }
    value = v;
    return true;
}

// Follows the same rules as parseDouble, in base 10: "12.0" fails at the dot, and
// 9223372036854775808, one above the largest value, fails with ERANGE.
bool parseInt64(std::string_view text, int64_t& value) {
    std::string t(trimmed(text));
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long long v = strtoll_l(t.c_str(), &end, 10, cLocale());
    if (end != t.c_str() + t.size() || errno == ERANGE) {
        return false;
    }
    value = v;
    return true;
}

std::string formatDouble(const char* printfFormat, double value) {
    // Switches the locale of the calling thread only, and it must be put back before returning.
    locale_t old = uselocale(cLocale());
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, printfFormat, value);
    uselocale(old);
    // snprintf returns the full length even when it cut the text, so a result of 200 characters is
    // limited to the 127 that buf holds.
    return n > 0 ? std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

} // namespace plat
