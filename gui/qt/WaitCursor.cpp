/*
 * Counts its pushes on Qt's override cursor stack, so that it takes back no cursor it did not set.
 */
#include "WaitCursor.h"

#include <QApplication>
#include <QCursor>

namespace {
int g_count = 0;
} // namespace

void WaitCursor::begin() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ++g_count;
}

void WaitCursor::end() {
    if (g_count == 0) {
        return;
    }
    --g_count;
    QApplication::restoreOverrideCursor();
}

int WaitCursor::count() {
    return g_count;
}
