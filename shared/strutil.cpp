#include "strutil.h"

#include <cstddef>

wchar_t* copyNarrowToWide(const char* source, wchar_t* destination) {
    std::size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        destination[i] = static_cast<wchar_t>(static_cast<unsigned char>(source[i]));
    }
    destination[i] = L'\0';
    return destination;
}

char* copyWideToNarrow(const wchar_t* source, char* destination) {
    std::size_t i = 0;
    for (; source[i] != L'\0'; ++i) {
        destination[i] = static_cast<char>(static_cast<unsigned int>(source[i]) & 0xFFu);
    }
    destination[i] = '\0';
    return destination;
}

double clampValue(double value, double upper, double lower) {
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
