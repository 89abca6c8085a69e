// The clean system on the framework's main thread against the device fakes
// and station fakes: the order of its valve switches, station requests and
// plate moves in each sequence, its one report, the level check, the
// wash-buffer file, and how every failure ends a sequence.
#include "cleansystemimpl.h"

#include "contractrecorder.h"
#include "fakecallbacks.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "fakestations.h"
#include "logcapture.h"
#include "mainloop.h"
#include "queueidle.h"

#include "washholder.h"

#include "appsettings.h"
#include "erherror.h"

#include "oxf/OMThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using sctest::FakeCleanSystemCbIf;
using Texts = std::vector<std::string>;
using State = CleanSystemImpl::State;

// A bare name without a folder: the tests write it under the log capture's root, and the clean
// system gets the same name through the settings, so both sides must end up at the same file.
constexpr const char* kBufferFile = "WashBuffer.txt";
// The second member is the error code a station sends with a failed answer, as in {LUM_ERROR,
// 4100}. Plain device replies have none. kOk also serves as a first scripted answer when the
// failure is to come on the second call.
const sctest::Reply kOk{LUM_OK, std::nullopt};
const sctest::Reply kFail{LUM_ERROR, std::nullopt};

// The call texts the sequences are written in.
const std::string kSel1 = "DO_VALVE_WB_MEDIA_SELECTION1";
// Selection 2 chooses the bottle: on means bottle 1, off means bottle 2. The boolean expressions
// in the step lists and in selection2() all rest on this.
const std::string kSel2 = "DO_VALVE_WB_MEDIA_SELECTION2";
const std::string kSel3 = "DO_VALVE_WB_MEDIA_SELECTION3";
const std::string kSel4 = "DO_VALVE_WB_MEDIA_SELECTION4";
const std::string kPlate1 = "RotationPlate.moveToFlushPosition()";
const std::string kPlate2 = "RotationPlate.moveToFlushPosition2()";

