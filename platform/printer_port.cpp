/*
 * Opens a printer device for writing, by port name or by path, and sends bytes to it under a time
 * limit. A name becomes a path through the port helper, and openPath then takes the device
 * exclusively and turns off byte translation when it is a terminal. A successful open stores the
 * descriptor in m_fd, which write and close use. After a failed open or write, m_lastError holds
 * an errno value.
 */
#include "plat/printer_port.h"

#include "portio.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

// No CR/LF translation: the printer gets every byte as written.
bool makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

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
    // Without waiting: a FIFO without a reader fails at once (ENXIO).
    int error = 0;
    int fd = detail::openExclusive(devicePath, O_WRONLY, error);
    if (fd < 0) {
        m_lastError = error;
        return false;
    }
    // A device that is no terminal, such as a FIFO, has no termios settings and is used as it is.
    if (::isatty(fd) == 1 && !makeRaw(fd)) {
        // Saved before closeExclusive, whose system calls may overwrite errno.
        m_lastError = errno;
        detail::closeExclusive(fd);
        return false;
    }
    m_fd = fd;
    m_lastError = 0;
    return true;
}

void PrinterPort::close() {
    detail::closeExclusive(m_fd);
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
