#pragma once
// Fills the one argument of a language text. A language text comes from a
// file and is never handed to printf: only the first conversion of the
// argument's kind is replaced ("%d" or "%i" by a number, "%s" by a text),
// "%%" gives "%", and any other "%" sequence stays as written.
#include <string>

std::wstring formatLanguageText(const std::wstring& format, int value);
std::wstring formatLanguageText(const std::wstring& format, const std::wstring& text);
