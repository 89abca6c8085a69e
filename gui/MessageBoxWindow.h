#pragma once
// Where a message box is shown. The window layer implements it with a modal
// dialog: it opens the box (CMessageBox::OnInitDialog), draws it, plays
// CMessageBox::kAlarmSound at the opening and on every alarm tick of a
// type-2 box, feeds the presses back and returns the result that ends it.
// Only the operator ends a box. Without a window layer a box is not shown
// (written to the debug sink) and gives 0, no button's result.
#include "CMessageBox.h"

class MessageBoxWindow {
public:
    virtual ~MessageBoxWindow() = default;
    virtual int run(CMessageBox& box) = 0;
};

// The window layer's box; null removes it. Not owned.
void setMessageBoxWindow(MessageBoxWindow* window);
// Test hook: while set, every box goes to it instead. Not owned.
void setMessageBoxWindowCapture(MessageBoxWindow* window);
