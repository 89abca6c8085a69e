// Lumeno: the instrument program. It opens its window on the display it
// finds (X11 or Wayland); without one it says so and runs on Qt's offscreen
// platform (or the one QT_QPA_PLATFORM names, such as vnc). The main view's
// start-up brings the instrument up; then the GUI thread runs Qt's event
// loop, which also takes the session's reports, until the power-off after a
// shut down, SIGTERM or SIGINT. Stdout gets a short log: the start-up, the
// buttons' states, each message box, the end.
#include "GuiLoop.h"
#include "MainFrame.h"
#include "MessageBoxDialog.h"
#include "ScreenLog.h"
#include "Style.h"

#include "BarExternalBarcodeReader.h"
#include "Lid.h"
#include "OpticalAnalyte.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "Session.h"
#include "TemperatureMonitoring.h"
#include "analyte.h"
#include "barinternalbarcodereader.h"
#include "cleansystem.h"
#include "dispense.h"
#include "drier.h"
#include "rotationplate.h"
#include "wash.h"
#include "washholder.h"

#include "cfgconfighandler.h"
#include "systime.h"

#include "oxf/OXF.h"
#include "plat/env.h"
#include "plat/window.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Asks the GUI thread's loop to end.
constexpr plat::MessageId kCloseMessage = 0x0010;

void writeLine(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stdout, "Lumeno: %s\n", line.c_str());
    std::fflush(stdout);
}

// Without a display the window goes to Qt's offscreen screen, unless a
// platform is asked for.
void choosePlatform() {
    if (!plat::getEnvOr("QT_QPA_PLATFORM", "").empty()) {
        return;
    }
    if (!plat::getEnvOr("WAYLAND_DISPLAY", "").empty()) {
        plat::setEnv("QT_QPA_PLATFORM", "wayland;xcb", 1);
        return;
    }
    if (!plat::getEnvOr("DISPLAY", "").empty()) {
        return;
    }
    writeLine("no display found: the window runs on Qt's offscreen platform "
              "(QT_QPA_PLATFORM=vnc serves it to a VNC viewer)");
    plat::setEnv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The modules the system start-up created, in the reverse order of their
// creation; each stops its own thread first.
void takeDownModules() {
    delete TemperatureMonitoring::instance();
    delete PriExternalPrinter::instance();
    delete PriInternalPrinter::instance();
    delete OpticalAnalyte::instance();
    delete Lid::instance();
    delete BarExternalBarcodeReader::instance();
    delete BarInternalBarcodeReader::instance();
    delete Drier::instance();
    WashHolder* holder = WashHolder::instance();
    delete holder->getItsWash2();
    delete holder->getItsWash1();
    delete holder;
    delete CleanSystem::instance();
    delete Session::instance();
    delete RotationPlate::instance();
    delete Dispense::instance();
    delete Analyte::instance();
    delete CfgConfigHandler::instance();
    delete SysTime::instance();
}

} // namespace

int main(int argc, char** argv) {
    // The stop signals are taken by one thread with sigwait; blocked here,
    // before any thread starts, so every later thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    choosePlatform();
    QApplication app(argc, argv);
    applyLumenoStyle(app);
    setScreenLog(writeLine);
    GuiLoop guiLoop;
    MessageBoxes messageBoxes;

    int exitCode = 0;
    {
        MainFrame frame;
        if (!frame.start()) {
            writeLine("the window could not be opened; ending");
            return 1;
        }
        writeLine("window open on the " + QGuiApplication::platformName().toStdString() + " platform");
        // The power-off ends the program, never the host machine.
        frame.viewWidget().setPowerOff([] {
            ::sync();
            QCoreApplication::exit(0);
        });
        const plat::WindowHandle stopper =
            plat::createWindow([](plat::WindowHandle, plat::MessageId message, plat::WParam, plat::LParam) {
                if (message == kCloseMessage) {
                    plat::postQuitMessage(0);
                }
                return plat::LParam{0};
            });
        std::thread signalWaiter([&stopSignals, stopper] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            plat::postMessage(stopper, kCloseMessage, 0, 0);
        });

        const bool started = frame.viewWidget().view().OnInitialUpdate(CLumenoView::kScreenWidth,
                                                                        CLumenoView::kScreenHeight);
        if (started) {
            writeLine("running; SIGTERM or SIGINT ends the program");
        } else {
            writeLine("start-up failed: only the power-off (Shut Down) is offered");
        }
        exitCode = QApplication::exec();
        writeLine("ending");
        // From here on no box waits for an answer: the threads that might
        // ask for one are taken down.
        messageBoxes.uninstall();
        // The signal thread may still wait: one more signal, to it alone.
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
        signalWaiter.join();
        plat::destroyWindow(stopper);
        if (started) {
            takeDownModules();
        }
        OXF::end();
    }
    setScreenLog({});
    return exitCode;
}
