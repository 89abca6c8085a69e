// board-sim: the controller-board simulator as a program. Prints on its first
// line the pseudo-terminal and socket paths as shell assignments:
//   LUMENO_COM6=/dev/pts/N LUMENO_COM1=/dev/pts/M LUMENO_IRQ_SOCKET=... LUMENO_BOARD_CONTROL=...
// (COM6: the local bus; COM1: the barcode scanner under the plate)
// and runs until SIGTERM or SIGINT. LUMENO_TIME_SCALE speeds up its mechanics.
#include "board.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void usage() {
    std::fprintf(stderr, "usage: board-sim [--dir <socket directory>]\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    bool ownDir = false;
    if (dir.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "board-sim-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("board-sim: mkdtemp");
            return 1;
        }
        dir = tmpl;
        ownDir = true;
    }

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    boardsim::BoardOptions options;
    options.irqWire = nullptr;
    options.irqSocketPath = dir + "/irq.sock";
    options.controlSocketPath = dir + "/control.sock";
    boardsim::Board board(options);
    std::string error;
    if (!board.start(&error)) {
        std::fprintf(stderr, "board-sim: %s\n", error.c_str());
        if (ownDir) {
            std::filesystem::remove_all(dir);
        }
        return 1;
    }
    std::printf("LUMENO_COM6=%s LUMENO_COM%u=%s LUMENO_IRQ_SOCKET=%s LUMENO_BOARD_CONTROL=%s\n",
                board.ptyPath().c_str(), board.scannerPort(), board.scannerPtyPath().c_str(),
                board.irqSocketPath().c_str(), board.controlSocketPath().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    board.stop();
    if (ownDir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}
