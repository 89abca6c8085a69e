/*
 * Tests how a touch on the soft keyboard picture becomes the text of a key. softKeyboardHit takes
 * a point and the picture's origin, and returns one character, or an empty text where there is no
 * key. The expected result is built separately here from pixel bands for 14 columns and 4 rows and
 * a layout string per row. The last test turns to softKeyboardKeys, the list used for drawing, and
 * checks that its rectangles and the hit test agree.
 */
#include "SoftKeyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bands' first and last pixel, relative to the picture.
const int kColumns[14][2] = {{11, 42},   {53, 85},   {95, 126},  {137, 168}, {179, 211},
                             {221, 253}, {263, 294}, {305, 337}, {347, 378}, {389, 421},
                             {431, 462}, {499, 530}, {540, 570}, {580, 609}};
// Both ends of a band belong to the key. Between the bands lie gaps, such as pixels 40 to 49
// between the first two rows.
const int kRows[4][2] = {{8, 39}, {50, 82}, {92, 124}, {133, 166}};

// Row by row; '.' no key, '<' backspace, '_' space.
const char* const kLayout[4] = {"QWERTYUIOP<789", ".ASDFGHJKL*456", ".ZXCVBNM...123", "..______....0."};

// Turns a layout character into the text the hit test should return; characters other than the
// three special ones, '*' included, stand for themselves.
std::wstring expected(char c) {
    if (c == '.') {
        return L"";
    }
    if (c == '<') {
        return std::wstring(1, wchar_t(8));
    }
    if (c == '_') {
        return L" ";
    }
    return std::wstring(1, wchar_t(c));
}

// The origin is not zero, so a hit test that forgot to subtract it would fail in each test that
// uses hit().
constexpr int kOx = 9;
constexpr int kOy = 250;

std::wstring hit(int dx, int dy) {
    return softKeyboardHit(GuiPoint{kOx + dx, kOy + dy}, kOx, kOy);
}

TEST(SoftKeyboardTest, EveryKeyAtItsCentreAndCorners) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 14; ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c + 1));
            // Cells without a key are tested as well: all five points in them must give an empty
            // text.
            const std::wstring key = expected(kLayout[r][c]);
            const int left = kColumns[c][0];
            const int right = kColumns[c][1];
            const int top = kRows[r][0];
            const int bottom = kRows[r][1];
            EXPECT_EQ(hit((left + right) / 2, (top + bottom) / 2), key);
            EXPECT_EQ(hit(left, top), key);
            EXPECT_EQ(hit(right, bottom), key);
            EXPECT_EQ(hit(left, bottom), key);
            EXPECT_EQ(hit(right, top), key);
        }
    }
}

TEST(SoftKeyboardTest, ColumnEdgesAreExclusive) {
    // Row 1 has a key in every column.
    for (int c = 0; c < 14; ++c) {
        SCOPED_TRACE("column " + std::to_string(c + 1));
        const std::wstring key = expected(kLayout[0][c]);
        // Height 23 is the middle of row 1. Column 1 runs from 11 to 42, so 10 and 43 must miss
        // while 11 and 42 find Q.
        EXPECT_EQ(hit(kColumns[c][0] - 1, 23), L"");
        EXPECT_EQ(hit(kColumns[c][0], 23), key);
        EXPECT_EQ(hit(kColumns[c][1], 23), key);
        EXPECT_EQ(hit(kColumns[c][1] + 1, 23), L"");
    }
}

TEST(SoftKeyboardTest, RowEdgesAreExclusive) {
    // Column 13 has a key in every row.
    const int dx = 555;
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        // Index 12 is column 13, whose keys from top to bottom are 8, 5, 2 and 0.
        const std::wstring key = expected(kLayout[r][12]);
        EXPECT_EQ(hit(dx, kRows[r][0] - 1), L"");
        EXPECT_EQ(hit(dx, kRows[r][0]), key);
        EXPECT_EQ(hit(dx, kRows[r][1]), key);
        EXPECT_EQ(hit(dx, kRows[r][1] + 1), L"");
    }
}

TEST(SoftKeyboardTest, NamedTouches) {
    // Covers cells without a key, gaps and points outside the picture. For instance, 480 lies
    // between column 11, which ends at 462, and column 12, which starts at 499.
    const struct {
        int dx;
        int dy;
        const wchar_t* key;
    } cases[] = {
        {26, 23, L"Q"},   {26, 66, L""},    {43, 23, L""},    {26, 40, L""},   {450, 23, L"\b"},
        {555, 150, L"0"}, {200, 150, L" "}, {26, -5, L""},    {-3, 23, L""},   {480, 23, L""},
        {700, 23, L""},   {26, 200, L""},   {315, 150, L" "}, {360, 150, L""}, {440, 66, L"*"},
        {0, 0, L""},      {621, 174, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hit(c.dx, c.dy), c.key) << c.dx << "," << c.dy;
    }
    // Relative to the origin: the same point is another key for another origin.
    EXPECT_EQ(softKeyboardHit(GuiPoint{26, 23}, 0, 0), L"Q");
    // Subtracting the origin gives 26 + 42 = 68, which lies in column 2 from 53 to 85. With origin
    // 100 below, the result is negative and misses.
    EXPECT_EQ(softKeyboardHit(GuiPoint{26, 23}, -42, 0), L"W");
    EXPECT_EQ(softKeyboardHit(GuiPoint{26, 23}, 100, 100), L"");
}

} // namespace

namespace {

// The picture is drawn from the key table: every key it draws is the one the
// hit test finds there, and every key lies inside the picture.
TEST(SoftKeyboardTest, DrawnKeysAreTheKeysTheHitTestFinds) {
    const std::vector<SoftKeyboardKey> keys = softKeyboardKeys();
    // The rows hold 14, 13, 10 and 7 keys. The space bar counts as six of them, one for each of
    // its columns.
    EXPECT_EQ(keys.size(), 44u);
    for (const SoftKeyboardKey& k : keys) {
        const GuiRect& r = k.rect;
        // Printed as a number, because backspace and space would not be readable in a failure
        // message.
        SCOPED_TRACE(int(k.key));
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, kSoftKeyboardWidth);
        EXPECT_LE(r.y + r.height, kSoftKeyboardHeight);
        // The last pixel of a key is its start plus its size minus 1; without the minus 1 the
        // point would lie in the gap.
        const GuiPoint corners[] = {{r.x, r.y},
                                    {r.x + r.width - 1, r.y},
                                    {r.x, r.y + r.height - 1},
                                    {r.x + r.width - 1, r.y + r.height - 1},
                                    {r.x + r.width / 2, r.y + r.height / 2}};
        for (const GuiPoint& p : corners) {
            EXPECT_EQ(softKeyboardHit(GuiPoint{p.x + 5, p.y + 7}, 5, 7), std::wstring(1, k.key));
        }
        // Just outside the key's left edge lies a gap.
        EXPECT_EQ(softKeyboardHit(GuiPoint{r.x - 1, r.y}, 0, 0), L"");
    }
}

} // namespace
