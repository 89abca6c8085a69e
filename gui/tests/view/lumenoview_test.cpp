// The main view's start-up and its handling of the session's reports, over a
// stand-in system start-up and session: the order of the steps, what each
// step's failure leads to, and the reports arriving as "LUMENO_EVENT" on the
// GUI thread's message loop.
#include "CLumenoView.h"
#include "CallBackHandler.h"
#include "GuiGlobals.h"
#include "counted_reports.h"
#include "guitest.h"
#include "view_fixture.h"
#include "view_support.h"

#include "Session.h"
#include "SessionCbif.h"
#include "SysStartup.h"

#include "appsettings.h"
#include "erherror.h"
#include "failurelog.h"
#include "placontract.h"
#include "temp_root.h"

#include "LumLogHolder.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;
using viewtest::FakeSession;
using viewtest::FakeStartUp;
using viewtest::Journal;
using viewtest::StartUpSight;

// The order of the members matters: they are destroyed in reverse, so the view goes first, then
// the display it writes to, then the recorder that answers its boxes. Only after that does the
// base fixture's destructor take down the framework, the session and the channels the view was
// using.
class LumenoViewTest : public viewtest::ViewFixture<> {
protected:
    bool startView(bool createSession = true) {
        m_view = std::make_unique<CLumenoView>(m_display.display, startUp(createSession));
        return m_view->OnInitialUpdate(640, 480);
    }

    // Runs a report on a thread of its own, as the session's thread would,
    // then the GUI loop until the display shows until.
    bool report(const std::function<void(SessionCbif&)>& call, const std::string& until) {
        // The receiver is what the view handed to the session during its start-up, so the call
        // takes the same way into the GUI as a real report.
        SessionCbif* receiver = m_session->receiver;
        std::thread reporter([&] { call(*receiver); });
        // Joined before the loop runs: the report has to be queued for the GUI thread by the time
        // the call returns. One that waited for the view to handle it would hang here, as nothing
        // pumps messages yet.
        reporter.join();
        // A matching line that is already on the display ends the wait at once, so callers clear
        // the display first when the awaited line may have been written before.
        return viewtest::pumpUntil([&] { return m_display.has(until); }, 10s);
    }

    // Runs the GUI loop until the journal has entry.
    bool pumpUntilJournal(const std::string& entry) {
        return viewtest::pumpUntil(
            [&] {
                for (const std::string& e : m_journal.entries()) {
                    if (e == entry) {
                        return true;
                    }
                }
                return false;
            },
            10s);
    }

    guitest::BoxRecorder m_boxes;
    viewtest::JournalDisplay m_display;
    std::unique_ptr<CLumenoView> m_view;
};

