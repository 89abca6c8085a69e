#include "irq_server.h"

#include "unix_socket.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace boardsim {

IrqServer::~IrqServer() {
    stop();
}

bool IrqServer::start(std::string* error) {
    return m_listener.start(m_path, error, [this] { loop(); });
}

void IrqServer::stop() {
    // The listener goes first, so that loop does not poll sockets being closed here. A repeated
    // stop finds the list empty.
    m_listener.stop();
    std::lock_guard lock(m_mutex);
    for (auto& c : m_clients) {
        ::close(c.fd);
    }
    m_clients.clear();
}

void IrqServer::deliverLocked(Client& c, bool delivered) {
    if (delivered) {
        sendAll(c.fd, "I", 1);
        ++m_deliveries;
    }
}

void IrqServer::setAsserted(bool level) {
    std::lock_guard lock(m_mutex);
    // Kept so that a client accepted later starts with the current level.
    m_level = level;
    for (auto& c : m_clients) {
        deliverLocked(c, c.gate.setAsserted(level));
    }
}

std::size_t IrqServer::clientCount() {
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

void IrqServer::loop() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            // The list is a snapshot: wake descriptor, listener, then clients from index 2. The
            // lock is released before poll, otherwise setAsserted would block while the loop
            // waits.
            std::lock_guard lock(m_mutex);
            fds.push_back({m_listener.wakeFd(), POLLIN, 0});
            fds.push_back({m_listener.listenFd(), POLLIN, 0});
            for (auto& c : m_clients) {
                fds.push_back({c.fd, POLLIN, 0});
            }
        }
        // A failed poll, for instance one interrupted by a signal, starts over with a fresh list.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(m_mutex);
                Client c{fd, {}};
                // Sets the new gate to the present level; nothing is sent at this point.
                c.gate.setAsserted(m_level);
                m_clients.push_back(c);
            }
        }
        std::lock_guard lock(m_mutex);
        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            // Looked up by descriptor, since list positions shift when an earlier client is erased
            // in this same pass.
            auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                   [&](const Client& c) { return c.fd == fds[k].fd; });
            if (it == m_clients.end()) {
                continue;
            }
            char buf[64];
            // Must not block, because the mutex is held. End of stream or an error drops the
            // client.
            ssize_t r = ::recv(it->fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (r <= 0) {
                ::close(it->fd);
                m_clients.erase(it);
                continue;
            }
            // One read can carry several commands, handled in order: "DE" disables and then
            // enables. Bytes beyond 64 stay in the socket and wake the next poll.
            for (ssize_t i = 0; i < r; ++i) {
                switch (buf[i]) {
                case 'E':
                    deliverLocked(*it, it->gate.enable());
                    break;
                case 'A':
                    deliverLocked(*it, it->gate.acknowledge());
                    break;
                case 'D':
                    it->gate.disable();
                    break;
                default:
                    break; // line ends and anything else
                }
            }
        }
    }
}

} // namespace boardsim
