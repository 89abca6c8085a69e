/*
 * Gives Qt dialogs an interface keyed by numeric ids, in which controls, timers and results are
 * plain ints. Input is funnelled into a few virtual handlers: Enter, Esc and the window's close
 * are turned into a button click, clicks arrive in OnCommand, timer ticks in OnTimer and report
 * messages in OnLumenoEvent. A control added through addControl carries its id as object name,
 * which GetDlgItem searches for, so it must be added before it can be looked up. OnInitDialog is
 * reached through prInit, from DoModal or from the first show, whichever comes first.
 */
#include "LumDialog.h"

#include "CallBackHandler.h"
#include "MessageBox.h"
#include "Pictures.h"
#include "ScreenLog.h"
#include "SoftKeyboard.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimerEvent>

// The lambda keeps this pointer, so the platform window must not outlive the dialog; the
// destructor destroys it. Messages other than the report message are answered with 0.
LumDialog::LumDialog(int dialogId, QWidget* opener, QRect openerClient)
    : QDialog(opener), m_dialogId(dialogId), m_openerClient(openerClient) {
    setObjectName(QStringLiteral("dialog%1").arg(dialogId));
    setModal(true);
    m_hWnd = plat::createWindow([this](plat::WindowHandle, plat::MessageId message, plat::WParam wParam,
                                       plat::LParam lParam) -> plat::LParam {
        if (message == g_lumenoEventMessage) {
            return OnLumenoEvent(wParam, lParam);
        }
        return 0;
    });
}

LumDialog::~LumDialog() {
    for (const auto& [id, qtId] : m_timers) {
        killTimer(qtId);
    }
    // Reports still waiting for this dialog are disposed of here, their
    // objects deleted; later posts to it fail the same way.
    plat::destroyWindow(m_hWnd);
}

int LumDialog::DoModal() {
    // Runs before exec, so that whatever OnInitDialog places is there when the window becomes
    // visible; the showEvent that follows finds the work done.
    prInit();
    return exec();
}

void LumDialog::EndDialog(int result) {
    done(result);
}

void LumDialog::done(int result) {
    QDialog::done(result);
    screenLog("dialog " + std::to_string(m_dialogId) + " ended with " + std::to_string(result));
}

void LumDialog::prInit() {
    if (m_initialised) {
        return;
    }
    // Set before the call, so that an OnInitDialog that shows the dialog, and so comes back here
    // through showEvent, is not run twice.
    m_initialised = true;
    OnInitDialog();
}

void LumDialog::showEvent(QShowEvent* event) {
    prInit();
    QDialog::showEvent(event);
}

bool LumDialog::event(QEvent* event) {
    // The first paint comes once the window is on the screen.
    if (event->type() == QEvent::Paint && !m_shownLogged) {
        m_shownLogged = true;
        screenLog("dialog " + std::to_string(m_dialogId) + " shown");
    }
    return QDialog::event(event);
}

QWidget* LumDialog::GetDlgItem(int id) const {
    return findChild<QWidget*>(QString::number(id));
}

QWidget* LumDialog::GetDlgItemOrReport(int id, const std::wstring& name) const {
    if (QWidget* control = GetDlgItem(id)) {
        return control;
    }
    constexpr int kMissingControlText = 513;
    std::wstring text;
    if (loadLanguageString(text, kMissingControlText)) {
        // Only "%1" is filled in: the text is never a format.
        const std::wstring mark = L"%1";
        // The search resumes behind the inserted name, so a name that itself holds "%1" cannot
        // keep it going for ever: with the name "A%1" and a mark at 0 it goes on at 3.
        for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + name.size())) {
            text.replace(at, mark.size(), name);
        }
        showMessageBox(text, 2, 0);
    }
    return nullptr;
}

void LumDialog::addControl(QWidget* control, int id, const QRect& rect) {
    control->setParent(this);
    control->setObjectName(QString::number(id));
    control->setGeometry(rect);
    // Qt does not show a child added to a window that is already visible, and setParent hides a
    // widget that it moves to a new parent, so the control is shown explicitly. A control that
    // should start hidden must be hidden after this call.
    control->show();
}

