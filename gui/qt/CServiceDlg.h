#pragma once
// The service dialog (dialog 138): the liquid system's maintenance functions
// and the connection to a service PC by cable or modem. Opening it puts the
// session into service mode; OK, Esc and the window's close take it out
// again. Each function is a session request; the buttons stay disabled
// until its report arrives. GUI thread only.
#include "LumDialog.h"

#include <QRect>

#include <set>

enum ServiceConnectionKind { CONNECTION_NONE = 0, CONNECTION_CABLE = 1, CONNECTION_MODEM = 2 };

class CServiceDlg : public LumDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 138;
    static constexpr int IDC_WASH_BUFFER_LABEL = 1055;
    static constexpr int IDC_CONNECT_MODEM = 1037;
    static constexpr int IDC_CHANGE_WASH_BUFFER = 1005;
    static constexpr int IDC_CONNECT_CABLE = 1036;
    static constexpr int IDC_FLUSH_SYSTEM = 1006;
    static constexpr int IDC_RINSE_SYSTEM = 1035;
    static constexpr int IDC_WASH_NEEDLES = 1010;

    explicit CServiceDlg(QWidget* opener = nullptr);
    // The rectangle (screen pixels) the dialog takes: the settings dialog's.
    void setRect(const QRect& rect) { m_rect = rect; }

    bool isConnected() const { return m_bConnected; }
    int connectionKind() const { return m_nConnectionKind; }

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    plat::LParam OnLumenoEvent(plat::WParam code, plat::LParam param) override;
    // Esc and the window's close take the OK path.
    QPushButton* resultButton(int result) const override;

private:
    void setupTexts();
    void setWashBufferLabel();
    void disableButtons();
    void enableButtons();
    void setButtons(bool enable);
    void OnFlushSystem();
    void OnChangeWashBuffer();
    void OnWashNeedles();
    void OnRinseSystem();
    void OnConnect(int button, int useModem);
    void OnOK();
    // Shows text number in a one-button box of type when it loads.
    static void showText(int number, int type);

    QRect m_rect;
    bool m_bConnected = false;
    int m_nConnectionKind = CONNECTION_NONE;
    bool m_bFlushAfterRinse = false;
};
