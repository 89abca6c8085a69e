// peripheral-sim: the instrument's serial and printer peripherals as one
// program. Prints on its first line the settings for the modules, e.g.
//   LUMENO_LPT1=<dir>/lpt1 LUMENO_PERIPHERAL_CONTROL=<dir>/control.sock
// and runs until SIGTERM or SIGINT. LUMENO_TIME_SCALE scales its clock.
#include "peripheral_sim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: peripheral-sim [--dir <run folder>]\n");
            return 2;
        }
    }
    bool ownDir = false;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "peripheral-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("peripheral-sim: mkdtemp");
            return 1;
        }
        dir = pattern;
        ownDir = true;
    }

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        periphsim::PeripheralSim sim(dir);
        periphsim::addStandardDevices(sim);
        std::string error;
        if (sim.start(&error)) {
            std::printf("%s\n", sim.environmentLine().c_str());
            std::fflush(stdout);
            int sig = 0;
            sigwait(&stopSignals, &sig);
            sim.stop();
        } else {
            std::fprintf(stderr, "peripheral-sim: %s\n", error.c_str());
            status = 1;
        }
    }
    if (ownDir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return status;
}
