#pragma once
// The archive dialog (dialog 137): the results of past runs, all or those a
// search by patient id, strip id, date or run number finds, at most 2000
// rows; printing the rows listed; copying the result file to the USB medium.
// The search text is typed or entered on the soft keyboard. GUI thread only.
#include "ArchiveSearch.h"
#include "LumDialog.h"

#include <QRect>
#include <string>

class Archive;
class QComboBox;
class QLineEdit;
class QTableWidget;
class Strip;
struct DialogContext;

class CArchiveDlg : public LumDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 137;
    static constexpr int kMaxRows = 2000;
    static constexpr int kColumns = 10;

    explicit CArchiveDlg(DialogContext& context);
    CArchiveDlg(QWidget* opener, QRect openerClient);
    ~CArchiveDlg() override;

    // The list as shown: rows, and the text of one cell.
    int rowCount() const;
    std::wstring cellText(int row, int column) const;
    bool keyboardShown() const { return m_keyboardShown; }
    QPoint keyboardOrigin() const { return m_keyboardOrigin; }
    int searchKind() const { return m_searchKind; }

    // Builds the list's rows from the archive (all runs or the last search's
    // hits); public for the benchmark.
    void fillAllRuns();
    void fillFoundRuns();

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnLButtonDown(QPoint point) override;

private:
    void setupTexts();
    void setupColumns();
    void layOut();
    void OnKeyboard();
    void OnSearch();
    void OnGetAllRuns();
    // The rows listed, to the screen log.
    void prLogList();
    void OnPrint();
    void OnCopyToUsb();
    void OnChangeSearchText();
    void OnSelchangeSearchKind(int index);
    template <class Get>
    void fillRuns(Get get);
    std::wstring searchText() const;
    ArchiveSearchLengths lengths() const;

    QRect m_rect;
    int m_listHeightKeyboard = 0;
    int m_listHeightFull = 0;
    QPoint m_keyboardOrigin;
    int m_searchKind = 0;
    bool m_keyboardShown = false;
    Archive* m_archive = nullptr;
    QComboBox* m_kind = nullptr;
    QLineEdit* m_edit = nullptr;
    QTableWidget* m_list = nullptr;
};
