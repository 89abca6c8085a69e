/*
 * Fills and runs the settings dialog. OnInitDialog builds the controls once and hides the page
 * ones; each page button then goes through prClosesPage, which clears the area and tells whether
 * the press only closed the open page. m_nCurrentPage carries the open page from the button
 * handlers to OnSet, which acts on it. Texts come from the language library by number, while
 * versions, language names and the run number come from configuration and a file.
 */
#include "CSettings.h"

#include "CLumenoView.h"
#include "CServiceDlg.h"
#include "CallBackHandler.h"
#include "DialogFactory.h"
#include "GuiConfiguration.h"
#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "LanguageSelection.h"
#include "MessageBox.h"
#include "SysVersion.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "plat/paths.h"
#include "plat/process.h"
#include "plat/system_info.h"
#include "plat/text.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <cctype>
#include <cstdio>
#include <memory>

namespace {

constexpr const char* kProcessReleaseSection = "Common";
constexpr const char* kProcessReleaseKey = "ProcessReleaseName";

// Makes one wide character from each byte. Going through unsigned char keeps bytes above 127
// positive: 0xE9 becomes character 0xE9, not a sign-extended value.
std::wstring widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (unsigned char c : text) {
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wide;
}

// The run number file: a label word, white space, a decimal number; any
// length of either.
bool readRunNumber(const char* fileName, int& number) {
    // On every failure the caller's number stays untouched. For the content "Run 42" the scans
    // skip the label and the space, pos stops at 4, end at 6, and number becomes 42. A file
    // holding just "42" fails, since its only word is taken as the label.
    FILE* file = plat::openFile(fileName, "r");
    if (file == nullptr) {
        return false;
    }
    std::string content;
    char block[256];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof(block), file)) > 0) {
        content.append(block, count);
    }
    std::fclose(file);
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t pos = 0;
    while (pos < content.size() && space(content[pos])) {
        ++pos;
    }
    while (pos < content.size() && !space(content[pos])) {
        ++pos;
    }
    while (pos < content.size() && space(content[pos])) {
        ++pos;
    }
    size_t end = pos;
    if (end < content.size() && (content[end] == '-' || content[end] == '+')) {
        ++end;
    }
    const size_t digits = end;
    while (end < content.size() && std::isdigit(static_cast<unsigned char>(content[end])) != 0) {
        ++end;
    }
    // No digits, or a sign alone, is no number. The length limit keeps std::stoll from throwing on
    // a long run of digits; characters after the digits are ignored.
    if (end == digits || end - pos > 10) {
        return false;
    }
    const long long value = std::stoll(content.substr(pos, end - pos));
    // Ten digits can still exceed an int: 9999999999 passes the length check and is rejected here.
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

// The configuration handler the system keeps, or one of our own for the
// dialog's reads when none runs (as before the system's start-up).
class ConfigReader {
public:
    ConfigReader() {
        if (CfgConfigHandler::instance() == nullptr) {
            m_own = std::make_unique<CfgConfigHandlerImpl>();
        }
    }
    // Goes through instance() in both cases, so m_own only has to keep a handler of our own alive.
    // The reader must therefore outlive the calls made through it.
    CfgConfigHandler* operator->() const { return CfgConfigHandler::instance(); }

private:
    std::unique_ptr<CfgConfigHandlerImpl> m_own;
};

std::string processRelease() {
    ConfigReader handler;
    AppSettings* settings = getAppSettings();
    const OMString fileName = getProcessReleaseName();
    OMString value;
    if (settings != nullptr) {
        value = handler->getStringIn(settings->getProcessFilePath(), kProcessReleaseSection, kProcessReleaseKey,
                                     fileName);
    }
    // Null settings, a missing entry and an empty entry all end here: they are logged, and the
    // version text gets an empty release.
    if (value.isEmpty()) {
        LUM_LOG_ERROR(0, L"Could not find parameter %S in section %S in file %S", kProcessReleaseKey,
                      kProcessReleaseSection, fileName.getBuffer());
        return {};
    }
    return value.getBuffer();
}

