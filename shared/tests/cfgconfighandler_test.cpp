/*
 * Pins down how the configuration handler reads ini files, by writing small files below a
 * temporary root and comparing what the getters return. A table of rules covers single values;
 * separate tests cover lists, malformed integers and their reports, missing files, rereading,
 * locale, path handling and use from several threads. The last two tests look at the registration
 * of handler instances and at the key/value splitters, which need no file.
 */
#include "cfgconfighandlerimpl.h"

#include "temp_root.h"

#include "oxf/OMReactive.h"
#include "plat/paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One fixture file per rule family; the table below asks it one key per row.
const char* const kRules = "   \t \n"
                           "[Commented] // a comment\n"
                           "InCommented = 1\n"
                           "[Sec]\r\n"
                           "Count = 42\n"
                           "Neg=-17\n"
                           "Lead = \"  5\"\n"
                           "Junk = 12abc\n"
                           "Letters = abc\n"
                           "Big = 99999999999\n"
                           "Dbl = 2.5e3\n"
                           "Text =   hello  \n"
                           "Unquoted = a b  c\n"
                           "Quoted = \"a b  c\"\n"
                           "WithComment = value // trailing\n"
                           "QuotedComment = \"x // y\"\n"
                           "NoEquals 5\n"
                           "NoEquals = 6\n"
                           "TwoEq = a=b\n"
                           "TwoEq = ok\n"
                           "QuotedEq = \"a=b\"\n"
                           "Empty =\n"
                           "Empty = \"\"\n"
                           "Empty = later\n"
                           "PrefixLonger = 9\n"
                           "Prefix = 3\n"
                           "Tabbed\t= 8\n"
                           "ModemIniFileName  =modem.ini\n"
                           "RotatCalibDataFileName=rotat.dat\n"
                           "CalibrateFileName = calib.dat\n"
                           "CaseKey = 1\n"
                           "First = 1\n"
                           "First = 2\n"
                           "k=5\n"
                           "  // only a comment\n"
                           "Indented = 11\n"
                           "[Other]\n"
                           "OtherKey = 1\n"
                           "[Sec]\n"
                           "OnlyInSecond = 1\n"
                           "  [Padded]\t \n"
                           "[NotAHeader\n"
                           "AfterBracket = 4\n"
                           "Blank = \"  \"\n"
                           "[Next] // a comment\n"
                           "Beyond = 5\n";

enum class Kind { Int, Double, String };

// One lookup in the fixture file. The kind picks the getter and with it the one expected field
// that is compared; the other expected fields are fillers.
struct RuleCase {
    const char* name;
    const char* section;
    const char* key;
    Kind kind;
    const char* expected; // as text; "" for a missing string
    int expectedInt;
    double expectedDouble;
};

// The value getInt gives for an absent key as well as for text that is not a whole number, so the
// table cannot tell the two apart.
constexpr int kMissing = INT_MAX;

