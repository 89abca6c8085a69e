// The run list on the screen, with the session, reader and printers faked
// and the real bridge posting the reports: each input mode from the open
// list to the accepted one, the checks before the analyse, the reader's
// pairs, the scan warning, the errors that keep or close the list, the lid,
// printing, Cancel, the soft keyboard and the run list kept for a restart.
#include "CRunList.h"
#include "WaitCursor.h"
#include "dialog_fakes.h"
#include "qttest.h"

#include "barbarcode16.h"
#include "barbarcodetext.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using dialogtest::DialogFixture;
using Boxes = std::vector<std::wstring>;

// Relative to the fixture's root directory. The run list keeps its rows here between a scan and
// the end of the run, so the file's presence tells whether a restart would offer them again.
constexpr const char* kCurrentAnalyse = "NAND Store/MCU/Log/CurrentAnalyse.txt";
// Origin of the keyboard picture: y is 480 - 230 = 250, below the list once that has shrunk to
// make room.
const QPoint kKeyboardOrigin(3, 480 - 230);

// A valid strip barcode of test TST1 with that serial number.
std::string barcode(int serial, const char* test = "TST1") {
    // A four-character test name, eight fixed digits and the serial padded to four: serial 1 gives
    // TST1506110100001, 16 characters. Serials above 9999 would make the code longer.
    char text[32];
    std::snprintf(text, sizeof text, "%s50611010%04d", test, serial);
    return text;
}

// The centre of the key's picture, in dialog pixels.
QPoint keyAt(wchar_t key) {
    return qttest::softKeyAt(kKeyboardOrigin, key);
}

// A point inside the picture where no key lies.
QPoint gapPoint() {
    return qttest::softKeyboardGap(kKeyboardOrigin);
}

// The analyse dialog as the run list opens it: it finishes the strips (run
// number, result) and ends with its result as soon as it shows.
class FinishingAnalyse : public LumDialog {
public:
    // The session is kept by reference, so the strips finished here are the ones the run list and
    // the test read afterwards.
    FinishingAnalyse(DialogContext& context, int result, dialogtest::PlateSession& session)
        : LumDialog(130, context.opener, context.openerClient), m_result(result), m_session(session) {}

protected:
    void OnInitDialog() override {
        if (m_result == IDOK) {
            for (auto& strip : m_session.plate) {
                // Empty places are null and are skipped, as are strips with another status, such
                // as one put on the plate with status 0.
                if (strip && strip->getStatus() == 2) {
                    strip->setState(12);
                    strip->setRunNr("17");
                    strip->setResult("Pos");
                    strip->setInterpretedResult("1.25");
                }
            }
        }
        // A zero timer fires from the event loop, after OnInitDialog has returned, so the dialog
        // is not ended in the middle of its own set-up.
        QTimer::singleShot(0, this, [this] { EndDialog(m_result); });
    }

private:
    int m_result;
    dialogtest::PlateSession& m_session;
};

// Opens the run list with a replaced analyse dialog and drives it from inside its modal loop. The
// helpers below reach the open dialog through m_dialog, so they can be used only within the action
// given to run().
class RunListTest : public ::testing::Test, public DialogFixture {
public:
    // The factory is a singleton that outlives the test, and the maker installed below captures
    // this fixture. Without putting the earlier maker back, a later test could call into a
    // destroyed object.
    ~RunListTest() override {
        if (m_analyseReplaced) {
            DialogFactory::instance().add(ViewDialog::Analyse, m_previousAnalyse);
        }
    }

    // The analyse dialog ends with result (and finishes the strips on IDOK).
    void analyseEndsWith(int result) {
        // add() returns the maker it replaces. Only the first one is kept, because a second call
        // in the same test gets back the test's own replacement, which must not be restored at the
        // end.
        DialogMaker made = DialogFactory::instance().add(ViewDialog::Analyse, [this, result](DialogContext& c) {
            return std::make_unique<FinishingAnalyse>(c, result, session);
        });
        if (!m_analyseReplaced) {
            m_previousAnalyse = std::move(made);
            m_analyseReplaced = true;
        }
    }
    void noAnalyseDialog() {
        // An empty maker leaves the factory without an analyse dialog to open.
        DialogMaker made = DialogFactory::instance().add(ViewDialog::Analyse, {});
        if (!m_analyseReplaced) {
            m_previousAnalyse = std::move(made);
            m_analyseReplaced = true;
        }
    }