TEST_F(LumenoViewTest, StartUpRunsEveryStepInOrderAndWaitsForTheSession) {
    // The start-up has returned here but no report has come in, so the checks down to the wait
    // cursor see the view still waiting for its session.
    ASSERT_TRUE(startView());

    // The configuration, channels and framework were there for the
    // start-up; the session was given the bridge, then the settings record.
    EXPECT_TRUE(m_sight.frameworkInitialised);
    EXPECT_TRUE(m_sight.channelsExist);
    EXPECT_EQ(m_sight.settings, getAppSettings());
    EXPECT_EQ(m_sight.startUpIniFile, "SysStartUp.ini");
    EXPECT_EQ(m_journal.entries(), (Texts{"startUp", "setItsSessionCbif", "inInitialise"}));
    // The cast gives the handler's SessionCbif part, the type of pointer the session keeps.
    EXPECT_EQ(m_session->receiver, static_cast<SessionCbif*>(CallBackHandler::instance()));
    EXPECT_EQ(m_session->initialisedWith, getAppSettings());
    EXPECT_EQ(getLanguageId(), 1);
    EXPECT_NE(getLanguageLibrary(), nullptr);
    // Failed configuration steps show message boxes, so an empty recorder means that the sample
    // tree was read without one.
    EXPECT_TRUE(m_boxes.boxes.empty());
    EXPECT_NE(m_root.read("NAND Store/MCU/Log/SelfTestLog.txt").find("Instrument Started"),
              std::string::npos);

    // The form laid out on 640 x 480, the captions from the library, the
    // buttons disabled and the wait cursor shown last.
    EXPECT_EQ(m_display.lines(), (Texts{
                                     "place 1000 at 40,435 size 110x35",
                                     "place 1001 at 190,435 size 110x35",
                                     "place 1002 at 340,435 size 110x35",
                                     "place 1003 at 490,435 size 110x35",
                                     "place 1004 at 56,90",
                                     "caption 1000 Shut Down",
                                     "caption 1001 Settings",
                                     "caption 1002 Archive",
                                     "caption 1003 Start Analyze",
                                     "enable 1000 0",
                                     "enable 1001 0",
                                     "enable 1002 0",
                                     "enable 1003 0",
                                     "wait cursor on",
                                 }));

    // The session's report of the finished start-up reaches the view on the
    // GUI thread: wait cursor off, every button enabled.
    m_display.clear();
    ASSERT_TRUE(report([](SessionCbif& cb) { cb.icStartUpFinished(); }, "enable 1003 1"));
    // The whole list is compared, so a button enabled twice or a caption written again would fail
    // as well. The wait ended on 1003, the last of the four.
    EXPECT_EQ(m_display.lines(),
              (Texts{"wait cursor off", "enable 1000 1", "enable 1001 1", "enable 1002 1", "enable 1003 1"}));
}

// Four buttons of 110 take 440 of the width, and the rest is shared by five gaps. At 640 the gap
// is (640 - 440) / 5 = 40, so the second button starts at 40 + 110 + 40 = 190; here it is 72 + 110
// + 72 = 254. The buttons' top stays 45 above the lower edge: 480 gives 435 and 600 gives 555.
// Item 1004 moves by half of the extra size: 56 + 160 / 2 = 136 and 90 + 120 / 2 = 150.
TEST_F(LumenoViewTest, OtherLayoutsSpreadTheButtonsEvenly) {
    m_view = std::make_unique<CLumenoView>(m_display.display, startUp());
    ASSERT_TRUE(m_view->OnInitialUpdate(800, 600));
    // gap (800 - 440) / 5 = 72
    const Texts lines = m_display.lines();
    // Must stop the test when it fails, because the range of five lines taken next would otherwise
    // run past the end.
    ASSERT_GE(lines.size(), 5u);
    // Only the placements depend on the window's size; they come first, before the captions and
    // the button states.
    EXPECT_EQ(Texts(lines.begin(), lines.begin() + 5), (Texts{
                                                           "place 1000 at 72,555 size 110x35",
                                                           "place 1001 at 254,555 size 110x35",
                                                           "place 1002 at 436,555 size 110x35",
                                                           "place 1003 at 618,555 size 110x35",
                                                           "place 1004 at 136,150",
                                                       }));
}