// Several rows depend on neighbouring fixture lines. "TwoEq = a=b" is passed over and the next
// TwoEq line answers; Empty skips both the bare and the quoted empty value and takes "later". A
// key asked with a trailing blank matches "CalibrateFileName = calib.dat" but not
// "RotatCalibDataFileName=rotat.dat", where '=' follows at once. A header with a comment behind it
// opens no section, yet it ends the one before: "Beyond" is not found in Padded, while
// "[NotAHeader" without its closing bracket leaves Padded open.
const RuleCase kRuleCases[] = {
    {"plain_int", "Sec", "Count", Kind::Int, nullptr, 42, 0},
    {"negative_int", "Sec", "Neg", Kind::Int, nullptr, -17, 0},
    {"quoted_leading_blanks_int", "Sec", "Lead", Kind::Int, nullptr, 5, 0},
    {"int_with_letters_is_missing", "Sec", "Junk", Kind::Int, nullptr, kMissing, 0},
    {"int_without_digits_is_missing", "Sec", "Letters", Kind::Int, nullptr, kMissing, 0},
    {"int_out_of_range_is_missing", "Sec", "Big", Kind::Int, nullptr, kMissing, 0},
    {"double_with_exponent", "Sec", "Dbl", Kind::Double, nullptr, 0, 2500.0},
    {"int_as_double", "Sec", "Count", Kind::Double, nullptr, 0, 42.0},
    {"string_trimmed", "Sec", "Text", Kind::String, "hello", 0, 0},
    {"unquoted_loses_blanks", "Sec", "Unquoted", Kind::String, "abc", 0, 0},
    {"quoted_keeps_blanks", "Sec", "Quoted", Kind::String, "a b  c", 0, 0},
    {"comment_cut", "Sec", "WithComment", Kind::String, "value", 0, 0},
    {"comment_cut_inside_quotes", "Sec", "QuotedComment", Kind::String, "x", 0, 0},
    {"line_without_equals_skipped", "Sec", "NoEquals", Kind::Int, nullptr, 6, 0},
    {"two_equals_skipped", "Sec", "TwoEq", Kind::String, "ok", 0, 0},
    {"quoted_equals_not_counted", "Sec", "QuotedEq", Kind::String, "a=b", 0, 0},
    {"empty_value_skipped", "Sec", "Empty", Kind::String, "later", 0, 0},
    {"prefix_key_does_not_match", "Sec", "Prefix", Kind::Int, nullptr, 3, 0},
    {"tab_after_key", "Sec", "Tabbed", Kind::Int, nullptr, 8, 0},
    {"trailing_blank_key_then_blank", "Sec", "ModemIniFileName ", Kind::String, "modem.ini", 0, 0},
    {"trailing_blank_key_then_equals", "Sec", "CalibrateFileName ", Kind::String, "calib.dat", 0, 0},
    {"trailing_blank_key_against_equals", "Sec", "RotatCalibDataFileName ", Kind::String, "", 0, 0},
    {"key_without_blank_still_found", "Sec", "RotatCalibDataFileName", Kind::String, "rotat.dat", 0, 0},
    {"key_case_sensitive", "Sec", "casekey", Kind::Int, nullptr, kMissing, 0},
    {"section_case_sensitive", "sec", "Count", Kind::Int, nullptr, kMissing, 0},
    {"first_line_wins", "Sec", "First", Kind::Int, nullptr, 1, 0},
    {"three_character_line", "Sec", "k", Kind::Int, nullptr, 5, 0},
    {"indented_after_comment_line", "Sec", "Indented", Kind::Int, nullptr, 11, 0},
    {"header_with_comment_starts_nothing", "Commented", "InCommented", Kind::Int, nullptr, kMissing, 0},
    {"next_section_ends_search", "Sec", "OtherKey", Kind::Int, nullptr, kMissing, 0},
    {"other_section_found", "Other", "OtherKey", Kind::Int, nullptr, 1, 0},
    {"second_section_of_name_ignored", "Sec", "OnlyInSecond", Kind::Int, nullptr, kMissing, 0},
    {"missing_key_int", "Sec", "Nope", Kind::Int, nullptr, kMissing, 0},
    {"missing_key_double", "Sec", "Nope", Kind::Double, nullptr, 0, DBL_MAX},
    {"missing_key_string", "Sec", "Nope", Kind::String, "", 0, 0},
    {"empty_key", "Sec", "", Kind::Int, nullptr, kMissing, 0},
    {"missing_section", "Nowhere", "Count", Kind::Int, nullptr, kMissing, 0},
    {"padded_header_open_bracket_line_kept", "Padded", "AfterBracket", Kind::Int, nullptr, 4, 0},
    {"quoted_blanks_are_no_number", "Padded", "Blank", Kind::Int, nullptr, kMissing, 0},
    {"header_with_comment_ends_section", "Padded", "Beyond", Kind::Int, nullptr, kMissing, 0},
};

// Gives each table row its own root, file and handler, so no row sees state left by another.
class ConfigRules : public ::testing::TestWithParam<RuleCase> {
protected:
    void SetUp() override {
        // The file is written below "NAND Store" while the handler is pointed at "Nand Store", so
        // each row that finds a value also shows that the directory is found despite the different
        // case.
        root.write("NAND Store/MCU/IniFiles/Rules.ini", kRules);
        handler.setPath("Nand Store/MCU/IniFiles");
    }
    // Declared before the handler, so it is built first and destroyed last.
    TempRoot root;
    CfgConfigHandlerImpl handler;
};

