// The printer ini rules, through both printers' initialisation.
#include "plat/env.h"
#include "printer_test_env.h"

#include "PriExternalPrinterImpl.h"
#include "PriInternalPrinterImpl.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using namespace printertest;

// Runs one parameterised test over tables of ini layouts and checks whether a printer accepts the
// layout or refuses it with the expected message. A table row holds changes to the standard
// layout; bothPrinters() pairs the rows with a printer, and the test writes the changed file,
// initialises that printer and compares the returned error, the log and the state. The fixture
// puts a pseudo-terminal behind the built-in printer's port before the test body creates the
// printer. An accepted layout must end in Ready; a refused one must leave the printer Idle with a
// single report in the log.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// Stands for "Could not find value in section Initializations in file <the printer's file>".
constexpr const char* kNotFound = "not found";
// The messages in the tables other than kNotFound contain "for the printer" once. The test counts
// that phrase to prove that one rule alone was reported, so a new message without it would break
// the count.
constexpr const char* kFirstLong = "The format for the first line will be long for the printer";
constexpr const char* kSecondLong = "The format for the second line will be long for the printer";

struct IniCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
    // must be unique per printer.
    const char* name;
    // Holds bare pointers for the values, so they must outlive the table; string literals do.
    IniLines changes;     // applied to the standard layout
    const char* expected; // the logged message, nullptr when accepted
};