TEST_F(LumenoViewTest, ErrorReportsAreShownAndLiquidLevelsAskForTheFlushAgain) {
    // One row is one report and what it must lead to. The two liquid rows differ from the others
    // in three ways: box type 1, a flush requested from the session, and Settings disabled again
    // at the end.
    struct Case {
        const char* name;
        int code;                     // -1: a report without a record
        std::wstring text;            // the box's text
        int type;                     // the box's type
        const char* sessionRequest;   // requested once the box is closed, or null
        const char* settingsLastLine; // the Settings button's last state
    };
    const Case cases[] = {
        {"step overrun", 6000, L"A step of the run took longer than its time slot.", 2, nullptr,
         "enable 1001 1"},
        {"unknown number", 4242, L"Unknown error 4242.", 2, nullptr, "enable 1001 1"},
        {"no record", -1, L"Unknown error -1.", 2, nullptr, "enable 1001 1"},
        {"wash buffer low", 18001, L"Wash buffer 2 is low.", 1, "inFlushSystem", "enable 1001 0"},
        {"waste full", 18003, L"The waste bottle is full.", 1, "inFlushSystem", "enable 1001 0"},
    };
    // One view serves all rows, so a row also shows that the report before it left the view able
    // to handle the next one. The display and the boxes are cleared per row; the journal keeps
    // growing.
    ASSERT_TRUE(startView());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_display.clear();
        m_boxes.boxes.clear();
        // The length before the report marks where this row's requests begin; everything from that
        // index on was caused by the report.
        const size_t journalled = m_journal.entries().size();
        const int code = c.code;
        ASSERT_TRUE(report(
            [code](SessionCbif& cb) {
                if (code == -1) {
                    cb.icRotatedToHome();
                } else {
                    // Allocated with new because the record has to outlive this call: the thread
                    // has ended by the time the GUI loop handles the report.
                    cb.icError(new ERHError(code, 0, 0));
                }
            },
            "enable 1001 1"));
        // Waits for the box separately, so the checks do not rely on the buttons being switched in
        // the same message that opens it.
        ASSERT_TRUE(viewtest::pumpUntil([&] { return !m_boxes.boxes.empty(); }, 10s));
        ASSERT_EQ(m_boxes.boxes.size(), 1u);
        EXPECT_EQ(m_boxes.boxes[0].text, c.text);
        EXPECT_EQ(m_boxes.boxes[0].type, c.type);
        EXPECT_EQ(m_boxes.boxes[0].buttonSet, 0);
        const Texts lines = m_display.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "wait cursor off");
        // The wait above needed "enable 1001 1" in the liquid rows too, so a last line of "enable
        // 1001 0" means that Settings was enabled first and disabled again for the flush.
        EXPECT_EQ(lines.back(), c.settingsLastLine);
        const Texts all = m_journal.entries();
        const Texts after(all.begin() + long(journalled), all.end());
        // A null request must not reach the string's constructor, hence the choice between a list
        // of one and an empty list.
        EXPECT_EQ(after, c.sessionRequest != nullptr ? Texts{c.sessionRequest} : Texts{});
    }
}

// An error that ended the start-up (no event 14) leaves Shut Down to the
// operator; one while the start-up goes on (the printer's) does not, nor one
// during a shut down.
TEST_F(LumenoViewTest, AStartUpEndedByAnErrorStillOffersTheShutDown) {
    ASSERT_TRUE(startView());
    // The inner lambda captures code by value: it runs on the reporting thread after the outer
    // call has returned and its parameter is gone.
    auto error = [](int code) { return [code](SessionCbif& cb) { cb.icError(new ERHError(code, 1, 0)); }; };

    m_display.clear();
    ASSERT_TRUE(report(error(15002), "enable 1001 1"));
    // Button 1000 is missing from the list: startUpEnded has not been set by the test yet, so Shut
    // Down stays disabled after this error.
    EXPECT_EQ(m_display.lines(), (Texts{"wait cursor off", "enable 1001 1"}));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"The printer could not print.");

    // The self test failed: the session is ready, but not started up.
    m_session->startUpEnded = true;
    m_display.clear();
    m_boxes.boxes.clear();
    ASSERT_TRUE(report(error(4000), "enable 1001 1"));
    // The same kind of report as before, but with startUpEnded set it also enables Shut Down. The
    // wait ends on 1001, so the line for 1000, which follows it, must be there by then.
    EXPECT_EQ(m_display.lines(), (Texts{"wait cursor off", "enable 1001 1", "enable 1000 1"}));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"Unknown error 4000.");

    // Pressed, it asks and starts the first phase as always.
    m_boxes.boxes.clear();
    m_display.clear();
    // Button set 4 marks the question, which gets Yes; a box with another set gets OK. Telling
    // them apart by the set keeps the answer independent of the texts.
    m_boxes.answer = [](CMessageBox& box) { return box.getButtonSet() == 4 ? IDYES : IDOK; };
    m_view->OnShutDown();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"Do you want to shut the instrument down?");
    EXPECT_EQ(m_view->getShutDownPhase(), 1);
    EXPECT_EQ(m_display.lines(),
              (Texts{"wait cursor on", "enable 1000 0", "enable 1001 0", "enable 1002 0", "enable 1003 0"}));
    // Compared from the start of the journal, this also shows that neither of the two errors made
    // the view ask the session for anything.
    EXPECT_EQ(m_journal.entries(), (Texts{"startUp", "setItsSessionCbif", "inInitialise", "inShutDown"}));

    // An error of the rinse: Settings only, no second shut down.
    m_display.clear();
    ASSERT_TRUE(report(error(5002), "enable 1001 1"));
    // startUpEnded is still true here, so it is the running shut down, phase 1, that keeps button
    // 1000 disabled this time.
    EXPECT_EQ(m_display.lines(), (Texts{"wait cursor off", "enable 1001 1"}));
    EXPECT_EQ(m_view->getShutDownPhase(), 1);
}

