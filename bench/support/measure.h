#pragma once
// Measurements the benchmarks share: process and thread CPU time, resident
// memory, sample percentiles and the computed wire time of serial frames.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace lumbench {

struct CpuTimes {
    double userSeconds = 0;
    double systemSeconds = 0;
    double total() const { return userSeconds + systemSeconds; }
};

// User and system time of the whole process (all threads) so far.
CpuTimes processCpu();
// CPU time of the calling thread so far.
double threadCpuSeconds();
// Resident set size of the process in bytes (0 when it cannot be read).
std::size_t residentBytes();

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Longest wait for a benchmark's own completion signal before it is taken
// as lost.
constexpr std::chrono::milliseconds kStuckLimit{30000};

// Polls pred every millisecond until it holds (true) or the limit passes.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = kStuckLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Nearest-rank percentile (p in 0..100) of the samples; 0 for none. Reorders
// the samples.
double percentile(std::vector<double>& samples, double p);

// Time on a serial line for a number of bytes: each byte costs bitsPerByte
// bit times (8N1: start, 8 data, stop = 10).
constexpr double wireSeconds(std::size_t bytes, unsigned baud = 115200, unsigned bitsPerByte = 10) {
    return baud == 0 ? 0.0 : static_cast<double>(bytes) * bitsPerByte / baud;
}

} // namespace lumbench
