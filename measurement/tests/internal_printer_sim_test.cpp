// The built-in printer and its port reader against peripheral-sim as a
// separate process.
#include "plat/env.h"
#include "printer_test_env.h"

#include "PriEvents.h"
#include "PriInternalPrinterCbif.h"
#include "PriInternalPrinterImpl.h"
#include "PriPrintData.h"

#include "peripheral_sim_client.h"
#include "plat/clock.h"
#include "plat/serial.h"

#include <mutex>

namespace {

using namespace printertest;
using periphsim::client::PeripheralSimProcess;

// Runs the built-in printer on COM3 and checks both directions: the lines it puts on paper, and
// the status bytes its reader polls and turns into error reports. The printer's statechart and the
// reader's loop run beside the test, so tests wait on ready(), polled() or paperOnce() before they
// judge a result. A status error goes to the registered callback and to the printer's own
// statechart; RecordingCallback and ObservedPrinter keep what each side got. initialise() rewrites
// the ini file each time, so one test can close the printer and open it with other settings.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// The numbers are copied when the report comes in; the record pointer is kept to compare identity
// with what the statechart received.
struct Report {
    int code;
    int param1;
    int param2;
    unsigned poll; // the reader's completed polls when it came
    const ERHError* record;
};

// The user interface's side: keeps every record it is given.
class RecordingCallback : public PriInternalPrinterCbif {
public:
    // The reader whose poll count each report notes.
    void watch(const PriInternalPrinterReader* reader) { m_reader = reader; }
    // Takes ownership of the error: m_owned keeps it until this callback is destroyed, so the
    // pointers in the reports stay valid and no address is reused for a later record. The lock is
    // needed because the test reads the reports from its own thread.
    void icPrinterError(ERHError* error) override {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({error->getErrorCode(), error->getParam1(), error->getParam2(),
                             m_reader.load() != nullptr ? m_reader.load()->pollCount() : 0, error});
        m_owned.emplace_back(error);
    }
    // Returns a copy, so the caller can walk it while further reports come in.
    std::vector<Report> reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    // Atomic because the test sets it while a report may read it on another thread. Until watch()
    // is called the poll count of a report is 0.
    std::atomic<const PriInternalPrinterReader*> m_reader{nullptr};
    std::mutex m_mutex;
    std::vector<Report> m_reports;
    std::vector<std::unique_ptr<ERHError>> m_owned;
};

// The printer with a look at the errors its statechart receives: the record,
// and its code while the event holds it.
class ObservedPrinter : public PriInternalPrinterImpl {
public:
    // The thread has to stop here, before m_errors and m_mutex are destroyed: the statechart still
    // calls the dispatchEvent override below, which uses both.
    ~ObservedPrinter() override { stopThread(); }
    // Notes the error before passing the event on, because handling it may free the record. The
    // code is read just when the event owns the record; otherwise the callback does and may
    // already have freed it, so -1 is stored.
    int dispatchEvent(OMEventId id) override {
        if (isEvent(evPrinterError::classId)) {
            const auto* event = static_cast<evPrinterError*>(getCurrentEvent());
            std::lock_guard lock(m_mutex);
            m_errors.emplace_back(event->error, event->ownsRecord() ? event->error->getErrorCode() : -1);
        }
        return PriInternalPrinterImpl::dispatchEvent(id);
    }
    // The pointers serve for comparing identity and must not be followed, as the statechart may
    // have freed the record.
    std::vector<std::pair<const ERHError*, int>> statechartErrors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<const ERHError*, int>> m_errors;
};

class InternalPrinterOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        // The one-second wait after a result record and the poll period in device time.
        plat::setTimeScaleForTest(20);
        ASSERT_TRUE(sim.started());
        sim.exportPorts();
        ini = standardIni("COM3:");
        // The read period is in device time like the other waits, so the time scale set above
        // shortens it as well.
        setKey(ini, "ReadPeriod", "100");
        for (auto [key, value] : {std::pair{"OperatorSize", "8"},
                                  {"TestNameSize", "6"},
                                  {"PatientIdSize", "12"},
                                  {"TestResultSize", "6"},
                                  {"TestResultIndexSize", "4"}}) {
            setKey(ini, key, value);
        }
        // Started once here and not in initialise(), which several tests call repeatedly on the
        // same printer.
        printer.startBehavior();
    }
    // The scale is set by a free function and not held by the fixture, so it would carry over into
    // the next test.
    void TearDown() override { plat::setTimeScaleForTest(0); }

    // Hands the code back instead of asserting, since some tests expect a refusal. Success does
    // not mean that polling has begun; ready() waits for that.
    int initialise() {
        env.writeIni("IntPrinter.ini", ini);
        return codeOf(printer.inInitialise(&env.settings));
    }
    bool ready() {
        // Two state machines are involved, the printer's and its reader's, and each reaches its
        // state in its own time, so both are checked in the same try.
        return waitFor([&] {
            return printer.printerState() == PriPrinterReactive::State::Ready &&
                   printer.reader().readerState() == PriInternalPrinterReader::State::Reading;
        });
    }
    // After the reader has surely drained what was sent before this call.
    bool polled(unsigned polls = 3) {
        // The first poll to finish may have begun before this call, so it proves nothing. The
        // second began after it, and the third leaves room for an error that ends a poll early and
        // puts the next status byte off by one poll.
        const unsigned from = printer.reader().pollCount();
        return waitFor([&] { return printer.reader().pollCount() >= from + polls; });
    }
    // Returns as soon as there are at least that many lines, so there can be more. After a timeout
    // it returns what has been printed, and the caller's comparison shows the difference.
    std::vector<std::string> paperOnce(std::size_t lines) {
        std::vector<std::string> paper;
        waitFor([&] {
            paper = sim.block("paper");
            return paper.size() >= lines;
        });
        return paper;
    }

    // Destroyed in reverse order: the printer goes first and stops its thread, then the callbacks
    // it may still call, then the simulator at the other end of its port.
    PeripheralSimProcess sim;
    PrinterEnv env;
    IniLines ini;
    // The user interface's callbacks outlive the printer.
    RecordingCallback gui;
    RecordingCallback other;
    ObservedPrinter printer;
};