QPushButton* LumDialog::addButton(int id, const QString& text, const QRect& rect) {
    auto* button = new QPushButton(text, this);
    // Enter goes through keyPressEvent alone, never to a default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    addControl(button, id, rect);
    connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    return button;
}

QLabel* LumDialog::addLabel(int id, const QString& text, const QRect& rect, Qt::Alignment alignment) {
    auto* label = new QLabel(text, this);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    addControl(label, id, rect);
    return label;
}

void LumDialog::EnableWindow(int id, bool enable) {
    if (QWidget* control = GetDlgItem(id)) {
        control->setEnabled(enable);
        // A disabled control lets a press through to the dialog, as the
        // device's windows do.
        control->setAttribute(Qt::WA_TransparentForMouseEvents, !enable);
    }
}

void LumDialog::ShowWindow(int id, bool show) {
    if (QWidget* control = GetDlgItem(id)) {
        control->setVisible(show);
    }
}

void LumDialog::SetWindowText(int id, const std::wstring& text) {
    QWidget* control = GetDlgItem(id);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        button->setText(toQString(text));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(toQString(text));
    } else if (control != nullptr) {
        control->setWindowTitle(toQString(text));
    }
}

void LumDialog::setClientRect(const QRect& rect) {
    setGeometry(rect);
}

QRect LumDialog::instrumentScreen() {
    return QRect(0, 0, 640, 480);
}

QLabel* LumDialog::addKeyboard(int id, QPoint origin) {
    auto* picture = new QLabel(this);
    picture->setPixmap(keyboardPicture());
    // The picture is passive: presses on it reach the dialog.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    addControl(picture, id, QRect(origin, QSize(kSoftKeyboardWidth, kSoftKeyboardHeight)));
    m_keyboardOrigin = origin;
    m_hasKeyboard = true;
    return picture;
}

std::wstring LumDialog::keyboardHit(QPoint point) const {
    if (!m_hasKeyboard) {
        return {};
    }
    return softKeyboardHit(GuiPoint{point.x(), point.y()}, m_keyboardOrigin.x(), m_keyboardOrigin.y());
}

bool LumDialog::SetTimer(int timerId, int periodMs) {
    // The id's old timer is stopped first; otherwise its Qt id would be overwritten in m_timers
    // and it would tick on with no way to stop it by id. If startTimer then fails, the id has no
    // timer at all.
    KillTimer(timerId);
    const int qtId = startTimer(periodMs < 0 ? 0 : periodMs);
    if (qtId == 0) {
        return false;
    }
    m_timers[timerId] = qtId;
    return true;
}

void LumDialog::KillTimer(int timerId) {
    auto it = m_timers.find(timerId);
    if (it != m_timers.end()) {
        killTimer(it->second);
        m_timers.erase(it);
    }
}

void LumDialog::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == event->timerId()) {
            // The loop is left right after the call: OnTimer may use SetTimer or KillTimer, which
            // change m_timers and can invalidate the iterator.
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

void LumDialog::registerForReports() {
    CallBackHandler::instance()->setWindow(m_hWnd);
}

void LumDialog::OnCommand(int id) {
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(id);
    }
}

void LumDialog::OnTimer(int) {}

plat::LParam LumDialog::OnLumenoEvent(plat::WParam code, plat::LParam param) {
    reportUnexpectedEvent(code, param);
    return 1;
}

void LumDialog::OnLButtonDown(QPoint) {}

QPushButton* LumDialog::resultButton(int result) const {
    return qobject_cast<QPushButton*>(GetDlgItem(result));
}

bool LumDialog::prPress(int result) {
    QPushButton* button = resultButton(result);
    if (button == nullptr || !button->isVisibleTo(this) || !button->isEnabled()) {
        return false;
    }
    button->click();
    return true;
}

void LumDialog::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc are consumed even when no button could be pressed, so QDialog's own handling
    // of them does not run.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        prPress(IDOK);
        event->accept();
        return;
    case Qt::Key_Escape:
        prPress(IDCANCEL);
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void LumDialog::reject() {
    // QDialog::reject is not called, so the dialog stays open when there is no IDCANCEL button to
    // press; with one, the default OnCommand ends it through done.
    prPress(IDCANCEL);
}

void LumDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        OnLButtonDown(event->position().toPoint());
    }
    QDialog::mousePressEvent(event);
}