// Neighbouring rows pin a limit from both sides: TestNameSize 14 gives 52 characters of 16 dots,
// 832 in all, and passes, while 15 gives 848 and is refused. Rows that break two rules fix the
// order of the tests, as with font size -1 and a long first line, where only the font may be
// reported. The value 2147483647 is refused like an absent key, so a huge width meant to reach the
// range rules has to stay below it.
const IniCase kCases[] = {
    // Required keys: left out, or written with nothing after "=".
    {"NoComPortName", {{"ComPortName", nullptr}}, kNotFound},
    {"EmptyComPortName", {{"ComPortName", ""}}, kNotFound},
    {"NoDateAndTimeSize", {{"DateAndTimeSize", nullptr}}, kNotFound},
    {"EmptyDateAndTimeSize", {{"DateAndTimeSize", ""}}, kNotFound},
    {"DateAndTimeSizeAtMissingValue", {{"DateAndTimeSize", "2147483647"}}, kNotFound},
    {"NoUserPrompt", {{"UserPrompt", nullptr}}, kNotFound},
    {"EmptyUserPrompt", {{"UserPrompt", ""}}, kNotFound},
    {"NoOperatorSize", {{"OperatorSize", nullptr}}, kNotFound},
    {"NoTestPrompt", {{"TestPrompt", ""}}, kNotFound},
    {"NoTestNameSize", {{"TestNameSize", nullptr}}, kNotFound},
    {"NoPatIdPrompt", {{"PatIdPrompt", ""}}, kNotFound},
    {"NoPatientIdSize", {{"PatientIdSize", nullptr}}, kNotFound},
    {"NoResultPrompt", {{"ResultPrompt", nullptr}}, kNotFound},
    {"NoTestResultIndexSize", {{"TestResultIndexSize", nullptr}}, kNotFound},
    {"NoTestResultSize", {{"TestResultSize", ""}}, kNotFound},
    {"NoNumberOfLinesAdvance", {{"NumberOfLinesAdvance", nullptr}}, kNotFound},
    {"NoStripIdPrompt", {{"StripIdPrompt", ""}}, kNotFound},
    {"NoStripIdSize", {{"StripIdSize", nullptr}}, kNotFound},
    // A missing key is reported before any range.
    {"MissingBeforeRange", {{"OperatorSize", nullptr}, {"FontSize", "2"}}, kNotFound},

    // Optional printer settings out of range, in the order of the tests.
    {"SpacingBelowRange", {{"CharacterSpacing", "-1"}}, "Illegal character spacing for the printer"},
    {"SpacingAboveRange", {{"CharacterSpacing", "128"}}, "Illegal character spacing for the printer"},
    {"FontSizeTwo", {{"FontSize", "2"}, {"TestNameSize", "1"}}, "Illegal font size for the printer"},
    {"FontBeforeLineLength",
     {{"FontSize", "-1"}, {"TestNameSize", "15"}},
     "Illegal font size for the printer"},
    {"LineSpacingBelowRange", {{"LineSpacing", "-1"}}, "Illegal line spacing for the printer"},
    {"LineSpacingAboveRange", {{"LineSpacing", "256"}}, "Illegal line spacing for the printer"},
    {"LineSpacingTop", {{"LineSpacing", "255"}}, nullptr},
    {"DensityBelowRange", {{"PrintDensity", "59"}}, "Illegal print density for the printer"},
    {"DensityAboveRange", {{"PrintDensity", "141"}}, "Illegal print density for the printer"},
    {"DensityBottom", {{"PrintDensity", "60"}}, nullptr},

    // Line lengths: 12-dot font and spacing 4 give 16 dots a character.
    {"FirstLineExactly832Dots", {}, nullptr},
    {"FirstLine848Dots", {{"TestNameSize", "15"}}, kFirstLong},
    {"FirstLineWidthThatWouldWrap", {{"TestNameSize", "2147483000"}}, kFirstLong},
    // 8-dot font, no spacing: 94 characters fill 752 dots, and each
    // double-width character of the interpretation adds 16.
    {"SecondLineExactly832Dots",
     {{"FontSize", "0"},
      {"CharacterSpacing", "0"},
      {"PatientIdSize", "40"},
      {"TestResultSize", "42"},
      {"TestResultIndexSize", "5"}},
     nullptr},
    {"SecondLine848Dots",
     {{"FontSize", "0"},
      {"CharacterSpacing", "0"},
      {"PatientIdSize", "40"},
      {"TestResultSize", "42"},
      {"TestResultIndexSize", "6"}},
     kSecondLong},
    // Without the optional keys the printer's own 12-dot font and spacing 4 apply.
    {"AllOptionalAbsent",
     {{"CharacterSpacing", nullptr},
      {"FontSize", nullptr},
      {"LineSpacing", nullptr},
      {"PrintDensity", nullptr}},
     nullptr},
    {"AllOptionalAbsentStillMeasured",
     {{"CharacterSpacing", nullptr},
      {"FontSize", nullptr},
      {"LineSpacing", nullptr},
      {"PrintDensity", nullptr},
      {"TestNameSize", "15"}},
     kFirstLong},

    // Every record must fit the 200-byte line buffer.
    {"NegativeDateAndTimeSize", {{"DateAndTimeSize", "-1"}}, "Illegal date and time size for the printer"},
    {"NegativeOperatorSize", {{"OperatorSize", "-1"}}, "Illegal operator size for the printer"},
    {"NegativeTestNameSize", {{"TestNameSize", "-20"}}, "Illegal test name size for the printer"},
    {"NegativePatientIdSize", {{"PatientIdSize", "-1"}}, "Illegal patient id size for the printer"},
    {"NegativeTestResultIndexSize",
     {{"TestResultIndexSize", "-1"}},
     "Illegal test result index size for the printer"},
    {"NegativeTestResultSize", {{"TestResultSize", "-1"}}, "Illegal test result size for the printer"},
    {"NegativeStripIdSize", {{"StripIdSize", "-5"}}, "Illegal strip id size for the printer"},
    {"AdvanceFillsTheBuffer", {{"NumberOfLinesAdvance", "200"}}, nullptr},
    {"AdvanceBeyondTheBuffer",
     {{"NumberOfLinesAdvance", "201"}},
     "Illegal number of lines advance for the printer"},
    {"NegativeAdvanceAdvancesNothing", {{"NumberOfLinesAdvance", "-1"}}, nullptr},
};

enum class Printer { External, Internal };

