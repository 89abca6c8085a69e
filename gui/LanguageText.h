#pragma once
// Reads a numbered text of the language library in use, without any report.
// The message box takes its own texts this way, so a missing text can never
// lead to a report about itself.
#include <string>

// Texts are read into a buffer of this many characters.
inline constexpr int kLanguageTextChars = 256;

// True and the text when the library in use holds it; else false and text
// unchanged.
bool loadLanguageText(int number, std::wstring& text);
