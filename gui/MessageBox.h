#pragma once
// The GUI's one message box and its loader of numbered texts. GUI thread.
#include <string>

// Shows text in the message box and returns the result of the button that
// ended it. type 0, 1 or 2 (2: alarm); buttonSet 0 to 5 (another gives 0).
// An empty title becomes text 576, a blank and the type's text (610, 609,
// 608); empty when 576 does not load. Empty button texts keep the buttons'
// own.
int showMessageBox(const std::wstring& text, int type, int buttonSet, const std::wstring& title = L"",
                   const std::wstring& button1 = L"", const std::wstring& button2 = L"",
                   const std::wstring& button3 = L"");

// True and the text when the library in use holds that number. Otherwise
// text 512 with the number is shown (type 2, one button), and false returned;
// without text 512 silently false.
bool loadLanguageString(std::wstring& text, int number);