// Builds the text under which the fakes log a switch, for example
// "DO_VALVE_WB_MEDIA_SELECTION2.setActive(1)". Expected and logged calls are compared as whole
// strings, so this must match the fakes' format to the character.
std::string set(const std::string& output, bool on) {
    return output + ".setActive(" + (on ? "1" : "0") + ")";
}
std::string get(const std::string& device) {
    return device + ".getActive()";
}
// Takes the left list by value, so it can be extended and handed back without touching the
// caller's list. Argument-dependent lookup would search only std for these operands, so the
// operator has to be visible from the tests by ordinary lookup.
Texts operator+(Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The reads of a level check with bottle 1 or 2 in use.
Texts levelCheck(int buffer) {
    // The order is part of the expectation: waste, water, then the bottle selection read back, and
    // last the sensor of the selected bottle. The sensor of the other bottle must not appear, so
    // levelCheck(2) ends with DI_SENSOR_WB2_LEVEL and has no read of DI_SENSOR_WB1_LEVEL.
    return {get("DI_SENSOR_WASTE_FULL"), get("DI_SENSOR_DEST_WATER_LEVEL"), get(kSel2),
            get(buffer == 1 ? "DI_SENSOR_WB1_LEVEL" : "DI_SENSOR_WB2_LEVEL")};
}
// Leaves out the level check, because a change of wash buffer runs these same steps without one;
// callers put levelCheck() in front where it belongs. Selection 2 comes first: buffer 1 gives
// setActive(1), buffer 2 gives setActive(0).
Texts flushSteps(int buffer) {
    return {set(kSel2, buffer != 2),
            set(kSel1, true),
            set(kSel3, true),
            set(kSel4, true),
            "Dispense.inFlushNeedles(0)",
            kPlate1,
            "Wash1.inFlush()",
            kPlate2,
            "Wash2.inFlush()"};
}
// Includes the level check, since a rinse has no way to skip it. Between wash station 1 and the
// second plate move the selection is read and inverted, and it is put back as the last step. With
// buffer 1 selection 2 therefore goes 0, then 1; with buffer 2 it goes 1, then 0.
Texts rinseSteps(int buffer) {
    const bool buffer1 = buffer == 1;
    // The drier and wash station 1 are both asked after the first plate move, before either has
    // answered. The read of selection 2 that follows them marks the point where both answers are
    // in.
    return levelCheck(buffer) + Texts{set(kSel1, false),
                                      set(kSel3, false),
                                      set(kSel4, true),
                                      "Dispense.inFlushNeedles(1)",
                                      kPlate1,
                                      "Drier.inRinseAtDryPos()",
                                      "Wash1.inFlush()",
                                      get(kSel2),
                                      set(kSel2, !buffer1),
                                      kPlate2,
                                      "Wash2.inFlush()",
                                      set(kSel1, true),
                                      set(kSel3, true),
                                      set(kSel2, buffer1)};
}
// The dispense needles are flushed twice, first with selection 4 off and then with it on, so the
// same call text occurs two times in this list. Selection 2 is not touched, and the level check is
// left out because the request can skip it.
Texts needleWashSteps() {
    return {set(kSel1, true),
            set(kSel3, true),
            set(kSel4, false),
            "Dispense.inFlushNeedles(0)",
            set(kSel4, true),
            "Dispense.inFlushNeedles(0)",
            kPlate1,
            "Wash1.inWashNeedle()",
            "Drier.inRinseAtDryPos()",
            "Drier.inRinse()",
            kPlate2,
            "Wash2.inWashNeedle()"};
}

// The text the contract recorder holds when an event arrives in a state that has no use for it.
// The state goes in as its number, so the expectation follows the State enumeration if that is
// reordered.
std::string unhandled(int id, State state) {
    return "Check expr: Unhandeled event, Id = " + std::to_string(id) +
           ", Active State = " + std::to_string(static_cast<int>(state)) + "\n";
}

// Public: the tables' actions reach into the fixture.
class CleanSystemTest : public ::testing::Test {
public:
    // The order matters: the file name and the file must be in place before initialise(), because
    // the initialisation takes the name from the settings and sets selection 2 from the file's
    // content. Each test thus starts in bottle 1 with a running statechart.
    void SetUp() override {
        holder.setItsWash1(&wash1);
        holder.setItsWash2(&wash2);
        settings.setWashBufferFileName(kBufferFile);
        writeBufferFile("WashBuf= 1");
        cs = std::make_unique<CleanSystemImpl>();
        ASSERT_EQ(cs->startBehavior(), 1);
        ASSERT_EQ(initialise(), 0);
        // The initialisation switches selection 2 itself. Clearing the log here lets a test
        // compare the whole log with its own sequence.
        dev.log().clear();
    }
    void TearDown() override {
        // Answers held back stay back; everything else is handled first.
        EXPECT_TRUE(idle());
        // Deleted only after the queues have run empty, so that no event still waiting for the
        // clean system is delivered to an object that is gone.
        cs.reset();
    }

    void writeBufferFile(const std::string& text) { log.root().write(kBufferFile, text); }
    std::string bufferFile() const { return log.root().read(kBufferFile); }
    // The code inInitialise returned, 0 for none.
    int initialise() {
        // The caller owns the error that inInitialise returns, and null means success; the
        // unique_ptr deletes it once the code has been read.
        std::unique_ptr<ERHError> error(cs->inInitialise(&settings));
        return error == nullptr ? 0 : error->getErrorCode();
    }
    // The stations answer from threads of their own, so an empty main queue alone proves nothing:
    // a station may still be about to post its report. Hence main and the four stations are waited
    // for together. Callers treat false as a test failure.
    bool idle() { return sctest::waitForIdle({&main, &dispense, &wash1, &wash2, &drier}); }
    // Waits for n reports and for everything that follows them.
    void finish(FakeCleanSystemCbIf& receiver, size_t n = 1) {
        // An ASSERT leaves only this helper, not the test that called it, which is why the calls
        // are wrapped in ASSERT_NO_FATAL_FAILURE. The second wait is needed because the report can
        // arrive before the step that sends it has finished, and state and logs are examined next.
        ASSERT_TRUE(receiver.waitForCount(n)) << ::testing::PrintToString(dev.log().texts());
        ASSERT_TRUE(idle());
    }
    // The code of the one error report.
    static int errorCode(const FakeCleanSystemCbIf& receiver) {
        // Uses EXPECT since ASSERT cannot be used in a function that returns a value. With no
        // report, or one without an error, the result is 0, which then fails the caller's
        // comparison with a real code.
        const auto reports = receiver.reports();
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() || !reports[0].hasError ? 0 : reports[0].errorCode;
    }
    // The calls of the stations and the plate, in order.
    Texts stationCalls() {
        Texts out;
        for (const std::string& text : dev.log().texts()) {
            // rfind with start position 0 is a prefix test. The names of outputs and inputs begin
            // with DO_ and DI_; what is left are the calls of stations and plate.
            if (text.rfind("DO_", 0) != 0 && text.rfind("DI_", 0) != 0) {
                out.push_back(text);
            }
        }
        return out;
    }
    // True means bottle 1 is selected, false bottle 2. It looks at the fake's own state, so asking
    // adds no getActive to the expected calls.
    bool selection2() { return dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).active(); }
    // The entries of a channel since the last look (errors only on channel 0).
    Texts newErrors() { return fresh(log.errors(), m_seen[0]); }
    // Also called with its result thrown away, to move the mark past entries made while a case is
    // being prepared, such as the line the initialisation logs.
    Texts newChannel1() { return fresh(log.entries(1), m_seen[1]); }
    // Returns what lies beyond the mark and moves the mark to the end: with seen = 2 and five
    // entries it gives the last three and leaves seen = 5. Errors and channel 1 have a mark each,
    // so reading one does not use up the other.
    static Texts fresh(const Texts& all, size_t& seen) {
        // The minimum keeps the start inside the list if it is shorter than at the last look; the
        // result is then empty instead of an iterator past the end.
        Texts out(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return out;
    }
    // Every device as it was: no script, no failure, nothing withheld, levels right.
    void resetDevices() {
        dev.unwithholdAll();
        for (DIGITAL_INPUT id :
             {DI_SENSOR_WB1_LEVEL, DI_SENSOR_WB2_LEVEL, DI_SENSOR_WASTE_FULL, DI_SENSOR_DEST_WATER_LEVEL}) {
            dev.digitalInput(id).setDefault("getActive", kOk);
            dev.digitalInput(id).setActive(false);
        }
        // Only the replies of the outputs are put back, not their positions. A test that needs a
        // certain valve position sets it itself or initialises again.
        for (DIGITAL_OUTPUT id : {DO_VALVE_WB_MEDIA_SELECTION1, DO_VALVE_WB_MEDIA_SELECTION2,
                                  DO_VALVE_WB_MEDIA_SELECTION3, DO_VALVE_WB_MEDIA_SELECTION4}) {
            dev.digitalOutput(id).setDefault("getActive", kOk);
            dev.digitalOutput(id).setDefault("setActive", kOk);
        }
    }
    // An active input is the finding, whatever the sensor: for DI_SENSOR_WASTE_FULL it means too
    // much liquid, for the other three too little. The name "low" fits only those three.
    void setLow(DIGITAL_INPUT id, bool low = true) { dev.digitalInput(id).setActive(low); }

    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    // Declared before the plate and the stations because their initialisers take dev.log(), and
    // members are constructed in the order of declaration. Sharing one log is what makes the order
    // between valves, plate and stations checkable.
    sctest::FakeDevices dev;
    sctest::FakeRotationPlate plate{dev.log()};
    sctest::FakeDispenseStation dispense{dev.log()};
    sctest::FakeWash wash1{dev.log(), 1};
    sctest::FakeWash wash2{dev.log(), 2};
    sctest::FakeDrier drier{dev.log()};
    WashHolder holder;
    AppSettings settings;
    FakeCleanSystemCbIf receiver;
    // A reference to a thread that is already running; its id is compared with the thread of each
    // report and station call.
    OMThread& main = sctest::runningMainThread();
    // Declared after the fakes it works with, so that it would be destroyed before them even
    // without the reset in TearDown.
    std::unique_ptr<CleanSystemImpl> cs;
    // Index 0 is the mark for the error list, index 1 the one for channel 1; see fresh().
    size_t m_seen[2] = {0, 0};
};

// ------------------------------------------------------------ sequences

TEST_F(CleanSystemTest, EachSequenceDrivesItsStationsInOrderAndReportsOnce) {
    // One row per request and bottle. The calls field is the complete device log expected, so an
    // additional read or switch fails the row just as a wrong order does.
    struct Case {
        const char* name;
        int buffer; // in the file
        std::function<void(CleanSystemImpl&, CleanSystemCbIf*)> request;
        Texts calls;
        const char* report;
        const char* performed; // channel 1
    };
    // In the two changes, the file names the old bottle, the level read is that of the new one,
    // and the flush that follows runs for the new one. From buffer 1 the texts show setActive(0)
    // on selection 2 twice: once from the change, and once from the flush, which takes the bottle
    // from the file just rewritten. Waste and water are not read in a change.
    const Case cases[] = {
        {"flush", 1, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inFlushSystem(r); },
         levelCheck(1) + flushSteps(1), "icSystemFlushed", "Flush of system performed"},
        {"flush with buffer 2", 2, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inFlushSystem(r); },
         levelCheck(2) + flushSteps(2), "icSystemFlushed", "Flush of system performed"},
        {"rinse", 1, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inRinseSystem(r); }, rinseSteps(1),
         "icSystemRinsed", "Rinse of system performed"},
        {"rinse with buffer 2", 2, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inRinseSystem(r); },
         rinseSteps(2), "icSystemRinsed", "Rinse of system performed"},
        {"needle wash", 1, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inWashNeedles(r, false); },
         levelCheck(1) + needleWashSteps(), "icNeedlesWashed", "Wash of Needles performed"},
        {"needle wash without level check", 1,
         [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inWashNeedles(r, true); }, needleWashSteps(),
         "icNeedlesWashed", "Wash of Needles performed"},
        {"change to buffer 2", 1, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inChangeWashBuffer(r); },
         Texts{get(kSel2), get("DI_SENSOR_WB2_LEVEL"), set(kSel2, false), set(kSel1, true),
               set(kSel3, true)} +
             flushSteps(2),
         "icWashBufferChanged", "Change of Wash Buffer is performed"},
        {"change to buffer 1", 2, [](CleanSystemImpl& c, CleanSystemCbIf* r) { c.inChangeWashBuffer(r); },
         Texts{get(kSel2), get("DI_SENSOR_WB1_LEVEL"), set(kSel2, true), set(kSel1, true), set(kSel3, true)} +
             flushSteps(1),
         "icWashBufferChanged", "Change of Wash Buffer is performed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows that change the buffer leave a different file behind, so each row writes its
        // own and initialises again. That also brings selection 2 to the bottle the row starts
        // from.
        writeBufferFile("WashBuf= " + std::to_string(c.buffer));
        ASSERT_EQ(initialise(), 0);
        dev.log().clear();
        receiver.clear();
        // Skips the entry the initialisation has just logged; otherwise it would be counted with
        // the "performed" line below.
        newChannel1();

        c.request(*cs, &receiver);
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        EXPECT_EQ(receiver.texts(), Texts{c.report});
        EXPECT_EQ(dev.log().texts(), c.calls);
        EXPECT_EQ(cs->getLeafState(), State::Ready);
        // While this is set, a finished flush is reported as a change of wash buffer. It has to be
        // 0 after every sequence, also after the changes themselves.
        EXPECT_EQ(cs->getWashBufferChanging(), 0);
        EXPECT_EQ(newChannel1(), Texts{std::string("DevInfo: ") + c.performed});

        // The stations are asked, and the report made, on the main thread;
        // each station answers to the part of its own interface.
        EXPECT_EQ(receiver.reports()[0].thread, main.getThreadId());
        // The prefix "Wash" covers both wash stations. Valve and sensor calls are left out of the
        // thread check.
        for (const sctest::Call& call : dev.log().calls()) {
            if (call.device == "Dispense" || call.device.rfind("Wash", 0) == 0 || call.device == "Drier" ||
                call.device == "RotationPlate") {
                EXPECT_EQ(call.thread, main.getThreadId()) << call.text();
            }
        }
    }
    EXPECT_EQ(bufferFile(), "WashBuf= 1") << "the last change went back to bottle 1";
    EXPECT_TRUE(selection2());
    EXPECT_EQ(checks.texts(), Texts{});
    EXPECT_EQ(log.errors(), Texts{});
}