const DialogRegistration kSettings(ViewDialog::Settings, [](DialogContext& c) {
    auto dialog = std::make_unique<CSettings>(c.opener, c.view);
    // The opener's client rectangle is in its own coordinates, but setRect takes screen pixels.
    // Only the corner is mapped; the size stays.
    QRect client = c.openerClient;
    if (c.opener != nullptr) {
        client.moveTopLeft(c.opener->mapToGlobal(client.topLeft()));
    }
    dialog->setRect(client);
    return dialog;
});

} // namespace

CSettings::CSettings(QWidget* opener, CLumenoView* view, std::set<int> missing)
    : LumDialog(kDialogId, opener), m_view(view), m_missing(std::move(missing)) {}

std::wstring CSettings::versionText() {
    std::wstring text = L"\nGUI Version: " + getGuiVersion();
    text += L"\nLanguage Version: " + getLanguageVersion() + L"\n";
    // Zeroed, so that widen reads an empty string if nothing is written into it.
    char system[300] = {};
    SysVersion::getSystemVersion(SysVersion::getApplicationVersion().getBuffer(), system, sizeof(system));
    text += widen(system);
    text += L"OS version: ";
    text += widen(plat::osText());
    text += L"\nProcess  Version: " + widen(processRelease()) + L"\n";
    return text;
}

// Runs at start-up and again after a language change. A control that was left out is skipped, and
// a text that doesn't load leaves the caption already there, at first the English one from
// OnInitDialog.
void CSettings::setupTexts() {
    const struct {
        int id;
        int number;
        const wchar_t* name;
    } texts[] = {
        {ID_VERSION, 416, L"ID_VERSION"}, {IDC_STATISTICS, 429, L"IDC_STATISTICS"},
        {ID_LANGUAGE, 417, L"ID_LANGUAGE"}, {ID_TIME, 418, L"ID_TIME"},
        {IDC_SERVICE, 419, L"IDC_SERVICE"}, {IDC_EXIT, 420, L"IDC_EXIT"},
        {ID_SET, 423, L"ID_SET"},          {IDC_VERSION, 427, L"IDC_VERSION"},
    };
    std::wstring text;
    for (const auto& entry : texts) {
        if (GetDlgItemOrReport(entry.id, entry.name) == nullptr) {
            continue;
        }
        if (loadLanguageString(text, entry.number)) {
            SetWindowText(entry.id, text);
        }
    }
    if (loadLanguageString(text, 428)) {
        setWindowTitle(toQString(text));
    }
}

