// Starts the board-sim program and talks to it over its pseudo-terminal,
// its interrupt socket and its control socket.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Has to stand outside the namespaces; declared inside boardsim it would name a different
// variable.
extern char** environ;

namespace boardsim {
namespace {

using Clock = std::chrono::steady_clock;

// Reads until the predicate holds on what was read, or the deadline passes.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done, int timeoutMs = 5000) {
    // The predicate sees everything read so far and is tested before each read. On a timeout, end
    // of stream or error the text collected up to then is returned, so callers must check it.
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(got)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        // A chunk can hold more than the predicate needed. The surplus is returned with the rest,
        // not kept for the next call.
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A reply frame: from the first flag to the next one.
bool hasFrame(const std::string& s) {
    // Only the flags count: two adjacent ones satisfy this too, while a single 7E at the end does
    // not.
    auto first = s.find('\x7E');
    return first != std::string::npos && s.find('\x7E', first + 1) != std::string::npos;
}

Bytes toBytes(const std::string& s) {
    // A char such as 0xAA may be negative; the conversion to uint8_t wraps it back to the same
    // byte value.
    return Bytes(s.begin(), s.end());
}

// Each test gets its own board-sim process. SetUp learns the paths of its ports and sockets from
// the first line it prints, and the helpers look them up by name in paths_.
class BoardSimProcess : public ::testing::Test {
protected:
    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child needs only the write end, which has become its standard output.
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char exe[] = BOARD_SIM_EXE;
        char* argv[] = {exe, nullptr};
        // The program's mechanics run on the scaled clock.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // An inherited scale is left out so that the list holds a single entry for that name;
            // 18 is the length of the prefix with its equals sign.
            if (std::strncmp(*e, "LUMENO_TIME_SCALE=", 18) != 0) {
                env.emplace_back(*e);
            }
        }
        env.emplace_back("LUMENO_TIME_SCALE=50");
        // Pointers are taken only once env is complete, since a growing vector moves its strings
        // and would leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // posix_spawn returns the error number itself, so 0 is the only success.
        ASSERT_EQ(posix_spawn(&pid_, exe, &fa, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        stdout_ = out[0];
        std::string line =
            readUntil(stdout_, [](const std::string& s) { return s.find('\n') != std::string::npos; });
        ASSERT_NE(line.find('\n'), std::string::npos) << "no first line from board-sim";
        std::istringstream in(line.substr(0, line.find('\n')));
        // Splits at blanks and then at the first equals sign: "LUMENO_COM1=/x" gives the key
        // LUMENO_COM1 and the value "/x".
        for (std::string kv; in >> kv;) {
            auto eq = kv.find('=');
            ASSERT_NE(eq, std::string::npos) << kv;
            paths_[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Two ports and two sockets. The check matters because paths_[name] would later turn a
        // missing name into an empty path.
        ASSERT_EQ(paths_.size(), 4u) << line;
        ASSERT_EQ(paths_.count("LUMENO_COM1"), 1u) << line;
    }

    void TearDown() override {
        // The guard is vital: kill with -1 would signal every process the user may signal. A pid
        // still set here means that the test stopped before it reaped the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
        }
    }

    int openPort(const char* name = "LUMENO_COM6") {
        // A failed open is not reported here; the negative descriptor goes back to the caller.
        int fd = ::open(paths_[name].c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    }

    int openControl() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // One byte less than the field is copied, so the zeroed last byte still ends the path.
        std::strncpy(addr.sun_path, paths_["LUMENO_BOARD_CONTROL"].c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    }

    std::string command(int fd, const std::string& line) {
        std::string l = line + "\n";
        EXPECT_EQ(::write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        // Replies vary in length, so the end is recognised by the closing OK line or by an error.
        return readUntil(fd, [](const std::string& s) {
            return s.ends_with("OK\n") || s.rfind("ERR ") != std::string::npos;
        });
    }

    Bytes exchange(int port, const Bytes& request) {
        EXPECT_EQ(::write(port, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        return toBytes(readUntil(port, hasFrame));
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
    std::map<std::string, std::string> paths_;
};

// One long scenario on a single process, because later checks count what earlier steps did: the
// recorded frames, the number of connects and the sequence numbers of each slave.
TEST_F(BoardSimProcess, TalksOverPortSocketsAndStopsOnSigterm) {
    int port = openPort();
    ASSERT_GE(port, 0);
    EXPECT_EQ(exchange(port, test::connectFrame(0x14)), test::bytes("7E 14 73 AA BC 7E"));

    auto line = plat::makeSocketIrqLine(paths_["LUMENO_IRQ_SOCKET"]);
    ASSERT_TRUE(line->attach());
    int control = openControl();
    EXPECT_EQ(command(control, "status 0x14 0x6111"), "OK\n");
    EXPECT_EQ(line->wait(5000), plat::IrqWait::Signalled);

    // The driver may close and reopen the port.
    ::close(port);
    port = openPort();
    // Sent without a new connect: the link to 0x14 outlives the reopened port, so control byte
    // 0x10 still carries numbers 0 and 0. The reply brings the status queued before the port was
    // closed.
    EXPECT_EQ(exchange(port, test::bytes("7E 14 10 01 01 04 00 02 00 00 B8 29 7E")),
              encodeFrame(0x14, 0x30, test::bytes("01 01 04 00 02 61 11")));
    line->acknowledge();
    EXPECT_EQ(line->wait(50), plat::IrqWait::TimedOut);

    // A move of the radial arm (2000 steps at speed 1: 20 s of board time)
    // ends on its own, well within 10 s at the program's time scale of 50.
    EXPECT_EQ(exchange(port, test::connectFrame(0x18)), encodeFrame(0x18, 0x73, {}));
    exchange(port, test::request(
                       0x18, 0, 0,
                       test::bytes("01 50 14 10 02 00 01 01 01 01 11 02 00 64 02 04 00 00 07 D0 00 01 04")));
    EXPECT_EQ(line->wait(10000), plat::IrqWait::Signalled);
    // The trailing blank keeps a count such as 20000 from matching.
    EXPECT_NE(command(control, "motor 0").find("counter=2000 "), std::string::npos);
    EXPECT_EQ(exchange(port, test::request(0x18, 1, 1, test::bytes("01 01 04 00 02 00 00"))),
              encodeFrame(0x18, 0x52, test::bytes("01 01 04 00 02 61 11")));
    line->acknowledge();

    // The barcode scanner on its own port: set up, then a reading with no
    // label under the beam.
    int scanner = openPort("LUMENO_COM1");
    ASSERT_GE(scanner, 0);
    // "$+" and "$-" enclose the settings and each line ends with CR. The last two bytes, 0x12 and
    // 0x14, open and close a reading straight after the set-up.
    const std::string setup = "\r$+$*\r$+CP0$-\r$+\rEA0102\rEA1103\rBK0\rAZ0\rAI11\r\r$-\r\x12\x14";
    ASSERT_EQ(::write(scanner, setup.data(), setup.size()), static_cast<ssize_t>(setup.size()));
    // A reading that decoded nothing yields three bytes: start marker, no-read character, stop
    // marker.
    EXPECT_EQ(readUntil(scanner, [](const std::string& s) { return s.size() >= 3; }), "\x02?\x03");
    EXPECT_EQ(command(control, "scanner").rfind("configured=1 programming=0 reading=0", 0), 0u);
    ::close(scanner);

    // Ten frames have crossed the bus port by now, five each way. The status exchange with 0x14 is
    // the third and fourth, so the last eight just reach back to it.
    std::string frames = command(control, "frames 8");
    EXPECT_NE(frames.find("> 7E 14 10 01 01 04 00 02 00 00 B8 29 7E"), std::string::npos) << frames;
    EXPECT_NE(frames.find("< 7E 14 30"), std::string::npos) << frames;
    EXPECT_NE(command(control, "bogus").find("ERR "), std::string::npos);
    // One connect each for 0x14 and 0x18; reopening the port added none.
    EXPECT_NE(command(control, "counters").find("connects=2"), std::string::npos);

    ::close(control);
    ::close(port);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t r = 0;
    // WNOHANG with a deadline, because a blocking wait would hang the test if the program did not
    // stop.
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(10)); // polling a child's exit has no condition to wait on
    }
    ASSERT_EQ(r, pid_);
    // The child is reaped and its pid may be reused, so TearDown must not signal it.
    pid_ = -1;
    // True only if the program ended by exiting; a death by the signal itself would fail here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(paths_["LUMENO_IRQ_SOCKET"]));
    EXPECT_FALSE(std::filesystem::exists(paths_["LUMENO_BOARD_CONTROL"]));
}

} // namespace
} // namespace boardsim
