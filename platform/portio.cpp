/*
 * Finds, opens and writes to the host devices behind named ports. A port name leads to an
 * environment variable that holds the device path; the device is then opened locked and
 * non-blocking. The write loop needs that mode to keep its time limit. Failed opens and writes
 * report an errno value through the error argument.
 */
#include "portio.h"
#include "plat/env.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace plat::detail {

namespace {

using Steady = std::chrono::steady_clock;

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) {
        return 0;
    }
    // Round up so that a sub-millisecond rest still waits.
    return static_cast<int>(left) + 1;
}

// Only the port name is upper-cased, so prefix must be in capitals. With the prefix COM, "com3:"
// looks up LUMENO_COM3, while "COM:" and "COM1234" give nothing.
std::optional<std::string> portDevicePath(std::string_view portName, std::string_view prefix) {
    if (portName.size() <= prefix.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (upper(portName[i]) != prefix[i]) {
            return std::nullopt;
        }
    }
    std::string_view digits = portName.substr(prefix.size());
    if (!digits.empty() && digits.back() == ':') {
        digits.remove_suffix(1);
    }
    if (digits.empty() || digits.size() > 3) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::string variable = "LUMENO_" + std::string(prefix) + std::string(digits);
    std::string path = getEnvOr(variable.c_str(), "");
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

int openExclusive(const std::string& path, int accessMode, int& error) {
    int fd = ::open(path.c_str(), accessMode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The lock belongs to this open, so a second openExclusive() of the same device fails even
    // within this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeExclusive(int& fd) {
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        fd = -1;
    }
}

// Returns the bytes written, fewer than size when time runs out: 6 of 10 gives 6. An error gives
// -1 even after a partial write.
long writeAll(int fd, const uint8_t* data, size_t size, unsigned timeoutMs, int& error) {
    if (fd < 0) {
        error = EBADF;
        return -1;
    }
    // One deadline covers all the waits. It is checked only when the device takes nothing, so a
    // timeout of 0 still tries a write.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            return -1;
        }
        int wait = remainingMs(deadline);
        if (wait == 0) {
            break;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int r = ::poll(&pfd, 1, wait);
        if (r < 0 && errno != EINTR) {
            error = errno;
            return -1;
        }
        // If POLLOUT is set as well, the loop returns to write(), whose own errno is then
        // reported.
        if (r > 0 && (pfd.revents & POLLOUT) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            error = (pfd.revents & POLLHUP) ? EPIPE : EIO;
            return -1;
        }
    }
    return static_cast<long>(written);
}

} // namespace plat::detail