TEST_P(ConfigRules, ReadsTheValue) {
    const RuleCase& c = GetParam();
    switch (c.kind) {
    case Kind::Int:
        EXPECT_EQ(handler.getInt(c.section, c.key, "Rules.ini"), c.expectedInt);
        break;
    case Kind::Double:
        // Exact comparison is fine here: 2500, 42 and DBL_MAX are all exactly representable.
        EXPECT_EQ(handler.getDouble(c.section, c.key, "Rules.ini"), c.expectedDouble);
        break;
    case Kind::String:
        EXPECT_STREQ(handler.getString(c.section, c.key, "Rules.ini").getBuffer(), c.expected);
        break;
    }
}

// The row names become part of the test names, so they must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ConfigRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies the list into a vector so that one EXPECT_EQ compares length, order and values, and
// prints both sides on a mismatch.
template <typename T>
std::vector<T> toVector(const OMList<T>& list) {
    std::vector<T> out;
    for (int i = 0; i < list.getCount(); ++i) {
        out.push_back(list.getAt(i));
    }
    return out;
}

// Converts the entries to std::string, so that they are compared and printed as text.
std::vector<std::string> toStrings(const OMList<OMString>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.getCount(); ++i) {
        out.emplace_back(list.getAt(i).getBuffer());
    }
    return out;
}

// Fixture for the tests that write their own files; these go below "cfg", the directory the
// handler is set to.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { handler.setPath("cfg"); }
    TempRoot root;
    CfgConfigHandlerImpl handler;
};

// Covers how list values are cut, what a bad item turns into, and the limit of 100 entries.
TEST_F(ConfigTest, ListsSplitAtEveryComma) {
    std::string many;
    // Builds "1,2,...,150," with 50 items more than a list can take.
    for (int i = 1; i <= 150; ++i) {
        many += std::to_string(i) + ",";
    }
    root.write("cfg/l.ini", "[S]\n"
                            "Ints = 1,2,,3,\n"
                            "Lead = ,4,5\n"
                            "Doubles = 1.5, 2,x,-0.25\n"
                            "Strings = a , \"b c\", ,d\n"
                            "QuotedComma = \"a,b\"\n"
                            "Many = " +
                                many + "\n");
    OMList<int> ints;
    handler.getIntList(ints, "S", "Ints", "l.ini");
    EXPECT_EQ(toVector(ints), (std::vector<int>{1, 2, INT_MAX, 3})); // an empty item is no number
    handler.getIntList(ints, "S", "Lead", "l.ini"); // replaces the old content
    // The comma in front of 4 produces no entry, unlike the doubled comma in Ints.
    EXPECT_EQ(toVector(ints), (std::vector<int>{4, 5}));
    OMList<double> doubles;
    handler.getDoubleList(doubles, "S", "Doubles", "l.ini");
    // The item "x" reads as 0.0 in a list, whereas a missing single double reads as DBL_MAX.
    EXPECT_EQ(toVector(doubles), (std::vector<double>{1.5, 2.0, 0.0, -0.25}));
    OMList<OMString> strings;
    handler.getStringList(strings, "S", "Strings", "l.ini");
    // The blank item between two commas stays as an empty string, and the quotes around "b c"
    // protect its inner blank.
    EXPECT_EQ(toStrings(strings), (std::vector<std::string>{"a", "b c", "", "d"}));
    handler.getStringList(strings, "S", "QuotedComma", "l.ini");
    // Quotes do not protect a comma: the value is cut inside them, and neither part keeps its
    // quote.
    EXPECT_EQ(toStrings(strings), (std::vector<std::string>{"a", "b"}));
    handler.getIntList(ints, "S", "Many", "l.ini");
    // The ASSERT stops the test here on a wrong count, because the next line reads index 99.
    ASSERT_EQ(ints.getCount(), 100);
    // Entry 99 being 100 shows that the first 100 items are kept and the later ones dropped.
    EXPECT_EQ(ints.getAt(99), 100);
}

// What the handler reports through the framework's error sink.
std::mutex g_sinkLock;
// The receiver is a plain function pointer and can capture nothing, so the lines are collected in
// a global under g_sinkLock.
std::vector<std::string> g_sinkLines;
void captureSink(const char* text) {
    std::lock_guard lock(g_sinkLock);
    g_sinkLines.emplace_back(text);
}

