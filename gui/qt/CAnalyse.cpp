/*
 * Accompanies one run from the dialog's opening to its end. OnInitDialog sets the texts and the
 * timer, registers for reports, starts the session's run and hands its figures to m_progress, from
 * which the bar and the time-left line are drawn. Timer ticks and the events in OnLumenoEvent then
 * move the progress on, until RunCompleted closes the dialog. m_stopped decides there between IDOK
 * and IDCANCEL, while m_wayOut turns Cancel from a question into an immediate exit.
 */
#include "CAnalyse.h"

#include "CallBackHandler.h"
#include "DialogFactory.h"
#include "ErrorReport.h"
#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "MessageBox.h"
#include "ScreenLog.h"
#include "Session.h"
#include "WaitCursor.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandler.h"
#include "erherror.h"
#include "plat/clock.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr int kClientWidth = 440;
constexpr int kClientHeight = 210;

// The built-in printer's status errors: printer error, paper out, door open.
constexpr int kFirstPrinterError = 15002;
constexpr int kLastPrinterError = 15004;

bool isPrinterError(int number) {
    return number >= kFirstPrinterError && number <= kLastPrinterError;
}

// Constructed during static initialisation. No other code names this object, so the object file
// must really be linked in for the dialog to be available.
const DialogRegistration kAnalyse(ViewDialog::Analyse, [](DialogContext& context) {
    return std::make_unique<CAnalyse>(context.opener, context.openerClient);
});

} // namespace

CAnalyse::CAnalyse(QWidget* opener, QRect openerClient) : LumDialog(kDialogId, opener, openerClient) {
    QRect client = openerClient.isEmpty() ? instrumentScreen() : openerClient;
    if (opener != nullptr) {
        // The opener's client area is in its own coordinates and has to become a screen position
        // before the dialog is centred in it.
        client.moveTopLeft(opener->mapToGlobal(client.topLeft()));
    }
    const int w = kClientWidth;
    const int h = kClientHeight;
    // In an area of 800 x 480 at 0,0 the dialog lands at 180,135: (800 - 440) / 2 and (480 - 210)
    // / 2.
    setClientRect(QRect(client.x() + (client.width() - w) / 2, client.y() + (client.height() - h) / 2, w, h));
    addLabel(kPhaseText, QString(), QRect(20, 15, w - 40, 50), Qt::AlignCenter);
    addLabel(kTimeLeftText, QString(), QRect(20, 70, w - 40, 30), Qt::AlignCenter);
    m_bar = new QProgressBar;
    m_bar->setTextVisible(false);
    addControl(m_bar, kProgressBar, QRect(20, 110, w - 40, 30));
    addButton(IDOK, QStringLiteral("OK"), QRect((w - 110) / 2, h - 50, 110, 35));
    // Cancel has the same rectangle as OK, so only one of the two may be visible.
    addButton(IDCANCEL, QStringLiteral("Cancel"), QRect((w - 110) / 2, h - 50, 110, 35));
    // The resource's OK is not used.
    ShowWindow(IDOK, false);
}

void CAnalyse::prSetText(int id, int number) {
    std::wstring text;
    if (loadLanguageString(text, number)) {
        SetWindowText(id, text);
    }
}

// Returns 0 whenever no usable estimate is found, so that a configuration problem is logged but
// does not keep the run from starting.
int CAnalyse::prReadWashEstimate() {
    AppSettings* settings = getAppSettings();
    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (settings == nullptr || config == nullptr) {
        LUM_LOG_ERROR(0, L"No configuration for the needle wash estimate");
        return 0;
    }
    // The handler's own directory is left alone: other threads read through it.
    const int estimate =
        config->getIntIn(settings->getIniFilePath(), "Estimations", "WashingAllNeedles", settings->getAnalyteIniFileName());
    if (estimate == CfgConfigHandler::kMissingInt || estimate < 0) {
        LUM_LOG_ERROR(0, L"Failed reading Estimations WashingAllNeedles of %S", settings->getAnalyteIniFileName());
        return 0;
    }
    return estimate;
}

void CAnalyse::OnInitDialog() {
    prSetText(IDCANCEL, kCancelText);
    prSetText(IDOK, kOkText);
    prSetText(kPhaseText, kRunningText);
    std::wstring format;
    if (loadLanguageString(format, kTimeLeftFormat)) {
        SetWindowText(kTimeLeftText, formatLanguageText(format, 0));
    }
    std::wstring title;
    if (loadLanguageString(title, kTitleText)) {
        setWindowTitle(toQString(title));
    }

    // A minute of the instrument's clock, however fast that runs.
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(plat::realDuration(kTimerPeriodMs));
    // A period under one millisecond is cut to 0 by the cast and then raised to 1.
    SetTimer(kTimer, static_cast<int>(std::max<std::chrono::milliseconds::rep>(period.count(), 1)));

    // Registration precedes inStartAnalyse, so that the dialog is already listening when the run
    // begins to report.
    registerForReports();
    Session* session = Session::instance();
    const int nofSteps = session != nullptr ? session->getNofSteps() : 0;
    const int totalProcessTime = session != nullptr ? session->getTotalProcessTime() : 0;
    const int timeslot = session != nullptr ? session->getTimeslot() : 0;
    const int estimate = prReadWashEstimate();
    if (session != nullptr) {
        session->inStartAnalyse();
    }
    m_progress.start(nofSteps, totalProcessTime, timeslot, estimate);
    // The total is asked for after start, which has just received this run's figures.
    m_bar->setRange(0, m_progress.total());
    screenLog("analyse dialog: " + std::to_string(nofSteps) + " steps, time slot " + std::to_string(timeslot) +
              " s");
    prShowProgress();
    prLog("start");
}