// Both stations are asked together, and the rinse goes on only when both have reported. To make
// one of them first, the answer of the other is held back; the call list must come out the same
// either way, because the requests go out before any answer is handled.
TEST_F(CleanSystemTest, InTheRinseTheDrierAndWashStation1MayReportInEitherOrder) {
    for (const char* first : {"drier", "wash station 1"}) {
        SCOPED_TRACE(first);
        receiver.clear();
        dev.log().clear();
        // Picks the station that is to be late, so "drier" selects wash1. The casts give both
        // branches of the conditional one common type.
        sctest::FakeStation& held = std::string(first) == "drier" ? static_cast<sctest::FakeStation&>(wash1)
                                                                  : static_cast<sctest::FakeStation&>(drier);
        const char* heldOp = &held == &wash1 ? "inFlush" : "inRinseAtDryPos";
        held.holdAnswers(heldOp);
        cs->inRinseSystem(&receiver);
        // First make sure that the request has reached the station and its answer is held, then
        // let the queues run empty. After that the other station's report has been handled, and
        // the state can be read without a race.
        ASSERT_TRUE(held.waitForHeldAnswers(heldOp, 1));
        ASSERT_TRUE(idle());
        EXPECT_EQ(cs->getLeafState(), State::RinseLastReport) << "the first report counts";
        EXPECT_EQ(receiver.count(), 0u);
        held.releaseAnswers(heldOp);
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        EXPECT_EQ(receiver.texts(), Texts{"icSystemRinsed"});
        EXPECT_EQ(dev.log().texts(), rinseSteps(1));
    }
    EXPECT_EQ(checks.texts(), Texts{});
}

// A request while a sequence runs is dropped, but its caller becomes the
// receiver of the running sequence's report.
TEST_F(CleanSystemTest, ARequestDuringARinseIsDroppedAndTheRinseReportsToItsCaller) {
    drier.holdAnswers("inRinseAtDryPos");
    cs->inRinseSystem(&receiver);
    ASSERT_TRUE(drier.waitForHeldAnswers("inRinseAtDryPos", 1));
    ASSERT_TRUE(idle());
    ASSERT_EQ(cs->getLeafState(), State::RinseLastReport);

    FakeCleanSystemCbIf second;
    cs->inFlushSystem(&second);
    ASSERT_TRUE(idle());
    // 18803 is the id under which the flush request arrives here. It is consumed in
    // RinseLastReport as unhandled and not kept for later, so no flush follows when the rinse is
    // done.
    EXPECT_EQ(checks.texts(), Texts{unhandled(18803, State::RinseLastReport)});
    drier.releaseAnswers("inRinseAtDryPos");
    ASSERT_NO_FATAL_FAILURE(finish(second));
    EXPECT_EQ(second.texts(), Texts{"icSystemRinsed"});
    EXPECT_EQ(receiver.count(), 0u);
    EXPECT_EQ(stationCalls(), (Texts{"Dispense.inFlushNeedles(1)", kPlate1, "Drier.inRinseAtDryPos()",
                                     "Wash1.inFlush()", kPlate2, "Wash2.inFlush()"}))
        << "no flush was started";
}

