/*
 * Runs the list of strips from patient id entry through scan and analysis to the results. m_state
 * moves from BEFORE_SCAN to SCANNED to ANALYSED or ANALYSE_CANCELLED and decides what OK does.
 * Lid, rotation and scan are requested from the session with the buttons disabled; the answer
 * comes back as an event in OnLumenoEvent, which enables buttons again and moves the state on.
 * Patient ids are collected in the table cells or in m_pairs, depending on m_inputMode, and
 * transferPatientIds moves them to the session's strips. The entries are saved before a scan so
 * that an interrupted run can be restored.
 */
#include "CRunList.h"
#include "ListPrinter.h"

#include "CallBackHandler.h"
#include "ErrorReport.h"
#include "ErrorTranslation.h"
#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "MessageBox.h"
#include "ScreenLog.h"
#include "WaitCursor.h"

#include "BarExternalBarcodeReader.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "PriPrintData.h"
#include "Session.h"
#include "appsettings.h"
#include "barbarcode16.h"
#include "barbarcodetext.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "strip.h"

#include "LumLog.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace {

constexpr int kDialogId = 129;

// Column positions in the table, which also index kHeaders. kResult has to stay behind the entry
// columns: the table is cut back to kResult columns when results or strip states are dropped.
enum Column { kLabel = 0, kPatientId, kStripId, kRunNr, kTestName, kControl, kResult, kInterpreted };

enum Text {
    kTitleAnalysed = 320,
    kFinishCancel = 321,
    kFinishOk = 322,
    kOpenLidText = 323,
    kCloseLidText = 324,
    kScanText = 325,
    kAcceptText = 326,
    kPrintText = 327,
    kKeyboardText = 329,
    kRotateText = 331,
    kDeleteText = 332,
    kCancelText = 528,
    kEventText = 259,
    kAnalyseCancelled = 336,
    kBadStatus = 337,
    kReallyCancel = 338,
    kScanWarning = 344,
    kNoTestDefinition = 346,
    kPrintWarning = 410,
    kTextMissing = 464,
    kTextInvalid = 465,
    kPatientIdPending = 466,
    kStripMissing = 467,
    kStripInvalid = 468,
    kNoPatientId = 469,
    kDuplicateStrip = 470,
    kConfirmPair = 471,
    kPairWithoutPatient = 472,
    kPairWithoutStrip = 473,
    kStripNotFound = 474,
    kLidOpen = 475,
    kNotNextRow = 478,
    kRestore = 479,
    kTooLong = 599,
    kPatientWithoutStrip = 600,
    kStripWithoutPatient = 601,
    kNoStripThere = 602,
    kStripDiffers = 603,
    kAnalysisFailed = 608,
    kStatusHeader = 555,
    kStatusFirst = 560,
};

// Header text numbers in the order of Column; they do not run in sequence, so kControl takes 553
// while kResult after it takes 549.
constexpr int kHeaders[] = {544, 545, 546, 547, 548, 553, 549, 550};

constexpr int kStatusValid = 2;
constexpr int kStatusFailed = 4;
constexpr int kStateFinished = 12;

constexpr const char* kProcessFileDir = "NAND Store/MCU/Process Files";

std::wstring text(int number) {
    std::wstring loaded;
    loadLanguageString(loaded, number);
    return loaded;
}

// A box with a language text, nothing when the text does not load.
int box(int number, int type, int buttonSet = 0) {
    std::wstring loaded;
    // The 0 returned here equals neither IDYES nor IDOK, so a question whose text is missing
    // counts as not confirmed; in OnCancel, for example, the dialog then stays open.
    if (!loadLanguageString(loaded, number)) {
        return 0;
    }
    return showMessageBox(loaded, type, buttonSet);
}

// A box with a language text formatted with a row number 1 to 30.
int rowBox(int number, int row, int type, int buttonSet = 0) {
    std::wstring loaded;
    if (!loadLanguageString(loaded, number)) {
        return 0;
    }
    // row counts from 0, the operator's rows from 1: row 4 is shown as 5.
    return showMessageBox(formatLanguageText(loaded, row + 1), type, buttonSet);
}

// Replaces every "%n" mark by its text; the language text is never a format.
std::wstring fillMarks(std::wstring textWithMarks, const std::vector<std::pair<std::wstring, std::wstring>>& marks) {
    for (const auto& [mark, value] : marks) {
        // The search goes on behind the inserted text. Starting over from the front would find a
        // mark inside the value again and, for a value containing its own mark, never end.
        for (size_t at = textWithMarks.find(mark); at != std::wstring::npos;
             at = textWithMarks.find(mark, at + value.size())) {
            textWithMarks.replace(at, mark.size(), value);
        }
    }
    return textWithMarks;
}

std::wstring rowLabel(int row) {
    return std::to_wstring(row + 1) + L".";
}

Session* session() {
    return Session::instance();
}

const DialogRegistration kRunList(ViewDialog::RunList, [](DialogContext& context) {
    return std::make_unique<CRunList>(context);
});

} // namespace

// Only the address of args is kept, so args has to outlive the dialog. m_inputMode is a copy,
// which afterScan changes during the run without touching args.
CRunList::CRunList(QWidget* opener, QRect rect, DialogArgs& args, CLumenoView* view)
    : LumDialog(kDialogId, opener, rect.isValid() ? rect : instrumentScreen()),
      m_args(&args),
      m_view(view),
      m_currentAnalyse(getAppSettings() != nullptr ? getAppSettings()->getCurrentAnalyseFileName() : ""),
      m_inputMode(args.inputMode) {}

