#pragma once
// The main view on the screen: form 101 with the start-up picture 1004
// (bitmap 145) and the buttons 1000 to 1003, each widget named by its id. It
// is the ViewDisplay of the view's logic (CLumenoView, which it owns) and
// the opener of the view's dialogs (through DialogFactory). The buttons'
// states go to the screen log when they change ("buttons enabled: 1000
// 1001 1002 1003", "buttons enabled: none").
#include "CLumenoView.h"
#include "ViewDialogs.h"
#include "ViewDisplay.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

inline constexpr int IDD_LUMENO_FORM = 101;

class LumenoViewWidget : public QWidget, public ViewDisplay, public ViewDialogOpener {
    Q_OBJECT
public:
    explicit LumenoViewWidget(CLumenoView::StartUpFactory startUpFactory = {}, QWidget* parent = nullptr);
    ~LumenoViewWidget() override;

    CLumenoView& view() { return *m_view; }
    QWidget* control(int id) const;
    // Runs at the power-off, after the registry flush and message 289.
    void setPowerOff(std::function<void()> powerOff) { m_powerOff = std::move(powerOff); }

    // ViewDisplay
    void placeControl(int control, int x, int y, int width, int height, bool keepSize) override;
    void setCaption(int control, const std::wstring& text) override;
    void enableControl(int control, bool enable) override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    void powerOff() override;

    // ViewDialogOpener: the dialog gets this widget as its opener, its client
    // rectangle and the view.
    int openDialog(ViewDialog dialog, DialogArgs& args) override;

private:
    void prLogButtons();

    std::unique_ptr<CLumenoView> m_view;
    std::function<void()> m_powerOff;
    std::string m_loggedButtons;
    bool m_logPending = false;
};
