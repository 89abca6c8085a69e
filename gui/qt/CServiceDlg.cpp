/*
 * Runs the service functions of the instrument, each as a request to the session that is answered
 * later by a report. A button press disables the whole function set, calls the session and
 * returns; OnLumenoEvent then shows the result text and enables the buttons again. Connecting to a
 * PC differs: the pressed button stays usable and becomes the disconnect button, with m_bConnected
 * and m_nConnectionKind carrying that state between presses and reports. A rinse is followed by a
 * flush, and m_bFlushAfterRinse links the two reports. The session is told when service mode is
 * entered and left.
 */
#include "CServiceDlg.h"

#include "CallBackHandler.h"
#include "ErrorReport.h"
#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "MessageBox.h"
#include "Session.h"

#include <QPushButton>

namespace {

// IDOK belongs to the set so that the dialog can't be left through OK while a requested action is
// still running.
constexpr int kFunctionButtons[] = {CServiceDlg::IDC_WASH_NEEDLES,      CServiceDlg::IDC_RINSE_SYSTEM,
                                    CServiceDlg::IDC_FLUSH_SYSTEM,      CServiceDlg::IDC_CONNECT_CABLE,
                                    CServiceDlg::IDC_CONNECT_MODEM,     CServiceDlg::IDC_CHANGE_WASH_BUFFER,
                                    IDOK};

Session* session() { return Session::instance(); }

} // namespace

CServiceDlg::CServiceDlg(QWidget* opener) : LumDialog(kDialogId, opener) {}

// When the text can't be loaded no box appears, and the caller goes on with its remaining steps.
void CServiceDlg::showText(int number, int type) {
    std::wstring text;
    if (loadLanguageString(text, number)) {
        showMessageBox(text, type, 0);
    }
}

// The number is filled into language text 480: 2 when the session has the second buffer selected,
// otherwise 1, which also covers having no session.
void CServiceDlg::setWashBufferLabel() {
    std::wstring format;
    if (loadLanguageString(format, 480)) {
        const bool second = session() != nullptr && session()->isWashBuffer2Selected();
        SetWindowText(IDC_WASH_BUFFER_LABEL, formatLanguageText(format, second ? 2 : 1));
    }
}

void CServiceDlg::setupTexts() {
    const std::pair<int, int> captions[] = {
        {IDOK, 529},
        {IDC_CHANGE_WASH_BUFFER, 369},
        {IDC_CONNECT_CABLE, 372},
        {IDC_CONNECT_MODEM, 374},
        {IDC_FLUSH_SYSTEM, 368},
        {IDC_RINSE_SYSTEM, 371},
        {IDC_WASH_NEEDLES, 370},
    };
    std::wstring text;
    for (const auto& [id, number] : captions) {
        // A caption that can't be loaded leaves the English one given to addButton, so the buttons
        // must exist before this runs.
        if (loadLanguageString(text, number)) {
            SetWindowText(id, text);
        }
    }
    setWashBufferLabel();
    if (loadLanguageString(text, 373)) {
        setWindowTitle(toQString(text));
    }
}

void CServiceDlg::OnInitDialog() {
    const QRect rect = m_rect.isValid() ? m_rect : instrumentScreen();
    setClientRect(rect);
    const int wc = rect.width();
    const int hc = rect.height();
    // Six rows of 35 pixels share the height with seven equal gaps, one above each row and one
    // below the last. With a height of 455 the gap is (455 - 210) / 7 = 35, so the rows start at
    // 35, 105, 175, 245, 315 and 385 and the last ends at 420. Integer division leaves any
    // remainder at the bottom.
    const int gap = (hc - 6 * 35) / 7;
    addButton(IDC_FLUSH_SYSTEM, "Flush System", QRect(20, gap, 200, 35));
    addButton(IDC_CHANGE_WASH_BUFFER, "Change Wash Buffer", QRect(20, 2 * gap + 35, 200, 35));
    addButton(IDC_WASH_NEEDLES, "Wash WB Needles", QRect(20, 3 * gap + 70, 200, 35));
    addButton(IDC_RINSE_SYSTEM, "Rinse System", QRect(20, 4 * gap + 105, 200, 35));
    addButton(IDC_CONNECT_CABLE, "Connect by cable", QRect(20, 5 * gap + 140, 200, 35));
    addButton(IDC_CONNECT_MODEM, "Connect by modem", QRect(20, 6 * gap + 175, 200, 35));
    addLabel(IDC_WASH_BUFFER_LABEL, "", QRect(wc - 320, 2 * gap + 35, 300, 25));
    addButton(IDOK, "OK", QRect(wc - 220, 6 * gap + 175, 200, 35));
    setupTexts();
    // Registration comes before service mode is entered, so that reports following that request
    // reach this dialog.
    registerForReports();
    if (session() != nullptr) {
        session()->inEnterService();
    }
}

// No Cancel button is created here, so a cancel result is mapped to OK, the one button that closes
// the dialog.
QPushButton* CServiceDlg::resultButton(int result) const {
    return LumDialog::resultButton(result == IDCANCEL ? IDOK : result);
}

void CServiceDlg::setButtons(bool enable) {
    for (int id : kFunctionButtons) {
        EnableWindow(id, enable);
    }
}

void CServiceDlg::disableButtons() {
    setButtons(false);
}

void CServiceDlg::enableButtons() {
    setButtons(true);
}

