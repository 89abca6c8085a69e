// The archive dialog on the screen over the real archive on a result file of
// a temporary data root: the four search kinds typed on the soft keyboard
// with their limits, the list from all runs and from searches (at most 2000
// rows), printing on recording printers and the copy to the USB folder.
#include "CArchiveDlg.h"
#include "CallBackHandler.h"
#include "GuiGlobals.h"
#include "MessageBox.h"
#include "guitest.h"
#include "printer_fakes.h"
#include "qttest.h"
#include "recordingsession.h"

#include "ArchiveImpl.h"
#include "appsettings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Hands out the fixture's archive without owning it; the pointer is null until the fixture has set
// it.
class ArchiveSession : public sessiontest::RecordingSession {
public:
    Archive* getArchive() override { return archive; }
    Archive* archive = nullptr;
};

using dialogtest::PrintedRow;

// One line of the result file.
struct ArchivedRun {
    // The fields stand in the column order of the result file, which is not that of the list on
    // the screen. Runs are written as plain brace lists, so a change of order here would silently
    // mix up their values.
    std::string patientId, barcode, runNr, testName, result, interpreted, date, op;
};

// Makes run i predictable, so that a test can work out what a row must hold. Run 31 has patient
// P31, run number 1 + 31 / 30 = 2, day 1 + 31 % 28 = 4, minute 31 and "Neg", as 31 is no multiple
// of 3. The day stays within 1 to 28, so each date exists.
ArchivedRun numberedRun(int i) {
    char barcode[32];
    // "BC" and 14 digits make 16 characters, the strip id length set in the fixture.
    std::snprintf(barcode, sizeof barcode, "BC%014d", i);
    char date[32];
    std::snprintf(date, sizeof date, "2007-12-%02d 10:%02d", 1 + i % 28, i % 60);
    return {"P" + std::to_string(i), barcode, std::to_string(1 + i / 30), "Borrelia", "1.25 U/ml",
            (i % 3 == 0) ? "Pos" : "Neg", date, "Anna"};
}

// Sets up a real archive over a temporary result file. The tests write that file, open the dialog,
// work its controls by id and check the list, the boxes, the printed rows or the copied file. The
// printers only have to exist as members; no test passes them to the dialog.
class ArchiveDlgTest : public ::testing::Test {
protected:
    ArchiveDlgTest() {
        gui.copySample();
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
        createAppSettings();
        AppSettings* s = getAppSettings();
        // The limits that the tests expect in the search field come from these lengths: 10 for the
        // date, 16 for the strip id and 20 for the patient id. They are set before archive.init()
        // is given the settings.
        s->setPatientIdLength(20);
        s->setStripIdLength(16);
        s->setDateLength(10);
        s->setTimeLength(5);
        s->setOperatorLength(20);
        s->setTestTypeLength(12);
        s->setResultValueLength(6);
        s->setResultUnitLength(5);
        s->setInterpretedResultLength(4);
        s->setQualityControlLength(4);
        s->setResultPath("/NAND Store/MCU/Result");
        s->setResultFileName("LumResult.txt");
        s->setUSBMSDPath("/Hard Disk");
        s->setUSBMSDResultFileName("Results.txt");
        // Printing asks first only above this count: 30 rows print at once, 31 bring up the
        // question.
        setArchivePrintWarningCount(30);
        // Set higher than the 2100 runs of the largest test, so that the limit of 2000 rows seen
        // there is the dialog's and not the archive's.
        archive.setMaxResults(3000);
        archive.init(s);
        session.archive = &archive;
    }
    ~ArchiveDlgTest() override { CallBackHandler::instance()->setWindow(nullptr); }

    // The settings hold this path with a leading slash. Here it must be relative, because the /
    // operator of a filesystem path drops the left side when the right side is absolute, and the
    // file would land outside the temporary root.
    fs::path resultFile() const { return gui.root().path() / "NAND Store/MCU/Result/LumResult.txt"; }
    fs::path medium() const { return gui.root().path() / "Hard Disk"; }