TEST_F(CleanSystemTest, ReportsItNeverAskedForAreCheckedAndDropped) {
    // A complete flush first gives the clean system a receiver. Without one, the zero count at the
    // end would prove nothing, since a stray report would have nowhere to go.
    cs->inFlushSystem(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    checks.clear();
    receiver.clear();
    // Each reference selects one base interface. flushDone exists in the dispense part and in the
    // wash part and raises a different event in each: 18809 and 18802.
    WashCbif& washPart = *cs;
    DrierCbif& drierPart = *cs;
    DispenseFlushCbif& dispensePart = *cs;
    washPart.wash1Done();
    washPart.wash2Done();
    drierPart.dryDone();
    // Checked without waiting for the queues: these three calls assert at once in the caller's
    // thread, while the flushDone calls below go through the event queue and need idle().
    EXPECT_EQ(checks.texts(), (Texts{"Assert: false", "Assert: false", "Assert: false"}));
    checks.clear();
    // A late report in ready (after a failed sequence, say).
    dispensePart.flushDone();
    washPart.flushDone();
    ASSERT_TRUE(idle());
    EXPECT_EQ(checks.texts(), (Texts{unhandled(18809, State::Ready), unhandled(18802, State::Ready)}));
    EXPECT_EQ(receiver.count(), 0u);
}

// ------------------------------------------------------------ failures

TEST_F(CleanSystemTest, AFailureInAnyStepEndsItsSequenceWithOneErrorReport) {
    enum class Seq { Flush, Rinse, Needles };
    // Each row makes one step fail. The expected log is the full sequence cut after lastCall,
    // followed by the calls in "after", so a step that runs on after a failure shows up as an
    // additional call.
    struct Case {
        const char* name;
        Seq seq;
        std::function<void(CleanSystemTest&)> arm;
        std::string lastCall; // the call that fails: nothing after it
        // Needed because "Dispense.inFlushNeedles(0)" occurs twice in the needle wash; 2 places
        // the cut after the second one.
        int occurrence;       // of lastCall in the sequence, from 1
        int code;
        Texts after;                // calls made after the failure
        sctest::FakeStation* other; // a station answering later, held until the error is reported
        const char* otherOp;
        Texts checks;
        const char* error; // logged on channel 0
    };
    // Makes an arm function for one plate move. The inner lambda copies op, because it is called
    // long after plateFails has returned. The script holds a single failure, so it is used up
    // within its own row.
    auto plateFails = [](const char* op) {
        return [=](CleanSystemTest& t) { t.plate.script(op, {LUM_ERROR}); };
    };
    using T = CleanSystemTest;
    // Kept as named strings because the rows store their c_str() pointers, so the strings have to
    // live as long as the table. The plate row of the needle wash has a wording of its own and
    // spells it out.
    const std::string platePos = "Failed When rotating to the flush position";
    const std::string plate2 = "Failed when rotating to the flush 2 position";
    // A failed rinse switches selections 1 and 3 back on, and the bottle
    // selection back once the rinse had inverted it; a failed first needle
    // flush switches selection 4 back on.
    const Texts valvesOn{set(kSel1, true), set(kSel3, true)};
    // Selection 2 goes back to on because these rows run with bottle 1. Rows that fail before the
    // rinse inverts the selection expect valvesOn alone.
    const Texts restore = valvesOn + Texts{set(kSel2, true)};
    const Texts valve4On{set(kSel4, true)};
    // A station's own code is passed on to the report, such as 4100 or 9000, while a failed plate
    // move gives 11000 and an assertion. In the rinse, the drier and wash station 1 are asked
    // together, so even a failing drier has "Wash1.inFlush()" as the last call. The other
    // station's answer then arrives in Ready and is recorded as unhandled event 18802.
    const Case cases[] = {
        {"flush: dispense",
         Seq::Flush,
         [](T& t) {
             t.dispense.script("inFlushNeedles", {{LUM_ERROR, 4100}});
         },
         "Dispense.inFlushNeedles(0)",
         1,
         4100,
         {},
         nullptr,
         nullptr,
         {},
         "Failed Flushing Dispense Station"},
        {"flush: plate",
         Seq::Flush,
         plateFails("moveToFlushPosition"),
         kPlate1,
         1,
         11000,
         {},
         nullptr,
         nullptr,
         {"Assert: false"},
         platePos.c_str()},
        {"flush: wash station 1",
         Seq::Flush,
         [](T& t) {
             t.wash1.script("inFlush", {{LUM_ERROR, 7000}});
         },
         "Wash1.inFlush()",
         1,
         7000,
         {},
         nullptr,
         nullptr,
         {},
         nullptr},
        {"flush: plate 2",
         Seq::Flush,
         plateFails("moveToFlushPosition2"),
         kPlate2,
         1,
         11000,
         {},
         nullptr,
         nullptr,
         {"Assert: false"},
         plate2.c_str()},
        {"flush: wash station 2",
         Seq::Flush,
         [](T& t) {
             t.wash2.script("inFlush", {{LUM_ERROR, 8000}});
         },
         "Wash2.inFlush()",
         1,
         8000,
         {},
         nullptr,
         nullptr,
         {},
         nullptr},
        {"rinse: dispense",
         Seq::Rinse,
         [](T& t) {
             t.dispense.script("inFlushNeedles", {{LUM_ERROR, 4100}});
         },
         "Dispense.inFlushNeedles(1)",
         1,
         4100,
         valvesOn,
         nullptr,
         nullptr,
         {},
         "Failed Flushing Dispense Station"},
        {"rinse: plate",
         Seq::Rinse,
         plateFails("moveToFlushPosition"),
         kPlate1,
         1,
         11000,
         valvesOn,
         nullptr,
         nullptr,
         {"Assert: false"},
         platePos.c_str()},
        {"rinse: drier",
         Seq::Rinse,
         [](T& t) {
             // The drier fails while wash station 1 is held. Without the hold, its answer could
             // come in before the failure, and then the unhandled event expected below would not
             // occur.
             t.drier.script("inRinseAtDryPos", {{LUM_ERROR, 9000}});
         },
         "Wash1.inFlush()",
         1,
         9000,
         valvesOn,
         &wash1,
         "inFlush",
         {unhandled(18802, State::Ready)},
         nullptr},
        {"rinse: wash station 1",
         Seq::Rinse,
         [](T& t) {
             t.wash1.script("inFlush", {{LUM_ERROR, 8000}});
         },
         "Wash1.inFlush()",
         1,
         8000,
         valvesOn,
         &drier,
         "inRinseAtDryPos",
         {unhandled(18802, State::Ready)},
         nullptr},
        {"rinse: plate 2",
         Seq::Rinse,
         plateFails("moveToFlushPosition2"),
         kPlate2,
         1,
         11000,
         restore,
         nullptr,
         nullptr,
         {"Assert: false"},
         plate2.c_str()},
        {"rinse: wash station 2",
         Seq::Rinse,
         [](T& t) {
             // By this step the rinse has already inverted selection 2, so the clean-up has to put
             // back the selection as well as valves 1 and 3.
             t.wash2.script("inFlush", {{LUM_ERROR, 8000}});
         },
         "Wash2.inFlush()",
         1,
         8000,
         restore,
         nullptr,
         nullptr,
         {},
         nullptr},
        {"needles: first dispense flush",
         Seq::Needles,
         [](T& t) {
             t.dispense.script("inFlushNeedles", {{LUM_ERROR, 4100}});
         },
         "Dispense.inFlushNeedles(0)",
         1,
         4100,
         valve4On,
         nullptr,
         nullptr,
         {},
         "Failed Flushing Dispense Station"},
        {"needles: second dispense flush",
         Seq::Needles,
         [](T& t) {
             // The first flush is answered well and the second fails. By then selection 4 is on
             // again, so nothing is left to switch back and "after" is empty.
             t.dispense.script("inFlushNeedles", {kOk, {LUM_ERROR, 4100}});
         },
         "Dispense.inFlushNeedles(0)",
         2,
         4100,
         {},
         nullptr,
         nullptr,
         {},
         "Failed Flushing Dispense Station"},
        {"needles: plate",
         Seq::Needles,
         plateFails("moveToFlushPosition"),
         kPlate1,
         1,
         11000,
         {},
         nullptr,
         nullptr,
         {"Assert: false"},
         "Failed when rotating to the flush position"},
        {"needles: wash station 1",
         Seq::Needles,
         [](T& t) {
             t.wash1.script("inWashNeedle", {{LUM_ERROR, 8000}});
         },
         "Wash1.inWashNeedle()",
         1,
         8000,
         {},
         nullptr,
         nullptr,
         {},
         nullptr},
        {"needles: drier rinse",
         Seq::Needles,
         [](T& t) {
             // The needle wash asks the drier twice, one request after the other's answer. A
             // failure of inRinseAtDryPos therefore leaves inRinse unasked, unlike the parallel
             // requests of the rinse.
             t.drier.script("inRinseAtDryPos", {{LUM_ERROR, 9000}});
         },
         "Drier.inRinseAtDryPos()",
         1,
         9000,
         {},
         nullptr,
         nullptr,
         {},
         nullptr},
        {"needles: drier soak",
         Seq::Needles,
         [](T& t) {
             t.drier.script("inRinse", {{LUM_ERROR, 8000}});
         },
         "Drier.inRinse()",
         1,
         8000,
         {},
         nullptr,
         nullptr,
         {},
         nullptr},
        {"needles: plate 2",
         Seq::Needles,
         plateFails("moveToFlushPosition2"),
         kPlate2,
         1,
         11000,
         {},
         nullptr,
         nullptr,
         {"Assert: false"},
         plate2.c_str()},
        {"needles: wash station 2",
         Seq::Needles,
         [](T& t) {
             t.wash2.script("inWashNeedle", {{LUM_ERROR, 8000}});
         },
         "Wash2.inWashNeedle()",
         1,
         8000,
         {},
         nullptr,
         nullptr,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checks.clear();
        receiver.clear();
        dev.log().clear();
        // Moves the mark past the errors of the row before, so the check at the end of the loop
        // sees this row's entries alone.
        newErrors();
        c.arm(*this);
        if (c.other != nullptr) {
            c.other->holdAnswers(c.otherOp);
        }
        Texts full;
        switch (c.seq) {
        case Seq::Flush:
            cs->inFlushSystem(&receiver);
            full = levelCheck(1) + flushSteps(1);
            break;
        case Seq::Rinse:
            cs->inRinseSystem(&receiver);
            full = rinseSteps(1);
            break;
        case Seq::Needles:
            // Requested with the level check skipped, which is why the expected list has no sensor
            // reads in front.
            cs->inWashNeedles(&receiver, true);
            full = needleWashSteps();
            break;
        }
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        if (c.other != nullptr) {
            // Released only after the error has been reported. The late answer must be handled
            // within this row, or its unhandled-event text would turn up in the next one.
            c.other->releaseAnswers(c.otherOp); // dropped in ready
            ASSERT_TRUE(idle());
        }
        // The last two numbers are the error's parameters. A failed step carries 1 and 0; a
        // finding of the level check carries 1 and 2.
        EXPECT_EQ(receiver.texts(), Texts{"icCleanSystemError(" + std::to_string(c.code) + ",1,0)"});
        EXPECT_EQ(cs->getLeafState(), State::Ready);

        // Finds the n-th lastCall by searching on from one past the previous hit. For the second
        // dispense flush of the needle wash, the hits are at index 3 and then 5, so the expected
        // log is the first six calls. The ASSERT inside the loop keeps cut + 1 from being formed
        // on the end iterator.
        auto cut = full.begin();
        for (int n = 0; n < c.occurrence; ++n) {
            cut = std::find(n == 0 ? full.begin() : cut + 1, full.end(), c.lastCall);
            ASSERT_NE(cut, full.end());
        }
        EXPECT_EQ(dev.log().texts(), Texts(full.begin(), cut + 1) + c.after);
        EXPECT_TRUE(selection2()) << "bottle 1, as the file says";
        // Selections 1, 3 and 4 are on at rest. A rinse or needle wash switches some of them off
        // on its way, so a failure in between must not leave them that way.
        for (DIGITAL_OUTPUT id : {DO_VALVE_WB_MEDIA_SELECTION1, DO_VALVE_WB_MEDIA_SELECTION3,
                                  DO_VALVE_WB_MEDIA_SELECTION4}) {
            EXPECT_TRUE(dev.digitalOutput(id).active()) << sctest::deviceName(id) << " back in its resting state";
        }
        EXPECT_EQ(checks.texts(), c.checks);
        EXPECT_EQ(newErrors(), c.error != nullptr ? Texts{c.error} : Texts{});
    }
}

TEST_F(CleanSystemTest, ARinseThatFailsLateLeavesTheBottleSelectionAsTheFileSays) {
    struct Case {
        const char* name;
        std::function<void(CleanSystemTest&)> arm;
        int code;
    };
    const Case cases[] = {
        {"wash station 2",
         [](CleanSystemTest& t) {
             t.wash2.script("inFlush", {{LUM_ERROR, 8000}});
         },
         8000},
        // at the very end: the valves switch back, the selection would not
        {"selection valve 1 at the end",
         [](CleanSystemTest& t) {
             // The rinse switches selection 1 twice: off at the start, which succeeds here, and on
             // again at the end, which fails with 5002. Putting selection 2 back normally comes
             // after that switch, so it must happen in spite of the failure.
             t.dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION1).script("setActive", {LUM_OK, LUM_ERROR});
         },
         5002},
    };
    // Both bottles are tried because the inverted position differs: with buffer 2 the rinse turns
    // selection 2 on, and a late failure has to turn it off again.
    for (int buffer : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            writeBufferFile("WashBuf= " + std::to_string(buffer));
            ASSERT_EQ(initialise(), 0);
            receiver.clear();
            c.arm(*this);
            cs->inRinseSystem(&receiver);
            ASSERT_NO_FATAL_FAILURE(finish(receiver));
            EXPECT_EQ(errorCode(receiver), c.code);
            EXPECT_EQ(selection2(), buffer == 1);
            // The bottle not in use is empty: the next check must not read it.
            setLow(buffer == 1 ? DI_SENSOR_WB2_LEVEL : DI_SENSOR_WB1_LEVEL);
            // Null means no finding. If the selection had stayed inverted, the check would read
            // the bottle just marked empty and return an error.
            std::unique_ptr<ERHError> finding(cs->checkLiquidLevels());
            EXPECT_EQ(finding, nullptr);
            setLow(buffer == 1 ? DI_SENSOR_WB2_LEVEL : DI_SENSOR_WB1_LEVEL, false);
        }
    }
}

