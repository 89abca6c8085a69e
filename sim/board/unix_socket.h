#pragma once
// The socket helpers are shared with the other simulators.
#include "sim_socket.h"

namespace boardsim {
using simcommon::listenUnix;
using simcommon::sendAll;
using simcommon::SocketListener;
} // namespace boardsim
