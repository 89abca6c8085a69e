/*
 * Checks conversion between byte and wide strings, wide formatting, and number parsing and
 * printing. Text conversion works on single Latin-1 bytes, and the number functions must give the
 * same results whatever locale the process has set. The locale test changes process-wide state and
 * restores it at the end.
 */
#include "plat/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(Text, WidenAndNarrowAreByteForByte) {
    std::string latin1 = "A\xE4\xFF\x80z";
    std::wstring wide = plat::widen(latin1);
    ASSERT_EQ(wide.size(), 5u);
    // A byte above 0x7F must keep its value. Widened as a signed char, 0xE4 would turn into
    // 0xFFFFFFE4.
    EXPECT_EQ(wide[1], 0xE4);
    EXPECT_EQ(wide[2], 0xFF);
    EXPECT_EQ(plat::narrow(wide), latin1);
    // The euro sign doesn't fit into one byte, so a question mark takes its place.
    EXPECT_EQ(plat::narrow(L"a\x20AC"), "a?");
}

TEST(Text, WideFormatFollowsTheDeviceConvention) {
    const wchar_t* wideArg = L"w\x00E9";
    const char* narrowArg = "n\xE9"; // Latin-1 e-acute
    // In these formats %s takes a wide argument and %S a narrow one, while the prefixes h and l
    // fix the width explicitly. The arguments must match, because varargs aren't checked.
    struct Row {
        std::wstring got;
        std::wstring expected;
    } rows[] = {
        {plat::wformat(L"[%s]", wideArg), L"[w\x00E9]"},
        {plat::wformat(L"[%S]", narrowArg), L"[n\x00E9]"},
        {plat::wformat(L"[%hs]", narrowArg), L"[n\x00E9]"},
        {plat::wformat(L"[%ls]", wideArg), L"[w\x00E9]"},
        {plat::wformat(L"%d|%5d|%-3d|%u", -7, 42, 1, 4000000000u), L"-7|   42|1  |4000000000"},
        {plat::wformat(L"%s=%d (%S)", L"x", 3, "y"), L"x=3 (y)"},
        {plat::wformat(L"[%5S][%-4s][%.2S]", "ab", L"c", "xyz"), L"[   ab][c   ][xy]"},
        {plat::wformat(L"%c%C", L'w', 'n'), L"wn"},
        {plat::wformat(L"%x %02X %ld %%", 255, 10, 123456789L), L"ff 0A 123456789 %"},
        {plat::wformat(L"%.3f", 1.5), L"1.500"},
        {plat::wformat(L"%S", static_cast<const char*>(nullptr)), L"(null)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got, row.expected);
    }
    // Standard wide formatting reads %s as narrow, so %s becomes %ls and %S becomes %s. Width and
    // precision stay in place.
    EXPECT_EQ(plat::translateWideFormat(L"%s %S %5.2s %d"), L"%ls %s %5.2ls %d");
}

TEST(Text, NumbersIgnoreTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    // German uses a decimal comma. Where that locale isn't installed the call changes nothing, and
    // the checks run under the current one.
    bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    double d = 0;
    EXPECT_TRUE(plat::parseDouble(" 1.5 ", d));
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_DOUBLE_EQ(plat::atofC("2.25abc"), 2.25);
    EXPECT_EQ(plat::formatDouble("%.2f", 3.5), "3.50");
    EXPECT_FALSE(plat::parseDouble("1,5", d));
    EXPECT_FALSE(plat::parseDouble("", d));
    int64_t i = 0;
    EXPECT_TRUE(plat::parseInt64("-42", i));
    EXPECT_EQ(i, -42);
    // Twenty digits exceed the 64-bit maximum of about 9.2e18, and the value is refused rather
    // than clamped.
    EXPECT_FALSE(plat::parseInt64("99999999999999999999", i));
    EXPECT_FALSE(plat::parseInt64("12x", i));
    // Unlike parseInt64, which refuses "12x", this stops at the first character that isn't part of
    // the number.
    EXPECT_EQ(plat::atolC("  17 apples"), 17);
    std::setlocale(LC_NUMERIC, saved.c_str());
    (void)german;
}

} // namespace
