#pragma once
// 8-bit texts are Latin-1 bytes; the system's 16-bit texts are wchar_t.
// Conversions are byte for byte, never through the C locale, and numbers are
// read and written in the "C" locale whatever the process locale is.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

std::wstring widen(std::string_view text);
// Characters above 0xFF become '?'.
std::string narrow(std::wstring_view text);

// Wide printf with the device's convention: in a wide format %s takes a wide
// text and %S a narrow one (glibc reads them the other way round). %c/%C
// likewise. Narrow texts are widened byte for byte.
std::wstring wformat(const wchar_t* format, ...);
std::wstring vwformat(const wchar_t* format, va_list args);
// Translates a device-convention wide format into glibc's convention.
std::wstring translateWideFormat(const wchar_t* format);

// Narrow printf into a std::string (no size limit).
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args);

// Whole-text parses: leading/trailing white space allowed, nothing else.
bool parseDouble(std::string_view text, double& value);
bool parseInt64(std::string_view text, int64_t& value);
// C runtime style prefixes (atof/atol/strtol semantics) in the "C" locale.
double atofC(const char* text);
long atolC(const char* text);
double strtodC(const char* text, char** end);
// Number to text in the "C" locale, printf style ("%f", "%.3f", "%g").
std::string formatDouble(const char* printfFormat, double value);

} // namespace plat
