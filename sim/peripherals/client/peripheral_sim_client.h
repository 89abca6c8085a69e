/*
 * Drives a simulator program as a child process of the test over a Unix socket. The constructor
 * does the whole start-up: it spawns the program, reads one line from its stdout and connects to
 * the control path named there. A step that fails leaves started() false, so a test checks that
 * first. command() and block() each send a line and wait for its reply, while exportPorts() is a
 * separate step for the test to call.
 */
#pragma once
// peripheral-sim as a separate process, for tests: starts the program, reads
// its settings line, exports the port settings (LUMENO_COMn, LUMENO_LPTn)
// into this process's environment and talks to the control socket.
#include "plat/env.h"
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace periphsim::client {

class PeripheralSimProcess {
public:
    // extraEnv: "NAME=value" entries for the program (LUMENO_TIME_SCALE=...).
    explicit PeripheralSimProcess(std::vector<std::string> extraEnv = {}) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        for (const std::string& extra : extraEnv) {
            env.push_back(extra);
        }
        // envp points into the strings of env, so it is filled only once env has stopped growing;
        // a reallocation would leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        char exe[] = PERIPHERAL_SIM_EXE;
        char* argv[] = {exe, nullptr};
        const int spawned = posix_spawn(&m_pid, exe, &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // With the parent's write end closed, a program that dies early ends the pipe, and
        // readLine() returns instead of waiting out its 20 seconds. The read end is stored before
        // the spawn check so that the destructor closes it either way.
        m_stdout = out[0];
        if (spawned != 0) {
            m_pid = -1;
            return;
        }
        std::string line = readLine(m_stdout, 20000);
        std::istringstream in(line);
        // "A=1 B=x=y" gives A the value "1" and B the value "x=y", as each word is cut at its
        // first '='. A word without one is skipped.
        for (std::string kv; in >> kv;) {
            auto eq = kv.find('=');
            if (eq != std::string::npos) {
                m_settings[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
        }
        m_control = connectTo(setting("LUMENO_PERIPHERAL_CONTROL"));
    }

    ~PeripheralSimProcess() {
        // stop() is also false for a non-zero exit status, but then it has reaped the child and
        // set m_pid to -1. The second test of m_pid keeps SIGKILL for a child that is still there.
        if (m_control >= 0) {
            ::close(m_control);
        }
        // SIGTERM first: the program then removes its run folder.
        if (m_pid > 0 && !stop() && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0) {
            ::close(m_stdout);
        }
        for (const std::string& name : m_exported) {
            plat::unsetEnv(name.c_str());
        }
    }
    PeripheralSimProcess(const PeripheralSimProcess&) = delete;
    PeripheralSimProcess& operator=(const PeripheralSimProcess&) = delete;

    bool started() const { return m_pid > 0 && m_control >= 0; }
    const std::map<std::string, std::string>& settings() const { return m_settings; }
    std::string setting(const std::string& name) const {
        auto it = m_settings.find(name);
        return it == m_settings.end() ? std::string() : it->second;
    }

    // Sets LUMENO_COMn and LUMENO_LPTn here, until the destructor.
    void exportPorts() {
        for (const auto& [name, value] : m_settings) {
            if (name != "LUMENO_PERIPHERAL_CONTROL") {
                plat::setEnv(name.c_str(), value.c_str(), 1);
                m_exported.push_back(name);
            }
        }
    }

    // A one-line reply, without its line end.
    std::string command(const std::string& line) {
        // Text behind the first line end is dropped, so requests go one at a time. After a timeout
        // or a lost connection the result is what came so far, possibly empty.
        send(line);
        std::string reply = readUntil([](const std::string& s) { return s.find('\n') != std::string::npos; });
        return reply.substr(0, reply.find('\n'));
    }

    // The lines of a block reply (an "ERR ..." reply is one line).
    std::vector<std::string> block(const std::string& line) {
        send(line);
        // The test sees all the text so far: "a\nb\n\n" ends at its empty line and gives two
        // lines, a lone "\n" is an empty block, and an ERR reply ends at its first line end
        // because no empty line follows it.
        std::string reply = readUntil([](const std::string& s) {
            return s.starts_with("ERR") ? s.find('\n') != std::string::npos
                                        : s.find("\n\n") != std::string::npos || s == "\n";
        });
        std::vector<std::string> lines;
        std::istringstream in(reply);
        for (std::string l; std::getline(in, l) && !l.empty();) {
            lines.push_back(l);
        }
        return lines;
    }

    // SIGTERM, then waits for the exit; true when it exited with 0.
    bool stop() {
        if (m_pid <= 0) {
            return false;
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t r = 0;
        // waitpid gives 0 while the child runs, its pid once it has exited and -1 on an error, so
        // both results end the loop early.
        while ((r = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a child's exit has no fd to wait on
        }
        if (r != m_pid) {
            return false;
        }
        // Once reaped, the pid may be reused by the system, so no later signal may go to it.
        m_pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static std::string readLine(int fd, int timeoutMs) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char c;
            if (::read(fd, &c, 1) != 1) {
                break;
            }
            got += c;
        }
        return got.substr(0, got.find('\n'));
    }

    static int connectTo(const std::string& path) {
        sockaddr_un addr{};
        // The path needs room for its closing zero, so one as long as the array is refused.
        if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
            return -1;
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }

    void send(const std::string& line) {
        std::string l = line + "\n";
        if (m_control >= 0) {
            // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into a plain error. The result is
            // unused, since a failure shows as a missing reply in readUntil().
            [[maybe_unused]] ssize_t n = ::send(m_control, l.data(), l.size(), MSG_NOSIGNAL);
        }
    }

    // Returns when done(text so far) holds, after 20 seconds in all, or when the peer closes. In
    // the last two cases the caller gets partial text.
    template <class Done>
    std::string readUntil(Done done) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_control >= 0 && !done(got)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd p{m_control, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char buf[4096];
            ssize_t n = ::recv(m_control, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    pid_t m_pid = -1;
    // Held open until the destructor although one line is read: without a reader, later output of
    // the program would fail with a broken pipe.
    int m_stdout = -1;
    int m_control = -1;
    std::map<std::string, std::string> m_settings;
    std::vector<std::string> m_exported;
};

} // namespace periphsim::client
