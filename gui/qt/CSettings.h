#pragma once
// The settings dialog (dialog 136): a column of page buttons (Version,
// Statistics, Language, Date and Time, Service) and one page area; each
// button shows its page and, pressed again, hides it. Set applies the
// language or the date-and-time page. GUI thread only.
#include "LumDialog.h"

#include <QRect>

#include <set>
#include <string>

class CLumenoView;

enum SettingsPage { PAGE_NONE = 0, PAGE_DATE_TIME = 1, PAGE_VERSION = 2, PAGE_LANGUAGE = 3, PAGE_STATISTICS = 4 };

class CSettings : public LumDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 136;
    static constexpr int IDC_LANGUAGE_LIST = 1056;
    static constexpr int IDC_EXIT = 1051;
    static constexpr int ID_SET = 7;
    static constexpr int IDC_VERSION = 1027;
    static constexpr int ID_VERSION = 5;
    static constexpr int ID_LANGUAGE = 4;
    static constexpr int ID_TIME = 3;
    static constexpr int IDC_SERVICE = 1000;
    static constexpr int IDC_STATISTICS = 1006;
    static constexpr int IDC_GROUP = 1058;

    // The programs the date-and-time page starts through the platform; no
    // program there: the start fails quietly.
    static constexpr const char* kDateTimeProgram = "/windows/control.exe";
    static constexpr const char* kRegistryFlusher = "/windows/registryflusher.exe";

    // missing: controls left out of the dialog (a resource without them).
    explicit CSettings(QWidget* opener = nullptr, CLumenoView* view = nullptr, std::set<int> missing = {});
    // The rectangle (screen pixels) the dialog takes: the view's client area.
    void setRect(const QRect& rect) { m_rect = rect; }

    int currentPage() const { return m_nCurrentPage; }
    // The version page's text (without text 427 around it).
    static std::wstring versionText();

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;

private:
    void setupTexts();
    void hidePageControls();
    // True when the page was the current one (it is closed then).
    bool prClosesPage(SettingsPage page);
    void OnDateAndTime();
    void OnLanguage();
    void OnVersion();
    void OnStatistics();
    void OnService();
    void OnSet();

    CLumenoView* m_view;
    std::set<int> m_missing;
    QRect m_rect;
    int m_nCurrentPage = PAGE_NONE;
};
