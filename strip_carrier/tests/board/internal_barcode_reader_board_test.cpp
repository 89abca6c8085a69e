// The internal barcode reader against board-sim's scanner, the simulator in
// its own process: the reader on the scanner's pseudo-terminal, the plate
// turned by the device library over the local bus.
#include "barbarcode16.h"
#include "barinternalbarcodereaderimpl.h"
#include "board_session.h"

#include "LumStepperMotorCtrl.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace lumtest;

namespace {

// Two codes the tests treat as valid. They differ, so a reading that returns the wrong strip's
// code, or a stale one, shows up in the comparison.
constexpr const char* kLabelA = "AB12507325400042";
constexpr const char* kLabelB = "TST1912325400001";
// Motor steps from one item's centre to the next. A normal reading runs from 3000 steps before a
// centre to 3000 past it, so 6000 steps in all. That leaves 20480 - 3000 = 17480 steps to the next
// centre, and the neighbouring label stays outside the sweep.
constexpr unsigned kPitch = 20480;
constexpr unsigned kHalfSweep = 3000;
// The item under the reader after gotoHome. Every test counts from it, and turning in direction 1
// brings the next higher item under the beam.
constexpr unsigned kItemAtBeamAtHome = 11;

// board-sim first (it sets the data root and the time scale), then the
// framework.
class ReaderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        BoardSession::get();
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    }
};
// The variable exists to run the registration during static initialisation, before the tests
// start. GoogleTest owns the environment and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ReaderEnvironment);

using IniLines = std::vector<std::pair<std::string, std::string>>;

// A complete set of accepted values, from which the tests change or drop single entries. The order
// matters: tests reach the start marker as element 1 and the stop marker as element 2. Markers are
// written in decimal.
IniLines sampleReaderIni() {
    return {{"ComPortName", "COM1:"},    {"BarcodeStartMarker", "2"}, {"BarcodeStopMarker", "3"},
            {"IllegalCodeMarker", "63"}, {"ReadPeriod", "20"},        {"StartReadMarker", "18"},
            {"StopReadMarker", "20"},    {"ReadTimeout", "100"},      {"TransferTimeout", "200"},
            {"ReaderPosition", "12"}};
}

// Space-separated upper-case hex, to match the scanner status text: "\r$" gives "0D 24".
std::string hexOf(const std::string& bytes) {
    std::string out;
    char b[4];
    // The unsigned type matters: a signed char of 0xFE would be widened to a negative int and
    // print as FFFFFFFE. With it, a space, two digits and the terminator exactly fill the four
    // bytes of b.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof(b), "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

// Takes ownership of the error and frees it. A null pointer means success and gives 0.
int codeOf(ERHError* error) {
    std::unique_ptr<ERHError> owned(error);
    return owned ? owned->getErrorCode() : 0;
}

// The simulator session outlives the single test, so SetUp puts plate, faults and labels into a
// known state, while the reader is made new for each test.
class InternalReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(session().startError(), "");
        ASSERT_EQ(session().initialiseResult(), LUM_OK) << session().logText();
        PLAContract::setMessageBoxMode(0);
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setIntBarcodeIniFileName("IntBarcodeReader.ini");
        plate = LumStepperMotorCtrl::instance()->getMotor(SM_MOTOR_ROT_MOVE);
        ASSERT_NE(plate, nullptr);
        // Homing puts item 11 under the beam; all later moves are relative, so a test's positions
        // hold only from here.
        ASSERT_EQ(plate->gotoHome(2000, 500), LUM_OK) << session().logText();
        for (const char* line : {"clear-hazards", "scanner-fault none"}) {
            ASSERT_EQ(session().control(line), "");
        }
        // Labels stay in the shared simulator between tests. One left at a position a test expects
        // to be empty would be read there.
        for (unsigned i = 0; i < 30; ++i) {
            ASSERT_EQ(session().control("scanner-label " + std::to_string(i) + " none"), "");
        }
        reader = std::make_unique<BarInternalBarcodeReaderImpl>();
        reader->startBehavior();
    }
    void TearDown() override {
        // The reader goes first, so that whatever its shutdown causes is still seen by the two
        // checks below.
        reader.reset();
        EXPECT_EQ(session().hazards(), "");
        std::vector<std::string> failed;
        PLAContract::getFailedChecks(failed);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(failed.empty()) << failed.front();
        PLAContract::setMessageBoxMode(1);
    }

    static BoardSession& session() { return BoardSession::get(); }

    // Writes a settings file with one section and points the settings at it. It takes effect at
    // the next initialise(). The data root must already be in LUMENO_ROOT, which the session sets
    // up.
    void writeIni(const std::string& name, const IniLines& lines) {
        std::string text = "[Initializations]\n";
        for (const auto& [key, value] : lines) {
            text += key + "=" + value + "\n";
        }
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the reader opens the file.
        std::ofstream(std::string(std::getenv("LUMENO_ROOT")) + "/NAND Store/MCU/IniFiles/" + name) << text;
        settings.setIntBarcodeIniFileName(name.c_str());
    }
    void label(unsigned item, const std::string& code) {
        ASSERT_EQ(session().control("scanner-label " + std::to_string(item) + " " + code), "");
    }
    // A failed ASSERT in this helper, as in label() and turn(), leaves the helper but not the
    // calling test, which runs on.
    void initialise() { ASSERT_EQ(codeOf(reader->inInitialise(&settings)), 0) << session().logText(); }
    // Direction 1 moves on to higher items, 0 moves back.
    void turn(unsigned steps, unsigned char direction) {
        ASSERT_EQ(plate->moveRel(steps, 800, 2000, direction), LUM_OK) << session().logText();
    }
    // A reading as the plate makes it: half a sweep back, start, the sweep
    // under the beam, collect; the plate ends half a sweep past the centre.
    std::string sweepRead(unsigned sweep = 2 * kHalfSweep) {
        turn(kHalfSweep, 0);
        reader->inStartReading();
        turn(sweep, 1);
        return collect();
    }
    // The caller owns the returned code. Its text is copied into the result before the object is
    // freed. A null pointer becomes "<null>", so a test that expects an empty code does not pass
    // on a missing object.
    std::string collect() {
        std::unique_ptr<BarBarcode16> code(reader->inGetLastStripId());
        return code ? code->getValue().getBuffer() : "<null>";
    }
    // From half a sweep past an item's centre to the next item's centre.
    void nextItem() { turn(kPitch - kHalfSweep, 1); }
    std::string scanner() { return session().control("scanner"); }
    // For states that change on the reader's thread. The limit is 20 s of real time, not board
    // time, and the condition is tested at least once before the limit counts.
    bool waitFor(const std::function<bool()>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling a condition
        }
        return true;
    }

    CfgConfigHandlerImpl config;
    AppSettings settings;
    LumStepperMotor* plate = nullptr;
    std::unique_ptr<BarInternalBarcodeReaderImpl> reader;
};

