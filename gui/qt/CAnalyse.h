#pragma once
// The analyse dialog (dialog 130): starts the run, shows its phase, the time
// left and a progress bar, lets the operator stop it, shows its errors and
// closes when the session reports the run complete: IDOK for a run that
// ended normally, IDCANCEL for one that was stopped or failed.
//
// A printer's status error (15002-15004) is shown but does not count as a
// failed run. After an error the operator is not locked in should the run's
// completion never come: Cancel is enabled again and closes the dialog
// (IDCANCEL), the phase line saying that the run stopped after an error.
#include "AnalyseProgress.h"
#include "LumDialog.h"

class QProgressBar;
class Session;

class CAnalyse : public LumDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 130;
    static constexpr int kPhaseText = 1044;
    static constexpr int kTimeLeftText = 1045;
    static constexpr int kProgressBar = 1007;
    static constexpr int kTimer = 1;
    // Device milliseconds between two timer ticks (real time follows the
    // instrument's clock).
    static constexpr int kTimerPeriodMs = 60000;

    // Language texts.
    static constexpr int kStopQuestion = 256;
    static constexpr int kRunningText = 262;
    static constexpr int kTimeLeftFormat = 263;
    static constexpr int kTitleText = 264;
    static constexpr int kWashingText = 265;
    static constexpr int kStoppedByErrorText = 266;
    static constexpr int kCancelText = 528;
    static constexpr int kOkText = 529;

    CAnalyse(QWidget* opener, QRect openerClient);

    const AnalyseProgress& progress() const { return m_progress; }
    bool stopped() const { return m_stopped; }

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnTimer(int timerId) override;
    plat::LParam OnLumenoEvent(plat::WParam code, plat::LParam param) override;

private:
    void OnCancel();
    void prOnError(plat::LParam param);
    // The bar and static 1045 from the progress.
    void prShowProgress();
    // The phase, the time left and the bar, to the screen log.
    void prLog(const char* cause);
    void prSetText(int id, int number);
    static int prReadWashEstimate();

    AnalyseProgress m_progress;
    QProgressBar* m_bar = nullptr;
    // The run was stopped by the operator or an error was reported.
    bool m_stopped = false;
    // Cancel closes the dialog: an error left the run without an end.
    bool m_wayOut = false;
};