CRunList::CRunList(DialogContext& context) : CRunList(context.opener, context.openerClient, context.args, context.view) {}

CRunList::~CRunList() {
    // A request still outstanding when the dialog goes takes its cursor along.
    for (; m_waitCursors > 0; --m_waitCursors) {
        WaitCursor::end();
    }
}

void CRunList::beginWait() {
    ++m_waitCursors;
    WaitCursor::begin();
}

// Runs after each command, typed key and event. The button line is written only when it differs
// from m_loggedButtons, the last one logged.
void CRunList::logRows() {
    if (m_list == nullptr || !screenLogOn()) {
        return;
    }
    screenLogRows("run list", *m_list, m_loggedRows);
    // The buttons an operator can press, in the order they stand in.
    std::string buttons;
    for (int id : {IDCANCEL, IDC_KEYBOARD, IDC_OPEN_LID, IDC_ROTATE, IDOK, IDC_PRINT, IDC_DELETE}) {
        const auto* button = item<QPushButton>(id);
        // isVisibleTo(this) rather than isVisible(): the first call comes from OnInitDialog, when
        // the dialog itself may not be on the screen yet and isVisible() would be false for its
        // buttons.
        if (button != nullptr && button->isVisibleTo(this) && button->isEnabled()) {
            buttons += "[" + button->text().toStdString() + "]";
        }
    }
    if (buttons != m_loggedButtons) {
        m_loggedButtons = buttons;
        screenLog("run list buttons: " + (buttons.empty() ? std::string("none") : buttons));
    }
}

// Gives an empty text for a column the table does not have and for a cell that was not filled, so
// callers need not check either.
std::wstring CRunList::cellText(int row, int column) const {
    if (m_list == nullptr || column >= m_list->columnCount()) {
        return {};
    }
    const QTableWidgetItem* cell = m_list->item(row, column);
    return cell != nullptr ? cell->text().toStdWString() : std::wstring();
}

// Writes to a missing column are dropped. A missing item is created on first use, which is also
// what fills the table again after clearContents() in OnOK.
void CRunList::setCell(int row, int column, const std::wstring& value) {
    if (column >= m_list->columnCount()) {
        return;
    }
    QTableWidgetItem* cell = m_list->item(row, column);
    if (cell == nullptr) {
        cell = new QTableWidgetItem;
        cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_list->setItem(row, column, cell);
    }
    cell->setText(toQString(value));
}

int CRunList::selectedRow() const {
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->row();
}

// Adds columns up to this one if needed; an existing one is only renamed and resized. The width
// fits the longer of header and field: a header of 10 characters over a field of 4 gives
// columnWidth(10).
void CRunList::insertColumn(int column, int header, int fieldWidth) {
    if (m_list->columnCount() <= column) {
        m_list->setColumnCount(column + 1);
    }
    const std::wstring headerText = text(header);
    m_list->setHorizontalHeaderItem(column, new QTableWidgetItem(toQString(headerText)));
    m_list->setColumnWidth(column, columnWidth(std::max(static_cast<int>(headerText.size()), fieldWidth)));
}

void CRunList::OnInitDialog() {
    const AppSettings* settings = getAppSettings();
    const QRect& r = openerClient();
    const int width = r.width();
    const int height = r.height();
    const QRect screen = instrumentScreen();
    setClientRect(QRect(screen.left() + (screen.width() - width) / 2, screen.top() + (screen.height() - height) / 2,
                        width, height));

    m_list = new QTableWidget(kRows, 0);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    addControl(m_list, IDC_LIST, QRect());
    insertColumn(kLabel, kHeaders[kLabel], 4);
    insertColumn(kPatientId, kHeaders[kPatientId], settings != nullptr ? settings->getPatientIdLength() : 0);
    insertColumn(kStripId, kHeaders[kStripId], settings != nullptr ? settings->getStripIdLength() : 0);
    insertColumn(kRunNr, kHeaders[kRunNr], 4);
    insertColumn(kTestName, kHeaders[kTestName], settings != nullptr ? settings->getTestTypeLength() : 0);
    insertColumn(kControl, kHeaders[kControl], settings != nullptr ? settings->getQualityControlLength() : 0);

    struct ButtonText {
        int id;
        int text;
    };
    // In the order they stand in.
    const ButtonText buttons[] = {{IDCANCEL, kCancelText}, {IDC_KEYBOARD, kKeyboardText},
                                  {IDC_OPEN_LID, kOpenLidText}, {IDC_ROTATE, kRotateText},
                                  {IDOK, kScanText},         {IDC_PRINT, kPrintText},
                                  {IDC_DELETE, kDeleteText}};
    // Seven buttons of 85 leave eight gaps: a width of 800 gives (800 - 595) / 8 = 25, so the
    // buttons start at 25, 135, 245 and so on, the last one ending at 770.
    const int gap = (width - 7 * 85) / 8;
    int k = 1;
    for (const ButtonText& button : buttons) {
        addButton(button.id, toQString(text(button.text)), QRect(k * gap + (k - 1) * 85, height - 45, 85, 35));
        ++k;
    }
    EnableWindow(IDC_ROTATE, false);

    registerForReports();
    CallBackHandler::instance()->registerWithInternalPrinter();
    if (Session* s = session()) {
        s->inPrepareRun();
    }
    m_state = BEFORE_SCAN;

    // The list starts at 30. At a height of 600 it is 510 high and ends at 540, above the buttons
    // at 555; with the keyboard it is 335 high and ends at 365, above the keyboard at 370.
    m_listHeight = height - 90;
    m_listHeightKeyboard = height - 265;
    m_list->setGeometry(10, 30, width - 20, m_listHeight);
    m_keyboardOrigin = QPoint(3, height - 230);
    addKeyboard(IDC_KEYBOARD_PICTURE, m_keyboardOrigin);
    ShowWindow(IDC_KEYBOARD_PICTURE, false);

    for (int row = 0; row < kRows; ++row) {
        // With the hand-held reader the rows hold pairs in reading order, not plate positions, so
        // they stay without numbers until afterScan.
        setCell(row, kLabel, m_inputMode == EXTERNAL_BARCODE ? std::wstring() : rowLabel(row));
    }

    switch (m_inputMode) {
    case EXTERNAL_BARCODE:
        CallBackHandler::instance()->registerWithExternalBarcodeReader();
        activateExternalReader();
        ShowWindow(IDC_KEYBOARD, true);
        ShowWindow(IDC_DELETE, true);
        break;
    case MANUAL_PAPER:
        ShowWindow(IDC_KEYBOARD, false);
        ShowWindow(IDC_PRINT, false);
        ShowWindow(IDC_DELETE, false);
        break;
    // Touch screen entry uses the reader too: onTextBarcode puts a patient id read from a barcode
    // into the selected row.
    default:
        CallBackHandler::instance()->registerWithExternalBarcodeReader();
        activateExternalReader();
        ShowWindow(IDC_KEYBOARD, true);
        ShowWindow(IDC_DELETE, false);
        break;
    }

    // An existing file holds the entries of a run that was neither finished nor cancelled. The
    // question comes last because restoring writes into the table and m_pairs; declining removes
    // the file, so it is asked once.
    if (m_currentAnalyse.exists()) {
        if (box(kRestore, 0, 4) == IDYES) {
            restoreCurrentAnalyse();
        } else {
            m_currentAnalyse.remove();
        }
    }
    logRows();
}

