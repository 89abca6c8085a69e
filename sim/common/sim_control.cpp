/*
 * Serves text commands to several clients from one thread. The loop polls the wake pipe, the
 * listening socket and the clients, collects each client's bytes until a line is complete, and
 * sends back the handler's reply before it takes the next line. The handler runs on this thread,
 * so a slow one holds up all clients.
 */
#include "sim_control.h"

#include "sim_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simcommon {

namespace {
constexpr std::size_t kLineLimit = 4096;
}

ControlServer::~ControlServer() {
    stop();
}

bool ControlServer::start(std::string* error) {
    return m_listener.start(m_path, error, [this] { loop(); });
}

void ControlServer::stop() {
    // Joins the loop thread first; after that the client list can be changed from here.
    m_listener.stop();
    for (auto& c : m_clients) {
        ::close(c.fd);
    }
    m_clients.clear();
}

void ControlServer::loop() {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_listener.wakeFd(), POLLIN, 0});
        fds.push_back({m_listener.listenFd(), POLLIN, 0});
        for (auto& c : m_clients) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return;
        }
        std::vector<int> gone;
        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            // Entry k belongs to client k - 2. This holds because clients are removed and added
            // after this pass, not during it.
            Client& c = m_clients[k - 2];
            char buf[512];
            ssize_t r = ::recv(c.fd, buf, sizeof(buf), 0);
            if (r <= 0) {
                gone.push_back(c.fd);
                continue;
            }
            c.buffer.append(buf, static_cast<std::size_t>(r));
            std::size_t nl;
            while ((nl = c.buffer.find('\n')) != std::string::npos) {
                std::string line = c.buffer.substr(0, nl);
                c.buffer.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                std::string reply = m_handler(line);
                if (!sendAll(c.fd, reply.data(), reply.size())) {
                    gone.push_back(c.fd);
                    break;
                }
            }
            // Whole lines are already taken out, so the limit applies to an unfinished line.
            if (c.buffer.size() > kLineLimit) {
                sendAll(c.fd, "ERR line too long\n", 18);
                c.buffer.clear();
            }
        }
        for (int fd : gone) {
            ::close(fd);
            std::erase_if(m_clients, [fd](const Client& c) { return c.fd == fd; });
        }
        // A client accepted here is first polled in the next round.
        if ((fds[1].revents & POLLIN) != 0) {
            int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_clients.push_back({fd, {}});
            }
        }
    }
}

} // namespace simcommon