// 8-dot characters without spacing: both lines fit their dots with room to
// spare, the record fills the 200-byte line buffer at the patient id width
// given (the built-in record carries double width on and off besides).
IniLines longRecord(const char* patientIdSize) {
    // The two printers reach 200 bytes at different patient id widths, 37 and 31. The difference
    // of 6 is the two 3-byte sequences that switch double width on and off in the built-in
    // printer's record.
    return {{"FontSize", "0"},       {"CharacterSpacing", "0"},    {"OperatorSize", "38"},
            {"TestNameSize", "38"},  {"TestResultSize", "36"},     {"TestResultIndexSize", "5"},
            {"PatientIdSize", patientIdSize}};
}

// Layouts whose longest record just fits the line buffer, or one byte more.
const std::pair<Printer, IniCase> kOnePrinterCases[] = {
    {Printer::External, {"ResultRecordFillsTheLine", longRecord("37"), nullptr}},
    {Printer::External,
     {"ResultRecordOneByteLong", longRecord("38"),
      "The result record of 201 bytes will be long for the printer's line of 200 bytes"}},
    {Printer::Internal, {"ResultRecordFillsTheLine", longRecord("31"), nullptr}},
    {Printer::Internal,
     {"ResultRecordOneByteLong", longRecord("32"),
      "The result record of 201 bytes will be long for the printer's line of 200 bytes"}},
    {Printer::External, {"RunListRecordFillsTheLine", {{"StripIdSize", "145"}}, nullptr}},
    {Printer::External,
     {"RunListRecordOneByteLong", {{"StripIdSize", "146"}},
      "The run list record of 201 bytes will be long for the printer's line of 200 bytes"}},
    {Printer::Internal, {"RunListRecordFillsTheLine", {{"StripIdSize", "143"}}, nullptr}},
    {Printer::Internal,
     {"RunListRecordOneByteLong", {{"StripIdSize", "144"}},
      "The run list record of 201 bytes will be long for the printer's line of 200 bytes"}},
    // A width no line rule measures, far beyond the buffer.
    {Printer::External,
     {"RunListRecordOfAHugeStripId", {{"StripIdSize", "2147483646"}},
      "The run list record of 2147483701 bytes will be long for the printer's line of 200 bytes"}},
};

// One test instance. It owns a copy of its row, so bothPrinters() can build the list from either
// table.
struct IniParam {
    Printer printer;
    IniCase c;
};

// The built-in printer opens its port once its file passed: a pseudo-terminal
// stands for it here.
class PrinterIni : public ::testing::TestWithParam<IniParam> {
protected:
    // Runs for the external printer too, which keeps one fixture for both. The terminal must be
    // granted and unlocked before its other end can be opened, and O_NOCTTY keeps it from becoming
    // the test process's controlling terminal. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        plat::setEnv("LUMENO_COM3", ::ptsname(m_master), 1);
    }
    // The printers are locals of the test body, so they are already destroyed when the master side
    // closes. Unsetting the variable keeps a stale terminal path from reaching the next test.
    void TearDown() override {
        plat::unsetEnv("LUMENO_COM3");
        ::close(m_master);
    }
    // Stays -1 when no terminal could be opened; closing that value merely fails.
    int m_master = -1;
};

