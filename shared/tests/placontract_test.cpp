/*
 * Checks what PLAContract does with a failed condition: the failure goes to a sink, and its text
 * is either shown in a message box or collected in a list, depending on the message box mode. That
 * state belongs to the class, not to an object, so it outlives a test; the fixture therefore
 * redirects boxes and sink into its own vectors before each test and puts the defaults back
 * afterwards. The later tests cover the macros, the conversion of conditions to int and the
 * cutting of long texts.
 */
#include "placontract.h"

#include "plat/debug.h"
#include "plat/messagebox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Captures message boxes and the failure sink; leaves the display on and the
// failed-check list empty afterwards.
class ContractTest : public ::testing::Test {
protected:
    // Both callbacks capture this, so TearDown has to remove them before the fixture is destroyed.
    // The returned kIdOk stands in for a user pressing OK.
    void SetUp() override {
        plat::setMessageBoxCapture([this](std::wstring_view text, std::wstring_view caption, unsigned type) {
            boxes.emplace_back(text);
            captions.emplace_back(caption);
            types.push_back(type);
            return plat::kIdOk;
        });
        PLAContract::setFailureSink(
            [this](std::string_view kind, std::string_view expr, std::string_view file, int line) {
                // Joins the four parts so that one comparison covers them all, as in
                // "Require|pCaller != NULL|wash.cpp|42".
                sunk.push_back(std::string(kind) + "|" + std::string(expr) + "|" + std::string(file) + "|" +
                               std::to_string(line));
            });
        // Reading the list also empties it, so this drops entries left by earlier tests.
        std::vector<std::string> drain;
        PLAContract::getFailedChecks(drain);
    }
    void TearDown() override {
        plat::setMessageBoxCapture({});
        PLAContract::setFailureSink({});
        // Tests that switch the display off rely on this line to switch it on again for the next
        // one.
        PLAContract::setMessageBoxMode(1);
        std::vector<std::string> drain;
        PLAContract::getFailedChecks(drain);
    }
    std::vector<std::wstring> boxes;
    std::vector<std::wstring> captions;
    std::vector<unsigned> types;
    std::vector<std::string> sunk;
};

