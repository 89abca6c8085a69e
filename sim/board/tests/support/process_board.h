#pragma once
// The simulated controller board inside the test process, one for the whole
// process (the local-bus driver keeps its port open until the process ends):
// started on first use, its pseudo-terminal named as "COM6:", no interrupt
// socket. Null, after a failure of the test, when it does not start.
#include "board.h"

#include "plat/env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace boardsimtest {

inline boardsim::Board* processBoard() {
    static std::unique_ptr<boardsim::Board> board = [] {
        auto b = std::make_unique<boardsim::Board>();
        std::string error;
        if (!b->start(&error)) {
            ADD_FAILURE() << error;
            return std::unique_ptr<boardsim::Board>();
        }
        plat::setEnv("LUMENO_COM6", b->ptyPath().c_str(), 1);
        plat::unsetEnv("LUMENO_IRQ_SOCKET");
        return b;
    }();
    return board.get();
}

} // namespace boardsimtest