void CServiceDlg::OnCommand(int id) {
    switch (id) {
    case IDC_FLUSH_SYSTEM:
        OnFlushSystem();
        break;
    case IDC_CHANGE_WASH_BUFFER:
        OnChangeWashBuffer();
        break;
    case IDC_WASH_NEEDLES:
        OnWashNeedles();
        break;
    case IDC_RINSE_SYSTEM:
        OnRinseSystem();
        break;
    case IDC_CONNECT_CABLE:
        OnConnect(IDC_CONNECT_CABLE, 0);
        break;
    case IDC_CONNECT_MODEM:
        OnConnect(IDC_CONNECT_MODEM, 1);
        break;
    case IDOK:
        OnOK();
        break;
    default:
        LumDialog::OnCommand(id);
        break;
    }
}

// Like the other three wash functions, this only starts the action. The buttons come back in
// OnLumenoEvent, which keeps a second action from being started in between.
void CServiceDlg::OnFlushSystem() {
    disableButtons();
    if (session() != nullptr) {
        session()->inFlushSystem();
    }
}

void CServiceDlg::OnChangeWashBuffer() {
    disableButtons();
    if (session() != nullptr) {
        session()->inChangeWashBuffer();
    }
}

void CServiceDlg::OnWashNeedles() {
    disableButtons();
    if (session() != nullptr) {
        session()->inWashNeedles();
    }
}

void CServiceDlg::OnRinseSystem() {
    disableButtons();
    if (session() != nullptr) {
        session()->inRinseSystem();
    }
}

// One button serves both directions: m_bConnected decides, and useModem matters only when
// connecting. After a connect request just the pressed button is enabled again, so the next
// possible press is the disconnect. After a disconnect request everything stays disabled until a
// report arrives.
void CServiceDlg::OnConnect(int button, int useModem) {
    disableButtons();
    if (!m_bConnected) {
        std::wstring text;
        if (loadLanguageString(text, useModem != 0 ? 284 : 283)) {
            SetWindowText(button, text);
        }
        // Set with the request, not with the report of a connection, so a second press before
        // ServiceNotify already disconnects.
        m_bConnected = true;
        if (session() != nullptr) {
            session()->inConnectToPC(useModem, getAppSettings());
        }
        EnableWindow(button, true);
        m_nConnectionKind = useModem != 0 ? CONNECTION_MODEM : CONNECTION_CABLE;
    } else {
        // While the PC is connected the session reports to it: take it back
        // first so that the end of the connection reaches this dialog.
        CallBackHandler::instance()->registerWithSession();
        if (session() != nullptr) {
            session()->inDisconnectFromPC();
        }
    }
}

void CServiceDlg::OnOK() {
    if (session() != nullptr) {
        session()->inExitService();
    }
    EndDialog(IDOK);
}

plat::LParam CServiceDlg::OnLumenoEvent(plat::WParam code, plat::LParam param) {
    switch (static_cast<GuiEventCode>(code)) {
    case GuiEventCode::Error:
        showErrorReport(reinterpret_cast<ERHError*>(param));
        enableButtons();
        break;
    case GuiEventCode::ServiceNotify: {
        showText(274, 0);
        // The report doesn't say which button it concerns, so the kind remembered by OnConnect
        // selects it; 0 means no connection was started here and no caption changes.
        const int button = m_nConnectionKind == CONNECTION_CABLE   ? IDC_CONNECT_CABLE
                           : m_nConnectionKind == CONNECTION_MODEM ? IDC_CONNECT_MODEM
                                                                   : 0;
        if (button != 0) {
            std::wstring text;
            if (loadLanguageString(text, 272)) {
                SetWindowText(button, text);
            }
            // Only the connection's own button is enabled; the others wait for DisconnectedFromPC.
            EnableWindow(button, true);
        }
        break;
    }
    case GuiEventCode::DisconnectedFromPC: {
        showText(275, 0);
        m_bConnected = false;
        std::wstring text;
        // The connection's button gets back its caption from setupTexts, 372 for cable or 374 for
        // modem, since its next press connects again.
        if (m_nConnectionKind == CONNECTION_CABLE && loadLanguageString(text, 372)) {
            SetWindowText(IDC_CONNECT_CABLE, text);
        } else if (m_nConnectionKind == CONNECTION_MODEM && loadLanguageString(text, 374)) {
            SetWindowText(IDC_CONNECT_MODEM, text);
        }
        enableButtons();
        break;
    }
    case GuiEventCode::SystemFlushed:
        // A flush started by a rinse shows text 279 and then 276; one started from its button
        // shows 276 alone. Clearing the flag keeps the next plain flush from showing the rinse
        // text.
        if (m_bFlushAfterRinse) {
            m_bFlushAfterRinse = false;
            showText(279, 0);
        }
        showText(276, 0);
        enableButtons();
        break;
    case GuiEventCode::WashBufferChanged:
        showText(277, 0);
        // The label is rebuilt from the session's current selection, as the report itself isn't
        // read for the buffer number.
        setWashBufferLabel();
        enableButtons();
        break;
    case GuiEventCode::NeedlesWashed:
        showText(278, 0);
        enableButtons();
        break;
    case GuiEventCode::SystemRinsed:
        // The flush that follows a rinse keeps the buttons disabled until its
        // own report: OK now would ask to leave service mode while it runs.
        if (session() != nullptr) {
            session()->inFlushSystem();
        }
        m_bFlushAfterRinse = true;
        break;
    // Accepted without any effect; without this case it would be reported as unexpected and would
    // enable the buttons.
    case GuiEventCode::AnalyseFinished:
        break;
    default:
        // The buttons are enabled here too, so an unknown report can't leave the dialog with no
        // way out.
        reportUnexpectedEvent(code, param);
        enableButtons();
        break;
    }
    return 1;
}