    // Opens the run list in mode, runs action in it, returns its result. The
    // list kept by an earlier run is removed first unless keepList.
    int run(int mode, const std::function<void(CRunList&)>& action, bool keepList = false) {
        if (!keepList) {
            // A leftover file would make the dialog ask at opening whether to take the old list
            // over, adding a box to the ones a test expects.
            std::filesystem::remove(gui.root().path() / kCurrentAnalyse);
        }
        DialogArgs args;
        args.inputMode = mode;
        CRunList dialog(nullptr, LumDialog::instrumentScreen(), args);
        // Set before the modal loop starts, since the action and its helpers need it, and cleared
        // after it because the dialog is local to this call.
        m_dialog = &dialog;
        qttest::whenModal([&](QDialog&) {
            action(dialog);
            // An action may leave the dialog open; it is then closed with -1, which differs from
            // IDOK and IDCANCEL, so a result of -1 means that the list did not end by itself.
            if (dialog.isVisible()) {
                dialog.done(-1);
            }
        });
        const int result = dialog.DoModal();
        m_dialog = nullptr;
        return result;
    }

    // The returned reference is good for the current run only; nothing here guards against a
    // missing control or a call outside the action.
    QTableWidget& list() { return *qobject_cast<QTableWidget*>(qttest::findId(*m_dialog, CRunList::IDC_LIST)); }
    QPushButton& button(int id) { return *qobject_cast<QPushButton*>(qttest::findId(*m_dialog, id)); }
    bool shown(int id) { return qttest::findId(*m_dialog, id)->isVisibleTo(m_dialog); }
    void select(int row) { list().selectRow(row); }
    std::wstring cell(int row, int column) { return m_dialog->cellText(row, column); }

    // Scans: OK, then the session's answer through the bridge.
    void scan() {
        // A failed ASSERT in this helper returns to the action, which then carries on with its
        // next step.
        ASSERT_EQ(m_dialog->getState(), CRunList::BEFORE_SCAN);
        qttest::clickId(*m_dialog, IDOK);
        // Between the click and the session's answer OK stays disabled and one wait cursor is up;
        // both checks have to come before the answer is posted.
        EXPECT_FALSE(button(IDOK).isEnabled());
        EXPECT_EQ(WaitCursor::count(), 1);
        CallBackHandler::instance()->icScanStripsDone();
        // The report is handled by the dialog's event loop, not within the call above, so the
        // state has to be waited for.
        ASSERT_TRUE(qttest::waitFor([&] { return m_dialog->getState() == CRunList::SCANNED; }));
        EXPECT_EQ(WaitCursor::count(), 0);
    }
    // A report through the bridge, handled once until() holds.
    void report(const std::function<void()>& post, const std::function<bool()>& until) {
        // until() has to be false before the post, or the wait ends at once and proves nothing
        // about the report.
        post();
        ASSERT_TRUE(qttest::waitFor(until));
    }
    void readText(const std::string& text) {
        // The record is made with new and not deleted here: it is handed over with the report.
        CallBackHandler::instance()->icBarcodeTextRead(new BarBarcodeText(text.c_str()));
        flush();
    }
    void readStrip(const std::string& code) {
        CallBackHandler::instance()->icBarcode16Read(new BarBarcode16(code.c_str()));
        flush();
    }
    // Waits until every report posted so far was handled: a rotate report
    // posted last enables Rotate (given back its state afterwards).
    void flush() {
        QPushButton& rotate = button(CRunList::IDC_ROTATE);
        const bool enabled = rotate.isEnabled();
        // Disabled first so that the enabled button can only come from the report posted next.
        // Reports are handled in the order posted, so by then the earlier ones are done too.
        rotate.setEnabled(false);
        CallBackHandler::instance()->icRotateOneDone();
        ASSERT_TRUE(qttest::waitFor([&] { return rotate.isEnabled(); }));
        // Before a scan, for instance, Rotate was disabled and is disabled again, so later checks
        // see the dialog's own setting.
        rotate.setEnabled(enabled);
        EXPECT_EQ(WaitCursor::count(), 0);
    }
    bool fileExists() const { return std::filesystem::exists(gui.root().path() / kCurrentAnalyse); }

    CRunList* m_dialog = nullptr;
    DialogMaker m_previousAnalyse;
    bool m_analyseReplaced = false;
};

