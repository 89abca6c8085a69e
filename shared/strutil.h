#pragma once
// Small text utilities: in-place editing of framework strings, copies between
// 8-bit and 16-bit texts, and two numeric helpers. White space is exactly
// space, tab, line feed, vertical tab, form feed and carriage return.
#include "oxf/OMString.h"

#include <string>
#include <string_view>

class StrUtil {
public:
    static constexpr bool isWhiteSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // Removes leading, then trailing white space.
    static void trim(OMString& text);
    static std::string trimmed(std::string_view text);
    // Keeps what stands before the first occurrence of a non-empty marker.
    static void cutAt(OMString& text, const char* marker);
    // Drops the first (last) n characters; n at or above the length empties
    // the text, n of 0 or less changes nothing.
    static void removeFirst(OMString& text, int n);
    static void removeLast(OMString& text, int n);
};

// Each byte becomes the 16-bit character of the same value; copies the
// terminator. The destination holds the source's length plus one.
wchar_t* copyNarrowToWide(const char* source, wchar_t* destination);
// Keeps the low 8 bits of each character; copies the terminator.
char* copyWideToNarrow(const wchar_t* source, char* destination);

// upper when value > upper, else lower when value < lower, else value.
double clampValue(double value, double upper, double lower);
// Reads length characters from the last to the first as hexadecimal digits,
// so the first character is the least significant; non-digits add 0.
unsigned int hexTextToNumber(const char* text, int length);
