#pragma once
// The OD measurement that a calibration has asked for and that has not
// reported yet. The OD reader holds the calibration as its caller until it
// reports, so the calibration is not deleted before that: its destructor
// closes the latch (no new measurement starts) and waits for the report.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class MeasurementLatch {
public:
    // True when the measurement may start (the latch is open); it then counts
    // as outstanding until ended().
    bool begin();
    // The OD reader's report has been handed on; the last touch of the owner
    // by the reader's thread.
    void ended();
    // Closes the latch and waits, at most limitMs, for the outstanding
    // measurement; false when it has not reported in that time.
    bool closeAndWait(uint32_t limitMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_outstanding = 0;
    bool m_closed = false;
};