void CSettings::OnInitDialog() {
    // Without a valid rectangle from setRect the dialog takes the instrument's screen. The places
    // below derive from this size: at a width of 640 the group frame starts at 140 and is 485
    // wide, which leaves 15 pixels at the right.
    const QRect rect = m_rect.isValid() ? m_rect : instrumentScreen();
    setClientRect(rect);
    const int wr = rect.width();
    const int hr = rect.height();
    const auto button = [this](int id, const char* caption, const QRect& place) {
        if (m_missing.count(id) == 0) {
            addButton(id, caption, place);
        }
    };
    if (m_missing.count(IDC_GROUP) == 0) {
        auto* group = new QFrame;
        group->setFrameShape(QFrame::Box);
        addControl(group, IDC_GROUP, QRect(140, 15, wr - 155, hr - 30));
    }
    button(ID_VERSION, "Version", QRect(15, 15, 110, 35));
    button(IDC_STATISTICS, "Statistics", QRect(15, 70, 110, 35));
    button(ID_LANGUAGE, "Language", QRect(15, 125, 110, 35));
    button(ID_TIME, "Date and Time", QRect(15, 180, 110, 35));
    button(IDC_SERVICE, "Service", QRect(15, 235, 110, 35));
    button(IDC_EXIT, "Exit", QRect(15, hr - 55, 110, 35));
    button(ID_SET, "Set", QRect(wr / 2, hr / 2, 110, 35));
    if (m_missing.count(IDC_VERSION) == 0) {
        QLabel* info = addLabel(IDC_VERSION, "", QRect(150, 25, wr - 175, hr - 50), Qt::AlignLeft | Qt::AlignTop);
        info->setWordWrap(true);
    }
    // Must follow the creation of the controls, since it looks each one up by its id.
    setupTexts();

    const int count = getLanguageCount();
    // The list needs the group frame: a dialog without IDC_GROUP gets no language list either, and
    // the handlers below check for a null list.
    if (GetDlgItem(IDC_GROUP) != nullptr && m_missing.count(IDC_LANGUAGE_LIST) == 0) {
        auto* list = new QComboBox;
        addControl(list, IDC_LANGUAGE_LIST, QRect(wr / 2, hr / 4, 110, (count + 1) * 20));
        ConfigReader handler;
        AppSettings* settings = getAppSettings();
        const OMString fileName = getLanguagesFileName();
        for (int i = 0; i < count && settings != nullptr; ++i) {
            const OMString key(("Language" + std::to_string(i)).c_str());
            const OMString value = handler->getStringIn(settings->getIniFilePath(), kGuiIniSection, key, fileName);
            if (value.isEmpty()) {
                LUM_LOG_ERROR(0, L"Could not find parameter %S in section %S in file %S", key.getBuffer(),
                              kGuiIniSection, fileName.getBuffer());
                continue;
            }
            list->addItem(toQString(widen(value.getBuffer())));
        }
        // The current language is preselected only when its id is a valid row; otherwise the list
        // keeps its own selection.
        if (getLanguageId() >= 0 && getLanguageId() < list->count()) {
            list->setCurrentIndex(getLanguageId());
        }
    }
    hidePageControls();
    m_nCurrentPage = PAGE_NONE;
}

void CSettings::hidePageControls() {
    for (int id : {IDC_VERSION, IDC_LANGUAGE_LIST, ID_SET, 1057}) {
        ShowWindow(id, false);
    }
}

// Hides the page controls in either case, so a handler that gets false starts from an empty area
// and must set m_nCurrentPage itself. Pressing Version twice gives false, then true: the page
// opens, then closes.
bool CSettings::prClosesPage(SettingsPage page) {
    hidePageControls();
    if (m_nCurrentPage == page) {
        m_nCurrentPage = PAGE_NONE;
        return true;
    }
    return false;
}

void CSettings::OnCommand(int id) {
    switch (id) {
    case ID_TIME:
        OnDateAndTime();
        break;
    case ID_LANGUAGE:
        OnLanguage();
        break;
    case ID_VERSION:
        OnVersion();
        break;
    case IDC_SERVICE:
        OnService();
        break;
    case IDC_EXIT:
        EndDialog(IDOK);
        break;
    case IDC_STATISTICS:
        OnStatistics();
        break;
    case ID_SET:
        OnSet();
        break;
    default:
        LumDialog::OnCommand(id);
        break;
    }
}

void CSettings::OnDateAndTime() {
    if (prClosesPage(PAGE_DATE_TIME)) {
        return;
    }
    m_nCurrentPage = PAGE_DATE_TIME;
    // A device without the program: nothing is shown.
    plat::startProgram(kDateTimeProgram);
    // Set is shown whether or not the program started, as the result of the start isn't looked at.
    ShowWindow(ID_SET, true);
}

void CSettings::OnLanguage() {
    if (prClosesPage(PAGE_LANGUAGE)) {
        return;
    }
    m_nCurrentPage = PAGE_LANGUAGE;
    if (QWidget* list = GetDlgItem(IDC_LANGUAGE_LIST)) {
        // Places the list anew with a height of one row, 20 pixels, instead of the taller one from
        // OnInitDialog. The fallback position 320, 120 is half and a quarter of a 640 by 480 area.
        list->setGeometry(m_rect.isValid() ? m_rect.width() / 2 : 320, m_rect.isValid() ? m_rect.height() / 4 : 120,
                          110, 20);
        list->show();
        // The list shares the area with the group frame and the version label, so it is put on top
        // of them.
        list->raise();
    }
    ShowWindow(ID_SET, true);
}