// Integers are whole decimal numbers; anything else reads as missing, so the
// caller's missing-key path applies, and is reported once.
TEST_F(ConfigTest, IntegersAreWholeDecimalNumbersOrMissing) {
    struct Case {
        const char* line;  // as written in the file
        const char* value; // the value text the report quotes; null: no report
        int expected;
    };
    // The last three rows sit at the limits of a 32-bit int: -2147483648 is still a value, while
    // one below it and one above 2147483647 read as missing. INT_MAX itself doubles as the missing
    // mark. Blanks inside quotes are dropped around a number, but a value of blanks alone is
    // malformed.
    const Case cases[] = {
        {"CalibratorB=12.5", "12.5", INT_MAX},
        {"CalibratorC=5O", "5O", INT_MAX},
        {"Letter=O5", "O5", INT_MAX},
        {"Volume=1O0", "1O0", INT_MAX},
        {"Blank=\" \"", " ", INT_MAX},
        {"Plus=+7", nullptr, 7},
        {"Padded=\" 7 \"", nullptr, 7},
        {"Spaced = 7 ", nullptr, 7},
        {"Minus=-7", nullptr, -7},
        {"Zero=-0", nullptr, 0},
        {"SignOnly=-", "-", INT_MAX},
        {"TwoSigns=+-7", "+-7", INT_MAX},
        {"TrailingSign=7-", "7-", INT_MAX},
        {"Hex=0x10", "0x10", INT_MAX},
        {"Exponent=1e3", "1e3", INT_MAX},
        {"Smallest=-2147483648", nullptr, INT_MIN},
        {"BelowSmallest=-2147483649", "-2147483649", INT_MAX},
        {"AboveLargest=2147483648", "2147483648", INT_MAX},
    };
    std::string file = "[S]\n";
    for (const Case& c : cases) {
        file += std::string(c.line) + "\n";
    }
    // The third item has a letter O where a zero would be, so one bad item sits among good ones.
    file += "Steps = 2,3,1O0,0\n";
    root.write("cfg/n.ini", file);
    {
        std::lock_guard lock(g_sinkLock);
        // Emptied before the receiver is attached, so just the reports of this test are compared
        // at the end.
        g_sinkLines.clear();
    }
    omSetErrorSinkReceiver(&captureSink);
    std::vector<std::string> expectedLines;
    for (const Case& c : cases) {
        const std::string line = c.line;
        // The key ends at the first blank or '=': "Spaced = 7 " gives "Spaced" and "Plus=+7" gives
        // "Plus".
        std::string key = line.substr(0, line.find_first_of(" ="));
        // Each key is read four times, twice through each getter, but one report is expected. So a
        // report made by getInt also silences getIntIn for the same file and key.
        for (int read = 0; read < 2; ++read) { // reported on the first read only
            EXPECT_EQ(handler.getInt("S", key.c_str(), "n.ini"), c.expected) << c.line;
            EXPECT_EQ(handler.getIntIn("cfg", "S", key.c_str(), "n.ini"), c.expected) << c.line;
        }
        if (c.value != nullptr) {
            // Lines are added in the order of the reads, because the final comparison includes the
            // order. For Blank the quoted value is a single blank: the quotes are gone but the
            // content is not trimmed.
            expectedLines.push_back(std::string("Value '") + c.value + "' of key " + key +
                                    " in section [S] of file n.ini is not a whole number: read as missing\n");
        }
    }
    OMList<int> steps;
    handler.getIntList(steps, "S", "Steps", "n.ini");
    // The second read replaces the entries instead of appending to them, and it must not report
    // '1O0' again.
    handler.getIntList(steps, "S", "Steps", "n.ini");
    EXPECT_EQ(toVector(steps), (std::vector<int>{2, 3, INT_MAX, 0}));
    expectedLines.push_back("Value '1O0' of key Steps in section [S] of file n.ini is not a whole number: read as "
                            "missing\n");
    // Detached before the comparison, so later tests do not write into g_sinkLines. The EXPECT
    // checks above do not leave the function, so a mismatch does not skip this line.
    omSetErrorSinkReceiver(nullptr);
    std::lock_guard lock(g_sinkLock);
    EXPECT_EQ(g_sinkLines, expectedLines);
}

