/*
 * Opens Unix stream sockets, sends whole buffers and runs a listener's thread. start() makes the
 * socket and the wake pipe before the thread, so the loop finds both open. stop() writes to the
 * pipe, and the loop must watch its read end and return, or the join would wait for ever.
 */
#include "sim_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace simcommon {

int listenUnix(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // A path as long as sun_path is refused too, as its end mark needs one byte.
    if (path.size() >= sizeof(addr.sun_path)) {
        if (error != nullptr) {
            *error = "socket path too long: " + path;
        }
        return -1;
    }
    struct stat st {};
    // Removes a socket left by an earlier run, which would make bind fail. Another kind of file
    // stays, and bind then reports the error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error != nullptr) {
            *error = std::string("socket: ") + std::strerror(errno);
        }
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
        if (error != nullptr) {
            *error = "bind " + path + ": " + std::strerror(errno);
        }
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        // send may take just part of the data; the loop goes on with the rest.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool SocketListener::start(const std::string& path, std::string* error, std::function<void()> loop) {
    m_path = path;
    m_listen = listenUnix(path, error);
    if (m_listen < 0) {
        return false;
    }
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error != nullptr) {
            *error = std::string("pipe: ") + std::strerror(errno);
        }
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_thread = std::thread(std::move(loop));
    return true;
}

void SocketListener::stop() {
    if (m_thread.joinable()) {
        char c = 'q';
        [[maybe_unused]] ssize_t w = ::write(m_wake[1], &c, 1);
        // The descriptors are closed after the join, because the loop still polls them until then.
        m_thread.join();
    }
    for (int& fd : m_wake) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
        ::unlink(m_path.c_str());
    }
}

} // namespace simcommon
