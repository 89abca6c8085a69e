#include "plat/printer_port.h"

#include "portio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

std::optional<std::string> printerDevicePath(std::string_view portName) {
    if (auto path = detail::portDevicePath(portName, "LPT")) {
        return path;
    }
    return detail::portDevicePath(portName, "COM");
}

PrinterPort::~PrinterPort() {
    close();
}

bool PrinterPort::open(std::string_view portName) {
    std::optional<std::string> path = printerDevicePath(portName);
    if (!path) {
        close();
        m_lastError = ENOENT;
        return false;
    }
    return openPath(*path);
}

bool PrinterPort::openPath(const std::string& devicePath) {
    close();
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead of
    // waiting for one.
    int fd = ::open(devicePath.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    if (::isatty(fd) == 1) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            m_lastError = errno;
            ::close(fd);
            return false;
        }
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            m_lastError = errno;
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    m_lastError = 0;
    return true;
}

void PrinterPort::close() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

long PrinterPort::write(const uint8_t* data, size_t size, unsigned timeoutMs) {
    int error = 0;
    long written = detail::writeAll(m_fd, data, size, timeoutMs, error);
    if (written < 0) {
        m_lastError = error;
    }
    return written;
}

} // namespace plat