TEST_F(InternalPrinterOnSim, SendsTheSetUpItsIniAsks) {
    struct Case {
        const char* name;
        IniLines changes;
        const char* bytes;
    } cases[] = {
        {"defaults",
         {{"CharacterSpacing", nullptr},
          {"FontSize", nullptr},
          {"LineSpacing", nullptr},
          {"PrintDensity", nullptr}},
         "1B 20 04 12 46 01 1B 41 0A 12 7E 8C 12 65 01"},
        {"custom",
         {{"CharacterSpacing", "2"}, {"FontSize", "0"}, {"LineSpacing", "24"}, {"PrintDensity", "100"}},
         "1B 20 02 12 46 00 1B 41 18 12 7E 64 12 65 01"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The ini lines carry over from case to case, so each case names all four keys. A null
        // value takes the key out, which brings in the printer's default.
        for (const auto& [key, value] : c.changes) {
            setKey(ini, key, value);
        }
        ASSERT_EQ(initialise(), 0) << c.name << env.log();
        ASSERT_TRUE(ready()) << c.name;
        ++n;
        std::vector<std::string> setup;
        waitFor([&] {
            setup = sim.block("printer setup");
            // The block grows by two lines with each set-up. For the second case it must hold 4
            // lines, and the set-up line is the one at index 2.
            return setup.size() >= static_cast<std::size_t>(2 * n);
        });
        ASSERT_GE(setup.size(), static_cast<std::size_t>(2 * n)) << c.name;
        // The values go out as single bytes in hex: in the custom case a line spacing of 24 is 18
        // and a density of 100 is 64.
        EXPECT_EQ(setup[2 * (n - 1)], "setup " + std::to_string(n) + " bytes " + c.bytes) << c.name;
        printer.inDeinitialise();
        // The reader must be idle before the next case initialises the same port again.
        ASSERT_TRUE(
            waitFor([&] { return printer.reader().readerState() == PriInternalPrinterReader::State::Idle; }));
    }
    for (const std::string& line : sim.block("printer setup")) {
        EXPECT_FALSE(line.starts_with("error")) << line;
    }
}

TEST_F(InternalPrinterOnSim, PrintsResultAndRunListAsLines) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    PriPrintData result = testPrint();
    EXPECT_EQ(codeOf(printer.printResult(&result)), 0) << env.log();
    PriPrintData row;
    row.setPosition("7");
    row.setPatientId("P-0042");
    row.setTestName("ANA");
    row.setStripId("STRIP-ID-LONGER-THAN-16");
    EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 0) << env.log();

    // The interpretation starts at column 30, counted from 0: 5 + 12 for the patient, 6 + 6 for
    // the result and one space. It is 4 wide, as its ini key says. The strip id has a line of its
    // own, and each record ends with an empty one.
    const std::vector<std::string> expected = {
        "1 |YYYY-MM-DD HH:MM Op: OPERATOR Test: TEST  |",
        "2 |Pat: PATIENT ID   Res: INDEX  POS | wide 30+4",
        "3 ||",
        "4 |7  Pat: P-0042       Test: ANA   |",
        "5 | Strip: STRIP-ID-LONGER-|",
        "6 ||",
    };
    EXPECT_EQ(paperOnce(expected.size()), expected);
}

