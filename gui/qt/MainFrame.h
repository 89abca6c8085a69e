#pragma once
// The frame of the program: a frameless main window whose client area is
// exactly the instrument's 640 x 480 screen at 0, 0, with the main view as
// its content. The device's task bar and work area have no counterpart on
// the host (no task bar; the work area is the screen). The document holds
// nothing and has no object.
#include "LumenoViewWidget.h"

#include <QMainWindow>

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit MainFrame(CLumenoView::StartUpFactory startUpFactory = {});

    LumenoViewWidget& viewWidget() { return *m_view; }

    // Creates the native window at 0, 0 with the 640 x 480 client area and
    // shows it; false when there is no screen or the window cannot be made.
    bool start();

private:
    LumenoViewWidget* m_view;
};