TEST_F(CleanSystemTest, ALevelFindingStopsEverySequenceBeforeAnyStationStarts) {
    // The waste sensor is the first read of the check, so a finding there also proves that the
    // check stops at once: not even selection 2 is read back, and the log has no DO_ call at all.
    setLow(DI_SENSOR_WASTE_FULL);
    // A change of wash buffer is not among these, since it reads only the level of the bottle it
    // changes to and would not notice the waste.
    const std::function<void()> requests[] = {
        [&] { cs->inFlushSystem(&receiver); },
        [&] { cs->inRinseSystem(&receiver); },
        [&] { cs->inWashNeedles(&receiver, false); },
    };
    for (const auto& request : requests) {
        receiver.clear();
        request();
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        EXPECT_EQ(receiver.texts(), Texts{"icCleanSystemError(18003,1,2)"});
        EXPECT_EQ(cs->getLeafState(), State::Ready);
    }
    EXPECT_EQ(stationCalls(), Texts{});
    EXPECT_EQ(dev.log().count("DO_"), 0u) << "no valve read or switched";

    // Skipped, it does not stop the needle wash.
    receiver.clear();
    // The waste sensor is still active here, so the sequence completes only because the second
    // argument skips the check.
    cs->inWashNeedles(&receiver, true);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icNeedlesWashed"});
    EXPECT_EQ(checks.texts(), Texts{});
}

