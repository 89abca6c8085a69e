#pragma once
// The peripheral simulator: its devices, each on its own port, and one
// control socket for all of them. A command is the device's noun ("jobs"),
// or the device's name and the noun ("ext-printer jobs") where two devices
// share a noun; "help" lists them all.
#include "device.h"

#include <memory>
#include <string>
#include <vector>

namespace simcommon {
class ControlServer;
}

namespace periphsim {

class PeripheralSim {
public:
    // runDir holds the ports' links and the control socket.
    explicit PeripheralSim(std::string runDir);
    ~PeripheralSim();
    PeripheralSim(const PeripheralSim&) = delete;
    PeripheralSim& operator=(const PeripheralSim&) = delete;

    // Before start.
    void add(std::unique_ptr<Device> device);

    // Opens every device's port, then the control socket (unless withControl
    // is false, for in-process tests).
    bool start(std::string* error, bool withControl = true);
    void stop();

    // "LUMENO_COM3=... LUMENO_LPT1=... LUMENO_PERIPHERAL_CONTROL=..."
    std::string environmentLine() const;
    std::string controlSocketPath() const { return m_runDir + "/control.sock"; }

    // One command line; the reply as the control socket sends it.
    std::string control(const std::string& line);

    Device* device(const std::string& name) const;

private:
    std::string help() const;

    std::string m_runDir;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::unique_ptr<simcommon::ControlServer> m_control;
    bool m_started = false;
};

// The instrument's peripherals, each at the port the sample tree names.
void addStandardDevices(PeripheralSim& sim);

} // namespace periphsim
