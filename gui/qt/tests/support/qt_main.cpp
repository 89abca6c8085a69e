// The window layer's tests: Qt's offscreen platform (unless one is asked
// for), the program's style, the GUI thread's report queue in Qt's loop and
// the real message boxes.
#include "GuiLoop.h"
#include "MessageBoxDialog.h"
#include "Style.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    applyLumenoStyle(app);
    GuiLoop loop;
    MessageBoxes boxes;
    return RUN_ALL_TESTS();
}
