#pragma once
// The second step of an analyse (dialog 129): one row for each of the 30
// places of the carrier. Before the scan the operator collects patient ids
// (typed on the soft keyboard, read with the hand-held reader, or none),
// opens and closes the lid and turns the carrier; OK scans, then accepts the
// list (patient ids into the strips, the list checked, the analyse dialog),
// then, with the results shown, finishes the run. Print puts the list on the
// external printer when one is connected, else on the built-in one. The list
// is kept in the current-analyse file from each scan until the run list ends,
// and offered again after a restart. GUI thread.
#include "CurrentAnalyseFile.h"
#include "DialogFactory.h"
#include "LumDialog.h"

#include <array>
#include <string>
#include <vector>

class BarBarcode16;
class BarBarcodeText;
class QTableWidget;

class CRunList : public LumDialog {
    Q_OBJECT
public:
    static constexpr int IDC_LIST = 1003;
    static constexpr int IDC_DELETE = 1067;
    static constexpr int IDC_PRINT = 1066;
    static constexpr int IDC_KEYBOARD = 1005;
    static constexpr int IDC_OPEN_LID = 1006;
    static constexpr int IDC_ROTATE = 1034;
    static constexpr int IDC_KEYBOARD_PICTURE = 1009;

    static constexpr int kRows = 30;

    enum PatientIdInputMode { MANUAL_PAPER = 0, TOUCH_SCREEN = 1, EXTERNAL_BARCODE = 2 };
    enum RunListState { BEFORE_SCAN = 0, SCANNED = 1, ANALYSED = 2, ANALYSE_CANCELLED = 3 };

    struct ScannedPair {
        std::wstring stripId;
        std::wstring patientId;
    };

    // rect: the opener's client rectangle; view: the main view (for the
    // analyse dialog's context), may be null.
    CRunList(QWidget* opener, QRect rect, DialogArgs& args, CLumenoView* view = nullptr);
    explicit CRunList(DialogContext& context);
    ~CRunList() override;

    void setInputMode(int mode) { m_inputMode = mode; }
    int getInputMode() const { return m_inputMode; }
    RunListState getState() const { return m_state; }
    bool isLidOpen() const { return m_lidOpen; }
    bool isKeyboardShown() const { return m_keyboardShown; }
    int getNextRow() const { return m_nextRow; }
    bool isPatientIdPending() const { return m_pending; }
    const ScannedPair& getPair(int row) const { return m_pairs[static_cast<size_t>(row)]; }
    std::wstring cellText(int row, int column) const;

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnLButtonDown(QPoint point) override;
    plat::LParam OnLumenoEvent(plat::WParam code, plat::LParam param) override;

private:
    void OnOK();
    void OnCancel();
    void OnOpenLid();
    void OnRotate();
    void OnKeyboard();
    void OnDelete();
    void OnPrint();

    void enableButtons(bool enable);
    void setCell(int row, int column, const std::wstring& text);
    int selectedRow() const;
    void insertColumn(int column, int header, int fieldWidth);
    void numberRows();
    void showBarcodesAndTestNames();
    void showPatientIds();
    void showStripStatus();
    void showResults();
    void transferPatientIds();
    bool validateRunList();
    void afterScan();
    void saveCurrentAnalyse();
    void restoreCurrentAnalyse();
    void activateExternalReader();
    void deactivateExternalReader();
    void finishRunList();
    void closeRunList();
    void onError(plat::LParam param);
    void onStripBarcode(BarBarcode16* code);
    void onTextBarcode(BarBarcodeText* text);
    // The pair check, test lookup, confirmation and storing of one strip
    // barcode with its patient id.
    void storePair(const std::wstring& stripId, const std::wstring& patientId);
    std::wstring lookUpTestName(const std::wstring& stripId) const;
    void setListHeight();
    void beginWait();
    // The rows changed since the last call, to the screen log.
    void logRows();
    void onCommand(int id);

    // Wait cursors of this dialog not yet taken back by a report.
    int m_waitCursors = 0;
    std::vector<std::string> m_loggedRows;
    std::string m_loggedButtons;

    DialogArgs* m_args;
    CLumenoView* m_view;
    QTableWidget* m_list = nullptr;
    CurrentAnalyseFile m_currentAnalyse;
    bool m_keyboardShown = false;
    RunListState m_state = BEFORE_SCAN;
    int m_listHeight = 0;
    int m_listHeightKeyboard = 0;
    QPoint m_keyboardOrigin;
    std::wstring m_pendingPatientId;
    bool m_pending = false;
    std::array<ScannedPair, kRows> m_pairs;
    int m_nextRow = 0;
    int m_inputMode = MANUAL_PAPER;
    bool m_lidOpen = false;
};
