#pragma once
// The one call log of the device fakes: every call of every fake device in
// the order the calls began, with its arguments, its thread and its start and
// end on the system clock (device milliseconds, so the time scale applies).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sctest {

struct Call {
    std::string device; // the id's name, e.g. "SM_MOTOR_WS1_Z_MOVE"
    std::string op;     // e.g. "moveAbs"
    std::vector<double> args;
    uint32_t thread = 0;
    uint64_t startMs = 0;
    uint64_t endMs = 0; // 0 while the call has not returned
    uint64_t serial = 0;
    // "SM_MOTOR_WS1_Z_MOVE.moveAbs(1200,500,2000)"
    std::string text() const;
};

// A pump that its DC-motor thread can switch off runs as run(level) and
// stop(): each such pair of one device as one call "run(level)", from the
// start of the run to the end of its stop.
std::vector<Call> foldRuns(const std::vector<Call>& calls);

class CallLog {
public:
    static constexpr std::chrono::milliseconds kWaitLimit{30000};

    // Records a call as begun now; returns its serial number for end().
    uint64_t begin(std::string device, std::string op, std::vector<double> args);
    void end(uint64_t serial);

    std::vector<Call> calls() const;
    // The texts of all calls, or of those of one device.
    std::vector<std::string> texts() const;
    std::vector<std::string> texts(const std::string& device) const;
    // Calls whose text starts with prefix ("DC_PUMP_WASTE.run" or a device name).
    size_t count(const std::string& prefix) const;
    void clear();

    // Waits (real time, on a condition) until pred holds for the calls so far.
    bool waitFor(const std::function<bool(const std::vector<Call>&)>& pred,
                 std::chrono::milliseconds limit = kWaitLimit) const;
    // Until at least n calls start with prefix, and have returned when
    // returned is true.
    bool waitForCount(const std::string& prefix, size_t n, bool returned = false,
                      std::chrono::milliseconds limit = kWaitLimit) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Call> m_calls;
    uint64_t m_nextSerial = 1;
};

} // namespace sctest
