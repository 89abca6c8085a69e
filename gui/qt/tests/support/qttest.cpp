/*
 * Lets a test drive real Qt widgets from the one GUI thread. Because a modal dialog blocks its
 * caller, whenModal is called before the dialog opens and leaves a polling timer that does its
 * work inside the modal loop. Widgets are looked up by their number as objectName, and clicks and
 * keys go through Qt Test. Where a lookup finds nothing, clickId, pressAt and the soft keyboard
 * helpers fail the test and return.
 */
#include "qttest.h"

#include "SoftKeyboard.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace qttest {

bool waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

void whenModal(std::function<void(QDialog& dialog)> action, int limitMs) {
    // Remembered so that a dialog already open is not mistaken for the awaited one.
    QPointer<QWidget> below = QApplication::activeModalWidget();
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, below, clock, limitMs, action = std::move(action)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog != below.data() && dialog->isVisible()) {
            // Stopped before the action, which may run an event loop of its own and would
            // otherwise let the timer fire again. Deletion is deferred because this lambda belongs
            // to the timer.
            poll->stop();
            poll->deleteLater();
            action(*dialog);
            return;
        }
        if (clock->elapsed() > limitMs) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal dialog opened";
            // Ending the leftover dialog lets its blocked caller return instead of hanging the
            // test run.
            if (dialog != nullptr) {
                dialog->done(-1);
            }
        }
    });
    poll->start(10);
}

QWidget* findId(const QWidget& parent, int id) {
    return parent.findChild<QWidget*>(QString::number(id));
}

void clickId(const QWidget& parent, int id) {
    QWidget* w = findId(parent, id);
    if (w == nullptr) {
        ADD_FAILURE() << "no control " << id;
        return;
    }
    QTest::mouseClick(w, Qt::LeftButton);
}

void pressAt(QWidget& window, QPoint point) {
    QWindow* handle = window.windowHandle();
    if (handle == nullptr) {
        ADD_FAILURE() << "the widget has no window";
        return;
    }
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, point);
}

void keyClick(QWidget& widget, Qt::Key key) {
    QTest::keyClick(&widget, key);
}

QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    if (!QDir().mkpath(dir)) {
        return {};
    }
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget.grab().save(path, "PNG") ? path : QString();
}

QPoint softKeyAt(QPoint origin, wchar_t key) {
    for (const SoftKeyboardKey& k : softKeyboardKeys()) {
        if (k.key == key) {
            // A key at x 40 with width 30 gives 40 + 15 = 55, moved by origin.
            return origin + QPoint(k.rect.x + k.rect.width / 2, k.rect.y + k.rect.height / 2);
        }
    }
    ADD_FAILURE() << "no key " << int(key);
    return {};
}

QPoint softKeyboardGap(QPoint origin) {
    for (int y = 0; y < kSoftKeyboardHeight; ++y) {
        for (int x = 0; x < kSoftKeyboardWidth; ++x) {
            if (softKeyboardHit(GuiPoint{x, y}, 0, 0).empty()) {
                return origin + QPoint(x, y);
            }
        }
    }
    ADD_FAILURE() << "the keyboard has no gap";
    return {};
}

} // namespace qttest