TEST_F(ContractTest, HoldingCheckReturnsItsValueAndShowsNothing) {
    EXPECT_EQ(PLAContract::check("Require", 5, "x", "f.cpp", 1), 5);
    // Any nonzero value counts as holding, negative ones included, and comes back unchanged.
    EXPECT_EQ(PLAContract::check("Invariant", -1, "x", "f.cpp", 1), -1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(sunk.empty());
}

TEST_F(ContractTest, FailedCheckShowsFileLineAndExpressionButNotTheKind) {
    EXPECT_EQ(PLAContract::getMessageBoxMode(), 1);
    // With the display on, a failed check returns the answer of the box, here the kIdOk from the
    // capture.
    EXPECT_EQ(PLAContract::check("Require", 0, "pCaller != NULL", "wash.cpp", 42), plat::kIdOk);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"file: wash.cpp, line: 42, check: pCaller != NULL\n");
    EXPECT_TRUE(captions[0].empty()); // the system's default caption
    EXPECT_EQ(types[0], plat::kMbOk);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0], "Require|pCaller != NULL|wash.cpp|42");
    // Display on: nothing is collected.
    std::vector<std::string> list;
    PLAContract::getFailedChecks(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(ContractTest, FailedCheckIsWrittenToTheDebugSink) {
    std::string debug;
    plat::setDebugCapture([&](std::string_view t) { debug += t; });
    PLAContract::check("Assert", 0, "0", "a.cpp", 7);
    // The capture refers to the local string, so it must be removed before the function returns.
    plat::setDebugCapture({});
    EXPECT_NE(debug.find("file: a.cpp, line: 7, check: 0\n"), std::string::npos);
}

TEST_F(ContractTest, DisplayOffCollectsExpressionsInOrder) {
    PLAContract::setMessageBoxMode(0);
    EXPECT_EQ(PLAContract::getMessageBoxMode(), 0);
    PLAContract::check("Require", 0, "first", "f.cpp", 1);
    PLAContract::check("Ensure", 0, "second", "f.cpp", 2);
    PLAContract::check("Check expr", 0, "Error caching file", "f.cpp", 3);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sunk.size(), 3u); // the sink sees them in either mode

    // The old entry shows that the call replaces the contents of the list instead of appending.
    // The second call finds nothing because the first one took the entries away.
    std::vector<std::string> list{"old entry"};
    PLAContract::getFailedChecks(list);
    EXPECT_EQ(list, (std::vector<std::string>{"first", "second", "Error caching file"}));
    PLAContract::getFailedChecks(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(ContractTest, FailedChecksIntoAFrameworkList) {
    PLAContract::setMessageBoxMode(0);
    PLAContract::check("Require", 0, "a", "f.cpp", 1);
    PLAContract::check("Require", 0, "b", "f.cpp", 2);
    OMList<OMString> list;
    // The OMList overload must follow the same rules: "stale" goes, and a second call leaves the
    // list empty.
    list.add("stale");
    PLAContract::getFailedChecks(list);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_STREQ(list.getAt(0).getBuffer(), "a");
    EXPECT_STREQ(list.getAt(1).getBuffer(), "b");
    PLAContract::getFailedChecks(list);
    EXPECT_EQ(list.getCount(), 0);
}

TEST_F(ContractTest, MacrosPassTheSourceTextAndTellWhetherTheConditionHeld) {
    PLAContract::setMessageBoxMode(0);
    const int* pData = nullptr;
    int value = 3;
    // The condition is turned into text before its macros are expanded, so the report says NULL as
    // written in the source.
    EXPECT_FALSE(PLA_REQUIRE(pData != NULL));
    EXPECT_TRUE(PLA_REQUIRE(value > 0));
    EXPECT_FALSE(PLA_ASSERT(0));
    // This macro takes its own text, which is reported in place of the condition.
    EXPECT_FALSE(PLA_CHECK_EXPR(false, "Wrong StripState"));
    EXPECT_FALSE(PLA_ENSURE(pData));
    std::vector<std::string> list;
    PLAContract::getFailedChecks(list);
    // Five macros ran, but value > 0 held and left no entry, so four remain, in call order.
    EXPECT_EQ(list, (std::vector<std::string>{"pData != NULL", "0", "Wrong StripState", "pData"}));
    ASSERT_EQ(sunk.size(), 4u);
    EXPECT_EQ(sunk[0].substr(0, 8), "Require|");
    // The file part may carry a directory that depends on the build, so only the name is searched
    // for.
    EXPECT_NE(sunk[0].find("placontract_test.cpp"), std::string::npos);
}

// An int passes through unchanged, which lets a check hand back the original value. Pointers and
// wider integers become 1 or 0, so a true value cannot turn into 0 on the way.
TEST_F(ContractTest, ConditionKeepsIntsAndNormalisesTheRest) {
    EXPECT_EQ(PLAContract::condition(5), 5);
    EXPECT_EQ(PLAContract::condition(true), 1);
    EXPECT_EQ(PLAContract::condition(0x100000000LL), 1); // would be 0 if cut to int
    int x = 0;
    EXPECT_EQ(PLAContract::condition(&x), 1);
    EXPECT_EQ(PLAContract::condition(static_cast<int*>(nullptr)), 0);
}

struct LongCase {
    // Length of the filler only: with 10, the path has 5 + 10 + 8 = 23 characters.
    std::size_t fileLen;
    std::size_t exprLen;
};

class ContractMessageLength : public ::testing::TestWithParam<LongCase> {};

TEST_P(ContractMessageLength, LongTextsAreCutToTheBox) {
    const LongCase c = GetParam();
    std::string file = "/src/" + std::string(c.fileLen, 'f') + "/end.cpp";
    std::string expr = "start" + std::string(c.exprLen, 'e');
    std::string text = PLAContract::formatMessage(file.c_str(), 123456, expr.c_str());
    // The added 1 leaves room for the terminating null, so the text with it must fit into
    // kMaxChars.
    EXPECT_LE(text.size() + 1, static_cast<std::size_t>(PLAContract::kMaxChars));
    EXPECT_EQ(text.rfind("file: ", 0), 0u);
    // A long expression loses its end and a long path loses its front, so "start" and "end.cpp"
    // survive while the line number stays complete.
    EXPECT_NE(text.find(", line: 123456, check: start"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // Fillers of 10 and 40 count as short. With {40, 450} the path must stay whole, so the
    // expression has to give way.
    if (c.fileLen < 100) {
        EXPECT_NE(text.find(file), std::string::npos); // a short file name stays whole
    } else {
        EXPECT_NE(text.find("end.cpp, line"), std::string::npos); // the end of a path is kept
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ContractMessageLength,
                         ::testing::Values(LongCase{10, 10}, LongCase{10, 2000}, LongCase{2000, 10},
                                           LongCase{2000, 2000}, LongCase{450, 40}, LongCase{40, 450}));

TEST(ContractNull, NullTextsAreTreatedAsEmpty) {
    EXPECT_EQ(PLAContract::formatMessage(nullptr, 1, nullptr), "file: , line: 1, check: \n");
}

} // namespace
