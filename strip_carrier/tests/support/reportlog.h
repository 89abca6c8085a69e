#pragma once
// What a recording callback fake was told: each report with its thread, its
// time on the system clock and, for an error report, the record's code and
// parameters. The fake takes every error record over and deletes it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ERHError;

namespace sctest {

struct Report {
    std::string name;   // the operation, e.g. "wash1Done"
    bool hasError = false;
    bool nullRecord = false; // an error report without a record
    int errorCode = 0;
    int param1 = 0;
    int param2 = 0;
    uint32_t thread = 0;
    uint64_t atMs = 0;
    // "wash1Done", or "washError(7000,1,0)"; an error report with a null
    // record reads "washError(null)".
    std::string text() const;
};

class ReportLog {
public:
    static constexpr std::chrono::milliseconds kWaitLimit{30000};

    std::vector<Report> reports() const;
    std::vector<std::string> texts() const;
    size_t count() const;
    size_t count(const std::string& name) const;
    void clear();

    // Wait (real time, on a condition) until there are at least n reports in
    // all, or n of the one name.
    bool waitForCount(size_t n, std::chrono::milliseconds limit = kWaitLimit) const;
    bool waitFor(const std::string& name, size_t n = 1, std::chrono::milliseconds limit = kWaitLimit) const;

protected:
    void add(const char* name);
    // An error report: the record is read and deleted.
    void addError(const char* name, ERHError* error);

private:
    void push(Report report);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

} // namespace sctest
