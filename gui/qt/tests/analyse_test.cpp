// The analyse dialog on the screen, against a session stand-in and the real
// bridge: the start, the range and the time left by the steps, the minute
// timer, the stop question, the run's end by each report, errors (a
// printer's error does not fail the run), the way out when the run's end
// never comes, and the needle wash estimate of the analyse ini file.
#include "CAnalyse.h"
#include "CallBackHandler.h"
#include "DialogFactory.h"
#include "GuiGlobals.h"
#include "MessageBox.h"
#include "WaitCursor.h"
#include "guitest.h"
#include "qttest.h"
#include "recordingsession.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "plat/clock.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The session as the dialog uses it: the run's figures, the requests seen.
class RunSession : public sessiontest::RecordingSession {
public:
    // The recorder holds a reference to the caller's vector and appends each request to it, so the
    // vector must outlive the session.
    explicit RunSession(std::vector<std::string>& requests)
        : RecordingSession([&requests](const std::string& request) { requests.push_back(request); }) {}
    int getNofSteps() override { return nofSteps; }
    int getTimeslot() override { return timeslot; }
    int getTotalProcessTime() override { return totalProcessTime; }
    int nofSteps = 0;
    int timeslot = 0;
    int totalProcessTime = 0;
};

// The instrument's clock runs faster for one test.
struct TimeScale {
    // The scale reaches code that the test does not call itself, so the destructor passes 0 on
    // every way out of a test, a failed ASSERT included. Copying is deleted because the end of a
    // copy would drop the scale while the first object still counts on it.
    explicit TimeScale(unsigned scale) { plat::setTimeScaleForTest(scale); }
    ~TimeScale() { plat::setTimeScaleForTest(0); }
    TimeScale(const TimeScale&) = delete;
    TimeScale& operator=(const TimeScale&) = delete;
};

// Joins the texts into one string, used as the failure message where a test expects no box or no
// further box.
std::wstring boxTexts(const std::vector<guitest::ShownBox>& boxes) {
    std::wstring all;
    for (const auto& box : boxes) {
        all += box.text + L"|";
    }
    return all;
}

// Prepares what the dialog reads on opening: the sample tree, two languages, the settings and a
// session whose figures a test sets through run(). Tests then act on the open dialog from inside
// its modal loop and send it reports through the real bridge.
class AnalyseTest : public ::testing::Test {
protected:
    AnalyseTest() {
        gui.copySample();
        createLanguageTables(3);
        setLanguageLibraryName(1, "resEnglish");
        setLanguageLibraryName(2, "resGerman");
        loadLanguageLibrary(1);
        createAppSettings();
        getAppSettings()->setIniFilePath("/NAND Store/MCU/IniFiles");
        getAppSettings()->setAnalyteIniFileName("Analyte.ini");
        session = std::make_unique<RunSession>(requests);
        // Yes to the stop question, OK to every other box.
        gui.boxes().answer = [](CMessageBox& box) { return box.getButtonSet() == 4 ? IDYES : IDOK; };
    }
    // The bridge and the cursor count outlive a test, so both are put back here. Detaching the
    // window keeps a late report from reaching a dialog that is gone; ending every open begin
    // keeps a test that failed halfway from spoiling the count checks of the next. The loop ends
    // because each end() lowers the count by one.
    ~AnalyseTest() override {
        CallBackHandler::instance()->setWindow(nullptr);
        while (WaitCursor::count() > 0) {
            WaitCursor::end();
        }
        deleteAppSettings();
    }