void CRunList::OnCommand(int id) {
    onCommand(id);
    logRows();
}

void CRunList::onCommand(int id) {
    switch (id) {
    case IDOK:
        OnOK();
        return;
    case IDCANCEL:
        OnCancel();
        return;
    case IDC_OPEN_LID:
        OnOpenLid();
        return;
    case IDC_KEYBOARD:
        OnKeyboard();
        return;
    case IDC_ROTATE:
        OnRotate();
        return;
    case IDC_PRINT:
        OnPrint();
        return;
    case IDC_DELETE:
        OnDelete();
        return;
    default:
        return;
    }
}

// Locks the buttons while a request runs. The keyboard and delete buttons are left alone; callers
// switch off OK or rotate again where the state does not allow them.
void CRunList::enableButtons(bool enable) {
    for (int id : {IDC_OPEN_LID, IDC_ROTATE, IDOK, IDCANCEL, IDC_PRINT}) {
        EnableWindow(id, enable);
    }
}

// What OK means depends on m_state: start the scan, accept the scanned list and analyse it, or
// finish. A scan is only requested here; afterScan sets the new state once the event arrives.
void CRunList::OnOK() {
    switch (m_state) {
    case BEFORE_SCAN:
        // Saved before the scan starts, while the cells still hold what was entered;
        // showBarcodesAndTestNames rewrites them afterwards.
        saveCurrentAnalyse();
        enableButtons(false);
        beginWait();
        if (Session* s = session()) {
            s->inScanStrips();
        }
        registerForReports();
        return;
    case SCANNED: {
        // The order counts. Ids typed since the scan go to the strips first, and validateRunList
        // then compares cells with strips. Only after that may showPatientIds run, since it clears
        // the id in a row without a strip and would hide that mistake from the check.
        transferPatientIds();
        const bool valid = validateRunList();
        showPatientIds();
        deactivateExternalReader();
        // The state stays SCANNED, so the operator can correct the rows and press OK again.
        if (!valid) {
            return;
        }
        DialogContext context{this, QRect(QPoint(0, 0), size()), m_view, *m_args};
        const int result = DialogFactory::instance().run(ViewDialog::Analyse, context);
        registerForReports();
        if (result == IDOK) {
            if (m_keyboardShown) {
                OnKeyboard();
            }
            m_state = ANALYSED;
            setWindowTitle(toQString(text(kTitleAnalysed)));
            ShowWindow(IDCANCEL, true);
            SetWindowText(IDCANCEL, text(kFinishCancel));
            SetWindowText(IDOK, text(kFinishOk));
            ShowWindow(IDC_KEYBOARD, false);
            // The items are deleted, then numbers and strip data are written again. The result
            // columns are inserted after showBarcodesAndTestNames, which cuts the table back to
            // kResult columns and would remove them.
            m_list->clearContents();
            numberRows();
            showBarcodesAndTestNames();
            showPatientIds();
            const AppSettings* settings = getAppSettings();
            insertColumn(kResult, kHeaders[kResult], settings != nullptr ? settings->getResultLength() : 0);
            insertColumn(kInterpreted, kHeaders[kInterpreted],
                         settings != nullptr ? settings->getInterpretedResultLength() : 0);
            showResults();
        } else {
            m_state = ANALYSE_CANCELLED;
            ShowWindow(IDOK, false);
            ShowWindow(IDC_KEYBOARD, false);
            SetWindowText(IDCANCEL, text(kFinishCancel));
            box(kAnalyseCancelled, 0);
        }
        return;
    }
    case ANALYSED:
        finishRunList();
        return;
    case ANALYSE_CANCELLED:
        // OK is hidden in this state.
        LUM_LOG_ERROR(0, L"Run list: OK while the analyse was cancelled");
        return;
    }
}

