/*
 * Runs the board simulator as a child process and points the device library at it through
 * environment variables. The first call of get builds the session: it copies the sample
 * configuration to a temporary directory, starts the simulator, connects to its control socket,
 * sets up the log and, if asked, initialises the library. The order matters, because the
 * simulator's first output line names the paths the library needs. Later requests share the one
 * socket without a lock, so callers must take turns.
 */
#include "board_session.h"
#include "plat/env.h"

#include "LumAPI.h"
#include "LumLog.h"
#include "LumLogHolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumtest {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The mechanics run this much faster than real time (board-sim and our clock alike).
constexpr const char* kTimeScale = "10";

// Reads byte by byte so that nothing after the newline is lost to the next call. On a time-out or
// a closed end it returns what it has, which may be empty or lack the newline.
std::string readLineFrom(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.empty() || line.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        line.push_back(c);
    }
    return line;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

BoardSession& BoardSession::get(bool initialiseDeviceLibrary) {
    // The library's singletons outlive every test.
    static BoardSession* session = new BoardSession(initialiseDeviceLibrary);
    // Runs the destructor at process exit, to stop the simulator and remove the directory tree,
    // without freeing the object.
    static struct Reaper {
        ~Reaper() { session->~BoardSession(); }
    } reaper;
    return *session;
}

BoardSession::BoardSession(bool initialiseDeviceLibrary) {
    std::string pattern = (fs::temp_directory_path() / "lumapi-board-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = "mkdtemp failed";
        return;
    }
    m_root = pattern;
    std::error_code ec;
    fs::copy(SAMPLE_CONFIG_DIR, m_root, fs::copy_options::recursive, ec);
    fs::create_directories(fs::path(m_root) / "NAND Store/MCU/Log", ec);
    plat::setEnv("LUMENO_ROOT", m_root.c_str(), 1);
    plat::setEnv("LUMENO_TIME_SCALE", kTimeScale, 1);
    plat::setEnv("LUMENO_HEADLESS", "1", 1);
    if (!startSimulator()) {
        return;
    }
    // The log is set up before initialise so that start-up entries reach the file logText reads.
    LumLogHolder::createInstance();
    LumLogHolder::instance()->createLogs(2);
    LumLog* log = LumLogHolder::instance()->getLog(0);
    log->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
    log->setLogLevel(LUM_LOG_DEVINFO);
    log->setFileSize(1 << 30);
    if (initialiseDeviceLibrary) {
        m_initialise = LumAPI::instance()->initialise();
    }
}

// Also ends a session whose start failed part way, as the members keep -1 or an empty string until
// their step is done. The simulator is waited for before its working directory under m_root is
// removed.
BoardSession::~BoardSession() {
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (!m_root.empty()) {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
}

bool BoardSession::startSimulator() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    const std::string dir = m_root + "/sim";
    fs::create_directories(dir);
    const std::string errors = m_root + "/board-sim.err";
    std::vector<std::string> args = {BOARD_SIM_EXE, "--dir", dir};
    std::vector<char*> argv;
    // By reference, as argv must point into args itself. Both are built before the fork, leaving
    // the child little to do before execv.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        m_error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The simulator must not outlive this process, nor hold its output
        // open (a test runner would wait for it).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is set only after the fork. If the parent ended before that, the signal
        // would never come, and the changed parent id shows it.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(out[1], STDOUT_FILENO);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, STDERR_FILENO);
        }
        ::execv(BOARD_SIM_EXE, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    m_pid = pid;
    // With the parent's write end closed, a simulator that dies early ends this read at once
    // instead of after 10 seconds.
    const std::string first = readLineFrom(out[0], 10000);
    ::close(out[0]);
    // LUMENO_COM6=... LUMENO_IRQ_SOCKET=... LUMENO_BOARD_CONTROL=...
    std::istringstream words(first);
    for (std::string w; words >> w;) {
        const auto eq = w.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = w.substr(0, eq);
        const std::string value = w.substr(eq + 1);
        plat::setEnv(key.c_str(), value.c_str(), 1);
        if (key == "LUMENO_BOARD_CONTROL") {
            m_controlPath = value;
        }
    }
    if (std::getenv("LUMENO_COM6") == nullptr || m_controlPath.empty()) {
        m_error = "board-sim did not announce its paths: " + first;
        return false;
    }
    m_control = connectControl();
    if (m_control < 0) {
        m_error = "cannot connect to " + m_controlPath;
        return false;
    }
    return true;
}

int BoardSession::connectControl() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, m_controlPath.c_str(), sizeof(addr.sun_path) - 1);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (Clock::now() > deadline) {
            ::close(fd);
            return -1;
        }
        ::usleep(10000); // the socket appears right after the first line
    }
    return fd;
}

std::string BoardSession::control(const std::string& line) {
    if (m_control < 0) {
        return "ERR no control socket\n";
    }
    const std::string request = line + "\n";
    if (::write(m_control, request.data(), request.size()) != ssize_t(request.size())) {
        return "ERR write failed\n";
    }
    std::string reply;
    // Each line has its own 10 second limit. An empty result means a time-out or a closed socket,
    // and the lines received so far are returned.
    for (;;) {
        const std::string l = readLineFrom(m_control, 10000);
        if (l.empty() || l == "OK\n") {
            return reply;
        }
        reply += l;
        if (l.rfind("ERR", 0) == 0) {
            return reply;
        }
    }
}

// A reply of moving=0 counter=1200 gives two entries. Words without an equals sign are skipped, a
// value that does not start with a number gives 0, and a repeated key keeps its last value.
std::map<std::string, long long> BoardSession::fields(const std::string& line) {
    std::map<std::string, long long> out;
    std::istringstream words(control(line));
    for (std::string w; words >> w;) {
        const auto eq = w.find('=');
        if (eq != std::string::npos) {
            out[w.substr(0, eq)] = std::atoll(w.c_str() + eq + 1);
        }
    }
    return out;
}

std::string BoardSession::hazards() {
    return control("hazards");
}

unsigned long BoardSession::sampleValue(const std::string& key, unsigned device) const {
    std::istringstream in(readFile(fs::path(m_root) / "NAND Store/MCU/MCUConfiguration.ini"));
    for (std::string line; std::getline(in, line);) {
        // The added equals sign keeps a longer key with the same beginning from matching.
        if (line.rfind(key + "=", 0) == 0) {
            std::istringstream values(line.substr(key.size() + 1));
            std::string v;
            for (unsigned i = 0; std::getline(values, v, ','); ++i) {
                // Devices count from 0: for the values 5,7,9, device 1 gives 7.
                if (i == device) {
                    return std::stoul(v);
                }
            }
        }
    }
    // All bits set stands for a key that was not found or has too few values.
    return ~0ul;
}

std::string BoardSession::logText() const {
    return readFile(fs::path(m_root) / "NAND Store/MCU/Log/VevevariError.txt");
}

} // namespace lumtest