// The largest layout that initialises prints its result record whole, the
// double-width interpretation included; one byte more is refused.
TEST_F(InternalPrinterOnSim, TheLargestLayoutPrintsWholeAndOneByteMoreIsRefused) {
    // 8-dot characters without spacing: 104 characters a line.
    for (auto [key, value] : {std::pair{"FontSize", "0"},
                              {"CharacterSpacing", "0"},
                              {"OperatorSize", "38"},
                              {"TestNameSize", "38"},
                              {"PatientIdSize", "32"},
                              {"TestResultSize", "36"},
                              {"TestResultIndexSize", "5"}}) {
        setKey(ini, key, value);
    }
    // Refused with the patient column at 32, where the external printer still takes 37: the record
    // here carries six more bytes than its printed text and line ends.
    EXPECT_EQ(initialise(), 15000);
    EXPECT_TRUE(env.logHas("The result record of 201 bytes will be long for the printer's line of 200 bytes"))
        << env.log();
    EXPECT_EQ(printer.reader().readerState(), PriInternalPrinterReader::State::Idle);

    // Text and line ends now come to 104 + 84 + 6 = 194 bytes, and the six bytes that do not show
    // on paper bring the record to 200.
    setKey(ini, "PatientIdSize", "31");
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    PriPrintData result = testPrint();
    ASSERT_EQ(codeOf(printer.printResult(&result)), 0) << env.log();
    const std::vector<std::string> paper = paperOnce(3);
    ASSERT_GE(paper.size(), 3u);
    // The padding follows from the widths: 31 - 10 = 21 spaces after PATIENT ID, 36 - 5 = 31 after
    // INDEX and two after POS.
    const std::string second = "2 |Pat: PATIENT ID" + std::string(21, ' ') + " Res: INDEX" + std::string(31, ' ') +
                               " POS  |";
    // Compared by its start because the note on the wide characters follows the closing bar.
    EXPECT_TRUE(paper[1].starts_with(second)) << paper[1];
    EXPECT_NE(paper[1].find("wide"), std::string::npos) << paper[1];
    std::size_t received = 0;
    for (const std::string& chunk : sim.block("printer received")) {
        // From the first space on, each byte takes three characters, a space and two digits. For
        // "12 1B 20" that is (8 - 2) / 3 = 2 bytes.
        received += (chunk.size() - chunk.find(' ')) / 3; // "<ms> 1B 20 ..."
    }
    EXPECT_EQ(received, 15u + 200u); // the set-up and the whole record
    for (const std::string& line : paper) {
        EXPECT_FALSE(line.starts_with("error")) << line;
    }
}

