/*
 * Opens a pseudo-terminal pair in raw mode and moves exact byte counts over its descriptors.
 * open() creates the master, unlocks the slave, opens it by name and then makes both raw; the
 * destructor closes whatever was opened. The two transfer functions hide partial transfers and
 * interrupted calls from their callers.
 */
#include "pty_pair.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace lumbench {

namespace {

bool makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    // A read blocks until at least one byte is there and has no timer of its own; time limits come
    // from poll() in readExactly().
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool fail(std::string* error, const char* what) {
    // errno is read here, so this must be called before anything else can change it.
    if (error != nullptr) {
        *error = std::string(what) + ": " + std::strerror(errno);
    }
    return false;
}

} // namespace

PtyPair::~PtyPair() {
    if (m_slave >= 0) {
        ::close(m_slave);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
}

bool PtyPair::open(std::string* error) {
    // Descriptors go straight into the members, so an early return below leaves them to the
    // destructor.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        return fail(error, "posix_openpt");
    }
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        return fail(error, "grantpt/unlockpt");
    }
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        return fail(error, "ptsname_r");
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0) {
        return fail(error, "open slave");
    }
    if (!makeRaw(m_master) || !makeRaw(m_slave)) {
        return fail(error, "raw mode");
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may accept only part of the data; the loop goes on with the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, uint8_t* buffer, std::size_t size, int timeoutMs) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        // The full limit starts anew for each chunk, so the total wait can exceed timeoutMs. On
        // failure, bytes already read stay consumed.
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (p.revents & POLLIN) == 0) {
            return false;
        }
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace lumbench
