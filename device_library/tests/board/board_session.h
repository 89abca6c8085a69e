#pragma once
// The whole hardware path against the board simulator as a separate process:
// board-sim is started once per test process, the device library is brought
// up on a copy of the sample configuration tree and talks to it over the
// simulator's pseudo-terminal and interrupt socket. The control socket sets
// inputs and faults and reads the mechanics.
#include "LumTypes.h"

#include <cstdint>
#include <map>
#include <string>

namespace lumtest {

class BoardSession {
public:
    // Starts board-sim and, unless asked not to, initialises the device
    // library (once per process: the first call decides).
    static BoardSession& get(bool initialiseDeviceLibrary = true);

    LUM_RETVAL initialiseResult() const { return m_initialise; }
    const std::string& startError() const { return m_error; }

    // One control line; the reply without its closing "OK" line. An "ERR"
    // reply is returned with the ERR line.
    std::string control(const std::string& line);
    // "key=value" fields of a one-line reply (for "motor n", "di n", ...).
    std::map<std::string, long long> fields(const std::string& line);
    std::string hazards();

    // Value of a numeric key of the sample MCU configuration for a device.
    unsigned long sampleValue(const std::string& key, unsigned device) const;

    std::string logText() const;

    ~BoardSession();

private:
    explicit BoardSession(bool initialiseDeviceLibrary);
    bool startSimulator();
    int connectControl();

    int m_pid = -1;
    int m_control = -1;
    std::string m_root;
    std::string m_error;
    std::string m_controlPath;
    LUM_RETVAL m_initialise = LUM_ERROR;
};

} // namespace lumtest
