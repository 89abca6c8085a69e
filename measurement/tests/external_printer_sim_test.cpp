// The external printer against peripheral-sim as a separate process.
#include "printer_test_env.h"

#include "PriExternalPrinterImpl.h"
#include "PriPrintData.h"

#include "peripheral_sim_client.h"
#include "plat/printer_port.h"

#include <sstream>
#include <thread>

namespace {

using namespace printertest;
using periphsim::client::PeripheralSimProcess;

// Drives a PriExternalPrinterImpl on LPT1 and compares the bytes the simulator recorded with the
// exact record text expected. The fixture holds the simulator, the ini lines and the printer;
// initialise() writes those lines to disk before the printer reads them. A good job runs in a
// fixed order: connection test, one or more prints, then feedPaper, whose form feed ends it. After
// that jobsAfter() waits for the simulator's account and rawOf() picks one job's bytes from it.
// Failure cases are judged by error code, log text and whether another opener can get the port.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// Gives the same form as the simulator's raw lines: two upper-case digits a byte, single spaces
// between, so ESC E becomes "1B 45".
std::string hex(const std::string& bytes) {
    std::string out;
    // Room for a space, two digits and the terminating zero. The loop variable is unsigned so that
    // a byte from 80 up stays two digits instead of being sign-extended.
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

PriPrintData runListRow(const char* position, const char* stripId) {
    PriPrintData d;
    d.setPosition(position);
    d.setPatientId("P-0042");
    d.setStripId(stripId);
    d.setTestName("ANA");
    return d;
}

class ExternalPrinterOnSim : public ::testing::Test {
protected:
    // These widths fix the padding in the expected records below: OPERATOR fills its 8 columns,
    // TEST gets two spaces to reach 6, INDEX one and POS one. Changing a width here means changing
    // those strings.
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        sim.exportPorts();
        ini = standardIni("LPT1:");
        for (auto [key, value] : {std::pair{"OperatorSize", "8"}, {"TestNameSize", "6"}, {"PatientIdSize", "12"},
                                  {"TestResultSize", "6"}, {"TestResultIndexSize", "4"}}) {
            setKey(ini, key, value);
        }
    }

    // The ini file has to be on disk before inInitialise. A failed assertion leaves just this
    // helper, so the test body goes on and its own assertions must catch a printer that is not
    // connected.
    void initialise() {
        env.writeIni("ExtPrinter.ini", ini);
        printer.startBehavior();
        ASSERT_EQ(codeOf(printer.inInitialise(&env.settings)), 0) << env.log();
    }

    // The jobs block once the printer has seen n complete jobs.
    std::string jobsAfter(int n) {
        std::string text;
        const std::string mark = "job " + std::to_string(n) + " complete";
        // The text is rebuilt on each try, and the result of the wait is ignored: after a timeout
        // the caller gets the last block read, which its assertions then print.
        waitFor([&] {
            text.clear();
            for (const std::string& l : sim.block("jobs")) {
                text += l + "\n";
            }
            return text.find(mark) != std::string::npos;
        });
        return text;
    }

    // Counts the "job " header lines instead of reading their numbers, so n starts at 1 and the
    // raw line must follow its own header. The result is empty when that job or its raw line is
    // not there.
    static std::string rawOf(const std::string& jobs, int n) {
        std::istringstream in(jobs);
        int job = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("job ")) {
                ++job;
            } else if (job == n && line.starts_with("raw ")) {
                return line.substr(4);
            }
        }
        return "";
    }

    // Whether nobody holds the printer's port.
    static bool portFree() {
        plat::PrinterPort probe;
        return probe.open("LPT1:");
    }

    // Members are destroyed in reverse order, so the printer goes first, while the simulator and
    // the environment it uses still exist. Keep the printer last.
    PeripheralSimProcess sim;
    PrinterEnv env;
    IniLines ini;
    PriExternalPrinterImpl printer;
};

TEST_F(ExternalPrinterOnSim, PrintsTheTestPrintByteForByte) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    PriPrintData data = testPrint();
    EXPECT_EQ(codeOf(printer.printResult(&data)), 0) << env.log();
    EXPECT_EQ(codeOf(printer.feedPaper()), 0) << env.log();

    const std::string record = "YYYY-MM-DD HH:MM Op: OPERATOR Test: TEST  \n\r"
                               "Pat: PATIENT ID   Res: INDEX  POS \n\r\n\r";
    const std::string jobs = jobsAfter(1);
    // The literal is split after 1B because E is a hex digit and would otherwise be read as part
    // of the escape. ESC E opens the job and the form feed from feedPaper closes it.
    EXPECT_EQ(rawOf(jobs, 1), hex("\x1B" "E" + record + "\x0C")) << jobs;
    // The newline ends the number, so that records=10 would not match.
    EXPECT_NE(jobs.find("job 1 complete records=1\n"), std::string::npos) << jobs;
    EXPECT_EQ(jobs.find("error"), std::string::npos) << jobs;
    EXPECT_EQ(jobs.find("outside"), std::string::npos) << jobs;
    EXPECT_TRUE(env.logHas("Success open LPT1:"));
}

