#include "GuiLoop.h"

#include "plat/window.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdint>
#include <unistd.h>

GuiLoop::GuiLoop(QObject* parent) : QObject(parent), m_fd(plat::messageQueueWakeFd()) {
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &GuiLoop::drain);
    }
}

GuiLoop::~GuiLoop() = default;

void GuiLoop::drain() {
    if (m_fd >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_fd, &count, sizeof count);
    }
    // A handler may open a modal loop, which drains further messages itself
    // (their order kept: one queue, taken from the front).
    plat::Message message;
    while (plat::peekMessage(message)) {
        if (message.message == plat::kQuitMessage) {
            QCoreApplication::exit(static_cast<int>(message.wParam));
            return;
        }
        plat::dispatchMessage(message);
    }
}
