/*
 * Shows the archived runs in a table and searches, prints and exports them. OnInitDialog builds
 * texts, columns and layout, and connects the signals last. Both list buttons empty the table and
 * refill it through fillRuns, either with all runs or with the hits the archive holds after a
 * search. Printing reads the table's cells, not the archive, so the column order is shared by
 * setupColumns, fillRuns and OnPrint. m_searchKind governs the length of the search text, the
 * moment Search is enabled and the archive method called.
 */
#include "CArchiveDlg.h"
#include "ListPrinter.h"

#include "CallBackHandler.h"
#include "DialogFactory.h"
#include "ErrorReport.h"
#include "GuiGlobals.h"
#include "MessageBox.h"
#include "ScreenLog.h"
#include "WaitCursor.h"

#include "Archive.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "PriPrintData.h"
#include "Session.h"
#include "appsettings.h"
#include "erherror.h"
#include "strip.h"

#include "LumLog.h"
#include "plat/paths.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kIdSearchText = 1012;
constexpr int kIdCopyToUsb = 1065;
constexpr int kIdSearchKind = 1060;
constexpr int kIdGetAllRuns = 3;
constexpr int kIdSearch = 1032;
constexpr int kIdKeyboard = 1021;
constexpr int kIdExit = IDCANCEL;
constexpr int kIdPrint = 4;
constexpr int kIdKeyboardPicture = 1037;
constexpr int kIdList = 1031;
constexpr int kIdResultLabel = 1061;

// The columns' heading texts.
constexpr int kHeadings[CArchiveDlg::kColumns] = {544, 545, 548, 549, 550, 553, 551, 546, 547, 552};

constexpr int kButtonWidth = 110;
constexpr int kButtonHeight = 35;

// The language text, or nothing when it does not load (reported by the loader).
bool text(int number, std::wstring& out) {
    return loadLanguageString(out, number);
}

// A text that does not load leaves this message out.
void showText(int number, int type, int buttonSet = 0) {
    std::wstring message;
    if (text(number, message)) {
        showMessageBox(message, type, buttonSet);
    }
}

bool exists(const std::string& devicePath) {
    // The device path is first mapped to a host path; if that fails the answer is false. The
    // error_code overload keeps a file system error from throwing.
    const auto host = plat::resolvePath(devicePath);
    std::error_code error;
    return host && std::filesystem::exists(*host, error);
}

// Registers the dialog's factory as a side effect of constructing this object, which no other code
// refers to.
const DialogRegistration kArchive(ViewDialog::Archive, [](DialogContext& context) {
    return std::make_unique<CArchiveDlg>(context);
});

} // namespace

CArchiveDlg::CArchiveDlg(DialogContext& context) : CArchiveDlg(context.opener, context.openerClient) {}

CArchiveDlg::CArchiveDlg(QWidget* opener, QRect openerClient)
    : LumDialog(kDialogId, opener, openerClient), m_rect(openerClient) {
    // The controls are created with empty rectangles; layOut gives them their places once the
    // dialog opens.
    addControl(new QLineEdit, kIdSearchText, {});
    addButton(kIdCopyToUsb, QStringLiteral("Copy Archive to USB"), {});
    addControl(new QComboBox, kIdSearchKind, {});
    addButton(kIdGetAllRuns, QStringLiteral("Get All Runs"), {});
    addButton(kIdSearch, QStringLiteral("Search"), {});
    addButton(kIdKeyboard, QStringLiteral("Keyboard"), {});
    addButton(kIdExit, QStringLiteral("Exit"), {});
    addButton(kIdPrint, QStringLiteral("Print"), {});
    addControl(new QTableWidget, kIdList, {});
    addLabel(kIdResultLabel, QString(), {});
    // These pointers are used without null checks later on, so the three controls must be added
    // under the same ids before this point.
    m_edit = item<QLineEdit>(kIdSearchText);
    m_kind = item<QComboBox>(kIdSearchKind);
    m_list = item<QTableWidget>(kIdList);
}

CArchiveDlg::~CArchiveDlg() = default;

// Without a settings record the lengths keep the defaults of ArchiveSearchLengths.
ArchiveSearchLengths CArchiveDlg::lengths() const {
    ArchiveSearchLengths result;
    if (AppSettings* settings = getAppSettings()) {
        result.patientId = settings->getPatientIdLength();
        result.stripId = settings->getStripIdLength();
        result.date = settings->getDateLength();
    }
    return result;
}

std::wstring CArchiveDlg::searchText() const {
    return m_edit->text().toStdWString();
}

int CArchiveDlg::rowCount() const {
    return m_list->rowCount();
}

std::wstring CArchiveDlg::cellText(int row, int column) const {
    const QTableWidgetItem* cell = m_list->item(row, column);
    // A cell that was never filled has no item and reads as empty text.
    return cell != nullptr ? cell->text().toStdWString() : std::wstring();
}