void CAnalyse::prLog(const char* cause) {
    // Leaves early so that no labels are read and no text is built while the log is off.
    if (!screenLogOn()) {
        return;
    }
    auto shown = [this](int id) {
        const auto* label = item<QLabel>(id);
        return label != nullptr ? label->text().toStdString() : std::string();
    };
    screenLog(std::string("analyse (") + cause + "): " + shown(kPhaseText) + " | " + shown(kTimeLeftText) + " | bar " +
              std::to_string(m_bar->value()) + " of " + std::to_string(m_bar->maximum()));
}

void CAnalyse::prShowProgress() {
    m_bar->setValue(m_progress.position());
    std::wstring format;
    // The format is loaded anew each time because the previous call put the finished text, not the
    // format, into the label.
    if (loadLanguageString(format, kTimeLeftFormat)) {
        SetWindowText(kTimeLeftText, formatLanguageText(format, m_progress.minutesLeft()));
    }
}

void CAnalyse::OnTimer(int timerId) {
    if (timerId != kTimer) {
        return;
    }
    m_progress.tick();
    prShowProgress();
    prLog("minute");
}

void CAnalyse::OnCommand(int id) {
    if (id == IDCANCEL) {
        OnCancel();
        return;
    }
    // The hidden OK does nothing.
    if (id != IDOK) {
        LumDialog::OnCommand(id);
    }
}

void CAnalyse::OnCancel() {
    if (m_wayOut) {
        // The run ended with an error and its completion has not come: the
        // dialog closes. A run still going is asked to end after its step
        // (the session drops the request when none goes on).
        if (!m_progress.finishing()) {
            if (Session* session = Session::instance()) {
                session->inStopAnalyse();
            }
        }
        EndDialog(IDCANCEL);
        return;
    }
    std::wstring question;
    // Without the question text nothing is stopped and the run goes on.
    if (!loadLanguageString(question, kStopQuestion)) {
        return;
    }
    if (showMessageBox(question, 1, 4) != IDYES) {
        return;
    }
    // The wait cursor stays until the next event arrives; OnLumenoEvent ends it for whichever
    // event that is.
    WaitCursor::begin();
    if (Session* session = Session::instance()) {
        session->inStopAnalyse();
    }
    m_stopped = true;
    // Prevents a second stop request; prOnError enables the button again if the run fails
    // meanwhile.
    EnableWindow(IDCANCEL, false);
}

void CAnalyse::prOnError(plat::LParam param) {
    auto* error = reinterpret_cast<ERHError*>(param);
    // The number must be read before the report, which deletes the record. A null record gives -1
    // and so counts as a failed run.
    const int number = error != nullptr ? error->getErrorCode() : -1;
    showErrorReport(error); // deletes the record
    // Leaving here keeps m_stopped as it is, so a run that completes after a paper-out can still
    // end with IDOK.
    if (isPrinterError(number)) {
        // Paper out, door open or a stuck head: the run itself goes on.
        return;
    }
    // Should RunCompleted still come after the error, this makes it close the dialog with
    // IDCANCEL.
    m_stopped = true;
    // The way out: Cancel closes the dialog, the phase line tells why.
    m_wayOut = true;
    prSetText(kPhaseText, kStoppedByErrorText);
    EnableWindow(IDCANCEL, true);
    prLog("error");
}

plat::LParam CAnalyse::OnLumenoEvent(plat::WParam code, plat::LParam param) {
    switch (static_cast<GuiEventCode>(code)) {
    case GuiEventCode::RunCompleted:
        // Logged before EndDialog, while the labels still show the final state. This case returns
        // directly and therefore ends the wait cursor itself.
        prLog("completed");
        WaitCursor::end();
        EndDialog(m_stopped ? IDCANCEL : IDOK);
        return 1;
    case GuiEventCode::AnalyseStepDone:
        m_progress.stepDone();
        prShowProgress();
        prLog("step");
        break;
    case GuiEventCode::Error:
        prOnError(param);
        break;
    case GuiEventCode::AnalyseFinished:
        m_progress.washStarted();
        // After an error the phase line keeps its reason instead of announcing the wash.
        if (!m_wayOut) {
            prSetText(kPhaseText, kWashingText);
        }
        prShowProgress();
        prLog("wash");
        break;
    default:
        reportUnexpectedEvent(code, param);
        break;
    }
    WaitCursor::end();
    return 1;
}