// Each getter has its own way to say missing: INT_MAX, DBL_MAX, an empty string or an empty list.
TEST_F(ConfigTest, MissingFileGivesTheMissingValues) {
    // The directory must exist for the first check, where an empty file name leaves the directory
    // as the path to read.
    std::filesystem::create_directories(root.path() / "cfg");
    EXPECT_EQ(handler.getInt("S", "K", ""), INT_MAX); // the directory itself
    EXPECT_EQ(handler.getInt("S", "K", "none.ini"), INT_MAX);
    EXPECT_EQ(handler.getDouble("S", "K", "none.ini"), DBL_MAX);
    EXPECT_TRUE(handler.getString("S", "K", "none.ini").isEmpty());
    OMList<int> ints;
    // The lists start with an entry, so a count of 0 proves that the getter emptied them rather
    // than left them alone.
    ints.add(7);
    handler.getIntList(ints, "S", "K", "none.ini");
    EXPECT_EQ(ints.getCount(), 0);
    OMList<double> doubles;
    doubles.add(1.0);
    handler.getDoubleList(doubles, "S", "K", "none.ini");
    EXPECT_EQ(doubles.getCount(), 0);
    OMList<OMString> strings;
    strings.add("x");
    handler.getStringList(strings, "S", "K", "none.ini");
    EXPECT_EQ(strings.getCount(), 0);
}

// Changes the file by replacement and then in place, and expects each read to return the new
// value. The three versions have the same length, so a cache that compared sizes alone would
// return an old number.
TEST_F(ConfigTest, EveryReadSeesTheCurrentFile) {
    root.write("cfg/c.ini", "[S]\nK = 1\n");
    EXPECT_EQ(handler.getInt("S", "K", "c.ini"), 1);
    ASSERT_TRUE(plat::writeFileAtomic("cfg/c.ini", "[S]\nK = 2\n"));
    EXPECT_EQ(handler.getInt("S", "K", "c.ini"), 2);
    root.write("cfg/c.ini", "[S]\nK = 3\n"); // in place
    EXPECT_EQ(handler.getInt("S", "K", "c.ini"), 3);
}

// A conversion that follows the locale would stop at the point under a decimal-comma locale and
// read 1.5 as 1, in single values and in lists alike.
TEST_F(ConfigTest, NumbersIgnoreTheProcessLocale) {
    root.write("cfg/n.ini", "[S]\nD = 1.5\nL = 0.5,2.25\n");
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text that old points to.
    std::string saved = old != nullptr ? old : "C";
    // A locale with a decimal comma, when the machine has one.
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(handler.getDouble("S", "D", "n.ini"), 1.5);
    OMList<double> list;
    handler.getDoubleList(list, "S", "L", "n.ini");
    EXPECT_EQ(toVector(list), (std::vector<double>{0.5, 2.25}));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Without that locale the checks above still ran but could not show a dependence on it, so the
    // log says so.
    if (!switched) {
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; read in the C locale only";
    }
}

// getPath returns the path as it was set, with its case unchanged and a slash added; a new handler
// starts with a default directory of its own.
TEST_F(ConfigTest, SetPathAppendsTheSeparator) {
    handler.setPath("NAND Store/MCU/IniFiles");
    EXPECT_STREQ(handler.getPath().getBuffer(), "NAND Store/MCU/IniFiles/");
    CfgConfigHandlerImpl fresh;
    EXPECT_STREQ(fresh.getPath().getBuffer(), "Nand Store/MCU/IniFiles/");
}