void CArchiveDlg::OnInitDialog() {
    // Has to precede setCurrentIndex below, because it adds the entries that the index selects
    // from.
    setupTexts();
    setClientRect(m_rect);
    m_edit->clear();
    m_searchKind = SEARCH_DATE;
    layOut();
    Session* session = Session::instance();
    // Stays null without a session; fillRuns, OnSearch and OnCopyToUsb each check for that.
    m_archive = session != nullptr ? session->getArchive() : nullptr;
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setWordWrap(false);
    // Hides the picture that layOut has just added, matching m_keyboardShown, which starts as
    // false.
    ShowWindow(kIdKeyboardPicture, false);
    EnableWindow(kIdSearch, false);
    m_keyboardShown = false;
    CallBackHandler::instance()->registerWithInternalPrinter();
    m_kind->setCurrentIndex(m_searchKind);
    // Connected only after the fields have their starting values, so that setting those does not
    // run the handlers.
    connect(m_kind, &QComboBox::currentIndexChanged, this, &CArchiveDlg::OnSelchangeSearchKind);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { OnChangeSearchText(); });
}

void CArchiveDlg::setupTexts() {
    std::wstring value;
    const std::pair<int, int> captions[] = {
        {kIdExit, 409}, {kIdKeyboard, 406}, {kIdPrint, 407}, {kIdCopyToUsb, 414}};
    for (const auto& [id, number] : captions) {
        if (text(number, value)) {
            SetWindowText(id, value);
        }
    }
    // An entry's position serves as the search kind, so these texts must follow the order of the
    // SEARCH_ constants. A text that does not load still adds an empty entry, which keeps the
    // later positions right.
    for (int number : {401, 402, 403, 404}) {
        m_kind->addItem(text(number, value) ? toQString(value) : QString());
    }
    if (text(405, value)) {
        SetWindowText(kIdGetAllRuns, value);
    }
    if (text(408, value)) {
        SetWindowText(kIdSearch, value);
    }
    if (GetDlgItemOrReport(kIdResultLabel, L"IDC_RESULT") != nullptr && text(413, value)) {
        SetWindowText(kIdResultLabel, value);
    }
    setupColumns();
}

void CArchiveDlg::setupColumns() {
    AppSettings* settings = getAppSettings();
    const AppSettings none;
    // Without a settings record a default-constructed one supplies the field lengths.
    const AppSettings& s = settings != nullptr ? *settings : none;
    // Widths in characters, in column order. Joined fields count their separating blank: a value
    // of 6 and a unit of 5 characters need 12.
    const int fieldWidths[kColumns] = {4,
                                       s.getPatientIdLength(),
                                       s.getTestTypeLength(),
                                       s.getResultValueLength() + 1 + s.getResultUnitLength(),
                                       s.getInterpretedResultLength(),
                                       s.getQualityControlLength(),
                                       s.getDateLength() + 1 + s.getTimeLength(),
                                       s.getStripIdLength(),
                                       4,
                                       s.getOperatorLength()};
    m_list->setColumnCount(kColumns);
    for (int column = 0; column < kColumns; ++column) {
        std::wstring heading;
        text(kHeadings[column], heading);
        auto* cell = new QTableWidgetItem(toQString(heading));
        cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_list->setHorizontalHeaderItem(column, cell);
        // The wider of heading and field wins, so neither is cut; a heading that did not load has
        // length 0 and leaves the choice to the field.
        m_list->setColumnWidth(column, std::max(columnWidth(static_cast<int>(heading.size())),
                                                columnWidth(fieldWidths[column])));
    }
}

void CArchiveDlg::layOut() {
    const int wc = m_rect.width();
    const int hc = m_rect.height();
    m_listHeightFull = hc - 115;
    // The list starts at y 60, so with this height it ends at hc - 230, exactly where the keyboard
    // picture begins. The full height ends at hc - 55, ten pixels above the buttons.
    m_listHeightKeyboard = hc - 290;
    m_list->setGeometry(10, 60, wc - 20, m_listHeightFull);
    m_list->raise();
    m_keyboardOrigin = QPoint(3, m_rect.height() - 230);
    addKeyboard(kIdKeyboardPicture, m_keyboardOrigin);
    const int y = hc - 45;
    // Four buttons of 110 share the row with five equal gaps. At a width of 800 the gap is 72 and
    // the buttons start at 72, 254, 436 and 618.
    const int gap = (wc - 440) / 5;
    GetDlgItem(kIdExit)->setGeometry(gap, y, kButtonWidth, kButtonHeight);
    GetDlgItem(kIdKeyboard)->setGeometry(2 * gap + 110, y, kButtonWidth, kButtonHeight);
    GetDlgItem(kIdPrint)->setGeometry(3 * gap + 220, y, kButtonWidth, kButtonHeight);
    GetDlgItem(kIdGetAllRuns)->setGeometry(4 * gap + 330, y, kButtonWidth, kButtonHeight);
    m_kind->setGeometry(20, 10, 200, 28);
    m_edit->setGeometry(wc - 360, 10, 110, 23);
    // The limit is kept at 1 or more, since a maximum length of 0 would let nothing be typed.
    m_edit->setMaxLength(std::max(1, archiveSearchLimit(SEARCH_DATE, lengths())));
    GetDlgItem(kIdSearch)->setGeometry(wc - 240, 10, kButtonWidth, kButtonHeight);
    GetDlgItem(kIdCopyToUsb)->setGeometry(wc - 120, 10, kButtonWidth, kButtonHeight);
    if (QWidget* label = GetDlgItem(kIdResultLabel)) {
        label->setGeometry(20, 40, 110, 15);
    }
}