// Objects that come with a report count their deletion.
using guitest::CountedBarcode16;
using guitest::CountedBarcodeText;
using guitest::CountedError;
using guitest::g_deleted;

// An object that comes with a report belongs to the receiving side once it is sent, so the view
// has to delete it even when it has no use for the report. The number in the text tells which
// report it was.
TEST_F(LumenoViewTest, ReportsTheViewDoesNotHandleShowTheUnexpectedReportTextAndDeleteTheirObjects) {
    ASSERT_TRUE(startView());
    // The counter is global, so it starts from zero here whatever ran earlier in the process.
    g_deleted = 0;
    SessionCbif* receiver = m_session->receiver;
    std::thread reporter([receiver] {
        receiver->icLidClosed();
        receiver->icScanStripsWarning(new CountedError);
        // The barcode reports go through the handler's own type; it is the same object as the
        // receiver, as the first test checks.
        CallBackHandler::instance()->icBarcode16Read(new CountedBarcode16);
        CallBackHandler::instance()->icBarcodeTextRead(new CountedBarcodeText);
    });
    reporter.join();
    // All four reports are queued before the loop starts, and the boxes must come in the order of
    // sending: 3, 7, 15, 16.
    ASSERT_TRUE(viewtest::pumpUntil([&] { return m_boxes.boxes.size() == 4; }, 10s));
    EXPECT_EQ(m_boxes.boxes[0].text, L"Unexpected report 3.");
    EXPECT_EQ(m_boxes.boxes[1].text, L"Unexpected report 7.");
    EXPECT_EQ(m_boxes.boxes[2].text, L"Unexpected report 15.");
    EXPECT_EQ(m_boxes.boxes[3].text, L"Unexpected report 16.");
    for (const guitest::ShownBox& box : m_boxes.boxes) {
        EXPECT_EQ(box.type, 2);
    }
    // Three and not four, because icLidClosed carries no object.
    EXPECT_EQ(g_deleted.load(), 3);
    EXPECT_EQ(m_journal.entries(), (Texts{"startUp", "setItsSessionCbif", "inInitialise"}));
}

// The same report means different things by phase. In phase 0, as here, it leads straight to the
// final text and the power-off; in phase 1 it asks for a second rinse and moves on to phase 2.
TEST_F(LumenoViewTest, ARinseReportOutsideAShutDownPowersOff) {
    ASSERT_TRUE(startView());
    m_display.clear();
    ASSERT_TRUE(report([](SessionCbif& cb) { cb.icSystemRinsed(); }, "power off"));
    EXPECT_EQ(m_display.lines(), (Texts{"wait cursor off", "power off"}));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"The instrument can be switched off now.");
    EXPECT_EQ(m_view->getShutDownPhase(), 0);
}

