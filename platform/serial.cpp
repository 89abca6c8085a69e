/*
 * Drives a serial port: opens it exclusively, sets the line parameters and moves raw bytes with
 * time limits. openPath stores the descriptor first and then calls configure, which needs it. The
 * descriptor does not block, so read waits with poll and write leaves the waiting to the shared
 * write loop. Settings accepted by configure are kept in m_settings and applied again at the next
 * open.
 */
#include "plat/serial.h"

#include "portio.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace plat {

namespace {

using Steady = std::chrono::steady_clock;

// termios takes speed constants, not plain numbers. A rate outside this table gives nullopt, which
// configure reports as EINVAL.
std::optional<speed_t> speedFor(unsigned baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> serialDevicePath(std::string_view portName) {
    return detail::portDevicePath(portName, "COM");
}

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(std::string_view portName) {
    std::optional<std::string> path = serialDevicePath(portName);
    if (!path) {
        m_lastError = ENOENT;
        return false;
    }
    return openPath(*path);
}

bool SerialPort::openPath(const std::string& devicePath) {
    close();
    int error = 0;
    int fd = detail::openExclusive(devicePath, O_RDWR, error);
    if (fd < 0) {
        m_lastError = error;
        return false;
    }
    m_fd = fd;
    m_lastError = 0;
    // A port that cannot be configured does not stay open. close leaves m_lastError alone, so the
    // reason given by configure survives.
    if (!configure(m_settings)) {
        close();
        return false;
    }
    return true;
}

void SerialPort::close() {
    detail::closeExclusive(m_fd);
}

bool SerialPort::configure(const LineSettings& settings) {
    // The values are checked before the descriptor, so bad settings give EINVAL even on a closed
    // port.
    std::optional<speed_t> speed = speedFor(settings.baudRate);
    if (!speed || settings.dataBits < 5 || settings.dataBits > 8 ||
        (settings.stopBits != 1 && settings.stopBits != 2)) {
        m_lastError = EINVAL;
        return false;
    }
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        m_lastError = errno;
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Cleared first because the settings below only add bits. Without this, parity or a second
    // stop bit from an earlier use of the device would remain.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, CREAD turns the receiver on, and HUPCL drops the modem
    // lines on the last close.
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    switch (settings.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (settings.parity != Parity::None) {
        tio.c_cflag |= PARENB;
        if (settings.parity == Parity::Odd) {
            tio.c_cflag |= PARODD;
        }
    }
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    if (settings.hardwareFlowControl) {
        tio.c_cflag |= CRTSCTS;
    }
    // With both at 0 the terminal's read returns at once with whatever is there; the waiting is
    // done by poll in read.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_lastError = errno;
        return false;
    }
    // Best effort: a pseudo-terminal has no modem lines.
    for (auto [line, bit] : {std::pair{settings.dtr, TIOCM_DTR}, std::pair{settings.rts, TIOCM_RTS}}) {
        if (line != ModemLine::Unchanged) {
            int bits = bit;
            [[maybe_unused]] int r = ::ioctl(m_fd, line == ModemLine::On ? TIOCMBIS : TIOCMBIC, &bits);
        }
    }
    // Stored only now, so a failed call keeps the earlier settings for the next open.
    m_settings = settings;
    return true;
}

// Returns as soon as some bytes are there, possibly fewer than size. The time limit covers the
// wait for the first byte; 0 means that none came in time, -1 an error or a hang-up.
long SerialPort::read(uint8_t* buffer, size_t size, unsigned firstByteTimeoutMs) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    // One deadline for all passes, so interrupted calls do not lengthen the wait.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(firstByteTimeoutMs);
    // A raw terminal (VMIN = VTIME = 0) reads 0 bytes when nothing waits, so
    // an empty read is only a hang-up right after poll reported input.
    bool pollSaidReadable = false;
    for (;;) {
        ssize_t n = ::read(m_fd, buffer, size);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return -1;
        }
        if (n == 0 && pollSaidReadable) {
            m_lastError = EPIPE;
            return -1;
        }
        // Asked after the first read attempt, so a limit of 0 still fetches bytes that are already
        // waiting.
        int wait = detail::remainingMs(deadline);
        if (wait == 0) {
            return 0;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, wait);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_lastError = errno;
            return -1;
        }
        if (r == 0) {
            return 0;
        }
        // A hang-up reported together with POLLIN goes on to read first, so that the last bytes
        // are not lost.
        if ((pfd.revents & POLLIN) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            m_lastError = (pfd.revents & POLLHUP) ? EPIPE : EIO;
            return -1;
        }
        pollSaidReadable = (pfd.revents & POLLIN) != 0;
    }
}

long SerialPort::write(const uint8_t* data, size_t size, unsigned timeoutMs) {
    int error = 0;
    long written = detail::writeAll(m_fd, data, size, timeoutMs, error);
    if (written < 0) {
        m_lastError = error;
    }
    return written;
}

// Asks the driver for the bytes waiting in its input queue and takes none of them. A failure gives
// -1 and leaves m_lastError unchanged.
long SerialPort::inputCount() const {
    if (m_fd < 0) {
        return -1;
    }
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

} // namespace plat