// A flush sets selection 2, 1, 3 and 4 in that order before it asks the dispense station; a
// failure at one of them must end it there with 5002.
TEST_F(CleanSystemTest, AValveThatFailsAtTheStartEndsTheSequenceBeforeTheDispenseStation) {
    struct Case {
        const char* name;
        DIGITAL_OUTPUT output;
        // True takes the output away altogether, so that getting it fails; false leaves it there
        // but lets setActive fail. The two cases log different texts and report the same code.
        bool withhold;
        const char* error;
    };
    const Case cases[] = {
        {"selection 1", DO_VALVE_WB_MEDIA_SELECTION1, false,
         "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION1)"},
        {"selection 3", DO_VALVE_WB_MEDIA_SELECTION3, false,
         "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION3)"},
        {"selection 4", DO_VALVE_WB_MEDIA_SELECTION4, false,
         "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)"},
        {"selection 2", DO_VALVE_WB_MEDIA_SELECTION2, false,
         "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)"},
        {"selection 4 missing", DO_VALVE_WB_MEDIA_SELECTION4, true,
         "Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.clear();
        dev.log().clear();
        newErrors();
        if (c.withhold) {
            dev.withhold(c.output);
        } else {
            // Set as the default reply and not as a single scripted one, so the valve stays broken
            // for the whole row, however often it is switched.
            dev.digitalOutput(c.output).setDefault("setActive", kFail);
        }
        cs->inFlushSystem(&receiver);
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        resetDevices();
        EXPECT_EQ(receiver.texts(), Texts{"icCleanSystemError(5002,1,0)"});
        EXPECT_EQ(newErrors(), Texts{c.error});
        // The failing attempt is logged too. A failure at selection 2 or 1 leaves selection 3
        // untouched (0 calls), a failure at 3 counts its own attempt (1), and a failure at 4 comes
        // after 3 was switched (1).
        EXPECT_EQ(dev.log().count("DO_VALVE_WB_MEDIA_SELECTION3"),
                  c.output == DO_VALVE_WB_MEDIA_SELECTION1 || c.output == DO_VALVE_WB_MEDIA_SELECTION2 ? 0u
                                                                                                       : 1u)
            << "selection 3 follows selection 1 only when that one switched";
    }
    EXPECT_EQ(stationCalls(), Texts{});
}

// ------------------------------------------------------------ level check

TEST_F(CleanSystemTest, TheLevelCheckReportsTheFirstFindingOnly) {
    // Calls the check directly, without a sequence around it. Where two sensors are active, the
    // row expects the one read first: waste full with water low gives 18003, and water low with
    // bottle 1 low gives 18002.
    struct Case {
        const char* name;
        std::vector<DIGITAL_INPUT> low;
        bool buffer1;
        int code;
        Texts errors;   // channel 0
        Texts channel1; // developer information
    };
    const Case cases[] = {
        {"all right", {}, true, 0, {}, {}},
        {"waste full and water low",
         {DI_SENSOR_WASTE_FULL, DI_SENSOR_DEST_WATER_LEVEL},
         true,
         18003,
         {"To much liquid in the waste"},
         {"DevInfo: To\tHigh level in waste bottle"}},
        {"water low",
         {DI_SENSOR_DEST_WATER_LEVEL, DI_SENSOR_WB1_LEVEL},
         true,
         18002,
         {"To little DestWater"},
         {"DevInfo: To\tlow level in destilled water bottle"}},
        {"buffer 1 in use and low",
         {DI_SENSOR_WB1_LEVEL},
         true,
         18000,
         {"To little WashBuffer 1"},
         {"DevInfo: To\tlow level in WashBuffer 1 bottle"}},
        {"buffer 2 in use and low",
         {DI_SENSOR_WB2_LEVEL},
         false,
         18001,
         {"To little WashBuffer 2"},
         {"DevInfo: To\tlow level in WashBuffer 2 bottle"}},
        {"buffer 2 low, not in use", {DI_SENSOR_WB2_LEVEL}, true, 0, {}, {}},
        {"buffer 1 low, not in use", {DI_SENSOR_WB1_LEVEL}, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDevices();
        newErrors();
        newChannel1();
        for (DIGITAL_INPUT id : c.low) {
            setLow(id);
        }
        // Sets the valve directly and leaves the file at bottle 1. The rows with buffer 2 thus
        // show that the check takes the bottle in use from the valve read back, not from the file.
        dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).setActive(c.buffer1);
        std::unique_ptr<ERHError> finding(cs->checkLiquidLevels());
        EXPECT_EQ(finding ? finding->getErrorCode() : 0, c.code);
        if (finding) {
            EXPECT_EQ(finding->getParam1(), 1);
            // The 2 sets a level finding apart from a device that could not be read, which carries
            // 0 here.
            EXPECT_EQ(finding->getParam2(), 2);
        }
        EXPECT_EQ(newErrors(), c.errors);
        EXPECT_EQ(newChannel1(), c.channel1);
    }
}

// A sensor or the selection that cannot be read is an error, never "level right".
TEST_F(CleanSystemTest, AnInputOrTheSelectionThatCannotBeReadFailsTheLevelCheck) {
    struct Case {
        const char* name;
        std::function<void(sctest::FakeDevices&)> arm;
        const char* error;
    };
    auto readFails = [](DIGITAL_INPUT id) {
        return [=](sctest::FakeDevices& d) { d.digitalInput(id).setDefault("getActive", kFail); };
    };
    // A sensor that fails to read matters only if its bottle is in use, but an input that cannot
    // be obtained fails the check in any case: in "missing input" bottle 1 is selected, and it is
    // the sensor of bottle 2 that is withheld.
    const Case cases[] = {
        {"waste", readFails(DI_SENSOR_WASTE_FULL), "Failed to getActive (DI_SENSOR_WASTE_FULL)"},
        {"water", readFails(DI_SENSOR_DEST_WATER_LEVEL), "Failed to getActive (DI_SENSOR_DEST_WATER_LEVEL)"},
        {"buffer 1", readFails(DI_SENSOR_WB1_LEVEL), "Failed to getActive (DI_SENSOR_WB1_LEVEL)"},
        {"buffer 2 in use",
         [](sctest::FakeDevices& d) {
             // Overrides the position the loop has set just before, since the sensor of bottle 2
             // is read only while selection 2 is off.
             d.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).setActive(false);
             d.digitalInput(DI_SENSOR_WB2_LEVEL).setDefault("getActive", kFail);
         },
         "Failed to getActive (DI_SENSOR_WB2_LEVEL)"},
        {"missing input", [](sctest::FakeDevices& d) { d.withhold(DI_SENSOR_WB2_LEVEL); },
         "Failed to get Digitalinput"},
        {"missing selection", [](sctest::FakeDevices& d) { d.withhold(DO_VALVE_WB_MEDIA_SELECTION2); },
         "Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)"},
        {"selection not read back",
         [](sctest::FakeDevices& d) {
             d.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).setDefault("getActive", kFail);
         },
         "Failed to getActive (DO_VALVE_WB_MEDIA_SELECTION2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDevices();
        newErrors();
        // Has to come before arm(), because one of the rows selects bottle 2 there.
        dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).setActive(true);
        c.arm(dev);
        std::unique_ptr<ERHError> finding(cs->checkLiquidLevels());
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->getErrorCode(), 5002);
        EXPECT_EQ(finding->getParam1(), 1);
        EXPECT_EQ(finding->getParam2(), 0);
        EXPECT_EQ(newErrors(), Texts{c.error});
    }
}

