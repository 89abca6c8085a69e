/*
 * Takes the operator's name and then the way patient ids will be entered, in two steps of one
 * dialog. OnInitDialog builds the controls of both steps and hides the second; prOnOperatorOk
 * saves the name, locks the first step and reveals the second; prOnMode stores the choice in the
 * dialog arguments and the name in the session, then ends the dialog. Typing, picking from the
 * list and the on-screen keyboard all meet in the combo box text, from which m_operator is read
 * again at each step.
 */
#include "CProtocolDlg.h"

#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "MessageBox.h"
#include "OperatorFile.h"

#include "Session.h"
#include "appsettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

namespace {

constexpr int kDialogId = 132;

enum Text {
    kStep1Text = 388,
    kKeyboardText = 384,
    kOkText = 529,
    kStep2Text = 389,
    kManualPaperText = 386,
    kTouchScreenText = 387,
    kExternalBarcodeText = 385,
    kCancelText = 528,
    kWashBufferText = 480,
    kTooLongText = 599,
};

std::wstring text(int number) {
    std::wstring loaded;
    loadLanguageString(loaded, number);
    return loaded;
}

const DialogRegistration kProtocol(ViewDialog::Protocol, [](DialogContext& context) {
    return std::make_unique<CProtocolDlg>(context);
});

} // namespace

CProtocolDlg::CProtocolDlg(QWidget* opener, QRect rect, DialogArgs* args)
    : LumDialog(kDialogId, opener, rect.isValid() ? rect : instrumentScreen()), m_args(args) {}

// Keeps a pointer into the context's args, so the context has to outlive the dialog.
CProtocolDlg::CProtocolDlg(DialogContext& context)
    : CProtocolDlg(context.opener, context.openerClient, &context.args) {}

QComboBox* CProtocolDlg::prCombo() const {
    return item<QComboBox>(IDC_OPERATOR);
}

void CProtocolDlg::OnInitDialog() {
    const QRect& r = openerClient();
    const int height = r.height();
    // Centred on the opener, which fills the screen.
    const QRect screen = instrumentScreen();
    setClientRect(QRect(screen.left() + (screen.width() - r.width()) / 2,
                        screen.top() + (screen.height() - r.height()) / 2, r.width(), r.height()));

    // Group boxes first, so the controls lie above them.
    auto* step1 = new QGroupBox(toQString(text(kStep1Text)));
    addControl(step1, IDC_STEP1, QRect());
    auto* step2 = new QGroupBox(toQString(text(kStep2Text)));
    addControl(step2, IDC_STEP2, QRect());

    // Without a session the label names wash buffer 1.
    const int washBuffer = Session::instance() != nullptr && Session::instance()->isWashBuffer2Selected() ? 2 : 1;
    addLabel(IDC_WASH_BUFFER, toQString(formatLanguageText(text(kWashBufferText), washBuffer)), QRect());

    auto* combo = new QComboBox;
    combo->setEditable(true);
    // Typed names stay out of the combo's list, so prOnOperatorOk hands writeOperatorFile the
    // names read from the file and the new name separately.
    combo->setInsertPolicy(QComboBox::NoInsert);
    addControl(combo, IDC_OPERATOR, QRect());
    addButton(IDC_KEYBOARD, toQString(text(kKeyboardText)), QRect());
    addButton(IDC_OPERATOR_OK, toQString(text(kOkText)), QRect());
    addButton(IDC_MANUAL_PAPER, toQString(text(kManualPaperText)), QRect());
    addButton(IDC_TOUCH_SCREEN, toQString(text(kTouchScreenText)), QRect());
    addButton(IDC_EXTERNAL_BARCODE, toQString(text(kExternalBarcodeText)), QRect());
    addButton(IDCANCEL, toQString(text(kCancelText)), QRect());
    addButton(IDOK, toQString(text(kOkText)), QRect());
    // This OK stays hidden: the dialog is confirmed through one of the three mode buttons, which
    // call prOnMode.
    ShowWindow(IDOK, false);

    m_keyboardOrigin = QPoint(3, height - 290);
    addKeyboard(IDC_KEYBOARD_PICTURE, m_keyboardOrigin);
    ShowWindow(IDC_KEYBOARD_PICTURE, false);

    // prLayout dereferences each control it places, so it can run only after all of them were
    // added.
    prLayout();

    for (const std::wstring& name : readOperatorFile(getOperatorFileName())) {
        combo->addItem(toQString(name));
    }
    // Adding the first item to an empty combo box selects it; this takes the selection back so the
    // dialog starts with no name. The signals are connected further down, so filling the list
    // triggers nothing.
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
    const AppSettings* settings = getAppSettings();
    m_operatorLength = settings != nullptr ? settings->getOperatorLength() : 0;
    // A length of 0 means no limit, here and in OnLButtonDown.
    if (m_operatorLength > 0) {
        combo->lineEdit()->setMaxLength(m_operatorLength);
    }

    connect(combo, &QComboBox::editTextChanged, this, [this](const QString& edited) {
        m_operator = edited.toStdWString();
        prShowOperatorOk(m_operator);
    });
    auto selected = [this, combo](int index) {
        prShowOperatorOk(index >= 0 ? combo->itemText(index).toStdWString() : std::wstring());
    };
    // currentIndexChanged is silent when the entry already current is picked again; activated
    // covers that case.
    connect(combo, &QComboBox::currentIndexChanged, this, selected);
    connect(combo, &QComboBox::activated, this, selected);

    ShowWindow(IDC_STEP2, false);
    ShowWindow(IDC_MANUAL_PAPER, false);
    ShowWindow(IDC_TOUCH_SCREEN, false);
    ShowWindow(IDC_EXTERNAL_BARCODE, false);
}

