#pragma once
// The line-based control socket: each line received is handed to the
// handler, whose reply goes back (the handler ends it as its protocol
// wants: the board with "OK" or "ERR ...").
#include "sim_socket.h"

#include <functional>
#include <string>
#include <vector>

namespace simcommon {

class ControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;
    ControlServer(std::string path, Handler handler)
        : m_path(std::move(path)), m_handler(std::move(handler)) {}
    ~ControlServer();
    bool start(std::string* error);
    void stop();

private:
    struct Client {
        int fd;
        std::string buffer;
    };
    void loop();

    std::string m_path;
    Handler m_handler;
    std::vector<Client> m_clients; // only the loop thread touches it
    SocketListener m_listener;     // last: its thread goes first
};

} // namespace simcommon