TEST_F(InternalReader, SetupMessageIsExactAndTheScannerTakesIt) {
    struct Case {
        const char* start;
        const char* stop;
        const char* startHex;
        const char* stopHex;
    };
    // Decimal settings against the two hex digits sent: 27 becomes 1B, 254 becomes FE. 0 and 255
    // are the ends of the accepted range.
    const Case cases[] = {{"2", "3", "02", "03"}, {"27", "254", "1B", "FE"}, {"0", "255", "00", "FF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        IniLines ini = sampleReaderIni();
        ini[1].second = c.start;
        ini[2].second = c.stop;
        writeIni("ReaderMarkers.ini", ini);
        initialise();
        // Markers go out as hex text, so marker 0 is the two characters "00" and puts no zero byte
        // into the string. Each marker takes two characters, which keeps the length at 48 in every
        // case.
        const std::string expected = std::string("\r$+$*\r$+CP0$-\r$+\rEA01") + c.startHex + "\rEA11" +
                                     c.stopHex + "\rBK0\rAZ0\rAI11\r\r$-\r";
        ASSERT_EQ(expected.size(), 48u);
        const std::string status = scanner();
        EXPECT_NE(status.find("setup " + hexOf(expected) + "\n"), std::string::npos) << status;
        EXPECT_EQ(status.rfind("configured=1 programming=0 reading=0 start-marker=0x" +
                                   std::string(c.startHex) + " stop-marker=0x" + c.stopHex,
                               0),
                  0u)
            << status;
        EXPECT_EQ(status.find("error"), std::string::npos) << status;
        EXPECT_EQ(reader->inGetReaderPosition(), 12);
        // The receive loop starts on its own thread, so the state may lag behind the return of
        // inInitialise.
        EXPECT_TRUE(waitFor(
            [&] { return reader->receiveState() == BarInternalBarcodeReaderImpl::State::Receiving; }));
    }
}

TEST_F(InternalReader, LabelSweptUnderTheReaderBecomesTheStripId) {
    initialise();
    label(kItemAtBeamAtHome, kLabelA);
    label(kItemAtBeamAtHome + 1, kLabelB);
    EXPECT_EQ(sweepRead(), kLabelA);
    nextItem();
    EXPECT_EQ(sweepRead(), kLabelB);
    // A collection right after another: nothing new arrived.
    EXPECT_EQ(collect(), "");
    // Without a sweep the reader reads where the plate stands.
    nextItem();
    // nextItem() went on to item 13; one pitch back puts the centre of item 12 under the beam,
    // where label B is.
    turn(kPitch, 0);
    reader->inStartReading();
    EXPECT_EQ(collect(), kLabelB);
}

TEST_F(InternalReader, LaterOfTwoValidCodesInOneReadingIsReturned) {
    initialise();
    label(kItemAtBeamAtHome, kLabelA);
    label(kItemAtBeamAtHome + 1, kLabelB);
    // The sweep is 6000 + 20480 = 26480 steps. Starting 3000 before item 11, it ends 3000 past
    // item 12, so both labels pass within one reading.
    EXPECT_EQ(sweepRead(2 * kHalfSweep + kPitch), kLabelB);
}

// Each case reads a valid label and then a bad one without collecting in between; the first must
// survive.
TEST_F(InternalReader, InvalidCodeDoesNotReplaceAValidOne) {
    initialise();
    struct Case {
        const char* name;
        const char* second; // the label of the next item
        bool garble;        // the scanner garbles the second code
    };
    // The month case differs from label A only in the sixth and seventh characters, 13 instead of
    // 07, so length and layout cannot be the reason for its rejection.
    const Case cases[] = {
        {"garbled strip barcode", kLabelB, true},
        {"short code", "AB12", false},
        {"month 13", "AB12513325400042", false},
        {"the illegal-code marker alone", "?", false},
    };
    unsigned item = kItemAtBeamAtHome;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label(item, kLabelA);
        label(item + 1, c.second);
        turn(kHalfSweep, 0);
        reader->inStartReading();
        turn(2 * kHalfSweep, 1); // across the first item
        if (c.garble) {
            // Set between the two items and for one code, so the fault hits the second label. Set
            // before the first sweep, it would spoil the code that must be kept.
            ASSERT_EQ(session().control("scanner-fault garble 1"), "");
        }
        turn(kPitch, 1); // across the second
        EXPECT_EQ(collect(), kLabelA);
        // Each case uses two items: 11 and 12, then 13 and 14, up to 18. The plate stands 3000
        // steps past the second one, so nextItem() reaches the new first item.
        item += 2;
        nextItem();
    }
    // Without this check the garbled case would also pass if the second code had never been sent.
    EXPECT_NE(
        session().control("scanner-log 200").find(" < 02 54 53 54 31 39 31 32 33 32 35 34 30 30 30 30 23 03"),
        std::string::npos); // the garbled code went out
}

