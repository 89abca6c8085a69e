/*
 * Runs the configuration reader against real files under a test data root and checks result codes,
 * values and error texts. CopyFileW loads the named file into text held by the reader; lookups
 * with false as first argument search that held text, while true loads the file again first.
 * SetValue rewrites the file but leaves the held text as it was, so a new load is needed to see
 * the change. Error texts arrive through a static callback and gather in g_errors, which tests
 * clear again before the call whose messages they compare.
 */
#include "CConfigFileHandler.h"
#include "TestDataRoot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The callback receives nothing but the text, so the messages need a place outside the fixture.
std::vector<std::string> g_errors;
void collectError(char* text) {
    g_errors.emplace_back(text);
}

// The directory iterator holds a descriptor of its own while it counts, so the result is one too
// high. That cancels out when two counts are compared.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

class ConfigReader : public ::testing::Test {
protected:
    void SetUp() override {
        g_errors.clear();
        CConfigFileHandler::SetErrorMsgCallbackFunction(collectError);
    }
    // The callback is static and outlives the reader, so it is taken out again after each test.
    void TearDown() override { CConfigFileHandler::SetErrorMsgCallbackFunction(nullptr); }

    // Writes text as the reader's file and loads it.
    void load(const std::string& text) {
        root.write("cfg.ini", text);
        // A failed ASSERT leaves only this helper, not the test that called it; such a test goes
        // on with whatever the reader holds.
        ASSERT_EQ(reader.SetFileName("/cfg.ini"), MCU_OK);
        ASSERT_EQ(reader.CopyFileW(), MCU_OK);
    }

    std::vector<std::uint32_t> all(const char* tag, const char* key) {
        std::uint32_t values[64] = {};
        // Starts at 99 so that a count the reader never wrote shows up: the result would then be
        // 64 values instead of the expected list.
        unsigned char count = 99;
        EXPECT_EQ(reader.GetAllValues(false, tag, key, values, count), MCU_OK);
        // The reader may report more values than fit, so the count is cut to 64 to keep the range
        // inside the array.
        return std::vector<std::uint32_t>(values, values + std::min<std::size_t>(count, 64));
    }

    TestDataRoot root;
    CConfigFileHandler reader;
};

TEST_F(ConfigReader, NameOf99IsAcceptedAnd100IsRefusedKeepingTheOldName) {
    root.write("cfg.ini", "[A]\nk=1\n");
    ASSERT_EQ(reader.SetFileName("/cfg.ini"), MCU_OK);
    std::string name99(99, 'x');
    EXPECT_EQ(reader.SetFileName(name99.c_str()), MCU_OK);
    EXPECT_EQ(reader.CopyFileW(), MCU_CFH_OPEN); // accepted: it is the name now tried
    std::string name100(100, 'x');
    // Goes back to the name of an existing file, so that the load at the end can succeed only if
    // the refused name did not replace it.
    ASSERT_EQ(reader.SetFileName("/cfg.ini"), MCU_OK);
    g_errors.clear();
    EXPECT_EQ(reader.SetFileName(name100.c_str()), MCU_CFH_NAME_TOO_LONG);
    EXPECT_EQ(g_errors, std::vector<std::string>{"CFH: Filename Too Long"});
    EXPECT_EQ(reader.CopyFileW(), MCU_OK);
}

TEST_F(ConfigReader, MissingFileGivesOpenError) {
    ASSERT_EQ(reader.SetFileName("/NAND Store/MCU/none.ini"), MCU_OK);
    std::uint32_t value = 7;
    EXPECT_EQ(reader.GetValue(true, "[A]", "k", value), MCU_CFH_OPEN);
    // A failed lookup leaves the caller's variable as it was.
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(g_errors, std::vector<std::string>{"CFH: Could not open file"});
}

TEST_F(ConfigReader, FileOf4095LoadsAnd4096IsRefusedAndClosed) {
    std::string head = "[A]\nk=42\n";
    // The head has 9 characters, so 4086 blanks bring the file to exactly 4095, the longest that
    // loads. One more blank below makes it 4096.
    root.write("cfg.ini", head + std::string(4095 - head.size(), ' '));
    ASSERT_EQ(reader.SetFileName("/cfg.ini"), MCU_OK);
    std::uint32_t value = 0;
    EXPECT_EQ(reader.GetValue(true, "[A]", "k", value), MCU_OK);
    EXPECT_EQ(value, 42u);

    root.write("cfg.ini", head + std::string(4096 - head.size(), ' '));
    // Counted after the file is written, so only CopyFileW lies between the two counts. A return
    // without closing the file would raise the second one.
    std::size_t before = openDescriptors();
    EXPECT_EQ(reader.CopyFileW(), MCU_CFH_BUFFER_SMALL);
    EXPECT_EQ(openDescriptors(), before);
    // Nothing of the refused file is searched.
    EXPECT_EQ(reader.GetValue(false, "[A]", "k", value), MCU_CFH_SEARCH);
}