    // Replaces the whole file: the header first, then one line per run with tabs between the
    // fields. Binary mode keeps the "\r\n" as written on every platform.
    void writeRuns(const std::vector<ArchivedRun>& runs) const {
        fs::create_directories(resultFile().parent_path());
        std::ofstream out(resultFile(), std::ios::binary);
        out << ArchiveImpl::kHeader;
        for (const ArchivedRun& r : runs) {
            out << r.patientId << '\t' << r.barcode << '\t' << r.runNr << '\t' << r.testName << '\t' << r.result
                << '\t' << r.interpreted << '\t' << r.date << '\t' << r.op << "\r\n";
        }
    }
    void writeNumberedRuns(int count) const {
        std::vector<ArchivedRun> runs;
        for (int i = 0; i < count; ++i) {
            runs.push_back(numberedRun(i));
        }
        writeRuns(runs);
    }

    // Runs the dialog; action gets it open; ends with Exit.
    void withDialog(const std::function<void(CArchiveDlg&)>& action) {
        CArchiveDlg dialog(nullptr, LumDialog::instrumentScreen());
        qttest::whenModal([&](QDialog&) {
            // A failed ASSERT in the action returns from the action alone. Exit is still clicked
            // after it, so DoModal() returns and the test cannot hang.
            action(dialog);
            qttest::clickId(dialog, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }

    // The search kinds serve as indexes of the combo box. Choosing the kind that is already
    // selected sends no change signal, so it does not empty the text.
    static void selectKind(CArchiveDlg& dialog, int kind) {
        auto* combo = qobject_cast<QComboBox*>(qttest::findId(dialog, 1060));
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(kind);
    }
    // Clicks the button only while the keyboard is hidden, so a test may call this at any point.
    static void showKeyboard(CArchiveDlg& dialog) {
        if (!dialog.keyboardShown()) {
            qttest::clickId(dialog, 1021);
        }
    }
    // Presses the soft key (code 8 backspace) through the window.
    static void pressKey(CArchiveDlg& dialog, wchar_t key) {
        // Turns the key into a point of the window from where the keyboard lies, so the press goes
        // the way of a real touch. The keyboard must be shown first.
        qttest::pressAt(dialog, qttest::softKeyAt(dialog.keyboardOrigin(), key));
    }
    static void pressKeys(CArchiveDlg& dialog, const std::wstring& keys) {
        for (wchar_t key : keys) {
            pressKey(dialog, key);
        }
    }
    static QString searchText(CArchiveDlg& dialog) {
        return qobject_cast<QLineEdit*>(qttest::findId(dialog, 1012))->text();
    }
    static bool searchEnabled(CArchiveDlg& dialog) { return qttest::findId(dialog, 1032)->isEnabled(); }
    // Returns the texts in the order shown, so comparing the whole vector also checks that no
    // other box came up.
    std::vector<std::wstring> boxTexts() {
        std::vector<std::wstring> texts;
        for (const auto& box : gui.boxes().boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }
    // Takes the expected text from the loaded language by its number, which keeps the tests free
    // of the wording. An unknown number fails the test.
    static std::wstring text(int number) {
        std::wstring value;
        EXPECT_TRUE(loadLanguageString(value, number)) << number;
        return value;
    }

    guitest::GuiTest gui;
    ArchiveImpl archive;
    ArchiveSession session;
    dialogtest::FakeInternalPrinter internal;
    dialogtest::FakeExternalPrinter external;
};

// The dialog opens on the date search, which explains the field limit of 10 characters. Search
// stays disabled because the field is empty, and the keyboard is hidden until asked for.
TEST_F(ArchiveDlgTest, OpensWithTheDateSearchAnEmptyListAndSearchDisabled) {
    withDialog([&](CArchiveDlg& dialog) {
        EXPECT_EQ(dialog.searchKind(), SEARCH_DATE);
        EXPECT_EQ(dialog.rowCount(), 0);
        EXPECT_FALSE(searchEnabled(dialog));
        EXPECT_FALSE(qttest::findId(dialog, 1037)->isVisible());
        EXPECT_EQ(qobject_cast<QLineEdit*>(qttest::findId(dialog, 1012))->maxLength(), 10);
        auto* combo = qobject_cast<QComboBox*>(qttest::findId(dialog, 1060));
        ASSERT_EQ(combo->count(), 4);
        EXPECT_EQ(combo->itemText(0).toStdWString(), text(401));
        EXPECT_EQ(combo->itemText(3).toStdWString(), text(404));
        auto* list = qobject_cast<QTableWidget*>(qttest::findId(dialog, 1031));
        ASSERT_EQ(list->columnCount(), 10);
        EXPECT_EQ(list->horizontalHeaderItem(0)->text().toStdWString(), text(544));
        EXPECT_EQ(list->horizontalHeaderItem(9)->text().toStdWString(), text(552));
        // The bottom row at Hc - 45 with the gap (640 - 440) / 5.
        EXPECT_EQ(qttest::findId(dialog, IDCANCEL)->geometry(), QRect(40, 435, 110, 35));
        // The last of four buttons, each 110 wide: 40 + 3 * (110 + 40) = 490.
        EXPECT_EQ(qttest::findId(dialog, 3)->geometry(), QRect(490, 435, 110, 35));
        EXPECT_EQ(dialog.keyboardOrigin(), QPoint(3, 250));
        // Without the keyboard the list ends at 60 + 365 = 425, which is 10 pixels above the row
        // of buttons.
        EXPECT_EQ(list->geometry(), QRect(10, 60, 620, 365));
    });
    // The dialog registered the bridge with the printer.
    EXPECT_EQ(internal.receiver, static_cast<PriInternalPrinterCbif*>(CallBackHandler::instance()));
    EXPECT_TRUE(gui.boxes().boxes.empty());
}

// Eight digits make the ten characters of a date. The separator appears together with the digit
// before it, after the fourth and the sixth digit, and Search is enabled at the full length only.
TEST_F(ArchiveDlgTest, TheDateTakesItsSeparatorsAsItIsTyped) {
    withDialog([&](CArchiveDlg& dialog) {
        showKeyboard(dialog);
        EXPECT_TRUE(qttest::findId(dialog, 1037)->isVisible());
        // The list shrinks to end at 60 + 190 = 250, exactly where the keyboard begins.
        EXPECT_EQ(qttest::findId(dialog, 1031)->height(), 190);
        const std::vector<std::pair<wchar_t, QString>> steps = {
            {L'2', "2"},       {L'0', "20"},       {L'0', "200"},       {L'7', "2007-"},
            {L'1', "2007-1"},  {L'2', "2007-12-"}, {L'2', "2007-12-2"}, {L'4', "2007-12-24"}};
        for (const auto& [key, expected] : steps) {
            pressKey(dialog, key);
            EXPECT_EQ(searchText(dialog), expected);
            EXPECT_EQ(searchEnabled(dialog), expected.size() == 10) << expected.toStdString();
        }
        // Full: text 599, the key dropped.
        pressKey(dialog, L'5');
        EXPECT_EQ(searchText(dialog), "2007-12-24");
        EXPECT_EQ(boxTexts(), std::vector<std::wstring>{text(599)});
        // Backspace disables Search.
        pressKey(dialog, L'\b');
        EXPECT_EQ(searchText(dialog), "2007-12-2");
        EXPECT_FALSE(searchEnabled(dialog));
    });
}

// A separator that was just deleted does not come back by itself, or backspace could never get
// past it. It returns with the next digit, so "2007" and 1 give "2007-1".
TEST_F(ArchiveDlgTest, BackspaceOnTheFirstSeparatorAndTheNextDigit) {
    withDialog([&](CArchiveDlg& dialog) {
        showKeyboard(dialog);
        pressKeys(dialog, L"2007");
        EXPECT_EQ(searchText(dialog), "2007-");
        pressKey(dialog, L'\b');
        EXPECT_EQ(searchText(dialog), "2007");
        pressKey(dialog, L'1');
        EXPECT_EQ(searchText(dialog), "2007-1");
        // Backspace down to nothing and once more: the empty text stays empty.
        for (int i = 0; i < 8; ++i) {
            // Six presses empty "2007-1"; the last two meet an empty field and bring up no box.
            pressKey(dialog, L'\b');
        }
        EXPECT_EQ(searchText(dialog), "");
        EXPECT_TRUE(gui.boxes().boxes.empty());
    });
}

TEST_F(ArchiveDlgTest, ATouchBetweenKeysTypesNothing) {
    withDialog([&](CArchiveDlg& dialog) {
        showKeyboard(dialog);
        // Some text is typed first, so that a touch taken for backspace would be noticed as well
        // as one taken for a character.
        pressKeys(dialog, L"200");
        // Between Q and W, and in column 1 of row 2 (no key there).
        const QPoint origin = dialog.keyboardOrigin();
        qttest::pressAt(dialog, origin + QPoint(47, 23));
        qttest::pressAt(dialog, origin + QPoint(26, 66));
        EXPECT_EQ(searchText(dialog), "200");
        // Strip ids take letters, so a touch wrongly read as Q or W would show up here. The change
        // of kind has also emptied the field.
        selectKind(dialog, SEARCH_STRIP_ID);
        qttest::pressAt(dialog, origin + QPoint(47, 23));
        EXPECT_EQ(searchText(dialog), "");
        EXPECT_TRUE(gui.boxes().boxes.empty());
    });
}

// For a strip id both figures are 16: the 16th key enables Search, and the 17th is dropped with
// text 599. A patient id or run number can be searched from the first character and takes up to
// 20.
TEST_F(ArchiveDlgTest, EachKindIsCompleteAtItsLengthAndFullAtItsLimit) {
    struct Case {
        int kind;
        int complete; // characters from which Search is enabled
        int limit;    // characters the field takes
    };
    const Case cases[] = {{SEARCH_PATIENT_ID, 1, 20}, {SEARCH_STRIP_ID, 16, 16}, {SEARCH_RUN_NR, 1, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        gui.boxes().boxes.clear();
        withDialog([&](CArchiveDlg& dialog) {
            showKeyboard(dialog);
            // Typed for the date search that the dialog opens with, so that there is something for
            // the change of kind to remove.
            pressKeys(dialog, L"12");
            selectKind(dialog, c.kind);
            // A change of kind empties the text and disables Search.
            EXPECT_EQ(searchText(dialog), "");
            EXPECT_FALSE(searchEnabled(dialog));
            EXPECT_EQ(qobject_cast<QLineEdit*>(qttest::findId(dialog, 1012))->maxLength(), c.limit);
            for (int n = 1; n <= c.limit; ++n) {
                pressKey(dialog, L'7');
                // Checked after each key, so a dropped or doubled press fails at the place where
                // it happens.
                ASSERT_EQ(searchText(dialog).size(), n);
                EXPECT_EQ(searchEnabled(dialog), n >= c.complete) << n;
            }
            EXPECT_TRUE(gui.boxes().boxes.empty());
            pressKey(dialog, L'7');
            EXPECT_EQ(searchText(dialog).size(), c.limit);
            EXPECT_EQ(boxTexts(), std::vector<std::wstring>{text(599)});
            EXPECT_EQ(gui.boxes().boxes[0].type, 0);
            // Backspace to empty disables Search for every kind.
            for (int n = 0; n < c.limit; ++n) {
                pressKey(dialog, L'\b');
            }
            EXPECT_FALSE(searchEnabled(dialog));
        });
    }
}

// Text set from code goes past the soft keyboard, so Search must follow the field's content and
// not the key presses. Nine of the ten characters of a date leave it disabled, the tenth enables
// it.
TEST_F(ArchiveDlgTest, TypedTextEnablesSearchWhenComplete) {
    withDialog([&](CArchiveDlg& dialog) {
        auto* edit = qobject_cast<QLineEdit*>(qttest::findId(dialog, 1012));
        edit->setText("2007-12-2");
        EXPECT_FALSE(searchEnabled(dialog));
        edit->setText("2007-12-24");
        EXPECT_TRUE(searchEnabled(dialog));
        selectKind(dialog, SEARCH_PATIENT_ID);
        EXPECT_FALSE(searchEnabled(dialog));
        edit->setText("P");
        EXPECT_TRUE(searchEnabled(dialog));
    });
}

// The patient id search ignores case, so ANNA also finds anna. The date is typed without
// separators and compared without the time of day, so 20071224 finds both runs of that day. Run
// number 9 has no hit and leaves the list empty.
TEST_F(ArchiveDlgTest, SearchesFillTheListWithTheHitsOfEachKind) {
    writeRuns({{"ANNA", "BC00000000000001", "7", "Borrelia", "1.25 U/ml", "Pos", "2007-12-24 10:05", "Op1"},
               {"BERT", "BC00000000000002", "7", "Borrelia", "0.10 U/ml", "Neg", "2007-12-24 11:00", "Op1"},
               {"anna", "BC00000000000003", "8", "Control", "Neg", "Neg", "2007-12-25 09:00", "Op2"}});
    struct Case {
        int kind;
        std::wstring keys;
        std::vector<std::wstring> patients;
    };
    const Case cases[] = {
        {SEARCH_PATIENT_ID, L"ANNA", {L"ANNA", L"anna"}},
        {SEARCH_STRIP_ID, L"BC00000000000002", {L"BERT"}},
        {SEARCH_DATE, L"20071224", {L"ANNA", L"BERT"}},
        {SEARCH_RUN_NR, L"8", {L"anna"}},
        {SEARCH_RUN_NR, L"9", {}},
    };
    for (const Case& c : cases) {
        withDialog([&](CArchiveDlg& dialog) {
            selectKind(dialog, c.kind);
            showKeyboard(dialog);
            pressKeys(dialog, c.keys);
            ASSERT_TRUE(searchEnabled(dialog));
            qttest::clickId(dialog, 1032);
            // This has to be an ASSERT: the loop below uses the row as index into c.patients,
            // which more rows than expected would overrun.
            ASSERT_EQ(dialog.rowCount(), static_cast<int>(c.patients.size()));
            for (int row = 0; row < dialog.rowCount(); ++row) {
                EXPECT_EQ(dialog.cellText(row, 0), std::to_wstring(row + 1) + L".");
                EXPECT_EQ(dialog.cellText(row, 1), c.patients[row]);
            }
        });
    }
    // All columns of a row in their order.
    withDialog([&](CArchiveDlg& dialog) {
        qttest::clickId(dialog, 3);
        ASSERT_EQ(dialog.rowCount(), 3);
        // The list orders the fields differently from the file: the barcode, second in the file,
        // stands in column 7, and the run number in column 8. Columns 0 and 5, the row's number
        // and the quality control, are not in the file at all.
        const std::vector<std::wstring> row0 = {L"1.",       L"ANNA",           L"Borrelia",         L"1.25 U/ml", L"Pos",
                                                L"Failed",   L"2007-12-24 10:05", L"BC00000000000001", L"7",         L"Op1"};
        for (int column = 0; column < 10; ++column) {
            EXPECT_EQ(dialog.cellText(0, column), row0[column]) << column;
        }
        // The quality control column judges the result field.
        EXPECT_EQ(dialog.cellText(2, 3), L"Neg");
        EXPECT_EQ(dialog.cellText(2, 5), L"Passed");
        qttest::saveScreenshot(dialog, "archive-all-runs");
    });
}

// The first 2000 runs in file order are kept, and the last 100 are left out. Row 1999 therefore
// holds P1999, with the number "2000." because the shown numbers start at 1.
TEST_F(ArchiveDlgTest, ShowsAtMostTwoThousandRows) {
    writeNumberedRuns(2100);
    withDialog([&](CArchiveDlg& dialog) {
        qttest::clickId(dialog, 3);
        ASSERT_EQ(dialog.rowCount(), 2000);
        EXPECT_EQ(dialog.cellText(1999, 0), L"2000.");
        EXPECT_EQ(dialog.cellText(1999, 1), L"P1999");
        // Again: the list is rebuilt, not appended to.
        qttest::clickId(dialog, 3);
        EXPECT_EQ(dialog.rowCount(), 2000);
        // A search with more hits than that.
        selectKind(dialog, SEARCH_STRIP_ID);
        // Each asterisk matches any character, so the pattern finds all 2100 barcodes, while its
        // 16 characters are the full length that enables Search.
        qobject_cast<QLineEdit*>(qttest::findId(dialog, 1012))->setText("BC**************");
        qttest::clickId(dialog, 1032);
        EXPECT_EQ(dialog.rowCount(), 2000);
        showKeyboard(dialog);
        qttest::saveScreenshot(dialog, "archive-with-keyboard");
    });
}

// 30 rows are exactly the warning count, so no question comes. The paper is fed once, after the
// last row and not after each.
TEST_F(ArchiveDlgTest, PrintsEveryRowThenFeedsThePaper) {
    writeNumberedRuns(30);
    withDialog([&](CArchiveDlg& dialog) {
        // Printing takes the rows of the list, so the list has to be filled first.
        qttest::clickId(dialog, 3);
        qttest::clickId(dialog, 4);
    });
    EXPECT_TRUE(gui.boxes().boxes.empty());
    ASSERT_EQ(internal.rows.size(), 30u);
    EXPECT_EQ(internal.feeds, 1);
    const ArchivedRun first = numberedRun(0);
    const PrintedRow& row = internal.rows[0];
    EXPECT_EQ(row.dateAndTime, first.date);
    EXPECT_EQ(row.op, first.op);
    EXPECT_EQ(row.testName, first.testName);
    EXPECT_EQ(row.patientId, first.patientId);
    // The printer's index field receives the interpreted result, here "Pos", and its result field
    // the value with its unit.
    EXPECT_EQ(row.index, first.interpreted);
    EXPECT_EQ(row.result, first.result);
    EXPECT_EQ(internal.rows[29].patientId, "P29");
    EXPECT_TRUE(external.rows.empty());
}

// One row above the warning count brings up the question, once for each of the two answers.
TEST_F(ArchiveDlgTest, MoreRowsThanTheWarningCountAskFirst) {
    writeNumberedRuns(31);
    for (int answer : {IDNO, IDYES}) {
        gui.boxes().boxes.clear();
        gui.boxes().answer = [answer](CMessageBox&) { return answer; };
        withDialog([&](CArchiveDlg& dialog) {
            qttest::clickId(dialog, 3);
            qttest::clickId(dialog, 4);
        });
        ASSERT_EQ(gui.boxes().boxes.size(), 1u);
        EXPECT_EQ(gui.boxes().boxes[0].text, text(410));
        EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 4);
    }
    // The printer keeps its rows over both rounds, so 31 rows and one feed in total prove that No
    // printed nothing and Yes printed everything.
    EXPECT_EQ(internal.rows.size(), 31u);
    EXPECT_EQ(internal.feeds, 1);
    bool logged = false;
    for (const auto& entry : gui.entries()) {
        logged = logged || entry.find("Found 31 items in archive") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// No row also means no feed, so no blank paper comes out, and no box is shown.
TEST_F(ArchiveDlgTest, AnEmptyListPrintsNothing) {
    withDialog([&](CArchiveDlg& dialog) { qttest::clickId(dialog, 4); });
    EXPECT_TRUE(internal.rows.empty());
    EXPECT_EQ(internal.feeds, 0);
    EXPECT_TRUE(gui.boxes().boxes.empty());
}

// With failAt at 2 two rows get through and the third fails. The other two are not tried, the
// paper is not fed, and one box reports the error.
TEST_F(ArchiveDlgTest, APrinterErrorStopsThePrintAndIsShown) {
    writeNumberedRuns(5);
    internal.failAt = 2;
    internal.failCode = 15003;
    withDialog([&](CArchiveDlg& dialog) {
        qttest::clickId(dialog, 3);
        qttest::clickId(dialog, 4);
    });
    EXPECT_EQ(internal.rows.size(), 2u);
    EXPECT_EQ(internal.feeds, 0);
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_NE(gui.boxes().boxes[0].text, L"");
    EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 0);
}

// A connected external printer gets all the rows and the feed, and the internal one gets none.
TEST_F(ArchiveDlgTest, AConnectedExternalPrinterIsUsed) {
    writeNumberedRuns(3);
    external.connected = true;
    withDialog([&](CArchiveDlg& dialog) {
        qttest::clickId(dialog, 3);
        qttest::clickId(dialog, 4);
    });
    EXPECT_EQ(external.rows.size(), 3u);
    EXPECT_EQ(external.feeds, 1);
    EXPECT_TRUE(internal.rows.empty());
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so one side of a
// comparison should be known to have content.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Goes through the outcomes in turn: 614 when there is no medium, 615 as the question before
// replacing a file and 617 after a copy. The dialog takes the medium as present once its folder
// exists.
TEST_F(ArchiveDlgTest, CopiesTheResultFileToTheMedium) {
    writeNumberedRuns(4);
    // No medium.
    withDialog([&](CArchiveDlg& dialog) { qttest::clickId(dialog, 1065); });
    EXPECT_EQ(boxTexts(), std::vector<std::wstring>{text(614)});
    EXPECT_EQ(gui.boxes().boxes[0].type, 2);

    // A medium without a result file: copied without asking.
    fs::create_directories(medium());
    // Cleared between the rounds, since the checks compare the complete list of boxes.
    gui.boxes().boxes.clear();
    withDialog([&](CArchiveDlg& dialog) { qttest::clickId(dialog, 1065); });
    EXPECT_EQ(boxTexts(), std::vector<std::wstring>{text(617)});
    EXPECT_EQ(contents(medium() / "Results.txt"), contents(resultFile()));

    // One there: asked; No keeps it, Yes replaces it.
    for (int answer : {IDNO, IDYES}) {
        { std::ofstream(medium() / "Results.txt", std::ios::binary) << "old"; }
        gui.boxes().boxes.clear();
        gui.boxes().answer = [answer](CMessageBox&) { return answer; };
        withDialog([&](CArchiveDlg& dialog) { qttest::clickId(dialog, 1065); });
        ASSERT_FALSE(gui.boxes().boxes.empty());
        EXPECT_EQ(gui.boxes().boxes[0].text, text(615));
        EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 4);
        if (answer == IDNO) {
            EXPECT_EQ(gui.boxes().boxes.size(), 1u);
            // The old content must survive a No, so the dialog may not touch the file before the
            // answer.
            EXPECT_EQ(contents(medium() / "Results.txt"), "old");
        } else {
            EXPECT_EQ(boxTexts(), (std::vector<std::wstring>{text(615), text(617)}));
            EXPECT_EQ(contents(medium() / "Results.txt"), contents(resultFile()));
        }
    }
}

TEST_F(ArchiveDlgTest, AFailedCopyIsReportedAndLeavesNoCutFile) {
    writeNumberedRuns(4);
    // The result name taken by a folder with something in it: the copy
    // cannot be put in place.
    fs::create_directories(medium() / "Results.txt" / "inside");
    gui.boxes().answer = [](CMessageBox&) { return IDYES; };
    // The folder counts as an existing result, so the question comes first. After Yes the copy
    // fails, because a file cannot take the place of a folder that is not empty, and text 618
    // reports it.
    withDialog([&](CArchiveDlg& dialog) { qttest::clickId(dialog, 1065); });
    EXPECT_EQ(boxTexts(), (std::vector<std::wstring>{text(615), text(618)}));
    EXPECT_EQ(gui.boxes().boxes.back().type, 2);
    EXPECT_TRUE(fs::is_directory(medium() / "Results.txt"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(medium())) {
        names.push_back(entry.path().filename().string());
    }
    // The folder must be the only entry left: a partly written copy under another name would be
    // listed here too.
    EXPECT_EQ(names, std::vector<std::string>{"Results.txt"});

    // No result file to copy.
    fs::remove_all(medium());
    // The empty medium has to be there again, or the dialog would report the missing medium and
    // not the missing result file.
    fs::create_directories(medium());
    fs::remove(resultFile());
    gui.boxes().boxes.clear();
    withDialog([&](CArchiveDlg& dialog) { qttest::clickId(dialog, 1065); });
    EXPECT_EQ(boxTexts(), std::vector<std::wstring>{text(616)});
    // The missing source is noticed before anything is created on the medium.
    EXPECT_TRUE(fs::is_empty(medium()));
}

} // namespace