void CRunList::finishRunList() {
    if (Session* s = session()) {
        s->inClearPlate();
    }
    deactivateExternalReader();
    // The run is complete: nothing is left to restore.
    m_currentAnalyse.remove();
    EndDialog(IDOK);
}

// Only switches the reader off and ends the dialog. The saved entries stay on disk, so a close
// after an error lets the next run list offer them; OnCancel removes them itself.
void CRunList::closeRunList() {
    deactivateExternalReader();
    EndDialog(IDCANCEL);
}

void CRunList::OnCancel() {
    if (m_lidOpen) {
        box(kLidOpen, 2);
        return;
    }
    if (m_state != ANALYSED && m_state != ANALYSE_CANCELLED && box(kReallyCancel, 1, 4) != IDYES) {
        return;
    }
    closeRunList();
    if (Session* s = session()) {
        s->inClearPlate();
    }
    m_currentAnalyse.remove();
}

// One button both opens and closes. m_lidOpen changes only when an event reports back, so until
// then the button keeps its old meaning.
void CRunList::OnOpenLid() {
    beginWait();
    enableButtons(false);
    if (Session* s = session()) {
        if (m_lidOpen) {
            s->inCloseLid();
        } else {
            s->inOpenLid();
        }
    }
}

void CRunList::OnRotate() {
    beginWait();
    enableButtons(false);
    if (Session* s = session()) {
        s->inRotate();
    }
}

void CRunList::setListHeight() {
    m_list->setGeometry(m_list->x(), m_list->y(), m_list->width(), m_keyboardShown ? m_listHeightKeyboard : m_listHeight);
}

void CRunList::OnKeyboard() {
    m_keyboardShown = !m_keyboardShown;
    setListHeight();
    if (m_keyboardShown) {
        // The shorter list might leave the selected row out of sight. Each row has a label item,
        // so item(row, kLabel) is not null.
        const int row = selectedRow();
        if (row >= 0) {
            m_list->scrollToItem(m_list->item(row, kLabel));
        }
    }
    ShowWindow(IDC_KEYBOARD_PICTURE, m_keyboardShown);
}

void CRunList::OnLButtonDown(QPoint point) {
    const std::wstring key = keyboardHit(point);
    const int row = selectedRow();
    // A press between keys gives no key and types nothing.
    if (m_keyboardShown && !key.empty() && row >= 0) {
        std::wstring patientId = cellText(row, kPatientId);
        const AppSettings* settings = getAppSettings();
        // Without settings the limit is 0 and each character is refused with the too long message;
        // with a limit of 10 the tenth is accepted and the eleventh refused.
        const int limit = settings != nullptr ? settings->getPatientIdLength() : 0;
        if (key == L"\b") {
            if (!patientId.empty()) {
                patientId.pop_back();
            }
        } else if (static_cast<int>(patientId.size()) < limit) {
            patientId += key;
        } else {
            box(kTooLong, 0);
        }
        setCell(row, kPatientId, patientId);
        logRows();
    }
    LumDialog::OnLButtonDown(point);
}

void CRunList::OnDelete() {
    const int row = selectedRow();
    if (row < 0) {
        return;
    }
    // The pair and the cells are cleared together, because storePair looks for free rows in
    // m_pairs while onStripBarcode reads the cells. The emptied row becomes the next to fill.
    m_pairs[static_cast<size_t>(row)] = ScannedPair{};
    setCell(row, kPatientId, L"");
    setCell(row, kStripId, L"");
    setCell(row, kTestName, L"");
    m_nextRow = row;
}

void CRunList::OnPrint() {
    if (kRows > getArchivePrintWarningCount()) {
        LUM_LOG_DEVINFO(0, L"Found %d items in run list", kRows);
        if (box(kPrintWarning, 0, 4) != IDYES) {
            return;
        }
    }
    ListPrinter printer = listPrinter();
    if (!printer.present()) {
        return;
    }
    // An error is shown and ends the print.
    auto shown = [](ERHError* error) { return error != nullptr && (showErrorReport(error), true); };
    for (int row = 0; row < kRows; ++row) {
        PriPrintData data;
        data.setPosition(toOMString(cellText(row, kLabel)));
        data.setPatientId(toOMString(cellText(row, kPatientId)));
        data.setStripId(toOMString(cellText(row, kStripId)));
        data.setTestName(toOMString(cellText(row, kTestName)));
        // A row without a strip id is left out, even if it holds a patient id.
        if (data.getStripId().getLength() == 0) {
            continue;
        }
        if (shown(printer.printRunListEntry(&data))) {
            return;
        }
    }
    shown(printer.feedPaper());
}

void CRunList::numberRows() {
    for (int row = 0; row < kRows; ++row) {
        setCell(row, kLabel, rowLabel(row));
    }
}

