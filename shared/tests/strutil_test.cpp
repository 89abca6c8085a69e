/*
 * Tests in-place string edits from a table, then the storing rules of ValidatedText through a
 * small subclass. Each table row carries its own edit as a callable, so one test body serves
 * functions with different parameters.
 */
#include "strutil.h"
#include "validatedtext.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The edit changes its argument; before and after are the texts around it. The lambdas in the
// table bind the extra arguments, such as a marker or a count.
struct EditCase {
    const char* name;
    std::function<void(OMString&)> edit;
    const char* before;
    const char* after;
};

class StringEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(StringEdit, EditsInPlace) {
    const EditCase& c = GetParam();
    OMString text(c.before);
    c.edit(text);
    EXPECT_STREQ(text.getBuffer(), c.after);
    // Compares the stored length as well, which catches an edit that writes a terminator but
    // leaves the old length.
    EXPECT_EQ(text.getLength(), static_cast<int>(std::string(c.after).size()));
}

// The rows fix the edge cases. Trimming removes six ASCII white-space characters and leaves a byte
// such as 0xA0. A missing, empty or null marker cuts nothing. A count above the length empties the
// text, while zero or a negative count leaves it alone.
INSTANTIATE_TEST_SUITE_P(
    StrUtil, StringEdit,
    ::testing::Values(
        EditCase{"trim_six_white_spaces", [](OMString& s) { StrUtil::trim(s); }, " \t\n\v\f\rA B\r\n ",
                 "A B"},
        EditCase{"trim_only_blanks", [](OMString& s) { StrUtil::trim(s); }, "   \t", ""},
        EditCase{"trim_keeps_other_bytes", [](OMString& s) { StrUtil::trim(s); }, "\xA0x\xA0", "\xA0x\xA0"},
        EditCase{"cut_at_first_marker", [](OMString& s) { StrUtil::cutAt(s, "//"); }, "a=1 // c // d",
                 "a=1 "},
        EditCase{"cut_without_marker", [](OMString& s) { StrUtil::cutAt(s, "//"); }, "a=1", "a=1"},
        EditCase{"cut_empty_marker", [](OMString& s) { StrUtil::cutAt(s, ""); }, "abc", "abc"},
        EditCase{"cut_null_marker", [](OMString& s) { StrUtil::cutAt(s, nullptr); }, "abc", "abc"},
        EditCase{"cut_at_start", [](OMString& s) { StrUtil::cutAt(s, "a"); }, "abc", ""},
        EditCase{"remove_first", [](OMString& s) { StrUtil::removeFirst(s, 2); }, "abcd", "cd"},
        EditCase{"remove_first_all", [](OMString& s) { StrUtil::removeFirst(s, 4); }, "abcd", ""},
        EditCase{"remove_first_more", [](OMString& s) { StrUtil::removeFirst(s, 9); }, "abcd", ""},
        EditCase{"remove_first_zero", [](OMString& s) { StrUtil::removeFirst(s, 0); }, "abcd", "abcd"},
        EditCase{"remove_first_negative", [](OMString& s) { StrUtil::removeFirst(s, -3); }, "abcd", "abcd"},
        EditCase{"remove_last", [](OMString& s) { StrUtil::removeLast(s, 1); }, "abcd", "abc"},
        EditCase{"remove_last_all", [](OMString& s) { StrUtil::removeLast(s, 4); }, "abcd", ""},
        EditCase{"remove_last_negative", [](OMString& s) { StrUtil::removeLast(s, -1); }, "abcd", "abcd"}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid: exactly three characters.
class ThreeChars : public ValidatedText {
public:
    bool isValid(const OMString& text) const override { return text.getLength() == 3; }
};

TEST(ValidatedText, SetValueKeepsTheOldValueWhenRejected) {
    ThreeChars value;
    EXPECT_TRUE(value.getValue().isEmpty());
    // A new value is empty and has 0 characters, so it breaks the rule of three: validity is
    // worked out from the current text on each call.
    EXPECT_FALSE(value.isValueValid());
    EXPECT_TRUE(value.setValue("abc"));
    // Seven characters fail the rule before anything is stored, so "abc" must still be there.
    EXPECT_FALSE(value.setValue("toolong"));
    EXPECT_STREQ(value.getValue().getBuffer(), "abc");
    EXPECT_TRUE(value.isValueValid());
    OMString copy;
    value.copyValue(copy);
    EXPECT_STREQ(copy.getBuffer(), "abc");
    // This way in skips the rule, so the object can hold a text that isValueValid then rejects.
    value.assignValue("no check");
    EXPECT_STREQ(value.getValue().getBuffer(), "no check");
    EXPECT_FALSE(value.isValueValid());
}

} // namespace
