// The driver against the board-sim program: pseudo-terminal and interrupt
// socket of another process.
#include "CLBLinkLayer.h"
#include "CLBProtocolLayer.h"
#include "CLocalBus.h"
#include "CVelmar.h"
#include "plat/env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Starts the simulator as a child process for each test, learns its port and socket from the one
// line it prints, and hands both to the driver through the environment.
class BoardSimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char exe[] = BOARD_SIM_EXE;
        char* argv[] = {exe, nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // 18 is the length of the compared text with its equals sign. An inherited scale is
            // dropped so that the child gets just the value 1 added below.
            if (std::strncmp(*e, "LUMENO_TIME_SCALE=", 18) != 0) {
                env.emplace_back(*e);
            }
        }
        env.emplace_back("LUMENO_TIME_SCALE=1");
        // These pointers refer into the strings of env, so env must not change until the child has
        // been spawned.
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_pid, exe, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, a child that dies early gives end of file in
        // readLine instead of a wait until the deadline.
        m_stdout = out[0];
        std::string line = readLine();
        std::istringstream in(line);
        for (std::string kv; in >> kv;) {
            // The line holds blank-separated key=value pairs, split at the first equals sign, so a
            // value may contain another one.
            auto eq = kv.find('=');
            ASSERT_NE(eq, std::string::npos) << kv;
            m_paths[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        ASSERT_EQ(m_paths.count("LUMENO_COM6"), 1u) << line;
        ASSERT_EQ(m_paths.count("LUMENO_IRQ_SOCKET"), 1u) << line;
        plat::setEnv("LUMENO_COM6", m_paths["LUMENO_COM6"].c_str(), 1);
        plat::setEnv("LUMENO_IRQ_SOCKET", m_paths["LUMENO_IRQ_SOCKET"].c_str(), 1);
    }
    // Runs after a failed SetUp too, hence the checks for -1. The driver's layers are destroyed
    // before the child holding the other end is killed.
    void TearDown() override {
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
        plat::unsetEnv("LUMENO_COM6");
        plat::unsetEnv("LUMENO_IRQ_SOCKET");
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0) {
            ::close(m_stdout);
        }
    }

    // Polls in steps of 100 ms for at most 10 seconds. Without a newline the text received so far
    // is returned, which the checks in SetUp then report.
    std::string readLine() {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[256];
            ssize_t n = ::read(m_stdout, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got.substr(0, got.find('\n'));
    }

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::map<std::string, std::string> m_paths;
};

TEST_F(BoardSimProgram, MoveAndMeasurementCompleteOverTheInterruptSocket) {
    CLocalBus* bus = CVelmar::GetLocalBus();
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->SetSMSpeed(0, 100), MCU_OK);
    ASSERT_EQ(bus->SetSMRamp(0, 100), MCU_OK);
    ASSERT_EQ(bus->SetSMDirection(0, 1), MCU_OK);
    ASSERT_EQ(bus->SetSMNumberOfSteps(0, 500), MCU_OK);
    ASSERT_EQ(bus->SetSMCommand(0, 4), MCU_OK);
    EXPECT_EQ(bus->SMWait(0, 10000), MCU_OK);
    ASSERT_EQ(bus->SetDOActive(9, 1), MCU_OK);
    // Starts at 9 so that the 0 checked below must come from ODWait.
    char status = 9;
    EXPECT_EQ(bus->ODWait(10000, status), MCU_OK);
    EXPECT_EQ(status, 0);
    // The destructor ends the interrupt thread blocked on the socket.
    CVelmar::DeleteAllDrivers();
}

TEST_F(BoardSimProgram, MissingInterruptSocketLeavesNoBusObject) {
    // Creation must fail as a whole when the interrupt line cannot be attached, and must succeed
    // on the next call once the path is right again.
    plat::setEnv("LUMENO_IRQ_SOCKET", "/nonexistent/irq.sock", 1);
    EXPECT_EQ(CVelmar::GetLocalBus(), nullptr);
    plat::setEnv("LUMENO_IRQ_SOCKET", m_paths["LUMENO_IRQ_SOCKET"].c_str(), 1);
    CLocalBus* bus = CVelmar::GetLocalBus();
    ASSERT_NE(bus, nullptr);
    CVelmar::DeleteAllDrivers();
}

} // namespace
