#pragma once
// A simulated peripheral: a port the module opens and the control commands
// of the device. Adding a device to peripheral-sim is one class derived
// from PtyDevice plus its line in devices.cpp.
#include "pty_port.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace periphsim {

using Args = std::vector<std::string>;

// One control command. The reply is one line ("OK ...", "ERR ...") or, for a
// block command, lines that the control socket ends with an empty line (an
// "ERR ..." reply is always one line).
struct Command {
    std::string noun;
    std::string usage;
    bool block = false;
    std::function<std::string(const Args& args)> run;
};

class Device {
public:
    virtual ~Device() = default;
    // The name that addresses the device's commands ("printer unplug").
    virtual std::string name() const = 0;
    // The port name the sample tree's ini file gives the device ("COM3",
    // "LPT1"); the module finds the port through LUMENO_<port>.
    virtual std::string portName() const = 0;
    virtual bool start(const std::string& runDir, std::string* error) = 0;
    virtual void stop() = 0;
    // What LUMENO_<port> is set to.
    virtual std::string portPath() const = 0;
    virtual std::vector<Command> commands() = 0;
};

// A device on one pseudo-terminal. It offers unplug, replug, received (the
// bytes with their time stamps) and clear; a derived device interprets the
// bytes and adds its own commands.
class PtyDevice : public Device {
public:
    bool start(const std::string& runDir, std::string* error) override;
    void stop() override;
    std::string portPath() const override { return m_port.linkPath(); }
    std::vector<Command> commands() override;

    PtyPort& port() { return m_port; }

protected:
    PtyDevice();
    // On the port's reader thread. A derived device calls stop() first in its
    // destructor, so that no bytes arrive while it goes.
    virtual void onBytes(const uint8_t* data, std::size_t size) = 0;
    // Forget what the device recorded.
    virtual void onClear() = 0;

private:
    PtyPort m_port;
};

} // namespace periphsim
