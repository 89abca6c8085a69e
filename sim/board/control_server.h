#pragma once
// The control socket is shared with the other simulators.
#include "sim_control.h"

namespace boardsim {
class ControlServer : public simcommon::ControlServer {
public:
    using simcommon::ControlServer::ControlServer;
};
} // namespace boardsim
