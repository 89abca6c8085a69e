#pragma once
// The first step of an analyse (dialog 132): the operator of the run, typed
// or picked from the operator file, confirmed with OK (1020), then the way
// patients are identified in the run list (1013 paper, 1014 touch screen,
// 1010 hand-held reader), which ends the dialog with IDOK after the operator
// was handed to the session. Cancel ends it with IDCANCEL. GUI thread.
#include "DialogFactory.h"
#include "LumDialog.h"

#include <string>

class QComboBox;

class CProtocolDlg : public LumDialog {
    Q_OBJECT
public:
    // Controls of the dialog.
    static constexpr int IDC_WASH_BUFFER = 1055;
    static constexpr int IDC_STEP1 = 1022;
    static constexpr int IDC_OPERATOR = 1019;
    static constexpr int IDC_KEYBOARD = 1021;
    static constexpr int IDC_OPERATOR_OK = 1020;
    static constexpr int IDC_STEP2 = 1023;
    static constexpr int IDC_MANUAL_PAPER = 1013;
    static constexpr int IDC_TOUCH_SCREEN = 1014;
    static constexpr int IDC_EXTERNAL_BARCODE = 1010;
    static constexpr int IDC_KEYBOARD_PICTURE = 1009;

    // PatientIdInputMode
    static constexpr int MANUAL_PAPER = 0;
    static constexpr int TOUCH_SCREEN = 1;
    static constexpr int EXTERNAL_BARCODE = 2;

    // rect: the opener's client rectangle the dialog lays itself out in.
    CProtocolDlg(QWidget* opener, QRect rect, DialogArgs* args = nullptr);
    explicit CProtocolDlg(DialogContext& context);

    // The chosen PatientIdInputMode (after IDOK).
    int getInputMode() const { return m_inputMode; }
    const std::wstring& getOperator() const { return m_operator; }
    bool isKeyboardShown() const { return m_keyboardShown; }

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnLButtonDown(QPoint point) override;

private:
    void prLayout();
    void prShowOperatorOk(const std::wstring& name);
    void prOnKeyboard();
    void prOnOperatorOk();
    void prOnMode(int mode);
    QComboBox* prCombo() const;

    DialogArgs* m_args;
    std::wstring m_operator;
    bool m_keyboardShown = false;
    QPoint m_keyboardOrigin;
    int m_inputMode = MANUAL_PAPER;
    int m_operatorLength = 0;
};