// ------------------------------------------------------------ wash-buffer file

TEST_F(CleanSystemTest, TheFileSelectsTheBottleAtInitialisationAndAtEveryFlush) {
    struct Case {
        const char* name;
        const char* text; // null: no file
        int buffer;
        bool complaint; // logged as a file without 1 or 2
    };
    // A file that does not exist means bottle 1 without a complaint. A file that is there but
    // gives neither 1 nor 2 also means bottle 1, and is logged: "WashBuf= 3", an empty file and a
    // number too large for the type all end this way. Blanks and a line end around a good value do
    // no harm.
    const Case cases[] = {
        {"no file", nullptr, 1, false},
        {"one", "WashBuf= 1", 1, false},
        {"two", "WashBuf= 2", 2, false},
        {"blanks and a line end", "  WashBuf=\t 2\r\n", 2, false},
        {"three", "WashBuf= 3", 1, true},
        {"zero", "WashBuf= 0", 1, true},
        {"no number", "WashBuf=", 1, true},
        {"not a number", "WashBuf= two", 1, true},
        {"too large", "WashBuf= 99999999999999999999", 1, true},
        {"empty", "", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the row before; for the first row this is the one SetUp wrote. The
        // call does not fail if there is no such file.
        std::filesystem::remove(log.root().path() / kBufferFile);
        if (c.text != nullptr) {
            writeBufferFile(c.text);
        }
        newErrors();
        EXPECT_EQ(cs->readWashBufferFile(), c.buffer);
        ASSERT_EQ(initialise(), 0);
        EXPECT_EQ(selection2(), c.buffer == 1) << "initialisation";

        // Puts the valve on the wrong bottle on purpose. Had it been left as the initialisation
        // set it, the flush could pass without setting the selection from the file.
        dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).setActive(c.buffer != 1);
        receiver.clear();
        cs->inFlushSystem(&receiver);
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        EXPECT_EQ(receiver.texts(), Texts{"icSystemFlushed"});
        EXPECT_EQ(selection2(), c.buffer == 1) << "flush";
        // Three reads happen in a row: the direct call, the initialisation and the flush. With one
        // entry for each, a bad file gives 3.
        EXPECT_EQ(newErrors().size(), c.complaint ? 3u : 0u) << "one complaint a read";
        if (c.text == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(log.root().path() / kBufferFile))
                << "reading writes nothing";
        }
    }
}