// A step of the configuration that fails is reported through the system's
// error path (channel 0, message boxes) and the start-up goes on.
TEST_F(LumenoViewTest, ConfigurationFailuresAreReportedAndTheStartUpGoesOn) {
    // The number of boxes is a lower bound, because one missing file can make many later lookups
    // fail: the main configuration alone accounts for at least 15. A null log text skips the
    // search in the log.
    struct Case {
        const char* name;
        const char* removed; // below "NAND Store/MCU/"
        const char* logged;  // an error entry of channel 0, or null
        size_t boxes;        // message boxes shown, at least
    };
    const Case cases[] = {
        {"FileNames.ini missing", "IniFiles/FileNames.ini",
         "Could not find parameter IniFilePath in section Initializations in file FileNames.ini", 1},
        {"language library missing", "resEnglish.lang", nullptr, 1},
        {"main configuration missing", "IniFiles/MainConfiguration.ini",
         "Could not find parameter OperatorLength in section Initializations in file MainConfiguration.ini",
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a complete tree of its own with a single file removed, so the failures of
        // one row cannot come from another.
        TempRoot root;
        std::filesystem::copy(SAMPLE_CONFIG_DIR, root.path(), std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(root.path() / "NAND Store/MCU/Log");
        std::filesystem::remove(root.path() / "NAND Store/MCU" / c.removed);
        m_boxes.boxes.clear();
        Journal journal;
        StartUpSight sight;
        // Declared outside the inner block so that the session outlives the view, which may still
        // use it while being destroyed.
        std::unique_ptr<FakeSession> session;
        {
            viewtest::JournalDisplay display;
            CLumenoView view(display.display,
                             [&] { return std::make_unique<FakeStartUp<>>(journal, sight, session, true); });
            // The start-up must succeed in spite of the missing file, and the journal must show
            // the same three steps as with a complete tree.
            ASSERT_TRUE(view.OnInitialUpdate(640, 480));
            EXPECT_EQ(journal.entries(), (Texts{"startUp", "setItsSessionCbif", "inInitialise"}));
            EXPECT_TRUE(display.has("wait cursor on"));
            if (c.logged != nullptr) {
                EXPECT_NE(root.read("NAND Store/MCU/Log/VevevariError.txt").find(c.logged), std::string::npos)
                    << root.read("NAND Store/MCU/Log/VevevariError.txt");
            }
        }
        EXPECT_GE(m_boxes.boxes.size(), c.boxes);
        for (const guitest::ShownBox& box : m_boxes.boxes) {
            EXPECT_EQ(box.type, 2);
        }
        // The same order as takeDown(), needed here because the next row starts a view again
        // within this test: the framework ends first, then the session, the failure log, the
        // channels and the globals. Without it the next row would begin with this row's log
        // channels and settings.
        OXF::end();
        session.reset();
        detachFailureLog();
        delete LumLogHolder::instance();
        resetGuiGlobalsForTest();
    }
}

TEST_F(LumenoViewTest, WithoutASessionTheStartUpStopsWithAReportAndOffersOnlyThePowerOff) {
    EXPECT_FALSE(startView(false));
    EXPECT_EQ(m_journal.entries(), Texts{"startUp"});
    // The missing session is a failed check on channel 0 (the failure log
    // is attached), then the view's own entry.
    const std::string log = errorLog();
    EXPECT_NE(log.find("m_pInstance != 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Start-up failed, the instrument is not started"), std::string::npos) << log;
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    // The same text as for a report without an error record, since there is no error number to
    // name here either.
    EXPECT_EQ(m_boxes.boxes[0].text, L"Unknown error -1.");
    EXPECT_EQ(m_boxes.boxes[0].type, 2);
    // Only Shut Down is offered, no wait cursor.
    EXPECT_EQ(m_display.lines().back(), "enable 1000 1");
    EXPECT_TRUE(m_display.has("enable 1003 0"));
    EXPECT_FALSE(m_display.has("wait cursor on"));

    // It asks, then powers off at once: nothing to rinse.
    m_boxes.boxes.clear();
    m_display.clear();
    m_boxes.answer = [](CMessageBox& box) { return box.getButtonSet() == 4 ? IDYES : IDOK; };
    m_view->OnShutDown();
    // The question and the final text come from the one call of OnShutDown, with no report and no
    // message loop between them. The phase therefore stays 0.
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"Do you want to shut the instrument down?");
    EXPECT_EQ(m_boxes.boxes[1].text, L"The instrument can be switched off now.");
    EXPECT_EQ(m_display.lines().back(), "power off");
    EXPECT_EQ(m_view->getShutDownPhase(), 0);
}

// The window layer's side of the view's dialogs: each opening journalled
// with the input mode it was given, its result from a script; the dialogs
// that take the reports (the run list; the service dialog the settings open)
// register a window of their own while they run.
class ScriptedDialogs : public ViewDialogOpener {
public:
    // One expected opening and the dialog's reaction to it. The steps are used up in order, one
    // per opening.
    struct Step {
        ViewDialog dialog;
        int result;
        int inputModeOut; // written by the dialog (the protocol's choice)
    };
    std::vector<Step> script;
    std::vector<std::pair<ViewDialog, int>> opened; // dialog, input mode given

    // An opening that the script does not expect at this point fails the test and returns
    // IDCANCEL. That result also ends the loop behind Start Analyze, so a wrong script cannot keep
    // it running. The position in the script is not advanced in that case.
    int openDialog(ViewDialog dialog, DialogArgs& args) override {
        // Noted before the step overwrites args.inputMode, so the list holds what the view passed
        // in and not what the dialog chose.
        opened.emplace_back(dialog, args.inputMode);
        if (dialog == ViewDialog::RunList || dialog == ViewDialog::Settings) {
            registerOwnWindow();
        }
        if (next >= script.size() || script[next].dialog != dialog) {
            ADD_FAILURE() << "unexpected dialog " << viewDialogName(dialog);
            return IDCANCEL;
        }
        const Step& step = script[next++];
        args.inputMode = step.inputModeOut;
        return step.result;
    }

private:
    static void registerOwnWindow() {
        const plat::WindowHandle own =
            plat::createWindow([](plat::WindowHandle, plat::MessageId, plat::WParam, plat::LParam) { return plat::LParam{1}; });
        // After this the handler no longer points at the view's window, and the window it does
        // point at is destroyed at once. Reports reach the view again only if it registers itself
        // after the dialog, which viewTakesReports() checks.
        CallBackHandler::instance()->setWindow(own);
        plat::destroyWindow(own);
    }
    size_t next = 0;
};

class LumenoViewButtonsTest : public LumenoViewTest {
protected:
    // Brings the view to the state in which an operator can press the buttons. The display, the
    // boxes and the mark are set last, so the tests see only what their own button presses cause.
    void start() {
        ASSERT_TRUE(startView());
        m_view->setDialogOpener(&m_dialogs);
        ASSERT_TRUE(report([](SessionCbif& cb) { cb.icStartUpFinished(); }, "enable 1003 1"));
        m_display.clear();
        m_boxes.boxes.clear();
        m_mark = m_journal.entries().size();
    }
    // The view takes the reports again: a report reaches it.
    bool viewTakesReports() {
        // Without clearing, the "enable 1003 1" of an earlier report would end the wait at once
        // and prove nothing.
        m_display.clear();
        return report([](SessionCbif& cb) { cb.icStartUpFinished(); }, "enable 1003 1");
    }
    Texts sessionRequests() const {
        // Entries before m_mark belong to the start-up. The journal is not emptied, so the mark is
        // what separates them.
        const Texts all = m_journal.entries();
        return Texts(all.begin() + long(m_mark), all.end());
    }
    ScriptedDialogs m_dialogs;
    size_t m_mark = 0;
};

TEST_F(LumenoViewButtonsTest, ShutDownAsksFirstAndOnlyYesStartsTheFirstPhase) {
    start();
    // Presses the box's own button instead of returning a fixed id, so the test also covers which
    // result the second button of set 4 stands for.
    m_boxes.answer = [](CMessageBox& box) { return *box.OnButton(IDC_MSG_BUTTON2); }; // No
    m_view->OnShutDown();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"Do you want to shut the instrument down?");
    EXPECT_EQ(m_boxes.boxes[0].buttonSet, 4);
    EXPECT_EQ(m_boxes.boxes[0].type, 0);
    EXPECT_EQ(m_view->getShutDownPhase(), 0);
    // After No, the display and the journal are untouched: the question comes before any change to
    // the buttons.
    EXPECT_EQ(m_display.lines(), Texts{});
    EXPECT_EQ(sessionRequests(), Texts{});

    m_boxes.answer = [](CMessageBox& box) { return *box.OnButton(IDC_MSG_BUTTON1); }; // Yes
    m_view->OnShutDown();
    EXPECT_EQ(m_view->getShutDownPhase(), 1);
    EXPECT_EQ(m_display.lines(),
              (Texts{"wait cursor on", "enable 1000 0", "enable 1001 0", "enable 1002 0", "enable 1003 0"}));
    EXPECT_EQ(sessionRequests(), Texts{"inShutDown"});

    // The first rinse done: text 596, then the second phase.
    m_display.clear();
    m_boxes.boxes.clear();
    // An empty answer makes the recorder press Enter, which is OK for the two information boxes
    // that follow.
    m_boxes.answer = nullptr;
    // The view shows the wait cursor again for the second rinse, so this line marks the start of
    // phase 2.
    ASSERT_TRUE(report([](SessionCbif& cb) { cb.icSystemRinsed(); }, "wait cursor on"));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"The system is rinsed. Press OK to rinse again and shut down.");
    EXPECT_EQ(m_view->getShutDownPhase(), 2);
    EXPECT_EQ(sessionRequests(), (Texts{"inShutDown", "inContinueShutDown"}));
    // The second: text 289 and the power-off.
    m_boxes.boxes.clear();
    // The display need not be cleared here, as "power off" has not been written so far.
    ASSERT_TRUE(report([](SessionCbif& cb) { cb.icSystemRinsed(); }, "power off"));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, L"The instrument can be switched off now.");
}