void CArchiveDlg::OnCommand(int id) {
    switch (id) {
    case kIdKeyboard:
        OnKeyboard();
        break;
    case kIdSearch:
        OnSearch();
        break;
    case kIdGetAllRuns:
        OnGetAllRuns();
        break;
    case kIdPrint:
        OnPrint();
        break;
    case kIdCopyToUsb:
        OnCopyToUsb();
        break;
    default:
        LumDialog::OnCommand(id);
        break;
    }
}

// Asks get for index 0, 1, 2 and so on until it returns null or kMaxRows is reached. The table
// must be empty beforehand: rows are inserted at i, so old rows would be pushed down below the new
// ones. The strips are only read here.
template <class Get>
void CArchiveDlg::fillRuns(Get get) {
    if (m_archive == nullptr) {
        return;
    }
    // Repainting is held back while the rows go in and must be switched on again on the way out.
    m_list->setUpdatesEnabled(false);
    for (int i = 0; i < kMaxRows; ++i) {
        Strip* strip = get(i);
        if (strip == nullptr) {
            break;
        }
        // Entry n belongs to column n + 1, as column 0 holds the running number. The quality
        // control text is derived from the result.
        const OMString texts[kColumns - 1] = {strip->getPatientId(),
                                              strip->getTestName(),
                                              strip->getResult(),
                                              strip->getInterpretedResult(),
                                              Strip::getControlResultText(strip->getResult()),
                                              strip->getDate(),
                                              strip->getBarcode(),
                                              strip->getRunNr(),
                                              strip->getOperator()};
        m_list->insertRow(i);
        m_list->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1) + QLatin1Char('.')));
        for (int column = 1; column < kColumns; ++column) {
            m_list->setItem(i, column, new QTableWidgetItem(toQString(toCString(texts[column - 1]))));
        }
    }
    m_list->setUpdatesEnabled(true);
}

void CArchiveDlg::fillAllRuns() {
    // The lambda may use m_archive unchecked because fillRuns returns before calling it when there
    // is no archive.
    fillRuns([this](int i) { return m_archive->getRun(i); });
}

void CArchiveDlg::fillFoundRuns() {
    fillRuns([this](int i) { return m_archive->getFoundRun(i); });
}

void CArchiveDlg::OnGetAllRuns() {
    WaitCursor::begin();
    // Empties the table, as fillRuns requires, while keeping the columns and headings.
    m_list->setRowCount(0);
    fillAllRuns();
    prLogList();
    WaitCursor::end();
}

void CArchiveDlg::prLogList() {
    if (!screenLogOn()) {
        return;
    }
    screenLog("archive list: " + std::to_string(m_list->rowCount()) + " rows");
    std::vector<std::string> none;
    screenLogRows("archive list", *m_list, none);
}

void CArchiveDlg::OnSearch() {
    WaitCursor::begin();
    const OMString pattern = toOMString(searchText());
    m_list->setRowCount(0);
    // The search methods return nothing used here; their hits are fetched afterwards by
    // fillFoundRuns. Without an archive the list just stays empty.
    if (m_archive != nullptr) {
        switch (m_searchKind) {
        case SEARCH_PATIENT_ID:
            m_archive->searchByPatientId(pattern);
            break;
        case SEARCH_STRIP_ID:
            m_archive->searchByBarcode(pattern);
            break;
        case SEARCH_DATE:
            m_archive->searchByDate(pattern);
            break;
        default:
            m_archive->searchByRunNr(pattern);
            break;
        }
    }
    fillFoundRuns();
    prLogList();
    WaitCursor::end();
}

