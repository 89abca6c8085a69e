#pragma once
// The main view: the form that fills the screen for the whole program. Its
// initial update is the program's start-up (settings record, log channels,
// configuration, language, framework, system start-up, session); afterwards
// it takes the session's reports as "LUMENO_EVENT" messages on the GUI
// thread. Drawing goes through a ViewDisplay.
#include "SysStartup.h"
#include "ViewDialogs.h"

#include "plat/window.h"

#include <functional>
#include <memory>
#include <string>

class ViewDisplay;

class CLumenoView {
public:
    using StartUpFactory = std::function<std::unique_ptr<SysStartup>()>;

    // Window layout of the device's screen.
    static constexpr int kScreenWidth = 640;
    static constexpr int kScreenHeight = 480;
    static constexpr int kButtonWidth = 110;
    static constexpr int kButtonHeight = 35;
    // The picture's top-left corner from the client area's centre.
    static constexpr int kPictureOffsetX = 264;
    static constexpr int kPictureOffsetY = 150;

    static constexpr const wchar_t* kErrorLogFile = L"NAND Store/MCU/Log/VevevariError.txt";
    static constexpr const wchar_t* kSelfTestLogFile = L"NAND Store/MCU/Log/SelfTestLog.txt";
    static constexpr const char* kConfigurationDir = "NAND Store/MCU/IniFiles";

    // The start-up comes from startUpFactory (default: SysStartupImpl). The
    // view's window belongs to the constructing thread, the GUI thread.
    explicit CLumenoView(ViewDisplay& display, StartUpFactory startUpFactory = {});
    // Frees the language library and the settings record.
    ~CLumenoView();
    CLumenoView(const CLumenoView&) = delete;
    CLumenoView& operator=(const CLumenoView&) = delete;

    // The start-up on a client area of width x height. True when the session
    // exists and the framework runs; false when the system start-up left no
    // session (reported, nothing of the instrument started, only Shut Down
    // enabled, which then leads to the power-off).
    bool OnInitialUpdate(int width = kScreenWidth, int height = kScreenHeight);
    // Handler of "LUMENO_EVENT"; returns 1.
    plat::LParam OnLumenoEvent(plat::WParam code, plat::LParam param);

    // Who opens the view's dialogs (the window layer); not owned, null: none.
    void setDialogOpener(ViewDialogOpener* opener) { m_dialogs = opener; }
    // Runs the dialog through the opener; IDCANCEL, logged, without one.
    int openDialog(ViewDialog dialog, DialogArgs& args);

    // The buttons: Shut Down (1000), Settings (1001), Archive (1002), Start
    // Analyze (1003), and command 1064 (test strings).
    void OnShutDown();
    void OnSettings();
    void OnArchive();
    void OnStartAnalyze();
    void OnTestStrings();

    void enableButtons(bool enable);
    void setButtonTexts();
    void powerOff();

    plat::WindowHandle getWindow() const { return m_hWnd; }
    int getShutDownPhase() const { return m_nShutDownPhase; }
    int getViewTestStringBtn() const { return m_nViewTestStringBtn; }

private:
    void prLayout(int width, int height);
    void prCreateLogs();
    void prReadConfiguration();
    void prOnError(plat::LParam param);
    void prOnShutDownStep();
    // Makes the view the bridge's target again.
    void prTakeReports();
    // The session's start-up is over (finished, or ended by an error).
    bool prStartUpEnded() const;

    ViewDisplay& m_display;
    ViewDialogOpener* m_dialogs = nullptr;
    StartUpFactory m_startUpFactory;
    plat::WindowHandle m_hWnd = nullptr;
    int m_nShutDownPhase = 0;
    int m_nViewTestStringBtn = 0;
};