// Rewrites the strip columns from the session's plate and drops any result or status column.
// Strips that are missing or not valid leave these cells blank.
void CRunList::showBarcodesAndTestNames() {
    if (m_list->columnCount() > kResult) {
        m_list->setColumnCount(kResult);
    }
    Session* s = session();
    for (int row = 0; row < kRows; ++row) {
        setCell(row, kStripId, L"");
        setCell(row, kTestName, L"");
        if (m_inputMode == EXTERNAL_BARCODE) {
            // These ids stand in reading order and would end up beside the wrong strips;
            // showPatientIds fills them in again from the strips once transferPatientIds has
            // matched m_pairs.
            setCell(row, kPatientId, L"");
        }
        const Strip* strip = s != nullptr ? s->getPlateItem(row) : nullptr;
        if (strip != nullptr && strip->getStatus() == kStatusValid) {
            setCell(row, kStripId, toCString(strip->getBarcode()));
            setCell(row, kTestName, toCString(strip->getTestName()));
        }
    }
}

// Takes the ids back from the strips, so the list shows what the session holds. A row without a
// strip is cleared; a strip with another status than valid leaves its cell as it is.
void CRunList::showPatientIds() {
    if (m_inputMode != TOUCH_SCREEN && m_inputMode != EXTERNAL_BARCODE) {
        return;
    }
    Session* s = session();
    for (int row = 0; row < kRows; ++row) {
        const Strip* strip = s != nullptr ? s->getPlateItem(row) : nullptr;
        if (strip == nullptr) {
            setCell(row, kPatientId, L"");
        } else if (strip->getStatus() == kStatusValid) {
            setCell(row, kPatientId, toCString(strip->getPatientId()));
        }
    }
}

// Puts a status text in the column that later carries the results, as wide as the longest text.
// Status 0 to 3 select texts 560 to 563, so status 2 shows text 562; any other value brings a
// message box instead.
void CRunList::showStripStatus() {
    std::vector<std::wstring> texts;
    int widest = static_cast<int>(text(kStatusHeader).size());
    for (int status = 0; status < 4; ++status) {
        texts.push_back(text(kStatusFirst + status));
        widest = std::max(widest, static_cast<int>(texts.back().size()));
    }
    if (m_list->columnCount() > kResult) {
        m_list->setColumnCount(kResult);
    }
    insertColumn(kResult, kStatusHeader, widest);
    Session* s = session();
    for (int row = 0; row < kRows; ++row) {
        const Strip* strip = s != nullptr ? s->getPlateItem(row) : nullptr;
        if (strip == nullptr) {
            continue;
        }
        const int status = strip->getStatus();
        if (status >= 0 && status < 4) {
            setCell(row, kResult, texts[static_cast<size_t>(status)]);
        } else {
            box(kBadStatus, 2);
        }
    }
}

// Needs the result columns inserted beforehand, since setCell drops writes to missing columns. A
// valid strip that is not finished gets no entry.
void CRunList::showResults() {
    Session* s = session();
    const std::wstring failed = text(kAnalysisFailed);
    for (int row = 0; row < kRows; ++row) {
        const Strip* strip = s != nullptr ? s->getPlateItem(row) : nullptr;
        if (strip == nullptr) {
            continue;
        }
        if (strip->getStatus() == kStatusValid && strip->getState() == kStateFinished) {
            setCell(row, kRunNr, toCString(strip->getRunNr()));
            setCell(row, kResult, toCString(strip->getResult()));
            setCell(row, kControl, toCString(Strip::getControlResultText(strip->getResult())));
            setCell(row, kInterpreted, toCString(strip->getInterpretedResult()));
        } else if (strip->getStatus() == kStatusFailed) {
            setCell(row, kResult, failed);
            setCell(row, kInterpreted, failed);
            setCell(row, kControl, failed);
        }
    }
}

// Writes the ids to the session's strips in a way that depends on m_inputMode. Called by afterScan
// and again when OK accepts the scan; by then afterScan has turned the reader mode into touch
// screen mode, so m_pairs is gone through once.
void CRunList::transferPatientIds() {
    Session* s = session();
    if (s == nullptr) {
        return;
    }
    switch (m_inputMode) {
    case MANUAL_PAPER:
        for (int row = 0; row < kRows; ++row) {
            if (Strip* strip = s->getPlateItem(row)) {
                wchar_t id[16];
                // Paper mode makes the id from the position: row 0 becomes "Strip 01".
                std::swprintf(id, 16, L"Strip %02d", row + 1);
                strip->setPatientId(toOMString(id));
            }
        }
        return;
    case TOUCH_SCREEN:
        for (int row = 0; row < kRows; ++row) {
            const std::wstring stripId = cellText(row, kStripId);
            const std::wstring patientId = cellText(row, kPatientId);
            if (!stripId.empty() && !patientId.empty()) {
                Strip* strip = s->getPlateItem(row);
                if (strip == nullptr) {
                    rowBox(kNoStripThere, row, 2);
                } else if (toCString(strip->getBarcode()) == stripId) {
                    // The strip gets the id only if its barcode is still the one the row shows.
                    strip->setPatientId(toOMString(patientId));
                } else {
                    rowBox(kStripDiffers, row, 1);
                }
            } else if (stripId.empty() && !patientId.empty() && m_state != SCANNED) {
                // Reported here only during afterScan, while m_state is not yet SCANNED. On OK
                // validateRunList reports the same mistake, and the operator would see it twice.
                rowBox(kPatientWithoutStrip, row, 2);
            }
        }
        return;
    case EXTERNAL_BARCODE: {
        // When the last row is taken, m_nextRow stays on it, as storePair finds no free row.
        // Raising 29 to 30 makes index 29 count among the pairs; std::min keeps the loop inside
        // m_pairs.
        if (m_nextRow > 28) {
            ++m_nextRow;
        }
        const int pairs = std::min(m_nextRow, kRows);
        for (int index = 0; index < pairs; ++index) {
            const ScannedPair& pair = m_pairs[static_cast<size_t>(index)];
            if (pair.stripId.empty()) {
                box(kPairWithoutStrip, 2);
                continue;
            }
            Strip* found = nullptr;
            // The order of reading says nothing about the plate position, so the strip is looked
            // for by barcode over the whole plate.
            for (int row = 0; row < kRows && found == nullptr; ++row) {
                Strip* strip = s->getPlateItem(row);
                if (strip != nullptr && toCString(strip->getBarcode()) == pair.stripId) {
                    found = strip;
                }
            }
            if (found == nullptr) {
                box(kStripNotFound, 2);
            } else if (pair.patientId.empty()) {
                box(kPairWithoutPatient, 2);
            } else {
                found->setPatientId(toOMString(pair.patientId));
            }
        }
        m_nextRow = 0;
        return;
    }
    default:
        return;
    }
}

