/*
 * Makes the frameless main window around the view and puts it at a fixed place on the screen.
 */
#include "MainFrame.h"

#include "LumDialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

MainFrame::MainFrame(CLumenoView::StartUpFactory startUpFactory)
    : QMainWindow(nullptr, Qt::FramelessWindowHint),
      m_view(new LumenoViewWidget(std::move(startUpFactory), this)) {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(QStringLiteral("Lumeno"));
    setCentralWidget(m_view);
    setGeometry(LumDialog::instrumentScreen());
}

bool MainFrame::start() {
    if (QGuiApplication::primaryScreen() == nullptr) {
        return false;
    }
    setGeometry(LumDialog::instrumentScreen());
    show();
    move(0, 0);
    // show() returns nothing, so success is read from the native window and the visible state.
    return windowHandle() != nullptr && isVisible();
}