TEST_F(InternalReader, UnreadableLabelOrMissedReadGivesNoCode) {
    initialise();
    struct Case {
        const char* name;
        const char* labelText;
        const char* fault;
    };
    const Case cases[] = {
        {"unreadable label", "unreadable", nullptr},
        {"no label", "none", nullptr},
        {"scanner misses the reading", kLabelA, "scanner-fault noread 1"},
    };
    unsigned item = kItemAtBeamAtHome;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label(item, c.labelText);
        if (c.fault != nullptr) {
            ASSERT_EQ(session().control(c.fault), "");
        }
        EXPECT_EQ(sweepRead(), "");
        nextItem();
        ++item;
    }
    // One no-read for each case: the empty results come from the scanner reading nothing, not from
    // a code lost on the way.
    EXPECT_NE(scanner().find(" no-reads=3 "), std::string::npos) << scanner();
}

// A code that arrives after its own collection has ended is still stored by the reader. The next
// start must discard it, or item 12 would get the label of item 11.
TEST_F(InternalReader, LateCodeIsNotGivenToTheNextStrip) {
    initialise();
    label(kItemAtBeamAtHome, kLabelA);
    // 5 s of board time: long after the collection's transfer wait.
    ASSERT_EQ(session().control("scanner-fault late 5000 1"), "");
    EXPECT_EQ(sweepRead(), "");
    // The code arrives between the two readings.
    ASSERT_TRUE(waitFor([&] { return std::string(reader->getLastStripIdValue().getBuffer()) == kLabelA; }));
    nextItem();
    EXPECT_EQ(sweepRead(), ""); // item 12 has no label
    // Nothing is still held back in the scanner, so the empty second reading is not due to a code
    // yet to come.
    EXPECT_NE(scanner().find(" late-pending=0 "), std::string::npos);
}