    // Call this before the dialog opens: the bar's range and the first time left come from these
    // figures. timeslot and totalProcessTime are in seconds, as 5000 shown as 83 min tells.
    void run(int nofSteps, int timeslot, int totalProcessTime) {
        session->nofSteps = nofSteps;
        session->timeslot = timeslot;
        session->totalProcessTime = totalProcessTime;
    }
    // Reports through the bridge, as the session's thread would post them.
    static CallBackHandler& bridge() { return *CallBackHandler::instance(); }
    // The id must belong to a QLabel of the dialog, since the result of the cast is used
    // unchecked.
    static QString text(const QDialog& dialog, int id) {
        return qobject_cast<QLabel*>(qttest::findId(dialog, id))->text();
    }
    static QProgressBar* bar(const QDialog& dialog) {
        return qobject_cast<QProgressBar*>(qttest::findId(dialog, CAnalyse::kProgressBar));
    }
    static bool cancelEnabled(const QDialog& dialog) { return qttest::findId(dialog, IDCANCEL)->isEnabled(); }
    // An analyse ini file of its own (name) with that estimate line.
    void writeEstimate(const std::string& line, const std::string& name = "Analyte.ini") {
        // The settings get the same name as the file, so the dialog opened next reads this one.
        // The other two estimates stay in the file even when line is empty, which shows that they
        // do not count towards the bar's range.
        getAppSettings()->setAnalyteIniFileName(name.c_str());
        gui.root().write("NAND Store/MCU/IniFiles/" + name,
                         "[Estimations]\nWashingOneNeedle=12\nDiluting=20\n" + line + "\n[Initializations]\nmaxTempWait=880000\n");
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // session goes before the requests vector it writes to, and the temporary data root goes last.
    guitest::GuiTest gui;
    CfgConfigHandlerImpl config;
    std::vector<std::string> requests;
    std::unique_ptr<RunSession> session;
};

// The range is 150 steps plus 180 / 60 = 3 minutes of wash, 153 in all. The time is 5000 / 60 = 83
// whole minutes, the rest being cut off.
TEST_F(AnalyseTest, OpensWithTheTextsStartsTheRunAndSetsTheRangeFromStepsAndWashEstimate) {
    // 180 s of needle wash in the sample tree: 3 more bar steps.
    run(150, 30, 5000);
    CAnalyse dialog(nullptr, {});
    // The action has to be handed over before DoModal(), which blocks until the dialog closes. It
    // runs inside the modal loop and must bring the dialog to its end itself, here by reporting
    // the run as completed.
    qttest::whenModal([&](QDialog& shown) {
        EXPECT_EQ(shown.windowTitle(), QStringLiteral("Analyse"));
        EXPECT_EQ(text(shown, CAnalyse::kPhaseText), QStringLiteral("The strips are being processed."));
        // More than 120 steps left: the first tick takes the minute off.
        EXPECT_EQ(text(shown, CAnalyse::kTimeLeftText), QStringLiteral("Time left: 83 min"));
        EXPECT_EQ(bar(shown)->minimum(), 0);
        EXPECT_EQ(bar(shown)->maximum(), 153);
        EXPECT_EQ(bar(shown)->value(), 0);
        EXPECT_FALSE(qttest::findId(shown, IDOK)->isVisible());
        auto* cancel = qobject_cast<QPushButton*>(qttest::findId(shown, IDCANCEL));
        EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled());
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        // geometry() is given in the parent's coordinates and rect() in the dialog's own, so this
        // checks that no part of the button is cut off.
        EXPECT_TRUE(shown.rect().contains(cancel->geometry()));
        qttest::saveScreenshot(shown, "analyse-run-started");
        EXPECT_EQ(requests, (std::vector<std::string>{"inStartAnalyse"}));
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(gui.boxes().boxes.empty()) << boxTexts(gui.boxes().boxes);
    EXPECT_TRUE(gui.errors().empty());
}

// The rule behind the table: steps plus whole wash minutes give the total, and a total of at most
// 120 shows 600 + 60 s while 121 or more shows 600 s. With 118 steps, 120 s of wash give 118 + 2 =
// 120 and 660 s, but 180 s give 121 and 600 s.
TEST_F(AnalyseTest, TheFirstEstimateKeepsTheExtraMinuteUpToTheStepBoundary) {
    const struct {
        int nofSteps;
        int washSeconds;
        int timeLeft; // seconds shown first
        int total;
    } cases[] = {
        // 0 steps and no wash: the range is still 1.
        {0, 0, 600 + 60, 1},
        {120, 0, 600 + 60, 120},
        {121, 0, 600, 121},
        // The estimate's minutes count as steps: 118 + 3 = 121.
        {118, 180, 600, 121},
        {118, 120, 600 + 60, 120},
        // Whole minutes only: 59 s adds none, 119 s one.
        {120, 59, 600 + 60, 120},
        {120, 119, 600, 121},
    };
    // c has to be a reference into the array: its address gives the index of the case below, which
    // a copy would not.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nofSteps << " steps, wash " << c.washSeconds << " s");
        // Each case reads an ini file of its own, Analyte0.ini to Analyte6.ini, so no case depends
        // on a file that an earlier one has used.
        writeEstimate("WashingAllNeedles=" + std::to_string(c.washSeconds),
                      "Analyte" + std::to_string(&c - cases) + ".ini");
        run(c.nofSteps, 10, 600);
        CAnalyse dialog(nullptr, {});
        qttest::whenModal([&](QDialog& shown) {
            EXPECT_EQ(dialog.progress().timeLeft(), c.timeLeft);
            EXPECT_EQ(dialog.progress().total(), c.total);
            EXPECT_EQ(bar(shown)->maximum(), c.total);
            bridge().icRunCompleted();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

// The switch comes at 120 remaining steps, that number included. After three reports 124 - 3 = 121
// remain and the time stands at 7200 s; the fourth leaves 120, and the time becomes 120 * 30 =
// 3600 s, which is 60 min.
TEST_F(AnalyseTest, StepsMoveTheBarAndBelowTheBoundaryTheTimeFollowsTheSteps) {
    writeEstimate("WashingAllNeedles=120");
    // 122 steps + 2 wash minutes: 124.
    run(122, 30, 7200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        EXPECT_EQ(dialog.progress().timeLeft(), 7200);
        bridge().icAnalyseStepDone();
        bridge().icAnalyseStepDone();
        bridge().icAnalyseStepDone();
        // Reports reach the dialog through the event loop, so the figures change only while
        // waitFor lets it run. Reading them straight after the calls would still give the old
        // values.
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.progress().stepsDone() == 3; }));
        // 121 left: still above the boundary, a step changes nothing.
        EXPECT_EQ(dialog.progress().timeLeft(), 7200);
        // The bar shows the steps done before each report: 0, 1, 2.
        EXPECT_EQ(bar(shown)->value(), 2);
        bridge().icAnalyseStepDone();
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.progress().stepsDone() == 4; }));
        // 120 left, 30 s each.
        EXPECT_EQ(dialog.progress().timeLeft(), 3600);
        EXPECT_EQ(text(shown, CAnalyse::kTimeLeftText), QStringLiteral("Time left: 60 min"));
        EXPECT_EQ(bar(shown)->value(), 3);
        qttest::saveScreenshot(shown, "analyse-run-step-4");
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// With 200 steps and no wash the total is above 120, so the time goes down by the clock and not by
// steps: one tick takes 7200 s to 7140 s, shown as 119 min.
TEST_F(AnalyseTest, TheMinuteTimerFollowsTheInstrumentsClockAndItsFirstTickCountsAStep) {
    // 60 times faster: a tick a second.
    const TimeScale fast(60);
    writeEstimate("WashingAllNeedles=0");
    run(200, 30, 7200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        EXPECT_EQ(dialog.progress().timeLeft(), 7200);
        EXPECT_EQ(dialog.progress().stepsDone(), 0);
        // The wait looks for exactly 7140, a value that stands only until the next tick a second
        // later.
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.progress().timeLeft() == 7140; }, 20000));
        // No step reported yet: the tick counts the first.
        EXPECT_EQ(dialog.progress().stepsDone(), 1);
        EXPECT_EQ(text(shown, CAnalyse::kTimeLeftText), QStringLiteral("Time left: 119 min"));
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// The range is 3 steps plus 300 / 60 = 5 wash minutes. Once the strips are finished no step
// reports come, so the ticks move the bar: the one at the report counts step 4 and shows 3, the
// next shows 4 and takes the time from 300 to 240 s.
TEST_F(AnalyseTest, TheNeedleWashCountsDownItsEstimateAndMovesTheBarOnEachTick) {
    // A tick every 3 s.
    const TimeScale fast(20);
    writeEstimate("WashingAllNeedles=300");
    run(3, 20, 100);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        for (int i = 0; i < 3; ++i) {
            bridge().icAnalyseStepDone();
        }
        // This report ends the work on the strips but not the dialog, which stays open for the
        // wash until icRunCompleted.
        bridge().icAnalyseFinished();
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.progress().finishing(); }));
        EXPECT_EQ(text(shown, CAnalyse::kPhaseText), QStringLiteral("The needles are being washed."));
        // The estimate itself after the tick at the report; steps 3 -> 4.
        EXPECT_EQ(dialog.progress().timeLeft(), 300);
        EXPECT_EQ(bar(shown)->value(), 3);
        EXPECT_EQ(text(shown, CAnalyse::kTimeLeftText), QStringLiteral("Time left: 5 min"));
        qttest::saveScreenshot(shown, "analyse-needle-wash");
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.progress().timeLeft() == 240; }, 20000));
        EXPECT_EQ(bar(shown)->value(), 4);
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// A stop is only a request: the dialog stays open, with Cancel disabled, until the session reports
// the end of the run. That end then gives IDCANCEL, where an undisturbed run gives IDOK.
TEST_F(AnalyseTest, StopAskedAndAnsweredYesStopsTheRunAndItsEndGivesCancel) {
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        // The box is answered at once by the fixture's function, so when the click returns, the
        // question is closed and the stop request already sent. The checks below need no waiting.
        qttest::clickId(shown, IDCANCEL);
        ASSERT_EQ(gui.boxes().boxes.size(), 1U);
        EXPECT_EQ(gui.boxes().boxes[0].text, L"Do you want to stop the run?");
        EXPECT_EQ(gui.boxes().boxes[0].type, 1);
        EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 4);
        EXPECT_EQ(requests, (std::vector<std::string>{"inStartAnalyse", "inStopAnalyse"}));
        EXPECT_FALSE(cancelEnabled(shown));
        EXPECT_TRUE(dialog.stopped());
        EXPECT_EQ(WaitCursor::count(), 1);
        qttest::saveScreenshot(shown, "analyse-stopped");
        // The dialog waits for the run's end.
        bridge().icAnalyseStepDone();
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.progress().stepsDone() == 1; }));
        // The first report after the stop has taken the wait cursor back, although the run has not
        // ended yet.
        EXPECT_EQ(WaitCursor::count(), 0);
        EXPECT_TRUE(shown.isVisible());
        bridge().icAnalyseFinished();
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(gui.boxes().boxes.size(), 1U) << boxTexts(gui.boxes().boxes);
}