// Goes through all rows instead of stopping at the first mistake, so the operator is told of each
// one. Rows with neither id are unused and pass. In paper mode the ids are generated, so nothing
// is checked.
bool CRunList::validateRunList() {
    if (m_inputMode != TOUCH_SCREEN && m_inputMode != EXTERNAL_BARCODE) {
        return true;
    }
    Session* s = session();
    bool valid = true;
    for (int row = 0; row < kRows; ++row) {
        const std::wstring stripId = cellText(row, kStripId);
        const std::wstring patientId = cellText(row, kPatientId);
        if (stripId.empty() && patientId.empty()) {
            continue;
        }
        if (stripId.empty()) {
            rowBox(kPatientWithoutStrip, row, 2);
            valid = false;
        } else if (patientId.empty()) {
            rowBox(kStripWithoutPatient, row, 1);
            valid = false;
        } else {
            const Strip* strip = s != nullptr ? s->getPlateItem(row) : nullptr;
            if (strip == nullptr) {
                rowBox(kNoStripThere, row, 2);
                valid = false;
            } else if (toCString(strip->getBarcode()) != stripId || toCString(strip->getPatientId()) != patientId) {
                // Both ids must agree with the strip: a patient id that transferPatientIds could
                // not hand over shows up here as a difference.
                rowBox(kStripDiffers, row, 1);
                valid = false;
            }
        }
    }
    return valid;
}

// The order matters. The plate's barcodes are shown first, since touch screen mode compares the
// cells with them; then the ids go to the strips, and showPatientIds reads them back. The mode
// changes only after that, because the calls before it choose their way by it.
void CRunList::afterScan() {
    numberRows();
    showBarcodesAndTestNames();
    transferPatientIds();
    showPatientIds();
    if (m_inputMode == EXTERNAL_BARCODE) {
        m_inputMode = TOUCH_SCREEN;
        deactivateExternalReader();
    }
    m_state = SCANNED;
    SetWindowText(IDOK, text(kAcceptText));
    SetWindowText(IDC_OPEN_LID, text(kOpenLidText));
}

// Saves each row, empty ones too, so the index in the file is the row again on restoring. A failed
// write is logged and the scan goes on.
void CRunList::saveCurrentAnalyse() {
    std::vector<CurrentAnalyseRow> rows;
    for (int row = 0; row < kRows; ++row) {
        rows.push_back({cellText(row, kPatientId), cellText(row, kStripId), cellText(row, kTestName)});
    }
    if (!m_currentAnalyse.save(rows)) {
        LUM_LOG_ERROR(0, L"Could not write the run list to %S", m_currentAnalyse.name().c_str());
    }
}

void CRunList::restoreCurrentAnalyse() {
    const std::vector<CurrentAnalyseRow> rows = m_currentAnalyse.read();
    for (size_t row = 0; row < rows.size() && row < static_cast<size_t>(kRows); ++row) {
        // A row without a patient id is skipped, even if it has a strip id.
        if (rows[row].patientId.empty()) {
            continue;
        }
        const int r = static_cast<int>(row);
        setCell(r, kPatientId, rows[row].patientId);
        setCell(r, kStripId, rows[row].stripId);
        setCell(r, kTestName, rows[row].testName);
        // The pairs are what the scan matches in this mode.
        if (m_inputMode == EXTERNAL_BARCODE) {
            m_pairs[row] = ScannedPair{rows[row].stripId, rows[row].patientId};
        }
    }
    if (m_inputMode == EXTERNAL_BARCODE) {
        // The next pair goes into the first row without a patient id: with rows 0, 1 and 3
        // restored, that is row 2. The bound keeps m_nextRow inside m_pairs when all rows are
        // full.
        m_nextRow = 0;
        while (m_nextRow < kRows - 1 && !m_pairs[static_cast<size_t>(m_nextRow)].patientId.empty()) {
            ++m_nextRow;
        }
    }
    // Removed once read; the next OK that starts a scan writes it again.
    m_currentAnalyse.remove();
}

void CRunList::activateExternalReader() {
    if (BarExternalBarcodeReader* reader = BarExternalBarcodeReader::instance()) {
        reader->inSetBarcodeReaderActive(true);
    }
}

void CRunList::deactivateExternalReader() {
    if (BarExternalBarcodeReader* reader = BarExternalBarcodeReader::instance()) {
        reader->inSetBarcodeReaderActive(false);
    }
}

