/*
 * Reads CPU time and memory use from the operating system and picks percentiles out of samples.
 * The CPU clocks are running totals, so callers subtract two readings. A failed query yields zero
 * instead of an error.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace lumbench {

namespace {
double toSeconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
} // namespace

CpuTimes processCpu() {
    rusage usage{};
    CpuTimes times;
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        times.userSeconds = toSeconds(usage.ru_utime);
        times.systemSeconds = toSeconds(usage.ru_stime);
    }
    return times;
}

double threadCpuSeconds() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        return 0;
    }
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::size_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2) {
        return 0;
    }
    // The second field of statm counts pages, hence the multiplication by the page size.
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double percentile(std::vector<double>& samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    p = std::clamp(p, 0.0, 100.0);
    // Nearest rank: the smallest value with at least p percent at or below it.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    // Five samples at p = 21 give ceil(1.05) = 2, so index 1; p = 0 gives rank 0, which must not
    // wrap below zero.
    const std::size_t index = rank == 0 ? 0 : rank - 1;
    // Only the element at index needs its sorted position, so a full sort is avoided.
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

} // namespace lumbench
