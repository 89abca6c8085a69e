#pragma once
// The GUI thread's platform message queue (plat/window.h) drained from Qt's
// event loop: the queue's wake descriptor is watched by a QSocketNotifier,
// and every message that waits is dispatched to its window. Modal loops
// (QDialog::exec) drain it too, so the state machines' reports reach every
// window while a dialog or box is open. The platform's quit message ends
// Qt's loops with its exit code.
#include <QObject>

class QSocketNotifier;

class GuiLoop : public QObject {
    Q_OBJECT
public:
    // On the GUI thread, once the QApplication exists.
    explicit GuiLoop(QObject* parent = nullptr);
    ~GuiLoop() override;
    GuiLoop(const GuiLoop&) = delete;
    GuiLoop& operator=(const GuiLoop&) = delete;

    // Dispatches every message that waits now.
    void drain();

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
