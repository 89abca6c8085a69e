/*
 * Stores what a callback fake was told in one vector guarded by one mutex. add() and addError()
 * fill a Report and pass it to push(), which stamps it, appends it and wakes the waiters. The
 * readers copy or count under the same lock. The waits test the vector itself, so reports that
 * came before the wait count too.
 */
#include "reportlog.h"

#include "erherror.h"

#include "plat/clock.h"
#include "plat/thread.h"

#include <algorithm>
#include <memory>

namespace sctest {

std::string Report::text() const {
    if (!hasError) {
        return name;
    }
    if (nullRecord) {
        return name + "(null)";
    }
    return name + "(" + std::to_string(errorCode) + "," + std::to_string(param1) + "," +
           std::to_string(param2) + ")";
}

void ReportLog::push(Report report) {
    // Stamped on the calling thread, so the report names the thread that delivered it.
    report.thread = plat::currentThreadId();
    report.atMs = plat::nowMs();
    // Notified under the lock: a waiter that returns may destroy the fake at once.
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
    m_changed.notify_all();
}

void ReportLog::add(const char* name) {
    Report report;
    report.name = name;
    push(std::move(report));
}

void ReportLog::addError(const char* name, ERHError* error) {
    // Owned from the start, so the record is deleted even if building the report throws; its
    // fields are copied out first.
    std::unique_ptr<ERHError> owned(error);
    Report report;
    report.name = name;
    report.hasError = true;
    report.nullRecord = !owned;
    if (owned) {
        report.errorCode = owned->getErrorCode();
        report.param1 = owned->getParam1();
        report.param2 = owned->getParam2();
    }
    push(std::move(report));
}

std::vector<Report> ReportLog::reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<std::string> ReportLog::texts() const {
    std::vector<std::string> out;
    // The loop runs over a copy, so the lock is free again while the texts are built.
    for (const Report& report : reports()) {
        out.push_back(report.text());
    }
    return out;
}

size_t ReportLog::count() const {
    std::lock_guard lock(m_mutex);
    return m_reports.size();
}

size_t ReportLog::count(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_reports.begin(), m_reports.end(),
                                             [&](const Report& r) { return r.name == name; }));
}

void ReportLog::clear() {
    std::lock_guard lock(m_mutex);
    m_reports.clear();
}

// n counts from the last clear(), not from the start of the wait.
bool ReportLog::waitForCount(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_reports.size() >= n; });
}

bool ReportLog::waitFor(const std::string& name, size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::count_if(m_reports.begin(), m_reports.end(),
                                                 [&](const Report& r) { return r.name == name; })) >= n;
    });
}

} // namespace sctest