void CProtocolDlg::prLayout() {
    const QRect& r = openerClient();
    const int w = r.width();
    const int t = r.top();
    // QRect::bottom() is top + height - 1, so 1 is added: for a 600 high rectangle at 0, b is 600
    // and the step 2 box spans 345 to 580, with its three buttons at 375, 445 and 515 inside it.
    const int b = r.bottom() + 1;
    const int l = r.left();
    GetDlgItem(IDC_WASH_BUFFER)->setGeometry(20, 10, 300, 25);
    GetDlgItem(IDC_MANUAL_PAPER)->setGeometry(w / 2 - 150, b - 225, 300, 50);
    GetDlgItem(IDC_TOUCH_SCREEN)->setGeometry(w / 2 - 150, b - 155, 300, 50);
    GetDlgItem(IDC_EXTERNAL_BARCODE)->setGeometry(w / 2 - 150, b - 85, 300, 50);
    GetDlgItem(IDC_STEP2)->setGeometry(w / 2 - 170, b - 255, 340, 235);
    GetDlgItem(IDCANCEL)->setGeometry(l + 10, b - 75, 110, 35);
    GetDlgItem(IDC_STEP1)->setGeometry(l + 20, t + 45, w - 45, 100);
    GetDlgItem(IDC_KEYBOARD)->setGeometry(l + 50, t + 85, 110, 35);
    GetDlgItem(IDC_OPERATOR_OK)->setGeometry(l + w - 165, t + 85, 110, 35);
    // As tall as the buttons beside it, for a finger.
    GetDlgItem(IDC_OPERATOR)->setGeometry(l + 20 + (w - 45) / 2 - 125, t + 85, 250, 35);
    // No name is entered yet; prShowOperatorOk brings the button back with the first character.
    ShowWindow(IDC_OPERATOR_OK, false);
}

void CProtocolDlg::prShowOperatorOk(const std::wstring& name) {
    ShowWindow(IDC_OPERATOR_OK, !name.empty());
}

void CProtocolDlg::OnCommand(int id) {
    switch (id) {
    case IDC_KEYBOARD:
        prOnKeyboard();
        return;
    case IDC_OPERATOR_OK:
        prOnOperatorOk();
        return;
    case IDC_MANUAL_PAPER:
        prOnMode(MANUAL_PAPER);
        return;
    case IDC_TOUCH_SCREEN:
        prOnMode(TOUCH_SCREEN);
        return;
    case IDC_EXTERNAL_BARCODE:
        prOnMode(EXTERNAL_BARCODE);
        return;
    default:
        LumDialog::OnCommand(id);
    }
}

void CProtocolDlg::prOnKeyboard() {
    m_keyboardShown = !m_keyboardShown;
    ShowWindow(IDC_KEYBOARD_PICTURE, m_keyboardShown);
    // OK cannot be pressed while the keyboard is open: the operator closes it first, so step 2
    // starts with it closed.
    EnableWindow(IDC_OPERATOR_OK, !m_keyboardShown);
}

void CProtocolDlg::OnLButtonDown(QPoint point) {
    const std::wstring key = keyboardHit(point);
    // A press between keys gives no key and types nothing.
    if (m_keyboardShown && !key.empty()) {
        QComboBox* combo = prCombo();
        m_operator = combo->currentText().toStdWString();
        if (key == L"\b") {
            if (!m_operator.empty()) {
                m_operator.pop_back();
            }
        } else if (m_operatorLength <= 0 || static_cast<int>(m_operator.size()) < m_operatorLength) {
            // With a limit of 8, the eighth character is still added and the ninth brings the
            // message instead.
            m_operator += key;
        } else {
            std::wstring tooLong;
            if (loadLanguageString(tooLong, kTooLongText)) {
                showMessageBox(tooLong, 0, 0);
            }
        }
        prShowOperatorOk(m_operator);
        combo->setEditText(toQString(m_operator));
    }
    LumDialog::OnLButtonDown(point);
}

void CProtocolDlg::prOnOperatorOk() {
    QComboBox* combo = prCombo();
    m_operator = combo->currentText().toStdWString();
    std::vector<std::wstring> list;
    for (int i = 0; i < combo->count(); ++i) {
        list.push_back(combo->itemText(i).toStdWString());
    }
    // A file that cannot be written costs only the list of the next run.
    writeOperatorFile(getOperatorFileName(), list, m_operator);
    // Step 1 is disabled rather than hidden, so the name stays readable but can no longer change
    // before prOnMode reads it.
    EnableWindow(IDC_STEP1, false);
    EnableWindow(IDC_KEYBOARD, false);
    EnableWindow(IDC_OPERATOR_OK, false);
    EnableWindow(IDC_OPERATOR, false);
    ShowWindow(IDC_STEP2, true);
    ShowWindow(IDC_MANUAL_PAPER, true);
    ShowWindow(IDC_TOUCH_SCREEN, true);
    ShowWindow(IDC_EXTERNAL_BARCODE, true);
}

void CProtocolDlg::prOnMode(int mode) {
    m_operator = prCombo()->currentText().toStdWString();
    m_inputMode = mode;
    // m_args is null when the opener passed none; getInputMode() still gives the choice.
    if (m_args != nullptr) {
        m_args->inputMode = mode;
    }
    if (Session* session = Session::instance()) {
        session->setOperator(toOMString(m_operator));
    }
    EndDialog(IDOK);
}