// The first four characters of a strip id name its process file: "AB12345" leads to "AB12.ini". An
// empty result, be it from a short id, another character or no handler, makes storePair refuse the
// pair.
std::wstring CRunList::lookUpTestName(const std::wstring& stripId) const {
    const std::wstring code = stripId.substr(0, 4);
    // The code names a file: letters and digits only.
    if (code.size() != 4 ||
        !std::all_of(code.begin(), code.end(), [](wchar_t c) { return c < 128 && std::iswalnum(c); })) {
        return {};
    }
    CfgConfigHandler* handler = CfgConfigHandler::instance();
    if (handler == nullptr) {
        return {};
    }
    return toCString(handler->getStringIn(kProcessFileDir, "TestType", "TestName", toOMString(code + L".ini")));
}

// Takes a pair into m_pairs and the table at m_nextRow, once the strip id is new among the rows
// before it, has a test definition and the operator has confirmed. On a refusal the pair is
// dropped and the list stays as it was.
void CRunList::storePair(const std::wstring& stripId, const std::wstring& patientId) {
    for (int index = 0; index < m_nextRow && index < kRows; ++index) {
        if (m_pairs[static_cast<size_t>(index)].stripId == stripId) {
            box(kDuplicateStrip, 2);
            return;
        }
    }
    const std::wstring testName = lookUpTestName(stripId);
    if (testName.empty()) {
        box(kNoTestDefinition, 0);
        return;
    }
    std::wstring question;
    if (!loadLanguageString(question, kConfirmPair)) {
        return;
    }
    question = fillMarks(question, {{L"%1", testName}, {L"%2", patientId}, {L"%3", stripId}});
    if (showMessageBox(question, 0, 1) != IDOK) {
        return;
    }
    if (m_nextRow >= kRows) {
        return;
    }
    m_pairs[static_cast<size_t>(m_nextRow)] = ScannedPair{stripId, patientId};
    setCell(m_nextRow, kPatientId, patientId);
    setCell(m_nextRow, kStripId, stripId);
    setCell(m_nextRow, kTestName, testName);
    // The next row is the first without a patient id, so a gap left by OnDelete is filled before
    // the list grows. With no row free m_nextRow stays where it is, and transferPatientIds allows
    // for that.
    for (int row = 0; row < kRows; ++row) {
        if (m_pairs[static_cast<size_t>(row)].patientId.empty()) {
            m_nextRow = row;
            break;
        }
    }
}

// Finds the patient id for a strip just read: first the pending one from onTextBarcode, else the
// id typed into the selected row if that is the next row. Without either, a message tells why. The
// caller has checked code for null and deletes it.
void CRunList::onStripBarcode(BarBarcode16* code) {
    OMString value;
    code->copyValue(value);
    const std::wstring stripId = toCString(value);
    if (m_pending) {
        // Cleared before storePair, so the id is used up even if the pair is refused, and the
        // patient barcode has to be read again.
        m_pending = false;
        storePair(stripId, m_pendingPatientId);
        return;
    }
    const int row = selectedRow();
    if (row >= 0 && row == m_nextRow && !cellText(row, kPatientId).empty()) {
        storePair(stripId, cellText(row, kPatientId));
        return;
    }
    // This only chooses the message: an id typed below the next row means the wrong row was
    // filled, otherwise there is no id at all.
    if (row >= 0 && row != m_nextRow) {
        for (int later = m_nextRow + 1; later < kRows; ++later) {
            if (!cellText(later, kPatientId).empty()) {
                box(kNotNextRow, 2);
                return;
            }
        }
    }
    box(kNoPatientId, 2);
}

// In touch screen mode the id goes straight into the selected row; otherwise it waits in
// m_pendingPatientId for the strip barcode that follows.
void CRunList::onTextBarcode(BarBarcodeText* code) {
    OMString value;
    code->copyValue(value);
    const std::wstring patientId = toCString(value);
    if (m_inputMode == TOUCH_SCREEN) {
        m_pendingPatientId = patientId;
        const int row = selectedRow();
        if (row >= 0) {
            setCell(row, kPatientId, patientId);
        }
        return;
    }
    if (m_pending) {
        m_pendingPatientId.clear();
        box(kPatientIdPending, 2);
        return;
    }
    m_pendingPatientId = patientId;
    m_pending = true;
}