TEST_F(InternalReader, SecondInitialisationStopsTheLoopFirst) {
    initialise();
    label(kItemAtBeamAtHome, kLabelA);
    EXPECT_EQ(sweepRead(), kLabelA);
    initialise(); // while the loop runs on the reader's thread
    EXPECT_TRUE(
        waitFor([&] { return reader->receiveState() == BarInternalBarcodeReaderImpl::State::Receiving; }));
    // The first reading ended 3000 steps past item 11. sweepRead() expects to begin at a centre.
    turn(kHalfSweep, 0); // back to the centre
    EXPECT_EQ(sweepRead(), kLabelA);
    reader->inDeinitialise();
    EXPECT_FALSE(reader->isComPortOpen());
    // The loop ends on its own thread, after the port is already closed, hence the wait.
    EXPECT_TRUE(
        waitFor([&] { return reader->receiveState() == BarInternalBarcodeReaderImpl::State::NotReceiving; }));
    // The port is free again for a new initialisation.
    initialise();
    EXPECT_TRUE(reader->isComPortOpen());
}

// Every case changes one entry of a valid set, so the error can be put down to that entry. Values
// such as -1 and 256 lie just outside the marker range of 0 to 255.
TEST_F(InternalReader, MissingOrIllegalValuesGive14000AndABadPort14001) {
    struct Case {
        const char* key;
        const char* value; // nullptr: the key is left out
        int code;
        const char* logged;
    };
    const Case cases[] = {
        {"ComPortName", nullptr, 14000,
         "Could not find value in section Initializations in file ReaderCase.ini"},
        {"BarcodeStartMarker", nullptr, 14000, "Could not find value in section"},
        {"BarcodeStopMarker", nullptr, 14000, "Could not find value in section"},
        {"IllegalCodeMarker", nullptr, 14000, "Could not find value in section"},
        {"ReadPeriod", nullptr, 14000, "Could not find value in section"},
        {"StartReadMarker", nullptr, 14000, "Could not find value in section"},
        {"StopReadMarker", nullptr, 14000, "Could not find value in section"},
        {"ReadTimeout", nullptr, 14000, "Could not find value in section"},
        {"TransferTimeout", nullptr, 14000, "Could not find value in section"},
        {"ReaderPosition", nullptr, 14000, "Could not find value in section"},
        {"BarcodeStartMarker", "-1", 14000, "Illegal start marker for the bar code reader"},
        {"BarcodeStopMarker", "256", 14000, "Illegal stop marker for the bar code reader"},
        {"IllegalCodeMarker", "300", 14000, "Illegal code marker for the bar code reader"},
        {"StartReadMarker", "256", 14000, "Illegal read start marker for the bar code reader"},
        {"StopReadMarker", "1000", 14000, "Illegal read stop marker for the bar code reader"},
        {"ReadPeriod", "-5", 14000, "Illegal read period for the bar code reader"},
        // A period of 0 would poll without a pause.
        {"ReadPeriod", "0", 14000, "Illegal read period for the bar code reader"},
        {"ReaderPosition", "31", 14000, "Illegal reader position for the bar code reader"},
        {"ComPortName", "COM9:", 14001, "Failed to open Comport"},
        {"ComPortName", "LPT1:", 14001, "Could not initialize COM port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "<none>"));
        IniLines ini;
        for (const auto& line : sampleReaderIni()) {
            // Other entries are copied in their order; the tested key is replaced in place, or
            // dropped when its value is nullptr.
            if (line.first != c.key) {
                ini.push_back(line);
            } else if (c.value != nullptr) {
                ini.emplace_back(line.first, c.value);
            }
        }
        writeIni("ReaderCase.ini", ini);
        // The log keeps growing and several cases share a message, so the search starts at the
        // present end and cannot match an earlier case.
        const std::size_t logged = session().logText().size();
        std::unique_ptr<ERHError> error(reader->inInitialise(&settings));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getErrorCode(), c.code);
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        EXPECT_NE(session().logText().find(c.logged, logged), std::string::npos)
            << session().logText().substr(logged);
        EXPECT_EQ(reader->receiveState(), BarInternalBarcodeReaderImpl::State::NotReceiving);
    }
    // 255 is a marker still; the reading gives no code on a silent line.
    IniLines ini = sampleReaderIni();
    // Element 2 is the stop marker. 255 is the highest accepted value, next to the 256 refused
    // above.
    ini[2].second = "255";
    writeIni("ReaderCase.ini", ini);
    initialise();
    EXPECT_EQ(reader->getStopMarker(), 255);
    // 1 ms is the shortest period.
    ini = sampleReaderIni();
    for (auto& line : ini) {
        if (line.first == "ReadPeriod") {
            line.second = "1";
        }
    }
    writeIni("ReaderCase.ini", ini);
    initialise();
}

} // namespace