void CSettings::OnVersion() {
    if (prClosesPage(PAGE_VERSION)) {
        return;
    }
    const std::wstring version = versionText();
    m_nCurrentPage = PAGE_VERSION;
    std::wstring format;
    if (GetDlgItem(IDC_VERSION) != nullptr && loadLanguageString(format, 427)) {
        // Text 427 is a pattern: its first %1 gives way to the version text. A pattern without %1
        // is shown as it is, and if the text doesn't load the label stays hidden.
        const size_t at = format.find(L"%1");
        if (at != std::wstring::npos) {
            format.replace(at, 2, version);
        }
        SetWindowText(IDC_VERSION, format);
        ShowWindow(IDC_VERSION, true);
    }
}

void CSettings::OnStatistics() {
    if (prClosesPage(PAGE_STATISTICS)) {
        return;
    }
    m_nCurrentPage = PAGE_STATISTICS;
    // The statistics page borrows the version label. Without that label the page still counts as
    // current, so the next press closes it.
    if (GetDlgItem(IDC_VERSION) == nullptr) {
        return;
    }
    int number = 0;
    AppSettings* settings = getAppSettings();
    // An unreadable run number is reported with text 431, then the page is shown all the same with
    // 0.
    if (settings == nullptr || !readRunNumber(settings->getRunNoFileName(), number)) {
        number = 0;
        std::wstring text;
        if (loadLanguageString(text, 431)) {
            showMessageBox(text, 2, 0);
        }
    }
    std::wstring format;
    if (loadLanguageString(format, 430)) {
        SetWindowText(IDC_VERSION, formatLanguageText(format, number));
        ShowWindow(IDC_VERSION, true);
    }
}

void CSettings::OnService() {
    // The service dialog is no page: whatever page was open is closed first, and none is current
    // afterwards.
    hidePageControls();
    m_nCurrentPage = PAGE_NONE;
    {
        // The block destroys the service dialog before the callback handler registers with the
        // session again. The dialog takes the same rectangle as this one and so covers it.
        CServiceDlg service(this);
        service.setRect(m_rect.isValid() ? m_rect : instrumentScreen());
        service.DoModal();
    }
    CallBackHandler::instance()->registerWithSession();
}

void CSettings::OnSet() {
    switch (m_nCurrentPage) {
    case PAGE_DATE_TIME:
        plat::startProgram(kRegistryFlusher);
        break;
    case PAGE_LANGUAGE: {
        auto* list = item<QComboBox>(IDC_LANGUAGE_LIST);
        // Lives to the end of the case, so a handler also exists while changeLanguage runs. Its
        // path is set to the ini file's before that call.
        ConfigReader handler;
        if (AppSettings* settings = getAppSettings()) {
            handler->setPath(settings->getIniFilePath());
        }
        // Without a list, or with nothing selected in it, the index passed is -1.
        const LanguageChange change = changeLanguage(list != nullptr ? list->currentIndex() : -1);
        // A changed language needs new texts here and on the main view's buttons, as both are
        // already on the screen. A restored one moves the list's selection back to the language in
        // use. With any other result just the page closes.
        if (change == LanguageChange::Changed) {
            setupTexts();
            if (m_view != nullptr) {
                m_view->setButtonTexts();
            }
        } else if (change == LanguageChange::Restored && list != nullptr && getLanguageId() < list->count()) {
            list->setCurrentIndex(getLanguageId());
        }
        break;
    }
    default:
        // The remaining pages have nothing to apply, so they stay open and current.
        return;
    }
    m_nCurrentPage = PAGE_NONE;
    hidePageControls();
}
