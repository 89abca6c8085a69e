/*
 * Checks the three splitting modes of StrTokenizer against a table, then its token limit, index
 * range, trimming and ownership of the text. A tokenizer splits in its constructor, and tokensOf
 * turns the result into a vector, so that one comparison covers the count, the order and the
 * content of the tokens.
 */
#include "strtokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> tokensOf(const StrTokenizer& t) {
    std::vector<std::string> out;
    for (int i = 0; i < t.getCount(); ++i) {
        // A std::string must not be built from a null pointer, so the loop stays below getCount,
        // where getToken gives a text.
        out.emplace_back(t.getToken(i));
    }
    return out;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct SplitCase {
    const char* name;
    const char* text;
    const char* separator;
    int mode;
    std::vector<std::string> tokens;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesTheTokens) {
    const SplitCase& c = GetParam();
    StrTokenizer t(c.text, c.separator, c.mode);
    EXPECT_EQ(tokensOf(t), c.tokens);
}

// Mode 1 takes the separator as one whole string, keeps empty tokens between separators and drops
// one leading and one trailing separator: ",,1" gives "" and "1". Mode 2 breaks at each character
// of the separator and merges runs, so it gives no empty tokens. Mode 3 breaks at white space
// whatever the separator is. Another mode or a null text gives no tokens.
INSTANTIATE_TEST_SUITE_P(
    Modes, Split,
    ::testing::Values(SplitCase{"m1_empty_and_trailing", "1,2,,3,", ",", 1, {"1", "2", "", "3"}},
                      SplitCase{"m1_leading", ",1,2", ",", 1, {"1", "2"}},
                      SplitCase{"m1_two_leading", ",,1", ",", 1, {"", "1"}},
                      SplitCase{"m1_multichar", "a<>b<><>c", "<>", 1, {"a", "b", "", "c"}},
                      SplitCase{"m1_only_separator", ",", ",", 1, {}},
                      SplitCase{"m1_no_separator", "abc", ",", 1, {"abc"}},
                      SplitCase{"m1_empty_separator", "a,b", "", 1, {"a,b"}},
                      SplitCase{"m1_keeps_blanks", " a , b ", ",", 1, {" a ", " b "}},
                      SplitCase{"m2_runs", "1,2,,3,", ", ", 2, {"1", "2", "3"}},
                      SplitCase{"m2_mixed", " ,a, b ,,c ", ", ", 2, {"a", "b", "c"}},
                      SplitCase{"m2_only_breaks", ", ,", ", ", 2, {}},
                      SplitCase{"m3_white", " \ta\r\nb\v\fc ", "ignored", 3, {"a", "b", "c"}},
                      SplitCase{"m3_only_blanks", "   \t ", "", 3, {}},
                      SplitCase{"bad_mode", "a,b", ",", 4, {}}, SplitCase{"mode_zero", "a,b", ",", 0, {}},
                      SplitCase{"empty_text", "", ",", 1, {}}, SplitCase{"null_text", nullptr, ",", 1, {}},
                      SplitCase{"null_separator", "a b", nullptr, 3, {"a", "b"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Puts the separator after the last item as well: items(3, ",") gives "1,2,3,".
std::string items(int n, const char* sep) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += std::to_string(i);
        text += sep;
    }
    return text;
}

TEST(Tokenizer, StopsAtOneHundredTokensInEveryMode) {
    struct {
        const char* sep;
        int mode;
    } cases[] = {{",", 1}, {",", 2}, {" ", 3}};
    for (const auto& c : cases) {
        std::string text = items(150, c.sep);
        StrTokenizer t(text.c_str(), c.sep, c.mode);
        // An ASSERT, because with fewer tokens getToken(99) would give null.
        ASSERT_EQ(t.getCount(), 100) << c.mode;
        // The text goes on to 150, so this also shows that the last token ends at its separator
        // and does not hold the rest.
        EXPECT_STREQ(t.getToken(99), "100") << c.mode; // the 100th item alone
        EXPECT_STREQ(t.getToken(0), "1");
    }
}

TEST(Tokenizer, GetTokenOutsideTheRangeIsNull) {
    StrTokenizer t("a,b", ",", 1);
    ASSERT_EQ(t.getCount(), 2);
    EXPECT_EQ(t.getToken(2), nullptr);
    EXPECT_EQ(t.getToken(-1), nullptr);
}

TEST(Tokenizer, TrimTokensRemovesWhiteSpaceAroundEachToken) {
    StrTokenizer t(" a ,\tb\r, ,c", ",", 1);
    // Trimming works on the finished tokens: the third one, a single blank, becomes empty but
    // stays in the list, so the count is still 4.
    t.trimTokens();
    EXPECT_EQ(tokensOf(t), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(Tokenizer, KeepsItsOwnCopyOfTheText) {
    std::string text = "x;y";
    StrTokenizer t(text.c_str(), ";", 1);
    text.assign("zzzzzzz");
    EXPECT_EQ(tokensOf(t), (std::vector<std::string>{"x", "y"}));
}

} // namespace
