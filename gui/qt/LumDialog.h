#pragma once
// The base of every dialog of the touch screen, in the form the dialogs are
// specified in:
// - controls found by their numeric id (objectName is the id as text):
//   GetDlgItem, item<T>, and addButton / addLabel / addControl placing them
//   in pixels (setGeometry, no layout managers); GetDlgItemOrReport reports
//   a missing control with text 513;
// - DoModal / EndDialog over exec / done, with the dialog results of
//   CMessageBox.h (IDOK 1, IDCANCEL 2, ..., IDYES 6, IDNO 7); OnInitDialog
//   runs once, before the dialog first shows;
// - Enter presses the IDOK button and Esc or the window's close the IDCANCEL
//   button, only while that button is visible and enabled (resultButton says
//   which button that is: by default the control with id IDOK / IDCANCEL);
// - button presses arrive in OnCommand(id) (default: IDOK and IDCANCEL end
//   the dialog with their result);
// - window timers by id: SetTimer / KillTimer / OnTimer;
// - its own platform window for "LUMENO_EVENT" reports for its whole life:
//   registerForReports makes it the bridge's target, reports arrive in
//   OnLumenoEvent (default: the unexpected-report box, object deleted);
//   reports still waiting when it is destroyed are disposed of;
// - a press anywhere the controls let it through (pictures, statics,
//   disabled controls: EnableWindow makes a disabled control transparent for
//   the mouse) arrives in OnLButtonDown in client coordinates; addKeyboard
//   shows the soft keyboard there and keyboardHit asks its hit test.
// GUI thread only.
#include "CMessageBox.h"

#include "plat/window.h"

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>

#include <map>
#include <string>

class QLabel;
class QPushButton;

inline QString toQString(const std::wstring& text) {
    return QString::fromStdWString(text);
}

class LumDialog : public QDialog {
    Q_OBJECT
public:
    // dialogId: the dialog's resource number (its objectName "dialog<id>").
    // openerClient: the opener's client rectangle, from which the dialog
    // lays itself out.
    explicit LumDialog(int dialogId, QWidget* opener = nullptr, QRect openerClient = {});
    ~LumDialog() override;
    LumDialog(const LumDialog&) = delete;
    LumDialog& operator=(const LumDialog&) = delete;

    int dialogId() const { return m_dialogId; }
    const QRect& openerClient() const { return m_openerClient; }

    int DoModal();
    void EndDialog(int result);

    QWidget* GetDlgItem(int id) const;
    // The control, or null after text 513 with "%1" replaced by name was
    // shown (type 2, one button); for a dialog whose resource may lack it.
    QWidget* GetDlgItemOrReport(int id, const std::wstring& name) const;
    template <class T>
    T* item(int id) const {
        return qobject_cast<T*>(GetDlgItem(id));
    }
    // Child controls placed in client pixels; clicks of a button go to
    // OnCommand(id).
    QPushButton* addButton(int id, const QString& text, const QRect& rect);
    QLabel* addLabel(int id, const QString& text, const QRect& rect,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    // Any widget: parented, named by id and placed.
    void addControl(QWidget* control, int id, const QRect& rect);
    void EnableWindow(int id, bool enable);
    void ShowWindow(int id, bool show);
    void SetWindowText(int id, const std::wstring& text);

    // The dialog's client area in screen pixels.
    void setClientRect(const QRect& rect);
    // The instrument's screen: the 640 x 480 area at 0, 0.
    static QRect instrumentScreen();

    // The soft keyboard picture (622 x 175) with its top-left corner at
    // origin; one per dialog.
    QLabel* addKeyboard(int id, QPoint origin);
    // The key under a press at point (client pixels); empty when none or no
    // keyboard.
    std::wstring keyboardHit(QPoint point) const;

    bool SetTimer(int timerId, int periodMs);
    void KillTimer(int timerId);

    // The platform window the dialog's reports are posted to.
    plat::WindowHandle reportWindow() const { return m_hWnd; }
    // Makes this dialog the bridge's target of all further reports.
    void registerForReports();

protected:
    virtual void OnInitDialog() {}
    virtual void OnCommand(int id);
    virtual void OnTimer(int timerId);
    virtual plat::LParam OnLumenoEvent(plat::WParam code, plat::LParam param);
    virtual void OnLButtonDown(QPoint point);
    // The button that Enter (IDOK) or Esc and close (IDCANCEL) press.
    virtual QPushButton* resultButton(int result) const;

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

public slots:
    // Esc and the window's close come here.
    void reject() override;
    void done(int result) override;

private:
    void prInit();
    // Presses the result's button when it is visible and enabled.
    bool prPress(int result);

    int m_dialogId;
    QRect m_openerClient;
    plat::WindowHandle m_hWnd = nullptr;
    bool m_initialised = false;
    bool m_shownLogged = false;
    std::map<int, int> m_timers; // our id -> Qt's
    QPoint m_keyboardOrigin;
    bool m_hasKeyboard = false;
};
