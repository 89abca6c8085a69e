/*
 * Fills a CMessageBox from the caller's texts and has a registered window run it, or writes it to
 * the debug sink when there is none. Both window pointers are unowned globals, so a window must be
 * deregistered before it is destroyed.
 */
#include "MessageBox.h"

#include "CMessageBox.h"
#include "LanguageFormat.h"
#include "LanguageText.h"
#include "MessageBoxWindow.h"

#include "plat/debug.h"
#include "plat/text.h"

namespace {

MessageBoxWindow* g_window = nullptr;
MessageBoxWindow* g_capture = nullptr;

std::wstring defaultTitle(int type) {
    std::wstring title;
    if (!loadLanguageText(576, title)) {
        return L"";
    }
    title += L' ';
    // Type 2 gives text 576, a blank and text 608; an unknown type gets -1 and keeps only text 576
    // and the blank.
    const int typeText = type == 0 ? 610 : type == 1 ? 609 : type == 2 ? 608 : -1;
    std::wstring word;
    if (typeText > 0 && loadLanguageText(typeText, word)) {
        title += word;
    }
    return title;
}

} // namespace

void setMessageBoxWindow(MessageBoxWindow* window) {
    g_window = window;
}

void setMessageBoxWindowCapture(MessageBoxWindow* window) {
    g_capture = window;
}

int showMessageBox(const std::wstring& text, int type, int buttonSet, const std::wstring& title,
                   const std::wstring& button1, const std::wstring& button2, const std::wstring& button3) {
    CMessageBox box;
    box.setTitle(title.empty() ? defaultTitle(type) : title);
    box.setText(text);
    box.setButtonSet(buttonSet);
    box.setType(type);
    box.setButtonTexts(button1, button2, button3);
    // The capture goes first, so it receives the box even while a window layer is registered.
    if (g_capture != nullptr) {
        return g_capture->run(box);
    }
    if (g_window != nullptr) {
        return g_window->run(box);
    }
    // No screen to show it on: nobody answers, no button's result.
    plat::debugPrint("Message box not shown (no window layer, type %d): %s: %s\n", box.getType(),
                     plat::narrow(box.getTitle()).c_str(), plat::narrow(box.getText()).c_str());
    return 0;
}

bool loadLanguageString(std::wstring& text, int number) {
    if (loadLanguageText(number, text)) {
        return true;
    }
    std::wstring report;
    // The silent loader is used here because loadLanguageString would call itself without end if
    // text 512 were missing too.
    if (loadLanguageText(512, report)) {
        showMessageBox(formatLanguageText(report, number), 2, 0);
    }
    return false;
}
