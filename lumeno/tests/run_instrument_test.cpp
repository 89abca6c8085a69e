// scripts/run-instrument with the built programs: board-sim, peripheral-sim
// and Lumeno (its window on the offscreen platform) come up on a fresh run
// folder, the instrument's start-up runs until the view enables its buttons,
// the board's hazard log is empty, and SIGINT stops all three cleanly.
#include "run_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace runtest;

constexpr std::chrono::seconds kStartUpLimit{240};

TEST(RunInstrument, StartsTheInstrumentOnTheSimulatorsAndStopsOnSigint) {
    RunFolder run;
    ASSERT_FALSE(run.path().empty());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LUMENO_", 7) != 0) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("LUMENO_TIME_SCALE=10");
    // The window on Qt's offscreen screen, whatever display the test has.
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {RUN_INSTRUMENT, "--no-build", "--bin",
                                     BIN_DIR,        "--run",      run.path().string()};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t script = -1;
    ASSERT_EQ(posix_spawn(&script, RUN_INSTRUMENT, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // The script's lines until the view has enabled its last button.
    std::string output;
    std::string control;
    bool finished = false;
    const auto deadline = Clock::now() + kStartUpLimit;
    for (std::string line; readLine(out[0], line, deadline);) {
        output += line + "\n";
        const std::string key = "LUMENO_BOARD_CONTROL=";
        if (line.rfind("board-sim: ", 0) == 0 && line.find(key) != std::string::npos) {
            std::istringstream words(line.substr(line.find(key) + key.size()));
            words >> control;
        }
        if (line == "Lumeno: buttons enabled: 1000 1001 1002 1003") {
            finished = true;
            break;
        }
    }
    EXPECT_TRUE(finished) << output;
    EXPECT_NE(output.find("Lumeno: window open on the offscreen platform"), std::string::npos) << output;
    EXPECT_NE(output.find("Lumeno: buttons enabled: none"), std::string::npos) << output;
    EXPECT_EQ(output.find("message box"), std::string::npos) << output;
    ASSERT_FALSE(control.empty()) << output;
    EXPECT_EQ(boardControl(control, "hazards"), "");
    const std::string errorLog = readFile(run.path() / "data/NAND Store/MCU/Log/VevevariError.txt");
    EXPECT_EQ(errorLog.find("\tError\t"), std::string::npos) << errorLog;

    // Ctrl-C: Lumeno ends cleanly, then the simulators; the script's exit
    // tells of the interrupt.
    ::kill(script, SIGINT);
    for (std::string line; readLine(out[0], line, Clock::now() + std::chrono::seconds(60));) {
        output += line + "\n";
    }
    int status = 0;
    ASSERT_EQ(::waitpid(script, &status, 0), script);
    ::close(out[0]);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 130) << output;
    EXPECT_NE(output.find("Lumeno: ending\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Lumeno ended with exit status 0\n"), std::string::npos) << output;
    // board-sim is gone: its control socket takes no one.
    EXPECT_EQ(boardControl(control, "hazards").rfind("ERR cannot connect", 0), 0u);
}

} // namespace
