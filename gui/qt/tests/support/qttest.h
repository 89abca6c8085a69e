#pragma once
// What the window layer's tests share. Tests run on Qt's offscreen platform
// (qt_main.cpp makes the QApplication, the GUI loop and the message boxes),
// find widgets by id, press them with Qt Test, wait on conditions with the
// Qt loop running, and save PNGs into the build folder's screenshots/.
#include <QDialog>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

namespace qttest {

// Runs Qt's loop until done() holds (true) or limitMs passed (false).
bool waitFor(const std::function<bool()>& done, int limitMs = 10000);

// Runs action on the next modal dialog that opens above the one open now,
// from inside its modal loop. Should none open within limitMs, the test
// fails; a modal dialog left open then is ended with -1.
void whenModal(std::function<void(QDialog& dialog)> action, int limitMs = 10000);

// The child with that id (objectName), or null.
QWidget* findId(const QWidget& parent, int id);
// A left click on the child with that id (fails the test when it is missing).
void clickId(const QWidget& parent, int id);
// A left press and release through the dialog's window at a point of its
// client area: it reaches whatever widget lies there, as a finger would.
void pressAt(QWidget& window, QPoint point);
// A key pressed and released on the widget.
void keyClick(QWidget& widget, Qt::Key key);

// The soft keyboard drawn at origin (dialog pixels): the centre of a key's
// picture (a key it lacks fails the test), and a point of the picture where
// no key lies.
QPoint softKeyAt(QPoint origin, wchar_t key);
QPoint softKeyboardGap(QPoint origin);

// Saves the widget as SCREENSHOT_DIR/<name>.png; the path, empty on failure.
QString saveScreenshot(QWidget& widget, const QString& name);

} // namespace qttest
