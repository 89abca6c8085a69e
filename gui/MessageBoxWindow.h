#pragma once
// Where a message box is shown. The window layer implements it with a modal
// dialog: it opens the box (CMessageBox::OnInitDialog), draws it, plays
// CMessageBox::kAlarmSound at the opening and on every alarm tick of a
// type-2 box, feeds the presses back and returns the result that ends it.
// Headless (no operator: plat::headless()) the box ends at once as if Enter
// was pressed.
#include "CMessageBox.h"

class MessageBoxWindow {
public:
    virtual ~MessageBoxWindow() = default;
    virtual int run(CMessageBox& box) = 0;
};

// Opens the box and ends it with Enter's result (IDOK); the box goes to the
// debug sink.
class HeadlessMessageBox : public MessageBoxWindow {
public:
    int run(CMessageBox& box) override;
};

// The window layer's box, used only when an operator can answer it; null
// removes it. Not owned.
void setMessageBoxWindow(MessageBoxWindow* window);
// Test hook: while set, every box goes to it instead. Not owned.
void setMessageBoxWindowCapture(MessageBoxWindow* window);
