#pragma once
// The board side of the interrupt socket: sends "I" when the line is
// asserted, enabled and not masked (then masks it); takes "E" (enable),
// "A" (acknowledge) and "D" (disable) from each connected driver. Each
// connection has its own gate; the level is the board's.
#include "plat/irq_line.h"
#include "unix_socket.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace boardsim {

class IrqServer {
public:
    explicit IrqServer(std::string path) : m_path(std::move(path)) {}
    ~IrqServer();
    bool start(std::string* error);
    void stop();
    void setAsserted(bool level);
    std::size_t clientCount();
    uint64_t deliveries() const { return m_deliveries.load(); }

private:
    struct Client {
        int fd;
        plat::IrqGate gate;
    };
    void loop();
    void deliverLocked(Client& c, bool delivered);

    std::string m_path;
    std::mutex m_mutex;
    std::vector<Client> m_clients;
    bool m_level = false;
    std::atomic<uint64_t> m_deliveries{0};
    SocketListener m_listener; // last: its thread goes first
};

} // namespace boardsim
