/*
 * Maps touches to keys and keys to rectangles from the same three tables: column bands, row bands
 * and the characters where they cross. A key's place in kKeys is its row and column index, so the
 * tables must keep their sizes and order together.
 */
#include "SoftKeyboard.h"

namespace {

// A band's first and last pixel; a touch strictly between first - 1 and
// last + 1 hits it.
struct Band {
    int first;
    int last;
    bool contains(int d) const { return d > first - 1 && d < last + 1; }
};

// The bands must not overlap, since bandOf returns the first match; pixels between them, such as
// 43 to 52, belong to no key.
constexpr Band kColumns[14] = {{11, 42},   {53, 85},   {95, 126},  {137, 168}, {179, 211},
                               {221, 253}, {263, 294}, {305, 337}, {347, 378}, {389, 421},
                               {431, 462}, {499, 530}, {540, 570}, {580, 609}};
constexpr Band kRows[4] = {{8, 39}, {50, 82}, {92, 124}, {133, 166}};

// 0: no key.
constexpr wchar_t kKeys[4][14] = {
    {L'Q', L'W', L'E', L'R', L'T', L'Y', L'U', L'I', L'O', L'P', 8, L'7', L'8', L'9'},
    {0, L'A', L'S', L'D', L'F', L'G', L'H', L'J', L'K', L'L', L'*', L'4', L'5', L'6'},
    {0, L'Z', L'X', L'C', L'V', L'B', L'N', L'M', 0, 0, 0, L'1', L'2', L'3'},
    {0, 0, L' ', L' ', L' ', L' ', L' ', L' ', 0, 0, 0, 0, L'0', 0},
};

template <int N>
int bandOf(const Band (&bands)[N], int d) {
    for (int i = 0; i < N; ++i) {
        if (bands[i].contains(d)) {
            return i;
        }
    }
    return -1;
}

} // namespace

// With the origin at 0,0 a touch at 100,60 falls in row 1 (50 to 82) and column 2 (95 to 126),
// which is S.
std::wstring softKeyboardHit(GuiPoint touch, int originX, int originY) {
    const int dx = touch.x - originX;
    const int dy = touch.y - originY;
    const int row = bandOf(kRows, dy);
    if (row < 0) {
        return L"";
    }
    const int column = bandOf(kColumns, dx);
    if (column < 0) {
        return L"";
    }
    const wchar_t key = kKeys[row][column];
    return key != 0 ? std::wstring(1, key) : std::wstring();
}

std::vector<SoftKeyboardKey> softKeyboardKeys() {
    std::vector<SoftKeyboardKey> keys;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 14; ++column) {
            const wchar_t key = kKeys[row][column];
            if (key == 0) {
                continue;
            }
            const Band& x = kColumns[column];
            const Band& y = kRows[row];
            // Both band ends belong to the key, hence the + 1: Q covers 11 to 42 and is 32 wide.
            keys.push_back(SoftKeyboardKey{key, GuiRect{x.first, y.first, x.last - x.first + 1, y.last - y.first + 1}});
        }
    }
    return keys;
}