TEST_P(PrinterIni, AcceptsOrRefusesWithTheFirstFailingTest) {
    const bool external = GetParam().printer == Printer::External;
    const IniCase& c = GetParam().c;
    const std::string file = external ? "ExtPrinter.ini" : "IntPrinter.ini";
    // Declared before the printers so that it is destroyed after them: the settings, the log and
    // the collected checks outlive whichever printer uses them.
    PrinterEnv env;
    // COM3: is the port for which SetUp set LUMENO_COM3.
    IniLines ini = standardIni(external ? "LPT1:" : "COM3:");
    if (!external) {
        // The standard layout has no such key, so setKey appends it. This comes before the row's
        // changes, which could then still replace it.
        setKey(ini, "ReadPeriod", "100");
    }
    // A nullptr value makes iniText skip the key, while "" writes the key with nothing after "=".
    for (const auto& [key, value] : c.changes) {
        setKey(ini, key, value);
    }
    env.writeIni(file, ini);

    std::unique_ptr<PriExternalPrinterImpl> ext;
    std::unique_ptr<PriInternalPrinterImpl> in;
    // The state is checked through the shared base; the checks on the connection and the reader
    // need the concrete types.
    PriPrinterReactive* printer;
    int code;
    // codeOf leaves these untouched when no error is returned. A start value of -1 differs from
    // the expected 1 and 0, so parameters that were never filled in show up.
    int p1 = -1;
    int p2 = -1;
    if (external) {
        ext = std::make_unique<PriExternalPrinterImpl>();
        // Takes the statechart from None to Idle, the state a refused printer is expected to be in
        // afterwards.
        ext->startBehavior();
        printer = ext.get();
        code = codeOf(ext->inInitialise(&env.settings), &p1, &p2);
    } else {
        in = std::make_unique<PriInternalPrinterImpl>();
        in->startBehavior();
        printer = in.get();
        code = codeOf(in->inInitialise(&env.settings), &p1, &p2);
    }
    EXPECT_TRUE(env.logHas("Using config file '" + file + "'")) << env.log();
    if (c.expected == nullptr) {
        EXPECT_EQ(code, 0) << env.log();
        // Polled, because the printer may reach Ready only after inInitialise has returned.
        EXPECT_TRUE(waitFor([&] { return printer->printerState() == PriPrinterReactive::State::Ready; }));
    } else {
        // Compares addresses, not text: rows must use kNotFound itself, since an equal literal may
        // lie elsewhere. The full message is built here because it names the file, which differs
        // between the printers.
        const std::string expected = c.expected == kNotFound
                                         ? "Could not find value in section Initializations in file " + file
                                         : c.expected;
        EXPECT_EQ(code, 15000);
        EXPECT_EQ(p1, 1);
        EXPECT_EQ(p2, 0);
        EXPECT_TRUE(env.logHas(expected)) << env.log();
        // Only the first failing test is reported.
        const std::string log = env.log();
        // Counts both kinds of report over the whole log. With OperatorSize missing and FontSize
        // 2, a second report from the font rule would make this 2 and fail the test.
        int reports = 0;
        for (const char* mark : {"for the printer", "Could not find value"}) {
            for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
                ++reports;
            }
        }
        EXPECT_EQ(reports, 1) << log;
        EXPECT_EQ(printer->printerState(), PriPrinterReactive::State::Idle);
        if (external) {
            EXPECT_EQ(ext->isPrinterConnected(), 0); // the port stays unnamed
        } else {
            EXPECT_EQ(in->reader().readerState(), PriInternalPrinterReader::State::Idle); // reader untouched
            EXPECT_EQ(in->reader().getPortName(), L"");
        }
    }
    // Neither an accepted nor a refused layout may trip a framework check.
    EXPECT_TRUE(env.checks.take().empty());
}

std::vector<IniParam> bothPrinters() {
    std::vector<IniParam> all;
    for (const IniCase& c : kCases) {
        all.push_back({Printer::External, c});
        all.push_back({Printer::Internal, c});
    }
    // These rows name their printer because the record lengths differ: a StripIdSize of 145 fills
    // the line on the external printer, 143 on the built-in one.
    for (const auto& [printer, c] : kOnePrinterCases) {
        all.push_back({printer, c});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, PrinterIni, ::testing::ValuesIn(bothPrinters()),
                         [](const ::testing::TestParamInfo<IniParam>& info) {
                             // The prefix keeps names unique where both printers share a row name,
                             // as in ExternalResultRecordFillsTheLine and
                             // InternalResultRecordFillsTheLine.
                             return std::string(info.param.printer == Printer::External ? "External"
                                                                                        : "Internal") +
                                    info.param.c.name;
                         });

} // namespace