void CArchiveDlg::OnSelchangeSearchKind(int index) {
    // With signals on, clearing would run OnChangeSearchText while m_searchKind still holds the
    // previous kind. Search is therefore disabled by hand.
    m_edit->blockSignals(true);
    m_edit->clear();
    m_edit->blockSignals(false);
    EnableWindow(kIdSearch, false);
    // An index of -1, which the box sends when nothing is selected, becomes 0.
    m_searchKind = std::clamp(index, 0, 3);
    m_edit->setMaxLength(std::max(1, archiveSearchLimit(m_searchKind, lengths())));
}

void CArchiveDlg::OnChangeSearchText() {
    // Search is available only while the text is complete for the current kind, so OnSearch does
    // not test it again.
    EnableWindow(kIdSearch, archiveSearchComplete(m_searchKind, searchText(), lengths()));
}

void CArchiveDlg::OnKeyboard() {
    if (!m_keyboardShown) {
        // The list gives up its lower part to the keyboard. The selected row may have been there,
        // so it is scrolled back into view.
        m_list->resize(m_list->width(), m_listHeightKeyboard);
        const QList<QTableWidgetItem*> selected = m_list->selectedItems();
        if (!selected.isEmpty()) {
            m_list->scrollToItem(selected.front());
        }
        ShowWindow(kIdKeyboardPicture, true);
        m_keyboardShown = true;
    } else {
        m_list->resize(m_list->width(), m_listHeightFull);
        ShowWindow(kIdKeyboardPicture, false);
        m_keyboardShown = false;
    }
}

void CArchiveDlg::OnLButtonDown(QPoint point) {
    if (!m_keyboardShown) {
        return;
    }
    std::wstring value = searchText();
    // The key is applied to a copy of the text; the field changes only if the rules of the current
    // search kind accept the key.
    switch (applyArchiveSearchKey(m_searchKind, value, keyboardHit(point), lengths())) {
    case SearchKeyResult::Changed:
        m_edit->setText(toQString(value)); // OnChangeSearchText enables Search
        break;
    case SearchKeyResult::Full:
        showText(599, 0);
        break;
    case SearchKeyResult::Unchanged:
        break;
    }
}

void CArchiveDlg::OnPrint() {
    const int rows = m_list->rowCount();
    // A list longer than the configured count is printed only after a Yes. If the question does
    // not load, nothing is printed.
    if (rows > getArchivePrintWarningCount()) {
        LUM_LOG_DEVINFO(0, L"Found %d items in archive", rows);
        std::wstring question;
        if (!text(410, question) || showMessageBox(question, 0, 4) != IDYES) {
            return;
        }
    }
    ListPrinter printer = listPrinter();
    if (!printer.present()) {
        return;
    }
    auto cell = [this](int row, int column) { return toOMString(cellText(row, column)); };
    // The numbers are table columns: 6 date and time, 9 operator, 2 test, 1 patient, 4 interpreted
    // result and 3 result. They have to change together with the column order in fillRuns.
    for (int row = 0; row < rows; ++row) {
        PriPrintData data;
        data.setDateAndTime(cell(row, 6));
        data.setOperator(cell(row, 9));
        data.setTestName(cell(row, 2));
        data.setPatientId(cell(row, 1));
        data.setIndex(cell(row, 4));
        data.setResult(cell(row, 3));
        ERHError* error = printer.printResult(&data);
        // The first error ends the whole printout, without the final paper feed, instead of
        // raising a report for each remaining row. The record is not used after showErrorReport,
        // which deletes it.
        if (error != nullptr) {
            showErrorReport(error);
            return;
        }
    }
    // One feed after the last row; an empty list moves no paper.
    if (rows > 0) {
        ERHError* error = printer.feedPaper();
        if (error != nullptr) {
            showErrorReport(error);
        }
    }
}

void CArchiveDlg::OnCopyToUsb() {
    AppSettings* settings = getAppSettings();
    if (settings == nullptr) {
        return;
    }
    const std::string path = settings->getUSBMSDPath().getBuffer();
    // An empty setting and a path that does not exist are treated alike: message 614 and no copy.
    if (path.empty() || !exists(path)) {
        showText(614, 2);
        return;
    }
    const std::string destination = path + "/" + settings->getUSBMSDResultFileName().getBuffer();
    std::wstring question;
    if (exists(destination) && text(615, question) && showMessageBox(question, 0, 4) == IDNO) {
        return;
    }
    // The archive writes a temporary file beside the destination and renames
    // it: a medium pulled during the copy leaves no cut file under the name.
    errno = 0;
    // With errno cleared first, a value found after a failure is not left over from an earlier
    // call.
    if (m_archive != nullptr && m_archive->copyResultFile(OMString(destination.c_str()))) {
        showText(617, 0);
        return;
    }
    // A missing archive is reported like a missing file: ENOENT selects text 616, any other error
    // 618.
    const int error = m_archive != nullptr ? errno : ENOENT;
    showText(error == ENOENT ? 616 : 618, 2);
}