// A record that does not fit its buffer at print time (widths set on the
// reader itself) fails that print with 15002 and sends nothing.
TEST_F(InternalPrinterOnSim, ARecordCutAtPrintTimeFailsThePrint) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    // Set after initialising, so the length check made there does not see it and the print itself
    // has to notice that the record is too long.
    printer.reader().setStripIdSize(300);
    PriPrintData row;
    row.setPosition("2");
    EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 15002);
    EXPECT_TRUE(env.logHas("The record does not fit the printer's line of 200 bytes")) << env.log();
    // Back to 16, so that the second failure can come from the interpretation's width alone.
    printer.reader().setStripIdSize(16);
    printer.reader().setTestResultIndexSize(200);
    PriPrintData result = testPrint();
    EXPECT_EQ(codeOf(printer.printResult(&result)), 15002);
    // Gives bytes sent by mistake time to arrive; without the wait an empty block would prove
    // little.
    ASSERT_TRUE(polled());
    std::size_t received = 0;
    for (const std::string& chunk : sim.block("printer received")) {
        received += (chunk.size() - chunk.find(' ')) / 3;
    }
    EXPECT_EQ(received, 15u); // the set-up only
    EXPECT_EQ(sim.block("paper"), std::vector<std::string>{});
}

// Control bytes in a text never reach the printer as commands: CR, LF, ESC
// and GS in a patient id print as placeholders, the record keeps its lines
// and its widths.
TEST_F(InternalPrinterOnSim, ControlBytesInTextsPrintAsPlaceholders) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    PriPrintData result = testPrint();
    // Each control byte becomes one placeholder, so this id still fills its 12 columns and the
    // wide part stays at 30+4.
    result.setPatientId("P3\r\nNeg\x1BW\x01\x1DX");
    result.setOperator("OP\x7F\x0C");
    result.setTestName("T\tX");
    result.setResult("P\x1B" "W");
    EXPECT_EQ(codeOf(printer.printResult(&result)), 0) << env.log();
    PriPrintData row;
    row.setPosition("7");
    row.setPatientId("\x1BW\x01ID\n");
    row.setTestName("ANA");
    // Strip ids are covered as well: a carriage return that got through would print TRIP over the
    // start of the line.
    row.setStripId("S\rTRIP");
    EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 0) << env.log();

    const std::vector<std::string> expected = {
        "1 |YYYY-MM-DD HH:MM Op: OP??     Test: T?X   |",
        "2 |Pat: P3??Neg?W??X Res: INDEX  P?W | wide 30+4",
        "3 ||",
        "4 |7  Pat: ?W?ID?       Test: ANA   |",
        "5 | Strip: S?TRIP          |",
        "6 ||",
    };
    EXPECT_EQ(paperOnce(expected.size()), expected);
}

TEST_F(InternalPrinterOnSim, TwoCallersPrintWhileTheStatusIsPolled) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    // Set before the callback is registered, so that its first report already finds the reader.
    gui.watch(&printer.reader());
    printer.inRegisterCaller(&gui);
    auto printRows = [this](const char* strip) {
        for (int i = 0; i < 5; ++i) {
            PriPrintData row;
            row.setPosition(std::to_string(i + 1).c_str());
            row.setStripId(strip);
            EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 0);
        }
    };
    std::thread session(printRows, "SESSION");
    std::thread ui(printRows, "GUI");
    // The status arrives while both threads may still be printing, so reading and writing share
    // the port.
    ASSERT_EQ(sim.command("status 82"), "OK");
    session.join();
    ui.join();
    // Two callers with 5 rows each and 3 lines a row make 30 lines.
    const std::vector<std::string> paper = paperOnce(30);
    ASSERT_EQ(paper.size(), 30u);
    // Steps from record to record. If two records were mixed, a Pat line would not be followed by
    // its Strip line.
    for (std::size_t i = 0; i < paper.size(); i += 3) {
        EXPECT_NE(paper[i].find("Pat:"), std::string::npos) << paper[i];
        EXPECT_NE(paper[i + 1].find("Strip: "), std::string::npos) << paper[i + 1];
    }
    EXPECT_TRUE(waitFor([&] { return gui.reports().size() == 1; }));
}