TEST_F(ExternalPrinterOnSim, EveryJobBeginsWithEscE) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    PriPrintData data = testPrint();
    data.setOperator("OPERATOR-LONG"); // cut to its column of 8
    ASSERT_EQ(codeOf(printer.printResult(&data)), 0);
    ASSERT_EQ(codeOf(printer.feedPaper()), 0);

    // The second job's connection test closes the port the first left open.
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    for (auto [position, strip] : {std::pair{"7", "S1"}, {"30", "STRIP-ID-LONGER-THAN-16"}}) {
        PriPrintData row = runListRow(position, strip);
        ASSERT_EQ(codeOf(printer.printRunListEntry(&row)), 0) << env.log();
    }
    ASSERT_EQ(codeOf(printer.feedPaper()), 0);

    const std::string jobs = jobsAfter(2);
    EXPECT_EQ(jobs.find("error"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("Op: OPERATOR Test:"), std::string::npos) << jobs;
    // Both rows share one ESC E and one form feed, since these come once a job and not once a
    // record. The long strip id is cut to its 16 columns, and the short one is padded to the same
    // width.
    EXPECT_EQ(rawOf(jobs, 2),
              hex("\x1B"
                  "E"
                  "7  Pat: P-0042       Test: ANA    Strip: S1              \n\r\n\r"
                  "30 Pat: P-0042       Test: ANA    Strip: STRIP-ID-LONGER-\n\r\n\r"
                  "\x0C"))
        << jobs;
}

TEST_F(ExternalPrinterOnSim, TheConnectionTestLeavesThePortClosed) {
    initialise();
    EXPECT_EQ(printer.isPrinterConnected(), 1);
    // The probe would fail to open the port if the connection test had kept it; in the next step
    // printResult opens it and keeps it for the job.
    EXPECT_TRUE(portFree());
    PriPrintData data = testPrint();
    ASSERT_EQ(codeOf(printer.printResult(&data)), 0);
    EXPECT_FALSE(portFree()); // held for the rest of the job
    EXPECT_EQ(printer.isPrinterConnected(), 1);
    EXPECT_TRUE(portFree());
    EXPECT_EQ(printer.isPrinterConnected(), 1);
    EXPECT_TRUE(portFree());
}

TEST_F(ExternalPrinterOnSim, APrinterGoneAfterTheTestIsNotConnected) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    ASSERT_EQ(sim.command("present 0"), "OK");
    PriPrintData data = testPrint();
    // Set to -1 so that the expected 1 and 0 can only come from the error record.
    int p1 = -1;
    int p2 = -1;
    EXPECT_EQ(codeOf(printer.printResult(&data), &p1, &p2), 15001);
    EXPECT_EQ(p1, 1);
    EXPECT_EQ(p2, 0);
    EXPECT_TRUE(env.logHas("Failed to open Comport"));
    EXPECT_TRUE(env.logHas("Could not initialize external printer port"));
    EXPECT_EQ(printer.isPrinterConnected(), 0);
    EXPECT_TRUE(env.logHas("Failed to open LPT1: with error 2"));
    // Back again: the next job prints.
    ASSERT_EQ(sim.command("present 1"), "OK");
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    EXPECT_EQ(codeOf(printer.printResult(&data)), 0);
    EXPECT_EQ(codeOf(printer.feedPaper()), 0);
    // Still job 1: the refused print began no job at the simulator.
    EXPECT_NE(jobsAfter(1).find("job 1 complete records=1"), std::string::npos);
}

TEST_F(ExternalPrinterOnSim, APrinterPulledDuringTheJobFailsTheWrite) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    PriPrintData data = testPrint();
    ASSERT_EQ(codeOf(printer.printResult(&data)), 0);
    ASSERT_EQ(sim.command("present 0"), "OK");
    // The port is still open from the first print, so the loss shows as a write error, 15002, and
    // not as the open error 15001 of the test above.
    EXPECT_EQ(codeOf(printer.printResult(&data)), 15002);
    EXPECT_TRUE(env.logHas("Failed to write to COM port"));
}

TEST_F(ExternalPrinterOnSim, FeedPaperWithoutAPrintFails) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    // The connection test has closed the port again and feedPaper does not open it, so the write
    // fails. The empty block below confirms that no form feed went out.
    EXPECT_EQ(codeOf(printer.feedPaper()), 15002);
    EXPECT_TRUE(env.logHas("Failed to write to COM port"));
    EXPECT_EQ(sim.block("ext-printer received"), std::vector<std::string>{});
}

TEST_F(ExternalPrinterOnSim, WithoutInitialisationThereIsNoPrinter) {
    printer.startBehavior();
    EXPECT_EQ(printer.isPrinterConnected(), 0);
}