TEST_F(CleanSystemTest, AChangeOfBufferRewritesTheFileWholeAndTheNextFlushIsAPlainOne) {
    // A second name for the old file: a rename leaves it as it was.
    const auto dir = log.root().path();
    // Both names refer to the same file content. Writing in place would change what "before.txt"
    // shows, while a new file renamed over the old one replaces just the one name. So the old text
    // under the second name proves that the file is never half written under its real name.
    std::filesystem::create_hard_link(dir / kBufferFile, dir / "before.txt");
    cs->inChangeWashBuffer(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icWashBufferChanged"});
    EXPECT_EQ(bufferFile(), "WashBuf= 2");
    EXPECT_EQ(log.root().read("before.txt"), "WashBuf= 1") << "the new text went into a new file";
    EXPECT_EQ(cs->readWashBufferFile(), 2);
    EXPECT_FALSE(selection2());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    // The order of a directory iteration is unspecified, so the names are sorted first. Capitals
    // sort before small letters, which puts "WashBuffer.txt" ahead of "before.txt".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Texts{"WashBuffer.txt", "before.txt"})) << "no temporary file left";

    receiver.clear();
    // The report must be icSystemFlushed again: the change has to clear its mark when it is done,
    // or this flush would be taken for another change.
    cs->inFlushSystem(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icSystemFlushed"});
    EXPECT_EQ(checks.texts(), Texts{});
}

// The change first reads the selection back, then the level of the other bottle, and then switches
// selection 2. A failure at any of these must leave valve and file on the old bottle and start no
// flush.
TEST_F(CleanSystemTest, AChangeOfBufferThatCannotBeDoneSwitchesNothing) {
    struct Case {
        const char* name;
        int buffer; // in use
        std::function<void(CleanSystemTest&)> arm;
        int code;
        const char* error;
    };
    const Case cases[] = {
        {"bottle 2 low", 1, [](CleanSystemTest& t) { t.setLow(DI_SENSOR_WB2_LEVEL); }, 18001,
         "To little WashBuffer 2"},
        {"bottle 1 low", 2, [](CleanSystemTest& t) { t.setLow(DI_SENSOR_WB1_LEVEL); }, 18000,
         "To little WashBuffer 1"},
        {"bottle 2 sensor not read", 1,
         [](CleanSystemTest& t) { t.dev.digitalInput(DI_SENSOR_WB2_LEVEL).script("getActive", {LUM_ERROR}); },
         5002, "Failed to getActive (DI_SENSOR_WB2_LEVEL)"},
        {"selection not read back", 1,
         [](CleanSystemTest& t) {
             t.dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).script("getActive", {LUM_ERROR});
         },
         5002, "Failed to getActive (DO_VALVE_WB_MEDIA_SELECTION2)"},
        {"selection not set", 1,
         [](CleanSystemTest& t) {
             t.dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).script("setActive", {LUM_ERROR});
         },
         5002, "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "WashBuf= " + std::to_string(c.buffer);
        writeBufferFile(text);
        ASSERT_EQ(initialise(), 0);
        receiver.clear();
        dev.log().clear();
        newErrors();
        // Armed after the initialisation, which sets selection 2 itself and would otherwise use up
        // the single scripted failure.
        c.arm(*this);
        cs->inChangeWashBuffer(&receiver);
        ASSERT_NO_FATAL_FAILURE(finish(receiver));
        EXPECT_EQ(errorCode(receiver), c.code);
        EXPECT_EQ(cs->getLeafState(), State::Ready);
        EXPECT_EQ(bufferFile(), text);
        EXPECT_EQ(selection2(), c.buffer == 1);
        EXPECT_EQ(stationCalls(), Texts{});
        // Selections 1 and 3 follow the switch of selection 2, so no call of selection 1 shows
        // that the change ended before that point.
        EXPECT_EQ(dev.log().count(kSel1), 0u);
        EXPECT_EQ(newErrors(), Texts{c.error});
        // Clears low levels and replies for the next row, whose own bottle may be the one just
        // marked low.
        resetDevices();
    }
}

TEST_F(CleanSystemTest, AChangeOfBufferWhoseFileCannotBeWrittenKeepsTheSwitchedBottle) {
    // The folder does not exist, so reading finds no file and gives bottle 1, while writing the
    // new choice must fail.
    settings.setWashBufferFileName("/No Such Folder/WashBuffer.txt");
    ASSERT_EQ(initialise(), 0);
    ASSERT_TRUE(selection2()) << "no file: bottle 1";
    cs->inChangeWashBuffer(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icCleanSystemError(2002,1,0)"});
    EXPECT_EQ(log.errors(), Texts{"Failed to SAVE to file which buffer to use"});
    // The valve is switched before the file is written, and a failed write does not switch it
    // back. Until the next flush, the valve and the bottle that reading the file gives therefore
    // differ.
    EXPECT_FALSE(selection2()) << "switched, the file not written";
    EXPECT_EQ(stationCalls(), Texts{});

    // The next flush takes the bottle from the file again.
    receiver.clear();
    cs->inFlushSystem(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icSystemFlushed"});
    EXPECT_TRUE(selection2());
}

// Else the next plain flush would report a change of wash buffer.
TEST_F(CleanSystemTest, AChangeOfBufferWhoseFlushFailsLeavesTheNextFlushAPlainOne) {
    // Wash station 2 is the last step of the flush, so by now selection 2 is switched and the file
    // rewritten. The failure undoes neither, and the file keeps "WashBuf= 2".
    wash2.script("inFlush", {{LUM_ERROR, 8000}});
    cs->inChangeWashBuffer(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icCleanSystemError(8000,1,0)"});
    // The mark has to be cleared on the failure path too, not only when the change is reported as
    // done.
    EXPECT_EQ(cs->getWashBufferChanging(), 0);
    EXPECT_EQ(bufferFile(), "WashBuf= 2");

    receiver.clear();
    cs->inFlushSystem(&receiver);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icSystemFlushed"});
}

// ------------------------------------------------------------ requests and initialisation

TEST_F(CleanSystemTest, InitialisationTakesTheFileNameAndSetsTheSelection) {
    // Must come first: the one entry expected stems from the initialisation in SetUp, and the
    // later ones add more.
    EXPECT_EQ(log.entries(), Texts{"DevInfo: Using wash buffer file 'WashBuffer.txt'"});
    EXPECT_STREQ(cs->getWashBufferFileName().getBuffer(), kBufferFile);

    // Again with another file: the new name, the selection set again.
    log.root().write("Other.txt", "WashBuf= 2");
    settings.setWashBufferFileName("Other.txt");
    ASSERT_EQ(initialise(), 0);
    EXPECT_STREQ(cs->getWashBufferFileName().getBuffer(), "Other.txt");
    EXPECT_FALSE(selection2());
    EXPECT_EQ(cs->readWashBufferFile(), 2);

    struct Case {
        const char* name;
        std::function<void(sctest::FakeDevices&)> arm;
        const char* error;
    };
    const Case cases[] = {
        {"missing", [](sctest::FakeDevices& d) { d.withhold(DO_VALVE_WB_MEDIA_SELECTION2); },
         "Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)"},
        {"not set",
         [](sctest::FakeDevices& d) {
             d.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2).script("setActive", {LUM_ERROR});
         },
         "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newErrors();
        c.arm(dev);
        std::unique_ptr<ERHError> error(cs->inInitialise(&settings));
        // The fakes are put back before the result is examined, so the next row and the call with
        // null settings start with working devices.
        resetDevices();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getErrorCode(), 5002);
        EXPECT_EQ(error->getParam1(), 1);
        EXPECT_EQ(error->getParam2(), 0);
        EXPECT_EQ(newErrors(), Texts{c.error});
    }
    std::unique_ptr<ERHError> error(cs->inInitialise(nullptr));
    EXPECT_NE(error, nullptr);
    // The list holds just this one text, so the two device failures above were returned as errors
    // without breaking a contract check.
    EXPECT_EQ(checks.texts(), Texts{"Require: settings != NULL"});
    EXPECT_EQ(receiver.count(), 0u) << "the initialisation reports nothing";
}

TEST_F(CleanSystemTest, ARequestWithoutACallerQueuesNothing) {
    cs->inFlushSystem(nullptr);
    cs->inRinseSystem(nullptr);
    cs->inWashNeedles(nullptr, true);
    cs->inChangeWashBuffer(nullptr);
    ASSERT_TRUE(idle());
    // The parentheses matter: this is the constructor for four copies of one text, one for each
    // request.
    EXPECT_EQ(checks.texts(), Texts(4, "Require: pCaller != NULL"));
    EXPECT_EQ(dev.log().texts(), Texts{});
    // A null caller is refused before it is stored, so a bad request cannot replace the receiver
    // known so far.
    EXPECT_EQ(cs->getItsCleanSystemCbIf(), nullptr);
}

TEST_F(CleanSystemTest, TheValvesSetByTheSessionReportTheirFailureToTheLastCaller) {
    // No request yet: nobody to tell.
    dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION1).setDefault("setActive", kFail);
    // Setting the valves has no receiver parameter, so a failure goes to whoever made the last
    // request. Without one, the failure ends in the contract check instead of a call through a
    // null pointer.
    cs->setWashBufferValves(true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(checks.texts(), Texts{"Require: itsCleanSystemCbIf != NULL"});
    EXPECT_EQ(dev.log().count(kSel3), 0u) << "selection 3 left alone when selection 1 fails";

    dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION1).setDefault("setActive", kOk);
    // Makes the test's receiver the last caller. Its own report is cleared afterwards, so the one
    // checked below can come only from setWashBufferValves.
    cs->inWashNeedles(&receiver, true);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    receiver.clear();
    dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION3).script("setActive", {LUM_ERROR});
    cs->setWashBufferValves(false);
    ASSERT_NO_FATAL_FAILURE(finish(receiver));
    EXPECT_EQ(receiver.texts(), Texts{"icCleanSystemError(5002,1,0)"});
    EXPECT_EQ(log.errors(), (Texts{"Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION1)",
                                   "Failed to set Digitalotput (DO_VALVE_WB_MEDIA_SELECTION3)"}));
    // Selection 1 is switched before selection 3 and is not switched back when that one fails, so
    // it stays off as requested.
    EXPECT_FALSE(dev.digitalOutput(DO_VALVE_WB_MEDIA_SELECTION1).active());
}

} // namespace