TEST_F(LumenoViewButtonsTest, WithoutTheQuestionsTextShutDownDoesNothing) {
    // The library in use without text 288.
    const std::string lib = m_root.read("NAND Store/MCU/resEnglish.lang");
    const size_t at = lib.find("288 \"");
    ASSERT_NE(at, std::string::npos);
    // Joins what comes before the entry to what follows its line end, so exactly one line
    // disappears and the other texts keep their numbers. It is written before start(), because the
    // start-up loads the library.
    m_root.write("NAND Store/MCU/resEnglish.lang", lib.substr(0, at) + lib.substr(lib.find('\n', at) + 1));
    start();
    m_view->OnShutDown();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    // The only box is the one about the missing text. The default answer confirms it, and that OK
    // must not be taken as a Yes to the question.
    EXPECT_EQ(m_boxes.boxes[0].text, L"Text 288 is missing in the language library.");
    EXPECT_EQ(m_view->getShutDownPhase(), 0);
    EXPECT_EQ(sessionRequests(), Texts{});
    EXPECT_EQ(m_display.lines(), Texts{});
}

// OK in the protocol dialog opens the run list, OK there opens the protocol dialog again, and any
// other result ends the loop. In the second row the protocol dialog chooses 2 and the run list is
// given 2; the next protocol dialog is given 0 again, so a choice does not carry over to the next
// round.
TEST_F(LumenoViewButtonsTest, StartAnalyzeRunsProtocolAndRunListUntilOneIsLeftWithoutOk) {
    const struct {
        const char* name;
        std::vector<ScriptedDialogs::Step> script;
        std::vector<std::pair<ViewDialog, int>> opened;
    } cases[] = {
        {"protocol cancelled", {{ViewDialog::Protocol, IDCANCEL, 0}}, {{ViewDialog::Protocol, 0}}},
        {"two runs, then cancelled",
         {{ViewDialog::Protocol, IDOK, 2},
          {ViewDialog::RunList, IDOK, 2},
          {ViewDialog::Protocol, IDOK, 1},
          {ViewDialog::RunList, IDOK, 1},
          {ViewDialog::Protocol, IDCANCEL, 0}},
         {{ViewDialog::Protocol, 0},
          {ViewDialog::RunList, 2},
          {ViewDialog::Protocol, 0},
          {ViewDialog::RunList, 1},
          {ViewDialog::Protocol, 0}}},
        {"run list left with cancel",
         {{ViewDialog::Protocol, IDOK, 0}, {ViewDialog::RunList, IDCANCEL, 0}},
         {{ViewDialog::Protocol, 0}, {ViewDialog::RunList, 0}}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs.opened.clear();
        // A new object for each row, because the position in the script is private and only starts
        // at zero in a new one.
        ScriptedDialogs dialogs;
        dialogs.script = c.script;
        m_view->setDialogOpener(&dialogs);
        m_view->OnStartAnalyze();
        EXPECT_EQ(dialogs.opened, c.opened);
        // Needed after the rows with a run list, which took the reports away from the view; in the
        // cancelled row it shows that nothing was lost.
        EXPECT_TRUE(viewTakesReports());
    }
    EXPECT_EQ(sessionRequests(), Texts{});
}

// Archive is followed by the test strings dialog only when ViewTestStringBtn is 1, even though the
// archive is left with cancel. The command opens that dialog with the setting at 0 too.
TEST_F(LumenoViewButtonsTest, SettingsArchiveAndTestStringsOpenTheirDialogs) {
    const struct {
        const char* name;
        const char* viewTestStringBtn;
        void (CLumenoView::*handler)();
        std::vector<ScriptedDialogs::Step> script;
    } cases[] = {
        {"settings", "0", &CLumenoView::OnSettings, {{ViewDialog::Settings, IDOK, 0}}},
        {"archive", "0", &CLumenoView::OnArchive, {{ViewDialog::Archive, IDCANCEL, 0}}},
        {"archive with test strings", "1", &CLumenoView::OnArchive,
         {{ViewDialog::Archive, IDCANCEL, 0}, {ViewDialog::TestStrings, IDOK, 0}}},
        {"command 1064", "0", &CLumenoView::OnTestStrings, {{ViewDialog::TestStrings, IDOK, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "NAND Store/MCU/IniFiles/MainConfiguration.ini";
        std::string ini = m_root.read(file);
        const size_t at = ini.find("ViewTestStringBtn=");
        ASSERT_NE(at, std::string::npos);
        // Replaces the single character after the equals sign, so "ViewTestStringBtn=0" becomes
        // "ViewTestStringBtn=1" and the file keeps its length.
        ini[at + std::string("ViewTestStringBtn=").size()] = c.viewTestStringBtn[0];
        m_root.write(file, ini);
        // Started anew for each row, after the file is written, so that the start-up reads the
        // changed setting.
        start();
        ScriptedDialogs dialogs;
        dialogs.script = c.script;
        m_view->setDialogOpener(&dialogs);
        (m_view.get()->*c.handler)();
        // Stops the test on a difference in length, since the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(dialogs.opened.size(), c.script.size());
        for (size_t i = 0; i < c.script.size(); ++i) {
            EXPECT_EQ(dialogs.opened[i].first, c.script[i].dialog) << i;
        }
        if (c.handler != &CLumenoView::OnTestStrings) {
            EXPECT_TRUE(viewTakesReports());
        }
        EXPECT_EQ(sessionRequests(), Texts{});
        // The view has to go before takeDown() removes the session and the channels under it. The
        // next row then starts on the same data root, with the journal going on and m_mark set
        // afresh by start().
        m_view.reset();
        takeDown();
    }
}

} // namespace