struct ValuesCase {
    const char* name;
    const char* text;
    const char* tag;
    const char* key;
    // An empty list stands for success with a count of zero: a missing tag or key is no error for
    // GetAllValues.
    std::vector<std::uint32_t> expected;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the bytes of
// the struct.
void PrintTo(const ValuesCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigValues : public ConfigReader, public ::testing::WithParamInterface<ValuesCase> {};

TEST_P(ConfigValues, ReadsTheListOfTheKeyInItsSection) {
    const ValuesCase& c = GetParam();
    load(c.text);
    EXPECT_EQ(all(c.tag, c.key), c.expected);
}

// A list ends at the first item that is no plain number, so "3,,5" gives 3 alone and "-3,4" gives
// nothing. Keys are matched as text, not as whole words: "key" takes 9 from "keyLonger=9" and 5
// from "kkey=5". Numbers above 4294967295 are held at that value instead of wrapping. The case
// names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Lists, ConfigValues,
    ::testing::Values(ValuesCase{"Plain", "[A]\nk=1,2,3\n", "[A]", "k", {1, 2, 3}},
                      ValuesCase{"BlanksAroundCommas", "[A]\nk=3, 4 ,5\n", "[A]", "k", {3, 4, 5}},
                      ValuesCase{"BlanksBeforeEquals", "[A]\nk \t= 7\t,8\n", "[A]", "k", {7, 8}},
                      ValuesCase{"EmptyValueEndsList", "[A]\nk=3,,5\n", "[A]", "k", {3}},
                      ValuesCase{"MinusSignGivesNone", "[A]\nk=-3,4\n", "[A]", "k", {}},
                      ValuesCase{"LineEndEndsList", "[A]\nk=1,2\n3,4\n", "[A]", "k", {1, 2}},
                      ValuesCase{"CarriageReturnEndsList", "[A]\r\nk=1,2\r\nj=5\r\n", "[A]", "k", {1, 2}},
                      ValuesCase{"TrailingCommaEndsList", "[A]\nk=1,2,\n", "[A]", "k", {1, 2}},
                      ValuesCase{"KeyOnlyInNextSectionIsNotFound", "[A]\nj=1\n[B]\nk=2\n", "[A]", "k", {}},
                      ValuesCase{"KeyOfLaterSection", "[A]\nk=1\n[B]\nk=2\n", "[B]", "k", {2}},
                      ValuesCase{"MissingTag", "[A]\nk=1\n", "[C]", "k", {}},
                      ValuesCase{
                          "LongerKeyWithSameStartCounts", "[A]\nkeyLonger=9\nkey=1\n", "[A]", "key", {9}},
                      ValuesCase{"FirstOccurrenceWins", "[A]\nk=1\nk=2\n", "[A]", "k", {1}},
                      ValuesCase{"FractionReadAsInteger", "[A]\nk=2.75\n", "[A]", "k", {2}},
                      ValuesCase{"OverlongDigitsSaturate",
                                 "[A]\nk=99999999999999999999999,4294967295,4294967296\n",
                                 "[A]",
                                 "k",
                                 {4294967295u, 4294967295u, 4294967295u}},
                      ValuesCase{"RepeatedFirstCharacterBeforeMatch", "[A]\nkkey=5\n", "[A]", "key", {5}},
                      ValuesCase{"NoEqualsSign", "[A]\nk 1,2\n", "[A]", "k", {}},
                      ValuesCase{"LastLineWithoutLineEnd", "[A]\nk=8,9", "[A]", "k", {8, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// The line holds the numbers 0 to 69, each equal to its index. The count is 70 although 64 fit, so
// a caller must limit it before using it as an array bound.
TEST_F(ConfigReader, CountReportsValuesBeyondTheCallersRoom) {
    std::string line = "[A]\nk=0";
    for (int i = 1; i < 70; ++i) {
        line += "," + std::to_string(i);
    }
    load(line + "\n");
    std::uint32_t values[64] = {};
    unsigned char count = 0;
    EXPECT_EQ(reader.GetAllValues(false, "[A]", "k", values, count), MCU_OK);
    EXPECT_EQ(count, 70);
    EXPECT_EQ(values[63], 63u);
}

TEST_F(ConfigReader, DoublesKeepTheirFraction) {
    load("[A]\nk=2.75, 1, 5.0e0 ,0x10\n");
    double values[8] = {};
    unsigned char count = 0;
    EXPECT_EQ(reader.GetAllDoubleValues(false, "[A]", "k", values, count), MCU_OK);
    // The text 0x10 still counts as a value: reading stops at the x and leaves 0.
    ASSERT_EQ(count, 4);
    EXPECT_DOUBLE_EQ(values[0], 2.75);
    EXPECT_DOUBLE_EQ(values[1], 1.0);
    EXPECT_DOUBLE_EQ(values[2], 5.0);
    EXPECT_DOUBLE_EQ(values[3], 0.0); // decimal only, as the device reads it
}

TEST_F(ConfigReader, FailedSearchesReportTheirSteps) {
    // Gives one failure at each depth: no tag [C], no key in [B], and an item in [A] that is no
    // number.
    load("[A]\nk=1,x\n[B]\n");
    std::uint32_t value = 0;
    struct {
        const char* tag;
        const char* key;
        unsigned char index;
        std::vector<std::string> messages;
    } cases[] = {
        {"[C]",
         "k",
         0,
         {"CFH: Search For Word Failed", "CFH: Search For Tag Failed", "CFH: Search For Value Failed"}},
        {"[B]",
         "k",
         0,
         {"CFH: Search For Word Failed", "CFH: Search For Parameter Failed", "CFH: Search For Value Failed"}},
        {"[A]", "k", 1, {"CFH: Search For Value Failed", "CFH: Search For Value Failed"}},
    };
    for (const auto& c : cases) {
        g_errors.clear();
        EXPECT_EQ(reader.GetValue(false, c.tag, c.key, c.index, value), MCU_CFH_SEARCH) << c.tag;
        EXPECT_EQ(g_errors, c.messages) << c.tag;
    }
    // Unlike GetValue, the list call stays silent when the section is missing.
    g_errors.clear();
    unsigned char count = 0;
    std::uint32_t values[4];
    reader.GetAllValues(false, "[C]", "k", values, count);
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(ConfigReader, SetValueChangesOnlyThatValue) {
    // The same key and list stand in both sections, with mixed line ends, blanks and a trailing
    // remark, so a change in the wrong place or a tidied line would show.
    const std::string text = "// head\r\n[A]\nk = 3,7,9  // tail\n[B]\nk=3,7,9\n";
    load(text);
    ASSERT_EQ(reader.SetValue("[A]", "k", 1, 12), MCU_OK);
    std::string expected = text;
    // The first 7 in the text is the one in [A]. Its replacement is a digit longer, so everything
    // behind it has to move.
    expected.replace(expected.find("7"), 1, "12");
    EXPECT_EQ(root.read("cfg.ini"), expected);
    // The held text is the old one until the next load.
    EXPECT_EQ(all("[A]", "k"), (std::vector<std::uint32_t>{3, 7, 9}));
    ASSERT_EQ(reader.CopyFileW(), MCU_OK);
    EXPECT_EQ(all("[A]", "k"), (std::vector<std::uint32_t>{3, 12, 9}));
}

TEST_F(ConfigReader, SetValueWritesLargeValuesUnsigned) {
    load("[A]\nk=1,2\n");
    // Written as a signed number this would become -1, which the reader does not accept as a
    // value.
    ASSERT_EQ(reader.SetValue("[A]", "k", 0, 4294967295u), MCU_OK);
    std::uint32_t value = 0;
    EXPECT_EQ(reader.GetValue(true, "[A]", "k", 0, value), MCU_OK);
    EXPECT_EQ(value, 4294967295u);
    EXPECT_EQ(root.read("cfg.ini"), "[A]\nk=4294967295,2\n");
}

TEST_F(ConfigReader, FailedSetValueLeavesTheFile) {
    const std::string text = "[A]\nk=1,2\n";
    load(text);
    // Missing value: nothing written.
    EXPECT_EQ(reader.SetValue("[A]", "k", 2, 5), MCU_CFH_SEARCH);
    EXPECT_EQ(root.read("cfg.ini"), text);
    // The temporary file cannot be created: the old file stays whole.
    std::filesystem::create_directory(root.host("cfg.ini.tmp"));
    g_errors.clear();
    EXPECT_EQ(reader.SetValue("[A]", "k", 1, 5), MCU_CFH_OPEN);
    EXPECT_EQ(root.read("cfg.ini"), text);
    EXPECT_EQ(g_errors, (std::vector<std::string>{"CFH: Could not open file", "CFH: Could not open file"}));
    // A file that has gone.
    std::filesystem::remove(root.host("cfg.ini"));
    g_errors.clear();
    EXPECT_EQ(reader.SetValue("[A]", "k", 1, 5), MCU_CFH_OPEN);
    // The second message differs from the case above: here it is the reading of the old file that
    // fails, before a temporary file matters.
    EXPECT_EQ(g_errors, (std::vector<std::string>{"CFH: Could not open file",
                                                  "CFH: Copy File To Local Buffer Failed"}));
}

TEST_F(ConfigReader, CopyKeepsTheHeldText) {
    load("[A]\nk=5\n");
    CConfigFileHandler copy(reader);
    // With the file gone, the 5 can come only from the text that was copied along with the reader.
    std::filesystem::remove(root.host("cfg.ini"));
    std::uint32_t value = 0;
    EXPECT_EQ(copy.GetValue(false, "[A]", "k", value), MCU_OK);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(copy.CopyFileW(), MCU_CFH_OPEN); // same name
}

} // namespace
