#pragma once
// What the tests of the program on an X display share: the environment for
// the processes they start, the start itself, and an X server of their own
// (Xvfb), optionally with its screen kept in a file, and the fixture that
// starts the run script on it.
#include "run_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace runtest {

// AddressSanitizer's strict string checks take the X keyboard library's
// strndup of a counted, unterminated name for an overflow; on the X display
// the program runs without them (every other check stays).
inline std::string withoutStrictStringChecks(std::string setting) {
    const std::string strict = "strict_string_checks=1";
    const size_t at = setting.find(strict);
    if (at != std::string::npos) {
        setting.replace(at, strict.size(), "strict_string_checks=0");
    }
    return setting;
}

// The environment without the instrument's and Qt's settings, plus extra.
inline std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            env.push_back(withoutStrictStringChecks(*e));
        } else if (std::strncmp(*e, "LUMENO_", 7) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
                   std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts a program (found on PATH) with its stdout to outFd (-1: inherited);
// -1 when it cannot start.
inline pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, int outFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

inline int waitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An X server of our own; its display number as ":n". With a frame buffer
// folder, the screen is kept there as the file "Xvfb_screen0" (XWD format).
class XServer {
public:
    explicit XServer(const std::string& frameBufferDir = {}) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "640x480x24", "-nolisten", "tcp"};
        if (!frameBufferDir.empty()) {
            args.insert(args.end(), {"-fbdir", frameBufferDir});
        }
        m_pid = spawn(args, environment({}));
        ::close(fds[1]);
        std::string number;
        if (m_pid > 0 && readLine(fds[0], number, Clock::now() + std::chrono::seconds(30)) && !number.empty()) {
            m_display = ":" + number;
        }
        ::close(fds[0]);
    }
    ~XServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            waitExit(m_pid);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The run script on an X server of its own: its output through a pipe,
// xdotool on its display, the script stopped at the end.
class ScreenFixture : public ::testing::Test {
protected:
    // keepFrameBuffer: the screen is kept as a file in frameBufferDir().
    explicit ScreenFixture(bool keepFrameBuffer = false)
        : m_x(keepFrameBuffer ? m_fb.path().string() : std::string()) {}
    ~ScreenFixture() override {
        if (m_script > 0) {
            ::kill(m_script, SIGINT);
            waitExit(m_script);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
        if (m_null >= 0) {
            ::close(m_null);
        }
    }

    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // On a real display the program runs Qt's X11 plugin over libxcb and
        // GLib's event loop, none of them instrumented: ThreadSanitizer sees
        // their own locking as races. The GUI's threads are checked offscreen.
        GTEST_SKIP() << "X display libraries are not instrumented for ThreadSanitizer";
#endif
        ASSERT_FALSE(m_x.display().empty()) << "Xvfb did not start (scripts/setup-deps installs it)";
        ASSERT_TRUE(xdotool({"version"})) << "xdotool is missing (scripts/setup-deps installs it)";
    }

    // Runs xdotool on the display; true when it succeeded.
    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const pid_t pid = spawn(args, environment({"DISPLAY=" + m_x.display()}), m_null);
        return pid > 0 && waitExit(pid) == 0;
    }

    // The run script at that time scale on the display, its stdout to m_out.
    void startScript(int timeScale) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        m_script = spawn({RUN_INSTRUMENT, "--no-build", "--bin", BIN_DIR, "--run", m_run.path().string()},
                         environment({"LUMENO_TIME_SCALE=" + std::to_string(timeScale), "DISPLAY=" + m_x.display()}),
                         out[1]);
        ::close(out[1]);
        m_out = out[0];
        ASSERT_GT(m_script, 0);
    }

    const fs::path& frameBufferDir() const { return m_fb.path(); }

    RunFolder m_fb;
    XServer m_x;
    RunFolder m_run;
    int m_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int m_out = -1;
    pid_t m_script = -1;
};

} // namespace runtest
