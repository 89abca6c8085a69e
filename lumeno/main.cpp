// Lumeno: the instrument program without a window toolkit. The main view's
// start-up brings the instrument up; then the GUI thread runs its message
// loop, taking the session's reports, until SIGTERM or SIGINT (or the
// device's power-off after a shut down). What the view and its message
// boxes would show is written to stdout, one line each; a message box ends
// as if Enter was pressed.
#include "CLumenoView.h"
#include "CMessageBox.h"
#include "MessageBoxWindow.h"
#include "ViewDisplay.h"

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
#include "plat/text.h"
#include "plat/window.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Asks the GUI thread's loop to end.
constexpr plat::MessageId kCloseMessage = 0x0010;

void writeLine(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stdout, "Lumeno: %s\n", line.c_str());
    std::fflush(stdout);
}

class LoggedMessageBox : public MessageBoxWindow {
public:
    int run(CMessageBox& box) override {
        box.OnInitDialog();
        writeLine("message box (type " + std::to_string(box.getType()) + ") [" +
                  plat::narrow(box.getTitle()) + "] " + plat::narrow(box.getText()));
        return box.OnDefaultKey(IDOK);
    }
};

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

int main() {
    // The stop signals are taken by one thread with sigwait; blocked here,
    // before any thread starts, so every later thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LoggedMessageBox messageBoxes;
    setMessageBoxWindow(&messageBoxes);
    HeadlessViewDisplay display(writeLine, [] { plat::postQuitMessage(0); });

    int exitCode = 0;
    {
        CLumenoView view(display);
        const plat::WindowHandle stopper =
            plat::createWindow([](plat::WindowHandle, plat::MessageId message, plat::WParam, plat::LParam) {
                if (message == kCloseMessage) {
                    plat::postQuitMessage(0);
                }
                return plat::LParam{0};
            });
        std::thread signals([&stopSignals, stopper] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            plat::postMessage(stopper, kCloseMessage, 0, 0);
        });

        const bool started = view.OnInitialUpdate();
        if (started) {
            writeLine("running; SIGTERM or SIGINT ends the program");
            plat::runMessageLoop();
            writeLine("ending");
        } else {
            writeLine("start-up failed; ending");
            exitCode = 1;
        }
        // The signal thread may still wait: one more signal, to it alone.
        pthread_kill(signals.native_handle(), SIGTERM);
        signals.join();
        plat::destroyWindow(stopper);
        if (started) {
            takeDownModules();
        }
        OXF::end();
    }
    setMessageBoxWindow(nullptr);
    return exitCode;
}
