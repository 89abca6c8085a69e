/*
 * Edits framework strings by building the result in a temporary std::string and assigning it back,
 * and adds copies between character widths and two numeric helpers. The edits read through textOf,
 * so a string without a buffer counts as empty.
 */
#include "strutil.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {
const char* textOf(const OMString& s) {
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}
} // namespace

std::string StrUtil::trimmed(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && isWhiteSpace(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    // Stopping at first keeps last from running below it when the text is all white space; the
    // result is then empty.
    while (last > first && isWhiteSpace(text[last - 1])) {
        --last;
    }
    return std::string(text.substr(first, last - first));
}

void StrUtil::trim(OMString& text) {
    text = trimmed(textOf(text)).c_str();
}

void StrUtil::cutAt(OMString& text, const char* marker) {
    if (marker == nullptr || marker[0] == '\0') {
        return;
    }
    const char* begin = textOf(text);
    const char* found = std::strstr(begin, marker);
    if (found != nullptr) {
        // begin and found point into the string being replaced, so the kept part is copied out
        // before the assignment.
        text = std::string(begin, found).c_str();
    }
}

void StrUtil::removeFirst(OMString& text, int n) {
    const int length = text.getLength();
    if (n >= length) {
        // This branch also keeps the pointer arithmetic below within the text.
        text = "";
    } else if (n > 0) {
        text = std::string(textOf(text) + n).c_str();
    }
}

void StrUtil::removeLast(OMString& text, int n) {
    const int length = text.getLength();
    if (n >= length) {
        text = "";
    } else if (n > 0) {
        text = std::string(textOf(text), static_cast<std::size_t>(length - n)).c_str();
    }
}

wchar_t* copyNarrowToWide(const char* source, wchar_t* destination) {
    std::size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        // Going through unsigned char avoids sign extension: byte 0xE4 becomes 0x00E4.
        destination[i] = static_cast<wchar_t>(static_cast<unsigned char>(source[i]));
    }
    destination[i] = L'\0';
    return destination;
}

char* copyWideToNarrow(const wchar_t* source, char* destination) {
    std::size_t i = 0;
    for (; source[i] != L'\0'; ++i) {
        // 0x20AC becomes 0xAC. A character whose low byte is 0, such as 0x0100, writes a zero that
        // ends the narrow text early.
        destination[i] = static_cast<char>(static_cast<unsigned int>(source[i]) & 0xFFu);
    }
    destination[i] = '\0';
    return destination;
}

double clampValue(double value, double upper, double lower) {
    // upper is tested first and so wins if the limits are swapped; a NaN fails both comparisons
    // and is returned unchanged.
    if (value > upper) {
        return upper;
    }
    if (value < lower) {
        return lower;
    }
    return value;
}

unsigned int hexTextToNumber(const char* text, int length) {
    unsigned int sum = 0;
    if (text == nullptr) {
        return sum;
    }
    // "1A" is read as A, then 1: 10 * 16 + 1 = 161. The loop reads exactly length characters
    // without looking for a terminator, and beyond eight digits the ones read first are shifted
    // out.
    for (int i = length - 1; i >= 0; --i) {
        const char c = text[i];
        unsigned int digit = 0;
        if (c >= '1' && c <= '9') {
            digit = static_cast<unsigned int>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned int>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned int>(c - 'a' + 10);
        }
        sum = sum * 16u + digit;
    }
    return sum;
}