// After No nothing is left of the attempt: no request, no wait cursor, Cancel still enabled, and
// the run ends with IDOK.
TEST_F(AnalyseTest, StopAnsweredNoLetsTheRunGoOn) {
    gui.boxes().answer = [](CMessageBox&) { return IDNO; };
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        // Escape takes the same way as the Cancel button, so it asks the question and does not
        // close the dialog.
        qttest::keyClick(shown, Qt::Key_Escape);
        EXPECT_EQ(gui.boxes().boxes.size(), 1U);
        EXPECT_TRUE(cancelEnabled(shown));
        EXPECT_FALSE(dialog.stopped());
        EXPECT_EQ(WaitCursor::count(), 0);
        EXPECT_TRUE(shown.isVisible());
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(requests, (std::vector<std::string>{"inStartAnalyse"}));
}

// The error record goes to the bridge as a raw pointer, and the test neither keeps nor deletes it.
// The dialog does not close on the error; it shows it, counts the run as stopped and returns
// IDCANCEL when the end is reported.
TEST_F(AnalyseTest, AnErrorIsShownAndTheRunsEndThenGivesCancel) {
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        // A step over its slot: the run is aborted.
        bridge().icError(new ERHError(6000, 1, 0));
        // stopped() turns true after an error too, not just after a stop that the user confirmed.
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.stopped(); }));
        ASSERT_EQ(gui.boxes().boxes.size(), 1U);
        EXPECT_EQ(gui.boxes().boxes[0].text, L"A step of the run took longer than its time slot.");
        EXPECT_EQ(gui.boxes().boxes[0].type, 2);
        // Unlike after a confirmed stop, Cancel stays enabled here, because the end of the run may
        // never be reported.
        EXPECT_TRUE(cancelEnabled(shown));
        bridge().icAnalyseFinished();
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// This report carries the code of an error but no record to take a number from. The dialog then
// uses -1, shows the general text for unknown errors and treats the run as failed.
TEST_F(AnalyseTest, AReportWithoutRecordIsErrorMinusOne) {
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog&) {
        bridge().icShakeDone(); // code 2 without a record
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.stopped(); }));
        ASSERT_EQ(gui.boxes().boxes.size(), 1U);
        EXPECT_EQ(gui.boxes().boxes[0].text, L"Unknown error -1.");
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// Printer errors come in by icPrinterError, not icError. The box is shown, but stopped() stays
// false, the phase text does not change and the result is IDOK.
TEST_F(AnalyseTest, APrinterErrorDuringTheRunIsShownAndTheRunStillEndsWithOk) {
    const struct {
        int number;
        const wchar_t* text;
    } cases[] = {
        {15002, L"The printer could not print."},
        {15003, L"The printer is out of paper."},
        {15004, L"The printer door is open."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The list of boxes is shared by the three cases. Left uncleared, it would end the wait
        // below at once with the box of the case before.
        gui.boxes().boxes.clear();
        run(40, 30, 1200);
        CAnalyse dialog(nullptr, {});
        qttest::whenModal([&](QDialog& shown) {
            bridge().icAnalyseStepDone();
            // The built-in printer's reader reports on its own thread.
            bridge().icPrinterError(new ERHError(c.number, 2, 0));
            ASSERT_TRUE(qttest::waitFor([&] { return !gui.boxes().boxes.empty(); }));
            EXPECT_EQ(gui.boxes().boxes[0].text, c.text);
            EXPECT_FALSE(dialog.stopped());
            EXPECT_TRUE(cancelEnabled(shown));
            EXPECT_EQ(text(shown, CAnalyse::kPhaseText), QStringLiteral("The strips are being processed."));
            bridge().icAnalyseFinished();
            bridge().icRunCompleted();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

// With the error shown and no end reported, a click on Cancel closes the dialog straight away.
// Since the wash had not begun, closing also sends inStopAnalyse, in case the session is still
// working.
TEST_F(AnalyseTest, AfterAnErrorWithoutTheRunsEndCancelIsTheWayOut) {
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        // The run was refused (its number could not be stored): no step, no
        // end will come.
        bridge().icError(new ERHError(22001, 1, 0));
        ASSERT_TRUE(qttest::waitFor([&] { return dialog.stopped(); }));
        EXPECT_TRUE(cancelEnabled(shown));
        // The phase text changes so that the user learns that Cancel now closes the window.
        EXPECT_EQ(text(shown, CAnalyse::kPhaseText),
                  QStringLiteral("The run stopped after an error. Cancel closes this window."));
        qttest::saveScreenshot(shown, "analyse-way-out-after-error");
        const size_t boxes = gui.boxes().boxes.size();
        qttest::clickId(shown, IDCANCEL);
        // No question: the dialog closes.
        EXPECT_EQ(gui.boxes().boxes.size(), boxes);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // A run still going would be asked to end.
    EXPECT_EQ(requests, (std::vector<std::string>{"inStartAnalyse", "inStopAnalyse"}));
}

// The requests equal those of the test before but come about differently: here inStopAnalyse
// belongs to the first click, the confirmed stop, and the closing click adds none.
TEST_F(AnalyseTest, AfterAStopAnErrorStillOffersTheWayOut) {
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog& shown) {
        qttest::clickId(shown, IDCANCEL);
        EXPECT_FALSE(cancelEnabled(shown));
        bridge().icAnalyseFinished();
        // The wash failed.
        bridge().icError(new ERHError(7000, 1, 0));
        // stopped() has been true since the first click, so it cannot tell when the error arrives.
        // Cancel becoming enabled again can.
        ASSERT_TRUE(qttest::waitFor([&] { return cancelEnabled(shown); }));
        qttest::clickId(shown, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The wash had started: the run is over, nothing more is asked.
    EXPECT_EQ(requests, (std::vector<std::string>{"inStartAnalyse", "inStopAnalyse"}));
}

// A report that the dialog has no use for gives a box with its code and nothing more: the run is
// not counted as stopped and ends with IDOK.
TEST_F(AnalyseTest, AnUnexpectedReportIsShownWithItsCode) {
    run(40, 30, 1200);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog&) {
        bridge().icLidOpened(); // code 4
        ASSERT_TRUE(qttest::waitFor([&] { return !gui.boxes().boxes.empty(); }));
        EXPECT_EQ(gui.boxes().boxes[0].text, L"Unexpected report 4.");
        EXPECT_EQ(gui.boxes().boxes[0].type, 2);
        EXPECT_FALSE(dialog.stopped());
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Without the key the range is the 10 steps alone. The failure goes to the error log once, and the
// user sees the run go on as usual.
TEST_F(AnalyseTest, AMissingWashEstimateIsLoggedAndCountsNothing) {
    writeEstimate("");
    run(10, 30, 300);
    CAnalyse dialog(nullptr, {});
    qttest::whenModal([&](QDialog&) {
        EXPECT_EQ(dialog.progress().total(), 10);
        bridge().icRunCompleted();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(gui.errors(), (std::vector<std::string>{"Failed reading Estimations WashingAllNeedles of Analyte.ini"}));
}

// Uses the figures of the first test, so the same 83 min must appear, now in the German text. The
// factory builds and runs the dialog itself and returns its result, so the checks work on the
// QDialog they are given.
TEST_F(AnalyseTest, OpensThroughTheFactoryInGerman) {
    // The language is changed before the dialog is built, so that it opens with the German texts.
    loadLanguageLibrary(2);
    run(150, 30, 5000);
    ASSERT_TRUE(DialogFactory::instance().has(ViewDialog::Analyse));
    DialogArgs args;
    DialogContext context{nullptr, LumDialog::instrumentScreen(), nullptr, args};
    qttest::whenModal([&](QDialog& shown) {
        EXPECT_EQ(shown.objectName(), QStringLiteral("dialog130"));
        EXPECT_EQ(text(shown, CAnalyse::kTimeLeftText), QStringLiteral("Verbleibende Zeit: 83 min"));
        EXPECT_EQ(qobject_cast<QPushButton*>(qttest::findId(shown, IDCANCEL))->text(), QStringLiteral("Abbrechen"));
        qttest::saveScreenshot(shown, "analyse-run-started-german");
        bridge().icRunCompleted();
    });
    EXPECT_EQ(DialogFactory::instance().run(ViewDialog::Analyse, context), IDOK);
}

} // namespace