TEST_F(InternalPrinterOnSim, AdvancesThePaperByItsLines) {
    // The key is read when initialising, so each case goes through a full open and close.
    for (auto [advance, blank] : {std::pair{"3", 3}, {"0", 0}}) {
        setKey(ini, "NumberOfLinesAdvance", advance);
        ASSERT_EQ(initialise(), 0) << env.log();
        ASSERT_TRUE(ready());
        PriPrintData row;
        row.setPosition("1");
        ASSERT_EQ(codeOf(printer.printRunListEntry(&row)), 0);
        EXPECT_EQ(codeOf(printer.feedPaper()), 0) << advance;
        // The run-list line, its strip line and its blank line, then the advance.
        const std::vector<std::string> paper = paperOnce(3 + blank);
        EXPECT_EQ(paper.size(), static_cast<std::size_t>(3 + blank)) << advance;
        // The advance is that many carriage returns after the record, nothing for 0.
        std::string received;
        for (const std::string& l : sim.block("printer received")) {
            // Cuts off the time stamp but keeps the space before the first byte, so that the
            // joined chunks read as one evenly spaced string.
            received += l.substr(l.find(' '));
        }
        // The last padding space of the empty strip column and the record's two line ends. For an
        // advance of 3 the string grows by three 0D; for 0 it must end right here, so one stray
        // carriage return fails the test.
        std::string tail = " 20 0A 0D 0A 0D";
        for (int i = 0; i < blank; ++i) {
            tail += " 0D";
        }
        EXPECT_TRUE(received.ends_with(tail)) << advance << ":" << received;
        printer.inDeinitialise();
        ASSERT_TRUE(
            waitFor([&] { return printer.reader().readerState() == PriInternalPrinterReader::State::Idle; }));
        // Several devices have a clear command, so the bare word is refused and the printer has to
        // be named. Clearing its paper and bytes lets the next case count from zero.
        ASSERT_EQ(
            sim.command("clear"),
            "ERR ambiguous: say \"printer clear\" \"ext-printer clear\" \"reader clear\" \"modem clear\" \"pc clear\"");
        ASSERT_EQ(sim.command("printer clear"), "OK");
    }
}

TEST_F(InternalPrinterOnSim, ReportsEachStatusOnceUntilOk) {
    gui.watch(&printer.reader());
    // Registered before initialising, so that no report can come before there is a callback for
    // it.
    printer.inRegisterCaller(&gui);
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    struct Step {
        const char* status;
        std::vector<int> codes;
    } steps[] = {
        {"83", {15004}},                 // door open wins over paper out
        {"82", {}},                      // reported once
        {"81", {15003}},                 // paper out is a condition of its own
        {"00 82", {15004}},              // ok re-arms
        {"00 81 00 81", {15003, 15003}}, // twice within one poll
        {"00 04 82", {15002, 15004}},    // an error ends the poll: the door in the next one
        {"80", {}},                      // the printer error is reported once
        {"00 01", {15002}},
    };
    std::size_t seen = 0;
    // The steps build on each other, because what has been reported stays so until a 00 arrives.
    // The single 80 reports nothing since the 04 of the step before already gave 15002; reordering
    // the steps changes the expected codes.
    for (const Step& s : steps) {
        ASSERT_EQ(sim.command(std::string("status ") + s.status), "OK");
        ASSERT_TRUE(polled()) << s.status;
        const std::vector<Report> reports = gui.reports();
        std::vector<int> codes;
        // Looks just at the reports that came after the last step, as the callback keeps them all.
        for (std::size_t i = seen; i < reports.size(); ++i) {
            codes.push_back(reports[i].code);
            EXPECT_EQ(reports[i].param1, 1);
            EXPECT_EQ(reports[i].param2, reports[i].code == 15002 ? 0 : 2);
        }
        EXPECT_EQ(codes, s.codes) << "status " << s.status;
        if (s.codes.size() == 2 && reports.size() == seen + 2) {
            // The count is of completed polls, so two reports from the same poll carry the same
            // number. After a printer error the rest is left to the following poll, which makes
            // the gap 1.
            const unsigned gap = reports[seen + 1].poll - reports[seen].poll;
            EXPECT_EQ(gap, s.codes[0] == 15002 ? 1u : 0u) << "status " << s.status;
        }
        seen = reports.size();
    }
    EXPECT_TRUE(env.logHas("Printer door is open"));
    EXPECT_TRUE(env.logHas("Printer out of paper"));
    EXPECT_TRUE(env.logHas("Printer error"));
}

