#pragma once
// Unix-domain stream sockets of the simulators' control and interrupt servers.
#include <functional>
#include <string>
#include <thread>

namespace simcommon {

// Binds and listens on path (an old socket file there is replaced). -1 on
// failure with the reason in error.
int listenUnix(const std::string& path, std::string* error);
// Writes all bytes (the socket is blocking); false when the peer is gone.
bool sendAll(int fd, const void* data, std::size_t n);

// A listening socket served by one thread, with a pipe that wakes the
// thread's poll for the stop. The loop polls wakeFd() and listenFd() and
// returns once wakeFd() is readable.
class SocketListener {
public:
    SocketListener() = default;
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;
    ~SocketListener() { stop(); }

    bool start(const std::string& path, std::string* error, std::function<void()> loop);
    // Wakes and joins the loop, then closes the socket and removes its file.
    void stop();
    int listenFd() const { return m_listen; }
    int wakeFd() const { return m_wake[0]; }

private:
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace simcommon
