/*
 * Offers a pseudo-terminal as a serial port: the module opens the link, the simulator holds the
 * master side. replug() opens the pair and starts the reader thread; unplug() ends the thread and
 * closes everything, and a later replug() puts a new terminal behind the same link path. The
 * reader logs each chunk with its time and passes it to the receiver, while send() writes from
 * whichever thread calls it. m_mutex guards the descriptors and the log.
 */
#include "pty_port.h"

#include "plat/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace periphsim {

namespace {

bool makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

PtyPort::PtyPort(Receiver receiver) : m_receiver(std::move(receiver)) {}

PtyPort::~PtyPort() {
    close();
}

bool PtyPort::open(const std::string& linkPath, std::string* error) {
    m_link = linkPath;
    return replug(error);
}

void PtyPort::close() {
    unplug();
}

bool PtyPort::plugged() const {
    std::lock_guard lock(m_mutex);
    return m_master >= 0;
}

bool PtyPort::replug(std::string* error) {
    if (plugged()) {
        return true;
    }
    std::string why;
    if (!openPty(&why)) {
        // openPty may fail halfway with some descriptors open; this closes them and removes the
        // link.
        closePty();
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    m_reader = std::thread([this] { readLoop(); });
    return true;
}

bool PtyPort::openPty(std::string* error) {
    std::lock_guard lock(m_mutex);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = failure("pipe");
        return false;
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        *error = failure("pseudo-terminal");
        return false;
    }
    char name[128];
    if (::ptsname_r(m_master, name, sizeof(name)) != 0) {
        *error = failure("ptsname");
        return false;
    }
    // Raw from the start: no echo, no CR/LF translation before the module
    // configures the port itself.
    m_slaveName = name;
    // This slave end stays open so that the master does not see a hang-up when the module closes
    // the port.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0 || !makeRaw(m_slave) || !makeRaw(m_master)) {
        *error = failure("pseudo-terminal set-up");
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // The link changes in one step: an open sees the old or the new port.
    const std::string fresh = m_link + ".new";
    ::unlink(fresh.c_str());
    // symlink() fails on a name that exists, so a leftover ".new" is removed first; rename() then
    // replaces the old link.
    if (::symlink(name, fresh.c_str()) != 0 || ::rename(fresh.c_str(), m_link.c_str()) != 0) {
        *error = failure(("link " + m_link).c_str());
        return false;
    }
    return true;
}

void PtyPort::unplug() {
    if (m_reader.joinable()) {
        char c = 'q';
        [[maybe_unused]] ssize_t w = ::write(m_wake[1], &c, 1);
        // Joined before closePty, because the loop works on copies of the descriptor numbers, and
        // without m_mutex, which the loop takes itself. Calling unplug from the receiver would
        // make the thread join itself.
        m_reader.join();
    }
    closePty();
}

void PtyPort::closePty() {
    std::lock_guard lock(m_mutex);
    if (!m_link.empty()) {
        ::unlink(m_link.c_str());
    }
    for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool PtyPort::moduleHoldsPort() const {
    std::string slave;
    {
        std::lock_guard lock(m_mutex);
        if (m_master < 0) {
            return false;
        }
        slave = m_slaveName;
    }
    struct stat st{};
    if (::stat(slave.c_str(), &st) != 0) {
        return false;
    }
    // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
    char id[64];
    // Hex major, hex minor and decimal inode, so 0, 0x18 and 5 give "00:18:5".
    std::snprintf(id, sizeof(id), "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("FLOCK") == std::string::npos) {
            continue;
        }
        // The spaces required around the match keep "00:18:5" from being found inside "00:18:57"
        // or "100:18:5".
        const std::size_t at = line.find(id);
        if (at != std::string::npos && at > 0 && line[at - 1] == ' ' &&
            (at + std::strlen(id) == line.size() || line[at + std::strlen(id)] == ' ')) {
            return true;
        }
    }
    return false;
}

bool PtyPort::send(const uint8_t* data, std::size_t size) {
    // Held for the whole write, so two senders cannot mix their bytes and closePty cannot take the
    // descriptor away.
    std::lock_guard lock(m_mutex);
    std::size_t done = 0;
    while (done < size && m_master >= 0) {
        ssize_t n = ::write(m_master, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            // A full buffer gets up to 1000 ms to drain each time; after that send returns false,
            // though a first part may already be written.
            if (::poll(&p, 1, 1000) > 0) {
                continue;
            }
        }
        return false;
    }
    return done == size;
}

std::vector<ReceivedChunk> PtyPort::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void PtyPort::clearReceived() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

void PtyPort::readLoop() {
    int master;
    int wake;
    {
        std::lock_guard lock(m_mutex);
        master = m_master;
        wake = m_wake[0];
    }
    // A message longer than 512 bytes arrives in several chunks, so a receiver has to keep its
    // parsing state between calls.
    uint8_t buf[512];
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the read, so unplug wins over data still waiting.
        if (fds[0].revents != 0) {
            return;
        }
        ssize_t n = ::read(master, buf, sizeof(buf));
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // We hold a slave side, so a hang-up is rare: back off, do not spin.
            pollfd w{wake, POLLIN, 0};
            // Waiting on the wake pipe instead of sleeping lets unplug end the pause at once.
            if (::poll(&w, 1, 5) > 0) {
                return;
            }
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back({plat::nowMs(), std::vector<uint8_t>(buf, buf + n)});
        }
        // Called without m_mutex, since a receiver that answers through send() would otherwise
        // lock it twice.
        m_receiver(buf, static_cast<std::size_t>(n));
    }
}

} // namespace periphsim