TEST_F(InternalPrinterOnSim, RelaysStatusErrorsToTheCallbackAndItself) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    // Without a callback the statechart still gets it (and frees it).
    ASSERT_EQ(sim.command("status 82"), "OK");
    ASSERT_TRUE(waitFor([&] { return printer.statechartErrors().size() == 1; }));
    // The code could be read and is not -1, so with no callback registered the event owned the
    // record.
    EXPECT_EQ(printer.statechartErrors()[0].second, 15004);

    printer.inRegisterCaller(&other);
    printer.inRegisterCaller(&gui); // replaces the first
    // The 00 is needed to re-arm the reports, and 81 gives a code that differs from the first one.
    ASSERT_EQ(sim.command("status 00 81"), "OK");
    ASSERT_TRUE(waitFor([&] { return printer.statechartErrors().size() == 2; }));
    // Not waited for: by the time the statechart has the error, the callback must have been given
    // it.
    ASSERT_EQ(gui.reports().size(), 1u);
    EXPECT_EQ(gui.reports()[0].code, 15003);
    EXPECT_EQ(printer.statechartErrors()[1].first, gui.reports()[0].record); // the one record goes to both
    EXPECT_TRUE(other.reports().empty());
    EXPECT_TRUE(env.checks.take().empty()); // consumed in Ready
}

TEST_F(InternalPrinterOnSim, APortThatDoesNotOpenStartsNoPolling) {
    // The unplugged case comes last because the simulated printer is not plugged in again.
    for (const char* how : {"unnamed", "unplugged"}) {
        if (std::string(how) == "unnamed") {
            setKey(ini, "ComPortName", "COM9:");
            // Makes sure that the environment the test runs in does not name a device for COM9.
            plat::unsetEnv("LUMENO_COM9");
        } else {
            // Puts back the name that works, so that the pulled cable is the one cause of the
            // failure.
            setKey(ini, "ComPortName", "COM3:");
            ASSERT_EQ(sim.command("printer unplug"), "OK");
        }
        int p1 = -1;
        int p2 = -1;
        env.writeIni("IntPrinter.ini", ini);
        EXPECT_EQ(codeOf(printer.inInitialise(&env.settings), &p1, &p2), 15001) << how;
        EXPECT_EQ(p1, 1);
        EXPECT_EQ(p2, 0);
        EXPECT_TRUE(env.logHas("Failed to open Comport"));
        EXPECT_TRUE(env.logHas("Could not initialize COM port"));
        EXPECT_EQ(printer.reader().readerState(), PriInternalPrinterReader::State::Idle);
        EXPECT_EQ(printer.printerState(), PriPrinterReactive::State::Idle);
        // Holds in the second round too, so neither failed attempt ran a single poll.
        EXPECT_EQ(printer.reader().pollCount(), 0u);
        // No port: a print fails and the printer stays idle.
        PriPrintData row;
        EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 15002) << how;
        EXPECT_EQ(printer.reader().readerState(), PriInternalPrinterReader::State::Idle);
    }
}