// The largest layout that initialises prints its result record whole, the
// interpretation in its last column included; one byte more is refused.
TEST_F(ExternalPrinterOnSim, TheLargestLayoutPrintsWholeAndOneByteMoreIsRefused) {
    // 8-dot characters without spacing: 104 a line.
    for (auto [key, value] : {std::pair{"FontSize", "0"}, {"CharacterSpacing", "0"}, {"OperatorSize", "38"},
                              {"TestNameSize", "38"}, {"PatientIdSize", "38"}, {"TestResultSize", "36"},
                              {"TestResultIndexSize", "5"}}) {
        // The first line is then 16 + 5 + 38 + 7 + 38 = 104 characters, exactly the paper's width,
        // so the refusal below comes from the record's byte count and not from the line width.
        setKey(ini, key, value);
    }
    env.writeIni("ExtPrinter.ini", ini);
    printer.startBehavior();
    EXPECT_EQ(codeOf(printer.inInitialise(&env.settings)), 15000);
    EXPECT_TRUE(env.logHas("The result record of 201 bytes will be long for the printer's line of 200 bytes"))
        << env.log();
    EXPECT_EQ(printer.isPrinterConnected(), 0);

    // The second line is now 5 + 37 + 6 + 36 + 1 + 5 = 90 characters. With 104 for the first and 6
    // bytes of line ends the record is 200 bytes, just at the limit.
    setKey(ini, "PatientIdSize", "37");
    env.writeIni("ExtPrinter.ini", ini);
    ASSERT_EQ(codeOf(printer.inInitialise(&env.settings)), 0) << env.log();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    PriPrintData result = testPrint();
    ASSERT_EQ(codeOf(printer.printResult(&result)), 0) << env.log();
    ASSERT_EQ(codeOf(printer.feedPaper()), 0);

    // The text must not be longer than the width: the unsigned subtraction would wrap to a huge
    // count.
    auto column = [](const std::string& text, std::size_t width) {
        return text + std::string(width - text.size(), ' ');
    };
    const std::string record = "YYYY-MM-DD HH:MM Op: " + column("OPERATOR", 38) + " Test: " + column("TEST", 38) +
                               "\n\r" + "Pat: " + column("PATIENT ID", 37) + " Res: " + column("INDEX", 36) + " " +
                               column("POS", 5) + "\n\r\n\r";
    // Checks the expectation itself, so that an edited width cannot quietly move the test off the
    // limit.
    ASSERT_EQ(record.size(), 200u);
    const std::string jobs = jobsAfter(1);
    EXPECT_EQ(rawOf(jobs, 1), hex("\x1B" "E" + record + "\x0C")) << jobs;
    EXPECT_NE(jobs.find("job 1 complete records=1"), std::string::npos) << jobs;
}

// Control bytes in a text never reach the printer as commands: each prints
// as a placeholder in its own column, and the record keeps its two lines.
TEST_F(ExternalPrinterOnSim, ControlBytesInTextsPrintAsPlaceholders) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    PriPrintData data = testPrint();
    // Twelve bytes, five of them control bytes, for a column of 12: one placeholder for each byte
    // fills it exactly, while a dropped or doubled one would shift the Res column.
    data.setPatientId("P3\r\nNeg\x1BW\x01\x1DX");
    // 7F is covered too, a control byte that lies above the printable characters and not below the
    // space.
    data.setOperator("OP\x7F\x0C");
    data.setTestName("T\tX");
    ASSERT_EQ(codeOf(printer.printResult(&data)), 0) << env.log();
    ASSERT_EQ(codeOf(printer.feedPaper()), 0);

    const std::string record = "YYYY-MM-DD HH:MM Op: OP??     Test: T?X   \n\r"
                               "Pat: P3??Neg?W??X Res: INDEX  POS \n\r\n\r";
    const std::string jobs = jobsAfter(1);
    EXPECT_EQ(rawOf(jobs, 1), hex("\x1B" "E" + record + "\x0C")) << jobs;
    EXPECT_NE(jobs.find("job 1 complete records=1"), std::string::npos) << jobs;
}

TEST_F(ExternalPrinterOnSim, RecordsOfTwoCallersNeverInterleave) {
    initialise();
    ASSERT_EQ(printer.isPrinterConnected(), 1);
    auto printRows = [this](const char* strip) {
        for (int i = 0; i < 20; ++i) {
            // The temporary string lives until the end of this statement, long enough for
            // runListRow to hand its characters on.
            PriPrintData row = runListRow(std::to_string(i + 1).c_str(), strip);
            EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 0);
        }
    };
    std::thread session(printRows, "SESSION");
    std::thread gui(printRows, "GUI");
    // Both threads must be done before feedPaper, or its form feed could end the job early and
    // split the 40 records over two jobs.
    session.join();
    gui.join();
    ASSERT_EQ(codeOf(printer.feedPaper()), 0);
    const std::string jobs = jobsAfter(1);
    EXPECT_NE(jobs.find("job 1 complete records=40"), std::string::npos) << jobs;
    EXPECT_EQ(jobs.find("error"), std::string::npos) << jobs;
}

} // namespace
