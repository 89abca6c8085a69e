#pragma once
// What the tests of the whole program share: a run folder, lines read with a
// deadline, and the simulators' control sockets.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace runtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads one line (without its newline) before the deadline; false at the
// end of the output or when the deadline passes.
inline bool readLine(int fd, std::string& line, Clock::time_point deadline) {
    line.clear();
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
}

// A connection to a simulator's control socket with the command written;
// -1 when either fails.
inline int sendControl(const std::string& socketPath, const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    const std::string request = command + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::write(fd, request.data(), request.size()) != ssize_t(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One control line to the board; the reply up to its "OK" line.
inline std::string boardControl(const std::string& socketPath, const std::string& command) {
    const int fd = sendControl(socketPath, command);
    if (fd < 0) {
        return "ERR cannot connect to " + socketPath;
    }
    std::string reply;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (std::string line; readLine(fd, line, deadline) && line != "OK";) {
        reply += line + "\n";
    }
    ::close(fd);
    return reply;
}

// One control line to peripheral-sim: a one-line reply, or a block up to an
// empty line.
inline std::string peripheralControl(const std::string& socketPath, const std::string& command, bool block) {
    const int fd = sendControl(socketPath, command);
    if (fd < 0) {
        return "ERR cannot connect to " + socketPath;
    }
    std::string reply;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (std::string line; readLine(fd, line, deadline);) {
        if (!block || line.empty() || line.rfind("ERR", 0) == 0) {
            if (!(block && line.empty())) {
                reply += line + "\n";
            }
            break;
        }
        reply += line + "\n";
    }
    ::close(fd);
    return reply;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class RunFolder {
public:
    RunFolder() {
        std::string pattern = (fs::temp_directory_path() / "lumeno-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace runtest
