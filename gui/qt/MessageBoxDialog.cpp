#include "MessageBoxDialog.h"

#include "MessageBox.h"
#include "ScreenLog.h"

#include "plat/debug.h"
#include "plat/messagebox.h"
#include "plat/sound.h"
#include "plat/text.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

namespace {

constexpr int kButtons[3] = {IDC_MSG_BUTTON1, IDC_MSG_BUTTON2, IDC_MSG_BUTTON3};

QRect toRect(const GuiRect& r, int dx = 0, int dy = 0) {
    return QRect(r.x + dx, r.y + dy, r.width, r.height);
}

} // namespace

MessageBoxDialog::MessageBoxDialog(CMessageBox& box, QWidget* parent)
    : LumDialog(IDD_MESSAGE_BOX, parent, instrumentScreen()), m_box(box) {}

void MessageBoxDialog::OnInitDialog() {
    const int w = CMessageBox::kClientWidth;
    const int h = CMessageBox::kClientHeight;
    m_box.OnInitDialog(w, h);
    const QRect screen = instrumentScreen();
    setClientRect(QRect(screen.x() + (screen.width() - w) / 2, screen.y() + (screen.height() - h) / 2, w, h));
    addLabel(IDC_MSG_LABEL, toQString(m_box.getText()), toRect(m_box.getLabelRect()), Qt::AlignCenter);
    for (int id : kButtons) {
        const CMessageBox::Button* b = m_box.getButton(id);
        QPushButton* button = addButton(id, toQString(b->text), toRect(b->rect));
        button->setVisible(b->visible);
    }
    setWindowTitle(toQString(m_box.getTitle()));
    screenLog("message box (type " + std::to_string(m_box.getType()) + ") [" + plat::narrow(m_box.getTitle()) +
              "] " + plat::narrow(m_box.getText()));
    if (m_box.isAlarmOn()) {
        prSound();
        if (!SetTimer(CMessageBox::kAlarmTimerId, m_box.getAlarmPeriodMs())) {
            plat::debugPrint("Message box: the alarm timer could not be started\n");
        }
    }
}

void MessageBoxDialog::OnCommand(int id) {
    const std::optional<int> result = m_box.OnButton(id);
    if (!result) {
        return;
    }
    KillTimer(CMessageBox::kAlarmTimerId);
    EndDialog(*result);
}

void MessageBoxDialog::OnTimer(int timerId) {
    if (m_box.OnTimer(timerId)) {
        prSound();
    }
}

QPushButton* MessageBoxDialog::resultButton(int result) const {
    for (int id : kButtons) {
        const CMessageBox::Button* b = m_box.getButton(id);
        if (b->visible && b->result == result) {
            return item<QPushButton>(id);
        }
    }
    return nullptr;
}

void MessageBoxDialog::prSound() {
    // No sound device is no error: the box works without its sound.
    plat::playSound(CMessageBox::kAlarmSound);
}

int QtMessageBoxWindow::run(CMessageBox& box) {
    MessageBoxDialog dialog(box, QApplication::activeWindow());
    return dialog.DoModal();
}

namespace {

// A platform box: the GUI's box with one OK button; from another thread
// shown on the GUI thread while the caller waits.
int platformBox(std::wstring_view text, std::wstring_view caption, unsigned) {
    QCoreApplication* app = QCoreApplication::instance();
    const std::wstring message(text);
    const std::wstring title(caption);
    if (app == nullptr) {
        return plat::kIdOk;
    }
    if (QThread::currentThread() == app->thread()) {
        return showMessageBox(message, 0, 0, title);
    }
    int result = 0;
    QMetaObject::invokeMethod(
        app, [&] { result = showMessageBox(message, 0, 0, title); }, Qt::BlockingQueuedConnection);
    return result;
}

} // namespace

MessageBoxes::MessageBoxes() {
    setMessageBoxWindow(&m_window);
    plat::setMessageBoxProvider(platformBox);
    m_installed = true;
}

MessageBoxes::~MessageBoxes() {
    uninstall();
}

void MessageBoxes::uninstall() {
    if (!m_installed) {
        return;
    }
    m_installed = false;
    plat::setMessageBoxProvider({});
    setMessageBoxWindow(nullptr);
}
