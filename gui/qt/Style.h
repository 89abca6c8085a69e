#pragma once
// The one look of the program: one font (DejaVu Sans), flat high-contrast
// buttons with a clear pressed state, list rows and combo items tall enough
// for a finger. Set once on the application; no widget sets colours of its
// own.
class QApplication;

void applyLumenoStyle(QApplication& app);
