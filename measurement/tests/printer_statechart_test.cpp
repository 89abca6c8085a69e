// The printer interfaces' registration, the built-in printer's contracts and
// the statechart both printers share.
#include "printer_test_env.h"

#include "PriExternalPrinterImpl.h"
#include "PriInternalPrinterImpl.h"
#include "PriPrinterFormat.h"

namespace {

using namespace printertest;

// Checks how a printer registers as the single instance, how null arguments are refused, and how
// the shared statechart moves between None, Idle and Ready. Broken contracts surface as collected
// check texts, which the tests drain with take() after each step so that one step's checks don't
// count for the next. State changes that follow an event are polled with waitFor.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// Matches part of a text, so callers need only the telling piece of a check.
bool hasCheck(const std::vector<std::string>& checks, const std::string& text) {
    for (const std::string& c : checks) {
        if (c.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(PrinterRegistration, OneImplementationAtATime) {
    CollectedChecks checks;
    // Asking for the instance while none exists returns null and also raises a check.
    EXPECT_EQ(PriExternalPrinter::instance(), nullptr);
    EXPECT_TRUE(hasCheck(checks.take(), "m_pInstance != 0"));
    {
        PriExternalPrinterImpl printer;
        EXPECT_EQ(PriExternalPrinter::instance(), &printer);
        EXPECT_TRUE(checks.take().empty());
        // A second object raises a check on construction while the first is still alive.
        PriExternalPrinterImpl second;
        EXPECT_TRUE(hasCheck(checks.take(), "m_pInstance == NULL"));
    }
    EXPECT_EQ(PriExternalPrinter::instance(), nullptr);
    // Drains what the lookup just above raised, as the first lookup did.
    checks.take();
}

TEST(InternalPrinterContracts, ANullArgumentIsReportedAndEndsTheCall) {
    CollectedChecks checks;
    PriInternalPrinterImpl printer;
    printer.startBehavior();
    int p1 = -1;
    int p2 = -1;
    EXPECT_EQ(codeOf(printer.printResult(nullptr), &p1, &p2), 15002);
    EXPECT_EQ(p1, 1);
    EXPECT_EQ(p2, 0);
    EXPECT_EQ(codeOf(printer.printRunListEntry(nullptr)), 15002);
    printer.inRegisterCaller(nullptr);
    // Compares the whole list, so each call must raise exactly one check, in call order.
    EXPECT_EQ(checks.take(), (std::vector<std::string>{"pData!=NULL", "pData!=NULL", "pCaller!=NULL"}));

    // The reader initialises nothing without its caller and its format.
    PriPrinterFormat format;
    EXPECT_EQ(codeOf(printer.reader().inInitialise(nullptr, "COM3:", 100, &format)), 15000);
    EXPECT_EQ(codeOf(printer.reader().inInitialise(&printer, "COM3:", 100, nullptr)), 15000);
    EXPECT_EQ(checks.take(), (std::vector<std::string>{"pCaller!=NULL", "pPrinterFormat!=NULL"}));
    // A refused call must leave no trace: the port name passed in is not kept.
    EXPECT_EQ(printer.reader().getPortName(), L"");
    EXPECT_EQ(printer.reader().readerState(), PriInternalPrinterReader::State::Idle);
}

TEST(PrinterStatechart, ReadyWhileInitialisedAndReportsWhatItDoesNotTake) {
    PrinterEnv env;
    env.writeIni("ExtPrinter.ini", standardIni("LPT1:"));
    PriExternalPrinterImpl printer;
    EXPECT_EQ(printer.printerState(), PriPrinterReactive::State::None);
    printer.startBehavior();
    EXPECT_EQ(printer.printerState(), PriPrinterReactive::State::Idle);

    ASSERT_EQ(codeOf(printer.inInitialise(&env.settings)), 0);
    ASSERT_TRUE(waitFor([&] { return printer.printerState() == PriPrinterReactive::State::Ready; }));
    // Returns no error to test, so the outcome is read from the state.
    printer.inDeinitialise();
    ASSERT_TRUE(waitFor([&] { return printer.printerState() == PriPrinterReactive::State::Idle; }));

    // A second deinitialisation finds the printer idle.
    printer.inDeinitialise();
    // take() hands over the checks and empties the collection, so they are gathered here across
    // polls; otherwise a text taken in one round would be lost to the next.
    std::vector<std::string> seen;
    ASSERT_TRUE(waitFor([&] {
        for (std::string& c : env.checks.take()) {
            seen.push_back(std::move(c));
        }
        return hasCheck(seen, "Unhandeled event, Id = 803, Active State = 0");
    }));
    // The event that was not taken is reported but must not move the state.
    EXPECT_EQ(printer.printerState(), PriPrinterReactive::State::Idle);
}

} // namespace
