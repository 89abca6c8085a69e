/*
 * Keeps a mutex-guarded list of device calls that tests can copy, count or wait on. A call is
 * appended by begin(), whose serial the caller hands back to end() to stamp the finish time; both
 * wake the waiters. Readers work on a copy, while wait predicates see the live list under the
 * lock.
 */
#include "calllog.h"

#include "plat/clock.h"
#include "plat/thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace sctest {

namespace {
std::string number(double value) {
    char text[40];
    // Whole numbers print without a fraction or exponent, so 1200.0 gives "1200" and 0.5 gives
    // "0.5". The 1e15 bound keeps the cast within long long; NaN fails the comparison and takes
    // the %g branch.
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
        std::snprintf(text, sizeof text, "%g", value);
    }
    return text;
}
} // namespace

std::string Call::text() const {
    std::string out = device + "." + op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        out += (i > 0 ? "," : "") + number(args[i]);
    }
    return out + ")";
}

uint64_t CallLog::begin(std::string device, std::string op, std::vector<double> args) {
    Call call{std::move(device), std::move(op), std::move(args), plat::currentThreadId(), plat::nowMs(), 0, 0};
    // Notified under the lock: a waiter that returns may destroy the log at once.
    std::lock_guard lock(m_mutex);
    const uint64_t serial = call.serial = m_nextSerial++;
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
    return serial;
}

void CallLog::end(uint64_t serial) {
    std::lock_guard lock(m_mutex);
    // Searched from the back, where recent calls sit. After clear() a late end() finds nothing,
    // and since serials are not restarted it cannot hit a newer call.
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
        if (it->serial == serial) {
            // At least 1: a returned call is told apart from a running one.
            it->endMs = std::max<uint64_t>(plat::nowMs(), 1);
            break;
        }
    }
    m_changed.notify_all();
}

std::vector<Call> CallLog::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// A run(60) lasting 100 to 105 and a stop ending at 900 become one run(60) from 100 to 900. A stop
// without an open run stays as its own entry; one still running leaves endMs at 0.
std::vector<Call> foldRuns(const std::vector<Call>& calls) {
    std::vector<Call> out;
    std::map<std::string, size_t> open; // device -> its run(level) in out
    for (const Call& call : calls) {
        const auto it = open.find(call.device);
        if (call.op == "stop" && it != open.end()) {
            out[it->second].endMs = call.endMs;
            open.erase(it);
            continue;
        }
        if (call.op == "run" && call.args.size() == 1) {
            open[call.device] = out.size();
        }
        out.push_back(call);
    }
    return out;
}

std::vector<std::string> CallLog::texts() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) {
        out.push_back(call.text());
    }
    return out;
}

std::vector<std::string> CallLog::texts(const std::string& device) const {
    std::vector<std::string> out;
    for (const Call& call : calls()) {
        if (call.device == device) {
            out.push_back(call.text());
        }
    }
    return out;
}

namespace {
// Plain text prefix: "A.run" also counts "A.runFor(1)", and an empty prefix counts every call.
size_t countIn(const std::vector<Call>& calls, const std::string& prefix, bool returned) {
    size_t n = 0;
    for (const Call& call : calls) {
        if (call.text().rfind(prefix, 0) == 0 && (!returned || call.endMs != 0)) {
            ++n;
        }
    }
    return n;
}
} // namespace

size_t CallLog::count(const std::string& prefix) const {
    return countIn(calls(), prefix, false);
}

void CallLog::clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// pred runs with m_mutex held, so it must use only the list it is given; calling calls() or
// count() from it would deadlock.
bool CallLog::waitFor(const std::function<bool(const std::vector<Call>&)>& pred,
                      std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return pred(m_calls); });
}

bool CallLog::waitForCount(const std::string& prefix, size_t n, bool returned,
                           std::chrono::milliseconds limit) const {
    return waitFor([&](const std::vector<Call>& calls) { return countIn(calls, prefix, returned) >= n; },
                   limit);
}

} // namespace sctest