TEST_F(RunListTest, PaperListScansAcceptsNamesTheStripsByPlaceShowsTheResultsAndFinishes) {
    analyseEndsWith(IDOK);
    session.put(0, barcode(1));
    session.put(4, barcode(2), "Test strip TST2");
    // Status 0 in place of the default: the strip takes up its place, but its row stays without a
    // barcode after the scan.
    session.put(7, barcode(3), "", 0); // invalid: listed without barcode
    const int result = run(CRunList::MANUAL_PAPER, [&](CRunList& d) {
        // Opening the list is enough to send the prepare command, before any button is pressed.
        EXPECT_EQ(journal.entries(), (dialogtest::Texts{"inPrepareRun"}));
        EXPECT_FALSE(shown(CRunList::IDC_KEYBOARD));
        EXPECT_FALSE(shown(CRunList::IDC_PRINT));
        EXPECT_FALSE(shown(CRunList::IDC_DELETE));
        EXPECT_FALSE(button(CRunList::IDC_ROTATE).isEnabled());
        EXPECT_EQ(list().rowCount(), 30);
        EXPECT_EQ(list().columnCount(), 6);
        // Rows count from 0 and their labels from 1, so row 29 reads "30.".
        EXPECT_EQ(cell(29, 0), L"30.");
        // Column widths: the wider of header and field, 8.5 pixels a character.
        EXPECT_EQ(list().columnWidth(1), 170); // PatientIdLength 20
        // 16 characters times 8.5 give 136, as 20 times 8.5 give the 170 above; a change of either
        // length setting moves these numbers.
        EXPECT_EQ(list().columnWidth(2), 136); // StripIdLength 16
        EXPECT_EQ(list().geometry(), QRect(10, 30, 620, 390));
        EXPECT_EQ(button(IDCANCEL).geometry(), QRect(5, 435, 85, 35));
        EXPECT_EQ(button(CRunList::IDC_DELETE).geometry(), QRect(545, 435, 85, 35));
        // One button drives the whole run: its text goes from Scan to Accept to Finish as the
        // state advances.
        EXPECT_EQ(button(IDOK).text(), "Scan");
        scan();
        EXPECT_TRUE(fileExists());
        EXPECT_EQ(button(IDOK).text(), "Accept");
        EXPECT_EQ(cell(0, 2), L"TST1506110100001");
        EXPECT_EQ(cell(4, 4), L"Test strip TST2");
        EXPECT_EQ(cell(7, 2), L"");
        qttest::saveScreenshot(d, "runlist-scanned");
        // Accept opens the analyse dialog, which ends by itself with IDOK. The click returns only
        // after that, so the state can be checked without waiting.
        qttest::clickId(d, IDOK);
        ASSERT_EQ(d.getState(), CRunList::ANALYSED);
        EXPECT_EQ(d.windowTitle(), "Results of the run");
        EXPECT_EQ(button(IDOK).text(), "Finish");
        EXPECT_EQ(button(IDCANCEL).text(), "Close");
        // The results view has two more columns than the 6 before it. Column 3 now holds the run
        // number, and columns 6 and 7 the result and the interpreted result set by the analyse.
        EXPECT_EQ(list().columnCount(), 8);
        EXPECT_EQ(cell(0, 3), L"17");
        EXPECT_EQ(cell(0, 5), L"Passed");
        EXPECT_EQ(cell(0, 6), L"Pos");
        EXPECT_EQ(cell(0, 7), L"1.25");
        qttest::saveScreenshot(d, "runlist-results");
        qttest::clickId(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // No patient ids are entered in paper mode, so each strip is named after its place: index 0
    // becomes "Strip 01" and index 4 "Strip 05".
    EXPECT_EQ(session.plate[0]->getPatientId(), OMString("Strip 01"));
    EXPECT_EQ(session.plate[4]->getPatientId(), OMString("Strip 05"));
    EXPECT_EQ(journal.entries(), (dialogtest::Texts{"inPrepareRun", "inScanStrips", "inClearPlate"}));
    EXPECT_TRUE(takeBoxes().empty());
    // The run is complete: nothing is offered again.
    EXPECT_FALSE(fileExists());
    // The reader is told twice to be off and not once to be on, as paper mode has no use for it.
    EXPECT_EQ(reader.activations, (std::vector<bool>{false, false}));
}

TEST_F(RunListTest, WithoutTheAnalyseDialogOnlyCancelRemains) {
    noAnalyseDialog();
    session.put(0, barcode(1));
    const int result = run(CRunList::MANUAL_PAPER, [&](CRunList& d) {
        scan();
        qttest::clickId(d, IDOK);
        // Failing to open the dialog ends like a cancelled analyse: OK disappears and the list
        // cannot be accepted a second time.
        EXPECT_EQ(d.getState(), CRunList::ANALYSE_CANCELLED);
        EXPECT_FALSE(shown(IDOK));
        EXPECT_EQ(button(IDCANCEL).text(), "Close");
        EXPECT_EQ(takeBoxes(), Boxes{textOf(336)});
        // No question once the analyse has ended.
        qttest::clickId(d, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(takeBoxes().empty());
    // Closing after an ended analyse drops the kept list and clears the plate, although the result
    // is IDCANCEL.
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(journal.entries().back(), "inClearPlate");
}

TEST_F(RunListTest, TouchScreenTypesIntoTheSelectedRowAndTheReaderFillsIt) {
    analyseEndsWith(IDOK);
    session.put(0, barcode(1));
    session.put(1, barcode(2));
    const int result = run(CRunList::TOUCH_SCREEN, [&](CRunList& d) {
        EXPECT_EQ(reader.activations, std::vector<bool>{true});
        EXPECT_TRUE(shown(CRunList::IDC_KEYBOARD));
        EXPECT_FALSE(shown(CRunList::IDC_DELETE));
        scan();
        select(0);
        qttest::clickId(d, CRunList::IDC_KEYBOARD);
        // The list shrinks from 390 to 480 - 265 = 215. Starting at y 30 it then ends at 245, just
        // above the keyboard at 250.
        EXPECT_EQ(list().height(), 480 - 265);
        // Traced key by key: A, AX, A again after the backspace, AB, "AB " with the blank, and "AB
        // 7".
        for (wchar_t key : {L'A', L'X', L'\b', L'B', L' ', L'7'}) {
            qttest::pressAt(d, keyAt(key));
        }
        qttest::pressAt(d, gapPoint());
        EXPECT_EQ(cell(0, 1), L"AB 7");
        qttest::saveScreenshot(d, "runlist-keyboard");
        qttest::clickId(d, CRunList::IDC_KEYBOARD);
        EXPECT_EQ(list().height(), 480 - 90);
        // Hidden, the keyboard types nothing.
        qttest::pressAt(d, keyAt(L'Q'));
        EXPECT_EQ(cell(0, 1), L"AB 7");
        select(1);
        // Posted without a flush of its own: the flush in readStrip below waits for both reports,
        // since they are handled in order.
        CallBackHandler::instance()->icBarcodeTextRead(new BarBarcodeText("Patient // 2"));
        // A strip barcode is no patient id in this mode.
        readStrip(barcode(9));
        EXPECT_EQ(cell(1, 1), L"Patient // 2");
        qttest::clickId(d, IDOK);
        ASSERT_EQ(d.getState(), CRunList::ANALYSED);
        qttest::clickId(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // The strip barcode read in this mode was ignored without a message.
    EXPECT_EQ(takeBoxes(), Boxes{});
    EXPECT_EQ(session.plate[0]->getPatientId(), OMString("AB 7"));
    EXPECT_EQ(session.plate[1]->getPatientId(), OMString("Patient // 2"));
}

TEST_F(RunListTest, TheKeyboardStopsAtThePatientIdLengthAndBackspaceOnEmptyKeepsItEmpty) {
    // Has to be set before run() builds the dialog. The third character below is then the first
    // one refused.
    getAppSettings()->setPatientIdLength(2);
    run(CRunList::TOUCH_SCREEN, [&](CRunList& d) {
        qttest::clickId(d, CRunList::IDC_KEYBOARD);
        // No selected row: nothing typed.
        qttest::pressAt(d, keyAt(L'A'));
        EXPECT_EQ(cell(0, 1), L"");
        select(3);
        // Backspace on an empty id has nothing to remove and must not fail or show a box.
        qttest::pressAt(d, keyAt(L'\b'));
        EXPECT_EQ(cell(3, 1), L"");
        qttest::pressAt(d, keyAt(L'A'));
        qttest::pressAt(d, keyAt(L'B'));
        EXPECT_TRUE(takeBoxes().empty());
        qttest::pressAt(d, keyAt(L'C'));
        EXPECT_EQ(cell(3, 1), L"AB");
        EXPECT_EQ(takeBoxes(), Boxes{textOf(599)});
    });
}

TEST_F(RunListTest, TheChecksBeforeTheAnalyseStopItRowByRow) {
    // What the list holds against what the plate holds after the scan.
    const struct {
        const char* name;
        // Gets the fixture because list() and the plate are usable only while the dialog is open,
        // which is later than the building of this table.
        std::function<void(RunListTest&)> change; // after the scan, row 2 selected
        std::vector<int> boxes;                    // texts shown by OK, row 3
        bool valid;
    } cases[] = {
        {"patient id without strip", [](RunListTest& t) { t.list().item(2, 1)->setText("P3"); }, {600}, false},
        {"strip without patient id", [](RunListTest&) {}, {601}, false},
        {"strip gone from its place",
         [](RunListTest& t) {
             t.list().item(2, 1)->setText("P3");
             t.session.plate[2].reset();
         },
         {602, 602}, false},
        {"another strip at its place",
         [](RunListTest& t) {
             t.list().item(2, 1)->setText("P3");
             t.session.put(2, barcode(4));
         },
         {603, 603}, false},
        {"all filled", [](RunListTest& t) { t.list().item(2, 1)->setText("P3"); }, {}, true},
    };
    for (const auto& c : cases) {
        // Called for every case; the maker from before the first call is still the one restored at
        // the end. With IDCANCEL the analyse leaves the strips unfinished.
        analyseEndsWith(IDCANCEL);
        // All cases share one session, so strips moved or added by the case before have to go.
        session.plate = {};
        session.put(0, barcode(1));
        // This case needs place 2 empty, so that the id typed there has no strip to belong to.
        if (std::string(c.name) != "patient id without strip") {
            session.put(2, barcode(3));
        }
        run(CRunList::TOUCH_SCREEN, [&](CRunList& d) {
            scan();
            // Row 0 is complete in every case, which leaves row 2 as the only source of messages.
            list().item(0, 1)->setText("P1");
            c.change(*this);
            // Drops whatever was shown so far, so that the boxes compared below come from OK
            // alone.
            takeBoxes();
            qttest::clickId(d, IDOK);
            Boxes expected;
            for (int number : c.boxes) {
                std::wstring text = textOf(number);
                // The message names the row as the user counts it: index 2 becomes 3. find() has
                // to hit, since replace() throws when given npos.
                expected.push_back(text.replace(text.find(L"%d"), 2, L"3"));
            }
            if (c.valid) {
                // Passing the checks opens the analyse dialog, whose cancelling brings its own
                // box.
                expected.push_back(textOf(336));
            }
            EXPECT_EQ(takeBoxes(), expected) << c.name;
            // After a failed check the list stays scanned, so the rows can be corrected and OK
            // pressed again without a new scan.
            EXPECT_EQ(d.getState(), c.valid ? CRunList::ANALYSE_CANCELLED : CRunList::SCANNED) << c.name;
        });
    }
}

TEST_F(RunListTest, TheReaderPairsPatientsWithStripsAndTheScanMatchesThemByStripId) {
    analyseEndsWith(IDOK);
    // The confirmation of a pair is answered with OK throughout this test, so each complete pair
    // is stored.
    answers[471] = IDOK;
    // The places run against the reading order: serial 1 is read first but lies at index 9, serial
    // 2 at index 3. Matching by order instead of by strip id would swap the patients.
    session.put(3, barcode(2));
    session.put(9, barcode(1));
    const int result = run(CRunList::EXTERNAL_BARCODE, [&](CRunList& d) {
        // Before the scan the rows hold pairs, not places on the plate, so they carry no place
        // number in this mode.
        EXPECT_EQ(cell(0, 0), L"");
        EXPECT_TRUE(shown(CRunList::IDC_DELETE));
        readText("Ann Lee");
        // The patient comes first and the strip completes the pair, which brings up the
        // confirmation and moves the next row from 0 to 1.
        readStrip(barcode(1));
        std::wstring confirm = textOf(471);
        confirm.replace(confirm.find(L"%1"), 2, L"Test strip TST1");
        confirm.replace(confirm.find(L"%2"), 2, L"Ann Lee");
        confirm.replace(confirm.find(L"%3"), 2, L"TST1506110100001");
        EXPECT_EQ(takeBoxes(), Boxes{confirm});
        EXPECT_EQ(cell(0, 1), L"Ann Lee");
        EXPECT_EQ(cell(0, 2), L"TST1506110100001");
        EXPECT_EQ(d.getNextRow(), 1);

        // The same strip again: refused.
        readText("Bo Ek");
        readStrip(barcode(1));
        EXPECT_EQ(takeBoxes(), Boxes{textOf(470)});
        // A strip of a test without definition: refused.
        readText("Bo Ek");
        // Reading the patient again just before this raised no box about two patients in a row, so
        // the strip refused earlier had also dropped the waiting patient.
        readStrip(barcode(5, "ZZZZ"));
        EXPECT_EQ(takeBoxes(), Boxes{textOf(346)});
        // Two patient ids in a row.
        readText("Bo Ek");
        readText("Cy Ho");
        EXPECT_EQ(takeBoxes(), Boxes{textOf(466)});
        // This strip stores no pair: index 1 is still the next free row when the typed id is
        // entered there below. Its boxes are discarded without a check.
        readStrip(barcode(7));
        takeBoxes();
        // A strip without a patient id.
        readStrip(barcode(8));
        EXPECT_EQ(takeBoxes(), Boxes{textOf(469)});
        // A typed id in the next row pairs with the strip read.
        select(1);
        list().item(1, 1)->setText("Di Fox");
        readStrip(barcode(2));
        takeBoxes();
        EXPECT_EQ(d.getNextRow(), 2);
        // A pair whose strip will not be on the plate.
        readText("Gus Orr");
        readStrip(barcode(6));
        // The pair is accepted although its strip is missing, because the plate is not known
        // before the scan; the mismatch comes up only then.
        takeBoxes();
        EXPECT_EQ(d.getNextRow(), 3);
        // Invalid and missing reads.
        CallBackHandler::instance()->icBarcode16Read(nullptr);
        flush();
        // A null record stands for a failed read. Strip and text reads have separate messages, 467
        // for the strip above and 464 for this one.
        CallBackHandler::instance()->icBarcodeTextRead(nullptr);
        flush();
        EXPECT_EQ(takeBoxes(), (Boxes{textOf(467), textOf(464)}));
        qttest::saveScreenshot(d, "runlist-reader-pairs");

        scan();
        // After the scan the rows are places on the plate, so the list goes on as in touch screen
        // mode.
        EXPECT_EQ(d.getInputMode(), CRunList::TOUCH_SCREEN);
        // The pairs have moved from rows 0 and 1, where they were read, to the rows of their
        // strips.
        EXPECT_EQ(cell(9, 1), L"Ann Lee");
        EXPECT_EQ(cell(3, 1), L"Di Fox");
        // The pair whose strip is not on the plate.
        EXPECT_EQ(takeBoxes(), Boxes{textOf(474)});
        qttest::clickId(d, IDOK);
        ASSERT_EQ(d.getState(), CRunList::ANALYSED);
        qttest::clickId(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(session.plate[9]->getPatientId(), OMString("Ann Lee"));
    EXPECT_EQ(session.plate[3]->getPatientId(), OMString("Di Fox"));
    EXPECT_EQ(reader.activations.front(), true);
    EXPECT_EQ(reader.activations.back(), false);
}

TEST_F(RunListTest, TwentyNinePairsLeaveTheEmptyThirtiethReportedAtTheScan) {
    answers[471] = IDOK;
    for (int i = 0; i < 29; ++i) {
        session.put(i, barcode(i + 1));
    }
    run(CRunList::EXTERNAL_BARCODE, [&](CRunList& d) {
        for (int i = 0; i < 29; ++i) {
            readText("P" + std::to_string(i + 1));
            readStrip(barcode(i + 1));
        }
        // The 29 pairs fill indexes 0 to 28, so the next row is 29, the thirtieth and last of the
        // list.
        EXPECT_EQ(d.getNextRow(), 29);
        // Drops the boxes of the 29 pairs, so that the check after the scan sees the scan's own
        // message.
        takeBoxes();
        scan();
        EXPECT_EQ(takeBoxes(), Boxes{textOf(473)});
        EXPECT_EQ(cell(28, 1), L"P29");
    });
    EXPECT_EQ(session.plate[28]->getPatientId(), OMString("P29"));
}

TEST_F(RunListTest, TheScanWarningGoesOnWithOkAndScansAgainWithCancel) {
    for (int answer : {IDOK, IDCANCEL}) {
        answers[344] = answer;
        session.put(0, barcode(1));
        journal.entries();
        run(CRunList::MANUAL_PAPER, [&](CRunList& d) {
            // The button is clicked directly instead of through scan(), which would post a
            // successful answer.
            qttest::clickId(d, IDOK);
            CallBackHandler::instance()->icScanStripsWarning(new ERHError(11005, 0, 0));
            // The wait itself takes the box out of the record, so nothing can be checked about it
            // afterwards.
            ASSERT_TRUE(qttest::waitFor([&] { return !takeBoxes().empty(); }));
            EXPECT_EQ(d.getState(), answer == IDOK ? CRunList::SCANNED : CRunList::BEFORE_SCAN);
            // The rows are filled only when the warning is accepted; after Cancel the list is as
            // empty as before and OK can scan again.
            EXPECT_EQ(cell(0, 2), answer == IDOK ? L"TST1506110100001" : L"");
            EXPECT_EQ(WaitCursor::count(), 0);
        });
        // Also shows that closing the list with -1 sends no further command, since the answer to
        // the warning is still the last entry.
        EXPECT_EQ(journal.entries().back(), answer == IDOK ? "inAcceptScanWarning" : "inRejectScanWarning");
    }
}

TEST_F(RunListTest, ErrorsKeepTheListOrCloseItWithThePlateCleared) {
    const struct {
        int number; // -1: no record
        bool closes;
        bool lidOpen;
    } cases[] = {
        {-1, false, false},   {11003, false, false}, {11005, false, false}, {11007, false, false},
        {17004, false, false}, {17003, false, true},  {11006, true, false},  {18000, true, false},
        {18003, true, false}, {99999, true, false},
    };
    for (const auto& c : cases) {
        session.plate = {};
        session.put(0, barcode(1));
        // Noted inside the action, because the dialog no longer exists once run() has returned.
        bool stillOpen = false;
        bool statusColumn = false;
        const int result = run(CRunList::MANUAL_PAPER, [&](CRunList& d) {
            qttest::clickId(d, IDOK);
            CallBackHandler::instance()->icError(c.number < 0 ? nullptr : new ERHError(c.number, 0, 0));
            // Either sign will do here: an error that closes the list may have shown its box
            // before the dialog is gone.
            ASSERT_TRUE(qttest::waitFor([&] { return !d.isVisible() || !gui.boxes().boxes.empty(); }));
            // Gives a closing dialog a little more time after its box. For the errors that keep
            // the list this runs out, which is expected, so its result is not used.
            qttest::waitFor([&] { return !d.isVisible(); }, 100);
            stillOpen = d.isVisible();
            // Seven columns instead of six: one more at index 6 for the strip status, which 11005
            // alone brings up.
            statusColumn = list().columnCount() == 7;
            if (stillOpen) {
                // Only a lid that cannot be opened gives OK back.
                EXPECT_EQ(button(IDOK).isEnabled(), c.number == 17004) << c.number;
                EXPECT_TRUE(button(IDCANCEL).isEnabled()) << c.number;
                EXPECT_EQ(d.isLidOpen(), c.lidOpen) << c.number;
                EXPECT_EQ(button(CRunList::IDC_OPEN_LID).text(), c.lidOpen ? "Close lid" : "Open lid");
                EXPECT_EQ(WaitCursor::count(), 0);
                if (c.number == 11005) {
                    EXPECT_EQ(cell(0, 6), textOf(562));
                }
            }
        });
        EXPECT_EQ(stillOpen, !c.closes) << c.number;
        EXPECT_EQ(statusColumn, c.number == 11005) << c.number;
        // An error that closes the list ends it like Cancel and clears the plate as the last
        // command. The others must leave the plate alone, as the run may still go on.
        if (c.closes) {
            EXPECT_EQ(result, IDCANCEL) << c.number;
            EXPECT_EQ(journal.entries().back(), "inClearPlate") << c.number;
        } else {
            EXPECT_NE(journal.entries().back(), "inClearPlate") << c.number;
        }
        // One message for each error, whether it closes the list or not.
        EXPECT_EQ(takeBoxes().size(), 1u) << c.number;
        const std::vector<std::string> entries = gui.entries();
        // The number without a message of its own also leaves its prompt in the log, with the %d
        // as it stands.
        if (c.number == 99999) {
            EXPECT_NE(std::find(entries.begin(), entries.end(), "DevInfo: prompt= Unknown error %d. "),
                      entries.end());
        }
    }
}

TEST_F(RunListTest, OpeningTheLidAfterAScanNeedsANewScan) {
    session.put(0, barcode(1));
    run(CRunList::MANUAL_PAPER, [&](CRunList& d) {
        scan();
        qttest::clickId(d, CRunList::IDC_OPEN_LID);
        EXPECT_EQ(journal.entries().back(), "inOpenLid");
        // The click only sends the command; the dialog counts the lid as open once the report has
        // come.
        report([] { CallBackHandler::instance()->icLidOpened(); }, [&] { return d.isLidOpen(); });
        EXPECT_FALSE(button(IDOK).isEnabled());
        EXPECT_EQ(button(IDOK).text(), "Scan");
        EXPECT_EQ(button(CRunList::IDC_OPEN_LID).text(), "Close lid");
        // Cancel with the lid open: told to close it.
        qttest::clickId(d, IDCANCEL);
        EXPECT_EQ(takeBoxes(), Boxes{textOf(475)});
        EXPECT_TRUE(d.isVisible());
        qttest::clickId(d, CRunList::IDC_ROTATE);
        EXPECT_EQ(journal.entries().back(), "inRotate");
        // Lets the report of the finished rotation be handled before the lid is closed.
        flush();
        // The same button closes the lid, as its text now says, so the command sent depends on the
        // lid state.
        qttest::clickId(d, CRunList::IDC_OPEN_LID);
        EXPECT_EQ(journal.entries().back(), "inCloseLid");
        report([] { CallBackHandler::instance()->icLidClosed(); }, [&] { return !d.isLidOpen(); });
        // The strips may have been changed while the lid was open, so the old scan no longer
        // counts and Accept is not offered.
        EXPECT_EQ(d.getState(), CRunList::BEFORE_SCAN);
        EXPECT_FALSE(button(CRunList::IDC_ROTATE).isEnabled());
        EXPECT_TRUE(button(IDOK).isEnabled());
        scan();
    });
}

TEST_F(RunListTest, PrintAsksForALongListUsesTheConnectedPrinterAndStopsAtAnError) {
    session.put(0, barcode(1));
    session.put(2, barcode(2));
    session.put(5, barcode(3));
    // Below 30 rows the list is printed without asking.
    run(CRunList::TOUCH_SCREEN, [&](CRunList& d) {
        scan();
        list().item(2, 1)->setText("Eve Ross");
        qttest::clickId(d, CRunList::IDC_PRINT);
    });
    EXPECT_TRUE(takeBoxes().empty());
    // Places without a strip are left out, and the numbers are those of the places: indexes 0, 2
    // and 5 print as 1, 3 and 6. The fields are place, patient, barcode and test, with the patient
    // empty where none was typed.
    EXPECT_EQ(internalPrinter.entries,
              (std::vector<std::string>{"1.||TST1506110100001|Test strip TST1",
                                        "3.|Eve Ross|TST1506110100002|Test strip TST1",
                                        "6.||TST1506110100003|Test strip TST1"}));
    EXPECT_EQ(internalPrinter.feeds, 1);

    // The list has 30 rows, so with the count at 29 it now asks before printing.
    setArchivePrintWarningCount(29);
    internalPrinter.entries.clear();
    answers[410] = IDNO;
    run(CRunList::TOUCH_SCREEN, [&](CRunList& d) { qttest::clickId(d, CRunList::IDC_PRINT); });
    EXPECT_EQ(takeBoxes(), Boxes{textOf(410)});
    EXPECT_TRUE(internalPrinter.entries.empty());

    answers[410] = IDYES;
    externalPrinter.connected = true;
    // The second of the three lines fails: two calls are recorded, the third strip is not tried,
    // box 411 follows and no paper is fed.
    externalPrinter.failAt = 1;
    run(CRunList::TOUCH_SCREEN, [&](CRunList& d) {
        scan();
        qttest::clickId(d, CRunList::IDC_PRINT);
    });
    EXPECT_EQ(takeBoxes(), (Boxes{textOf(410), textOf(411)}));
    EXPECT_EQ(externalPrinter.entries.size(), 2u);
    EXPECT_EQ(externalPrinter.feeds, 0);
    // A connected external printer is used alone; its error does not send the rest to the internal
    // one.
    EXPECT_TRUE(internalPrinter.entries.empty());
}

TEST_F(RunListTest, CancelAsksFirstAndOnYesClearsThePlateAndForgetsTheList) {
    session.put(0, barcode(1));
    answers[338] = IDNO;
    int result = run(CRunList::MANUAL_PAPER, [&](CRunList& d) {
        scan();
        qttest::clickId(d, IDCANCEL);
        EXPECT_TRUE(d.isVisible());
    });
    // -1 comes from run() closing the list: answering no had left it open and the plate untouched.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(takeBoxes(), Boxes{textOf(338)});
    // The list of the scan stays for a restart.
    EXPECT_TRUE(fileExists());

    answers[338] = IDYES;
    // The file of the first run makes the second one ask at opening whether to take it over; this
    // declines, and the plate is still cleared on Cancel.
    answers[479] = IDNO;
    result = run(CRunList::MANUAL_PAPER, [&](CRunList& d) { qttest::clickId(d, IDCANCEL); }, true);
    EXPECT_EQ(result, IDCANCEL);
    // The order matters: 479 belongs to the opening, 338 to the click on Cancel.
    EXPECT_EQ(takeBoxes(), (Boxes{textOf(479), textOf(338)}));
    EXPECT_EQ(journal.entries().back(), "inClearPlate");
    EXPECT_FALSE(fileExists());
}

TEST_F(RunListTest, TheKeptListHoldsExactlyTheLastScansIdsAndComesBackUnchanged) {
    session.put(0, barcode(1));
    session.put(1, barcode(2));
    // Blanks at both ends and doubled inside, slashes, quotes and a backslash: characters that a
    // text file could lose or misread if they were trimmed or not escaped.
    const std::wstring spaced = L"  Mary  Ann // 7 \"x\" \\ ";
    // A scan, then a rescan with other ids: the file holds only the rescan's.
    run(CRunList::TOUCH_SCREEN, [&](CRunList& d) {
        scan();
        // Typed after the first scan and replaced before the second, so neither may be found in
        // the file at the end.
        list().item(0, 1)->setText("Old One");
        list().item(1, 1)->setText("Old Two");
        // Opening and closing the lid is what brings the list back to the state in which it can be
        // scanned again.
        qttest::clickId(d, CRunList::IDC_OPEN_LID);
        CallBackHandler::instance()->icLidOpened();
        flush();
        qttest::clickId(d, CRunList::IDC_OPEN_LID);
        report([] { CallBackHandler::instance()->icLidClosed(); }, [&] { return d.getState() == CRunList::BEFORE_SCAN; });
        list().item(0, 1)->setText(QString::fromStdWString(spaced));
        // Left empty on purpose, for the check below on what happens to a strip without a patient.
        list().item(1, 1)->setText("");
        scan();
    });
    ASSERT_TRUE(fileExists());
    // Also kept to write the same file back for the declined case, since taking the list over
    // deletes it.
    const std::string kept = gui.root().read(kCurrentAnalyse);
    EXPECT_EQ(kept.find("Old"), std::string::npos) << kept;

    // After a restart: taken over, the id exactly as typed, the file gone.
    answers[479] = IDYES;
    run(CRunList::TOUCH_SCREEN, [&](CRunList&) {
        EXPECT_EQ(cell(0, 1), spaced);
        EXPECT_EQ(cell(0, 2), L"TST1506110100001");
        EXPECT_EQ(cell(0, 4), L"Test strip TST1");
        EXPECT_EQ(cell(1, 1), L"");
        // The row without a patient id comes back wholly empty, although its strip was on the
        // plate at the scan.
        EXPECT_EQ(cell(1, 2), L"");
        // Checked while the list is still open: the file goes as soon as it is taken over, not
        // when the dialog closes.
        EXPECT_FALSE(fileExists());
    }, true);
    EXPECT_EQ(takeBoxes(), Boxes{textOf(479)});
    // Declined: deleted, nothing taken.
    gui.root().write(kCurrentAnalyse, kept);
    answers[479] = IDNO;
    run(CRunList::TOUCH_SCREEN, [&](CRunList&) { EXPECT_EQ(cell(0, 1), L""); }, true);
    EXPECT_FALSE(fileExists());
}

} // namespace