// Getters that are given a directory must ignore the shared one set by setPath, even while another
// thread keeps changing it. Each directory holds a different K, so a value from the wrong place is
// recognised.
TEST_F(ConfigTest, ExplicitDirectoriesAreReadAtomicallyFromManyThreads) {
    root.write("dir1/x.ini", "[S]\nK = 1\nName = one\n");
    root.write("dir2/x.ini", "[S]\nK = 2\nName = two\n");
    root.write("other/x.ini", "[S]\nK = 3\n");
    // The threads just count mismatches here; the total is checked once after all of them have
    // been joined.
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    auto reader = [&](const char* dir, int expected, const char* name) {
        for (int i = 0; i < 150; ++i) {
            if (handler.getIntIn(dir, "S", "K", "x.ini") != expected) {
                ++wrong;
            }
            if (!(handler.getStringIn(dir, "S", "Name", "x.ini") == name)) {
                ++wrong;
            }
        }
    };
    // Another module keeps switching the shared directory meanwhile.
    std::thread switcher([&] {
        bool flip = false;
        while (!stop.load()) {
            // Neither reader expects the 3 found in "other", and the reader of dir2 does not
            // expect the 1 of dir1, so falling back to the shared path shows up as a wrong value.
            handler.setPath(flip ? "dir1" : "other");
            flip = !flip;
        }
    });
    std::thread a(reader, "dir1", 1, "one");
    std::thread b(reader, "dir2", 2, "two");
    a.join();
    b.join();
    // Set after both readers are done, so the switching lasts through all their reads; the join
    // that follows would wait forever without it.
    stop = true;
    switcher.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Two handlers overlap in lifetime; the newer one takes over the registration, and the end of the
// older must not clear it.
TEST(ConfigRegistration, DestroyingAnOlderHandlerKeepsTheNewerOneRegistered) {
    CollectedChecks checks;
    auto first = std::make_unique<CfgConfigHandlerImpl>();
    EXPECT_EQ(CfgConfigHandler::instance(), first.get());
    auto second = std::make_unique<CfgConfigHandlerImpl>(); // replaces, after a failed "Assert"
    EXPECT_EQ(checks.take(), std::vector<std::string>{"m_pInstance == NULL"});
    EXPECT_EQ(CfgConfigHandler::instance(), second.get());
    // Destroys the older handler while the newer one is registered.
    first.reset();
    EXPECT_EQ(CfgConfigHandler::instance(), second.get());
    second.reset();
    EXPECT_EQ(CfgConfigHandler::instance(), nullptr);
    // The one new entry comes from the instance() call just above, made with nothing registered.
    // Destroying the two handlers added none.
    EXPECT_EQ(checks.take(), std::vector<std::string>{"m_pInstance != 0"});
}

// One text for both splitters. The key and value are compared when split is true, the number when
// parsed is true.
struct KeyValueCase {
    const char* text;
    bool split;
    const char* key;
    const char* value;
    bool parsed;
    double number;
};

TEST(ConfigKeyValue, SplitAndParse) {
    // "Gain=" does not split, but "Gain = " does, with an empty value, because a blank follows the
    // '='. The number form is narrower than that of getDouble: a sign, an exponent, a second
    // point, an inner blank or a point without digits is refused, so "1e3" splits but does not
    // parse. More than one '=' or none prevents the split.
    const KeyValueCase cases[] = {
        {" Gain = 1.25 ", true, "Gain", "1.25", true, 1.25},
        {"Gain=12", true, "Gain", "12", true, 12.0},
        {"Gain=", false, "", "", false, 0},
        {"Gain = 1.2.3", true, "Gain", "1.2.3", false, 0},
        {"Gain = -1", true, "Gain", "-1", false, 0},
        {"Gain = 1e3", true, "Gain", "1e3", false, 0},
        {"Gain = 1 5", true, "Gain", "1 5", false, 0},
        {"Gain = .", true, "Gain", ".", false, 0},
        {"Gain = ", true, "Gain", "", false, 0},
        {"a=b=c", false, "", "", false, 0},
        {"novalue", false, "", "", false, 0},
    };
    CfgConfigHandlerImpl handler;
    for (const auto& c : cases) {
        // The preset texts reveal whether a failed split leaves both outputs untouched.
        OMString key("keep"), value("keep");
        EXPECT_EQ(handler.splitKeyValue(c.text, key, value), c.split) << c.text;
        if (c.split) {
            EXPECT_STREQ(key.getBuffer(), c.key) << c.text;
            EXPECT_STREQ(value.getBuffer(), c.value) << c.text;
        } else {
            EXPECT_STREQ(key.getBuffer(), "keep") << c.text;
            EXPECT_STREQ(value.getBuffer(), "keep") << c.text;
        }
        OMString parsedKey("keep");
        // No parsed case expects -99, so finding it afterwards means the number was not written.
        double number = -99;
        EXPECT_EQ(handler.parseDoubleKeyValue(c.text, parsedKey, number), c.parsed) << c.text;
        // The key comes with every split, the number only with a parse.
        EXPECT_STREQ(parsedKey.getBuffer(), c.split ? c.key : "keep") << c.text;
        // "Gain = 1.2.3" shows the difference: the key is delivered although the number stays at
        // -99.
        if (c.parsed) {
            EXPECT_EQ(number, c.number) << c.text;
        } else {
            EXPECT_EQ(number, -99) << c.text;
        }
    }
}

} // namespace
