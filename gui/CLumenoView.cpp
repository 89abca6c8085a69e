#include "CLumenoView.h"

#include "CMessageBox.h"
#include "CallBackHandler.h"
#include "ErrorReport.h"
#include "GuiConfiguration.h"
#include "GuiGlobals.h"
#include "LanguageSelection.h"
#include "MessageBox.h"
#include "SysStartupImpl.h"
#include "ViewDisplay.h"

#include "Session.h"
#include "SessionImpl.h"
#include "SessionServiceLink.h"


#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "failurelog.h"

#include "LumLog.h"
#include "LumLogHolder.h"
#include "oxf/OXF.h"

#include <memory>
#include <string>

namespace {

// Buttons left to right, with the texts of their captions.
struct ButtonText {
    int control;
    int text;
};
constexpr ButtonText kButtons[] = {
    {IDC_SHUT_DOWN, 432},
    {IDC_SETTINGS, 433},
    {IDC_ARCHIVE, 434},
    {IDC_START_ANALYZE, 435},
};

constexpr int kShutDownQuestionText = 288;
constexpr int kPowerOffText = 289;
constexpr int kShutDownPhaseText = 596;

// The clean system's liquid-level errors: the operator refills, then the
// flush (or during a shut down the rinse) is asked again.
bool isLiquidLevelError(int code) {
    return code >= 18000 && code <= 18003;
}

} // namespace

CLumenoView::CLumenoView(ViewDisplay& display, StartUpFactory startUpFactory)
    : m_display(display), m_startUpFactory(std::move(startUpFactory)) {
    if (!m_startUpFactory) {
        m_startUpFactory = [] { return std::make_unique<SysStartupImpl>(); };
    }
    m_hWnd = plat::createWindow([this](plat::WindowHandle, plat::MessageId message, plat::WParam wParam,
                                       plat::LParam lParam) -> plat::LParam {
        if (message == g_lumenoEventMessage) {
            return OnLumenoEvent(wParam, lParam);
        }
        return 0;
    });
}

CLumenoView::~CLumenoView() {
    // Reports still on their way find no window; the bridge's disposers
    // delete their objects.
    if (CallBackHandler::instance() != nullptr) {
        CallBackHandler::instance()->setWindow(nullptr);
    }
    plat::destroyWindow(m_hWnd);
    freeLanguageLibrary();
    deleteAppSettings();
}

bool CLumenoView::OnInitialUpdate(int width, int height) {
    setButtonTexts();
    prLayout(width, height);
    createAppSettings();
    CallBackHandler::instance()->setWindow(m_hWnd);
    prCreateLogs();
    prReadConfiguration();
    applyLogLevel();
    OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    enableButtons(false);

    AppSettings* settings = getAppSettings();
    std::unique_ptr<SysStartup> startup = m_startUpFactory();
    startup->startUp(settings);
    startup.reset();

    // Without a session (the device library did not come up) nothing of the
    // instrument may be used: the failure is shown and only the power-off is
    // offered (Shut Down).
    CallBackHandler::instance()->registerWithSession();
    Session* session = Session::instance();
    if (session == nullptr) {
        LUM_LOG_ERROR(0, L"Start-up failed, the instrument is not started");
        showErrorReport(nullptr);
        m_display.enableControl(IDC_SHUT_DOWN, true);
        return false;
    }
    // The session's link to the service PC, over the serial link's classes.
    if (auto* impl = dynamic_cast<SessionImpl*>(session)) {
        impl->adoptServiceLink(std::make_unique<SessionServiceLink>());
    }
    session->inInitialise(settings);
    OXF::start(1);
    m_display.beginWaitCursor();
    return true;
}

void CLumenoView::prLayout(int width, int height) {
    const int gap = (width - 4 * kButtonWidth) / 5;
    const int y = height - (kButtonHeight + 10);
    int k = 1;
    for (const ButtonText& button : kButtons) {
        m_display.placeControl(button.control, k * gap + (k - 1) * kButtonWidth, y, kButtonWidth,
                               kButtonHeight, false);
        ++k;
    }
    m_display.placeControl(IDC_PICTURE, width / 2 - kPictureOffsetX, height / 2 - kPictureOffsetY, 0, 0,
                           true);
}

void CLumenoView::prCreateLogs() {
    LumLogHolder::createInstance();
    LumLogHolder::instance()->createLogs(2);
    LumLog* errorLog = LumLogHolder::instance()->getLog(0);
    errorLog->setFileName(kErrorLogFile);
    errorLog->setLogLevel(LUM_LOG_ERROR);
    LumLog* selfTestLog = LumLogHolder::instance()->getLog(1);
    selfTestLog->setFileName(kSelfTestLogFile);
    selfTestLog->setLogLevel(LUM_LOG_DEVINFO);
    LUM_LOG_DEVINFO(1, L"Instrument Started");
    // Failed checks and the framework's errors go to channel 0 from here on.
    attachFailureLog();
}