// Receives the answers to the requests and what the reader has read. The barcode and error objects
// behind param belong to this handler, which deletes them, so nothing called from here may keep
// them.
plat::LParam CRunList::OnLumenoEvent(plat::WParam code, plat::LParam param) {
    switch (static_cast<GuiEventCode>(code)) {
    case GuiEventCode::RunCompleted: {
        std::wstring message;
        if (loadLanguageString(message, kEventText)) {
            showMessageBox(formatLanguageText(message, static_cast<int>(code)), 0, 0);
        }
        m_currentAnalyse.remove();
        break;
    }
    case GuiEventCode::AnalyseStepDone: {
        std::wstring message;
        if (loadLanguageString(message, kEventText)) {
            showMessageBox(formatLanguageText(message, static_cast<int>(code)), 0, 0);
        }
        break;
    }
    case GuiEventCode::Error:
        onError(param);
        break;
    case GuiEventCode::LidClosed:
        enableButtons(true);
        if (m_state != ANALYSED && m_state != ANALYSE_CANCELLED) {
            // The strips may have changed while the lid was open, so an earlier scan no longer
            // counts and OK scans again. After the analysis the state stays, as OK and cancel then
            // only end the dialog.
            m_state = BEFORE_SCAN;
        }
        SetWindowText(IDC_OPEN_LID, text(kOpenLidText));
        EnableWindow(IDC_ROTATE, false);
        m_lidOpen = false;
        break;
    case GuiEventCode::LidOpened:
        enableButtons(true);
        // No scan can start with the lid open; LidClosed enables OK again.
        EnableWindow(IDOK, false);
        SetWindowText(IDC_OPEN_LID, text(kCloseLidText));
        if (m_state != ANALYSED) {
            SetWindowText(IDOK, text(kScanText));
        }
        m_lidOpen = true;
        break;
    case GuiEventCode::RotateOneDone:
        EnableWindow(IDC_OPEN_LID, true);
        EnableWindow(IDC_ROTATE, true);
        EnableWindow(IDCANCEL, true);
        break;
    case GuiEventCode::ScanStripsDone:
        enableButtons(true);
        EnableWindow(IDC_ROTATE, false);
        afterScan();
        break;
    case GuiEventCode::ScanStripsWarning:
        deleteEventObject(code, param);
        enableButtons(true);
        // Accepting leads to the same afterScan as a scan without a warning. Rejecting leaves
        // m_state as it was, so OK can start another scan.
        if (box(kScanWarning, 1, 1) == IDOK) {
            if (Session* s = session()) {
                s->inAcceptScanWarning();
            }
            deactivateExternalReader();
            EnableWindow(IDC_ROTATE, false);
            if (m_list->columnCount() > kResult) {
                m_list->setColumnCount(kResult);
            }
            afterScan();
        } else if (Session* s = session()) {
            s->inRejectScanWarning();
        }
        break;
    case GuiEventCode::Barcode16Read: {
        auto* read = reinterpret_cast<BarBarcode16*>(param);
        // In touch screen mode the strip ids come from the scan, so one read by hand is ignored,
        // though its object is still deleted.
        if (m_inputMode != TOUCH_SCREEN) {
            if (read == nullptr) {
                box(kStripMissing, 2);
            } else if (!read->isValueValid()) {
                box(kStripInvalid, 2);
            } else {
                onStripBarcode(read);
            }
        }
        delete read;
        break;
    }
    case GuiEventCode::BarcodeTextRead: {
        auto* read = reinterpret_cast<BarBarcodeText*>(param);
        if (read == nullptr) {
            box(kTextMissing, 2);
        } else if (!read->isValueValid()) {
            box(kTextInvalid, 2);
        } else {
            onTextBarcode(read);
        }
        delete read;
        break;
    }
    default:
        reportUnexpectedEvent(code, param);
        break;
    }
    if (m_waitCursors > 0) {
        --m_waitCursors;
    }
    WaitCursor::end();
    logRows();
    return 1;
}

// Enables the buttons except OK, shows the message and brings the dialog in line with the error
// number. The numbers listed in the switch keep the dialog open; any other clears the plate and
// closes it with IDCANCEL.
void CRunList::onError(plat::LParam param) {
    enableButtons(true);
    EnableWindow(IDOK, false);
    auto* error = reinterpret_cast<ERHError*>(param);
    const bool withRecord = error != nullptr;
    // -1 stands for an event without an error object. The number is taken before the object is
    // deleted.
    const int number = withRecord ? error->getErrorCode() : -1;
    delete error;
    const ErrorTranslation translation;
    int severity = ErrorTranslation::kUnknownSeverity;
    int textNumber = ErrorTranslation::kUnknownText;
    translation.getSeverity(number, severity);
    const bool known = translation.getMessageId(number, textNumber);
    std::wstring message;
    const bool loaded = loadLanguageString(message, textNumber);
    if (withRecord && loaded) {
        if (known) {
            LUM_LOG_DEVINFO(0, L"msg= %s ", message.c_str());
        } else {
            LUM_LOG_DEVINFO(0, L"prompt= %s ", message.c_str());
        }
    }
    if (loaded && !known) {
        message = formatLanguageText(message, number);
    }
    auto show = [&] {
        if (loaded) {
            showMessageBox(message, severity, 0);
        }
    };
    switch (number) {
    case -1:
    case 11003:
        show();
        break;
    case 11005:
        show();
        showBarcodesAndTestNames();
        showStripStatus();
        break;
    case 11007:
        showBarcodesAndTestNames();
        showPatientIds();
        show();
        break;
    case 17004:
        // Brings back OK, which was switched off at the top; of the cases here, only this one
        // leaves it enabled.
        enableButtons(true);
        show();
        break;
    case 17003:
        enableButtons(true);
        EnableWindow(IDOK, false);
        EnableWindow(IDC_ROTATE, false);
        show();
        // The dialog now behaves as after LidOpened: the button closes the lid, and OnCancel
        // refuses until it is closed.
        SetWindowText(IDC_OPEN_LID, text(kCloseLidText));
        m_lidOpen = true;
        break;
    default:
        show();
        if (Session* s = session()) {
            s->inClearPlate();
        }
        // The saved entries are not removed on this way out, so the next run list can offer to
        // restore them.
        closeRunList();
        break;
    }
    // With the lid closed rotation is switched off again, whatever enableButtons switched on
    // above.
    if (!m_lidOpen) {
        EnableWindow(IDC_ROTATE, false);
    }
}
