#pragma once
// Small helpers for the board's Unix-domain stream sockets.
#include <string>

namespace boardsim {

// Binds and listens on path (an old socket file there is replaced). -1 on
// failure with the reason in error.
int listenUnix(const std::string& path, std::string* error);
// Writes all bytes (the socket is blocking); false when the peer is gone.
bool sendAll(int fd, const void* data, std::size_t n);

} // namespace boardsim
