#include "MessageBoxDialog.h"

#include "MessageBox.h"
#include "ScreenLog.h"

#include "plat/debug.h"
#include "plat/messagebox.h"
#include "plat/sound.h"
#include "plat/text.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A platform box asked for on another thread: handed to the GUI thread
// through its message queue, answered there, the asker woken.
struct BoxRequest {
    std::wstring text;
    std::wstring title;
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    int result = plat::kIdOk;

    // Notified under the lock: the asker may end (and this record with it)
    // as soon as it is released.
    void answer(int value) {
        std::lock_guard<std::mutex> hold(lock);
        result = value;
        done = true;
        answered.notify_all();
    }
};

constexpr plat::MessageId kBoxRequestMessage = 0x0401;

// Where requests go; set while the boxes are installed.
std::atomic<plat::WindowHandle> g_requests{nullptr};
std::thread::id g_guiThread;

// A request that is not delivered (the boxes taken away meanwhile) ends as
// if OK was pressed, so that no asker waits for ever.
void dropRequest(plat::MessageId, plat::WParam, plat::LParam param) {
    reinterpret_cast<BoxRequest*>(param)->answer(plat::kIdOk);
}

// A platform box: the GUI's box with one OK button.
int platformBox(std::wstring_view text, std::wstring_view caption, unsigned) {
    if (std::this_thread::get_id() == g_guiThread) {
        return showMessageBox(std::wstring(text), 0, 0, std::wstring(caption));
    }
    BoxRequest request;
    request.text = text;
    request.title = caption;
    if (!plat::postMessage(g_requests.load(), kBoxRequestMessage, 0, reinterpret_cast<plat::LParam>(&request),
                           dropRequest)) {
        return request.result;
    }
    std::unique_lock<std::mutex> hold(request.lock);
    request.answered.wait(hold, [&] { return request.done; });
    return request.result;
}

} // namespace

MessageBoxes::MessageBoxes() {
    setMessageBoxWindow(&m_window);
    g_guiThread = std::this_thread::get_id();
    m_requests = plat::createWindow([](plat::WindowHandle, plat::MessageId message, plat::WParam, plat::LParam param) {
        if (message == kBoxRequestMessage) {
            auto* request = reinterpret_cast<BoxRequest*>(param);
            request->answer(showMessageBox(request->text, 0, 0, request->title));
        }
        return plat::LParam{1};
    });
    g_requests.store(m_requests);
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
    g_requests.store(nullptr);
    // Requests still waiting are answered by their disposer.
    plat::destroyWindow(m_requests);
    m_requests = nullptr;
    setMessageBoxWindow(nullptr);
}
