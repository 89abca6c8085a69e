/*
 * Ties a pseudo-terminal port to the device built on it: bytes from the port go to the derived
 * class's onBytes(), and the commands common to such devices act on the port. The commands capture
 * this, so they must not outlive the device.
 */
#include "device.h"

#include "text_util.h"

#include <cctype>

namespace periphsim {

// onBytes() has no body in this class, so the port must not call back before the derived object is
// built; opening it waits for start().
PtyDevice::PtyDevice() : m_port([this](const uint8_t* data, std::size_t size) { onBytes(data, size); }) {}

bool PtyDevice::start(const std::string& runDir, std::string* error) {
    // With runDir "/run/x" and port name "COM2" the link is "/run/x/com2".
    std::string link = runDir + "/";
    for (char c : portName()) {
        link += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return m_port.open(link, error);
}

void PtyDevice::stop() {
    m_port.close();
}

std::vector<Command> PtyDevice::commands() {
    return {
        {"unplug", "unplug: pull the cable (the module's reads and writes fail, an open fails)", false,
         [this](const Args&) {
             m_port.unplug();
             return std::string("OK");
         }},
        {"replug", "replug: a new pseudo-terminal behind the same path", false,
         [this](const Args&) {
             std::string why;
             return m_port.replug(&why) ? std::string("OK") : "ERR " + why;
         }},
        {"received", "received: every chunk of bytes from the module with its time stamp (ms)", true,
         [this](const Args&) {
             std::string out;
             for (const ReceivedChunk& c : m_port.received()) {
                 out += std::to_string(c.atMs) + " " + hexText(c.bytes) + "\n";
             }
             return out;
         }},
        {"clear", "clear: forget the received bytes and what the device recorded", false,
         [this](const Args&) {
             m_port.clearReceived();
             onClear();
             return std::string("OK");
         }},
    };
}

} // namespace periphsim
