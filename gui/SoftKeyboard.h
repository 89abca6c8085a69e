#pragma once
// The soft keyboard: a passive picture of keys (bitmap 134, 622 x 175) that a
// dialog shows at a point of its choice, and the hit test that turns a touch
// in the dialog's client coordinates into the key under it.
#include "GuiGeometry.h"

#include <string>
#include <vector>

inline constexpr int IDB_SOFT_KEYBOARD = 134;
inline constexpr int kSoftKeyboardWidth = 622;
inline constexpr int kSoftKeyboardHeight = 175;

// The key's one-character text (backspace is the character 8, space a
// blank), or empty for a touch in a gap, on a place without a key or outside
// the picture.
std::wstring softKeyboardHit(GuiPoint touch, int originX, int originY);

// One key of the picture: its text (as softKeyboardHit gives it) and the
// place its row and column bands give it, relative to the keyboard origin.
// The picture is drawn from this table, so picture and hit test agree.
struct SoftKeyboardKey {
    wchar_t key = 0;
    GuiRect rect;
};
std::vector<SoftKeyboardKey> softKeyboardKeys();