void CLumenoView::prReadConfiguration() {
    AppSettings& settings = *getAppSettings();
    auto handler = std::make_unique<CfgConfigHandlerImpl>();
    handler->setPath(kConfigurationDir);
    readFileNames(settings);
    readLanguageId();
    handler->setPath(settings.getIniFilePath());
    readLanguages();
    loadLanguageLibrary(getLanguageId());
    setButtonTexts();
    handler->setPath(settings.getIniFilePath());
    checkAndReportLanguageLibrary();
    m_nViewTestStringBtn = readMainConfiguration(settings);
}

bool CLumenoView::prStartUpEnded() const {
    Session* session = Session::instance();
    return session != nullptr && session->hasStartUpEnded();
}

void CLumenoView::prTakeReports() {
    CallBackHandler::instance()->setWindow(m_hWnd);
}

void CLumenoView::OnShutDown() {
    std::wstring text;
    if (!loadLanguageString(text, kShutDownQuestionText)) {
        return;
    }
    if (showMessageBox(text, 0, 4) != IDYES) {
        return;
    }
    if (Session::instance() == nullptr) {
        // Nothing was started that could be rinsed or shut down.
        enableButtons(false);
        powerOff();
        return;
    }
    m_nShutDownPhase = 1;
    m_display.beginWaitCursor();
    enableButtons(false);
    if (Session* session = Session::instance()) {
        session->inShutDown();
    }
}

void CLumenoView::OnSettings() {
    DialogArgs args;
    openDialog(ViewDialog::Settings, args);
    prTakeReports();
}

void CLumenoView::OnArchive() {
    DialogArgs args;
    openDialog(ViewDialog::Archive, args);
    prTakeReports();
    if (m_nViewTestStringBtn != 0) {
        openDialog(ViewDialog::TestStrings, args);
    }
}

void CLumenoView::OnStartAnalyze() {
    // One run after the other while the run list ends with OK. However the
    // loop ends, the view takes the reports again: after a run the run list
    // had them, and its window is gone.
    for (;;) {
        DialogArgs args;
        if (openDialog(ViewDialog::Protocol, args) != IDOK) {
            prTakeReports();
            return;
        }
        prTakeReports();
        if (openDialog(ViewDialog::RunList, args) != IDOK) {
            prTakeReports();
            return;
        }
    }
}

void CLumenoView::OnTestStrings() {
    DialogArgs args;
    openDialog(ViewDialog::TestStrings, args);
}

int CLumenoView::openDialog(ViewDialog dialog, DialogArgs& args) {
    if (m_dialogs == nullptr) {
        LUM_LOG_ERROR(0, L"No window layer opens the %S dialog", viewDialogName(dialog));
        return IDCANCEL;
    }
    return m_dialogs->openDialog(dialog, args);
}

void CLumenoView::enableButtons(bool enable) {
    for (const ButtonText& button : kButtons) {
        m_display.enableControl(button.control, enable);
    }
}

void CLumenoView::setButtonTexts() {
    for (const ButtonText& button : kButtons) {
        std::wstring text;
        if (loadLanguageString(text, button.text)) {
            m_display.setCaption(button.control, text);
        }
    }
}

plat::LParam CLumenoView::OnLumenoEvent(plat::WParam code, plat::LParam param) {
    switch (static_cast<GuiEventCode>(code)) {
    case GuiEventCode::StartUpFinished:
        m_display.endWaitCursor();
        enableButtons(true);
        break;
    case GuiEventCode::Error:
        prOnError(param);
        break;
    case GuiEventCode::SystemRinsed:
        prOnShutDownStep();
        break;
    default:
        reportUnexpectedEvent(code, param);
        break;
    }
    return 1;
}

void CLumenoView::prOnError(plat::LParam param) {
    m_display.endWaitCursor();
    m_display.enableControl(IDC_SETTINGS, true);
    // A start-up that an error ended (no event 14) still lets the operator
    // shut the instrument down; the session takes it from then on.
    if (m_nShutDownPhase == 0 && prStartUpEnded()) {
        m_display.enableControl(IDC_SHUT_DOWN, true);
    }
    auto* error = reinterpret_cast<ERHError*>(param);
    const int code = error != nullptr ? error->getErrorCode() : -1;
    if (!isLiquidLevelError(code)) {
        showErrorReport(error);
        return;
    }
    m_display.enableControl(IDC_SETTINGS, false);
    showErrorReport(error);
    if (Session* session = Session::instance()) {
        if (m_nShutDownPhase != 0) {
            session->inRinseSystem();
        } else {
            session->inFlushSystem();
        }
    }
}

void CLumenoView::prOnShutDownStep() {
    m_display.endWaitCursor();
    if (m_nShutDownPhase != 1) {
        powerOff();
        return;
    }
    std::wstring text;
    if (loadLanguageString(text, kShutDownPhaseText)) {
        showMessageBox(text, 0, 0);
    }
    m_nShutDownPhase = 2;
    m_display.beginWaitCursor();
    if (Session* session = Session::instance()) {
        session->inContinueShutDown();
    }
}

void CLumenoView::powerOff() {
    std::wstring text;
    if (!loadLanguageString(text, kPowerOffText)) {
        text.clear();
    }
    showMessageBox(text, 0, 0);
    m_display.powerOff();
}
