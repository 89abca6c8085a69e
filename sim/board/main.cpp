// board-sim: the controller-board simulator as a program. Prints on its first
// line the pseudo-terminal and socket paths as shell assignments:
//   LUMENO_COM6=/dev/pts/N LUMENO_COM1=/dev/pts/M LUMENO_IRQ_SOCKET=... LUMENO_BOARD_CONTROL=...
// (COM6: the local bus; COM1: the barcode scanner under the plate)
// and runs until SIGTERM or SIGINT. LUMENO_TIME_SCALE speeds up its mechanics.
#include "board.h"
#include "sim_program.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    simcommon::SimProgram program("board-sim", "socket directory");
    if (!program.begin(argc, argv)) {
        return program.exitCode();
    }
    const std::string& dir = program.dir();

    boardsim::BoardOptions options;
    options.irqWire = nullptr;
    options.irqSocketPath = dir + "/irq.sock";
    options.controlSocketPath = dir + "/control.sock";
    boardsim::Board board(options);
    std::string error;
    if (!board.start(&error)) {
        std::fprintf(stderr, "board-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("LUMENO_COM6=%s LUMENO_COM%u=%s LUMENO_IRQ_SOCKET=%s LUMENO_BOARD_CONTROL=%s\n",
                board.ptyPath().c_str(), board.scannerPort(), board.scannerPtyPath().c_str(),
                board.irqSocketPath().c_str(), board.controlSocketPath().c_str());
    std::fflush(stdout);

    program.waitForStop();
    board.stop();
    return 0;
}