TEST_F(InternalPrinterOnSim, DeinitialiseClosesThePortAndInitialiseOpensItAgain) {
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    plat::SerialPort probe;
    EXPECT_FALSE(probe.open("COM3:")); // held by the printer
    printer.inDeinitialise();
    ASSERT_TRUE(waitFor([&] {
        return printer.printerState() == PriPrinterReactive::State::Idle &&
               printer.reader().readerState() == PriInternalPrinterReader::State::Idle;
    }));
    EXPECT_TRUE(probe.open("COM3:"));
    // The probe has to let go of the port, or the printer could not open it again below.
    probe.close();

    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    printer.inRegisterCaller(&gui);
    ASSERT_EQ(sim.command("status 82"), "OK");
    EXPECT_TRUE(waitFor([&] { return gui.reports().size() == 1; }));

    // A pulled cable: prints fail, the loop keeps to its period and still stops.
    ASSERT_EQ(sim.command("printer unplug"), "OK");
    PriPrintData row;
    EXPECT_EQ(codeOf(printer.printRunListEntry(&row)), 15002);
    // Polls go on being counted without a device, so a dead port neither ends the loop nor blocks
    // it.
    ASSERT_TRUE(polled());
    printer.inDeinitialise();
    EXPECT_TRUE(
        waitFor([&] { return printer.reader().readerState() == PriInternalPrinterReader::State::Idle; }));
}

// A receiver that keeps the reader's thread a while, as a loaded machine may.
class SlowCallback : public PriInternalPrinterCbif {
public:
    void icPrinterError(ERHError* error) override {
        std::unique_ptr<ERHError> owned(error);
        // Set before the sleep, so the test knows that the reader's thread is inside the callback
        // when it goes on.
        entered.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the slow receiver itself, not a wait
    }
    std::atomic<bool> entered{false};
};

TEST_F(InternalPrinterOnSim, DeinitialiseReturnsOnceTheLoopHasClosedThePort) {
    SlowCallback slow;
    printer.inRegisterCaller(&slow);
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    ASSERT_EQ(sim.command("status 82"), "OK");
    ASSERT_TRUE(waitFor([&] { return slow.entered.load(); }));
    // Twice the read period is long over before the receiver returns.
    printer.inDeinitialise();
    plat::SerialPort probe;
    // Tried once and without waiting: when inDeinitialise returns, the port must already be
    // closed, although the loop was held up in the callback.
    EXPECT_TRUE(probe.open("COM3:"));
    probe.close();
    ASSERT_TRUE(
        waitFor([&] { return printer.reader().readerState() == PriInternalPrinterReader::State::Idle; }));

    // Opened again, and polled: the old loop closed nothing of the new one.
    printer.inRegisterCaller(&gui);
    ASSERT_EQ(initialise(), 0) << env.log();
    ASSERT_TRUE(ready());
    ASSERT_EQ(sim.command("status 00 81"), "OK");
    EXPECT_TRUE(waitFor([&] { return gui.reports().size() == 1; }));
}

TEST_F(InternalPrinterOnSim, ReadPeriodKeys) {
    struct Case {
        const char* value;
        const char* expected; // nullptr: accepted
    } cases[] = {
        {nullptr, "Could not find value in section Initializations in file IntPrinter.ini"},
        {"", "Could not find value in section Initializations in file IntPrinter.ini"},
        {"-1", "Illegal read period for the printer"},
        {"0", nullptr}, // polls without pause
    };
    for (const Case& c : cases) {
        // A null value removes the key and an empty one leaves it without a value; both give the
        // same message, while -1 is read and then refused for its range.
        setKey(ini, "ReadPeriod", c.value);
        const int code = initialise();
        if (c.expected == nullptr) {
            EXPECT_EQ(code, 0) << env.log();
            ASSERT_TRUE(ready());
            // Fifty polls show that a period of 0 keeps the loop running. This case is last since
            // it leaves the reader polling, whereas the refused ones are expected to leave it
            // idle.
            ASSERT_TRUE(polled(50));
        } else {
            EXPECT_EQ(code, 15000) << (c.value ? c.value : "absent");
            EXPECT_TRUE(env.logHas(c.expected)) << env.log();
            EXPECT_EQ(printer.reader().readerState(), PriInternalPrinterReader::State::Idle);
        }
    }
}

} // namespace
