/*
 * Carries each faked call through its stages: Scope's constructor opens the log entry, waits out a
 * hold and takes the reply, and its destructor closes the entry. Scripts, defaults and holds are
 * kept per operation name under m_mutex, so a test thread can change them while module threads are
 * in calls.
 */
#include "fakedevice.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sctest {

FakeDevice::FakeDevice(CallLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}

void FakeDevice::script(const std::string& op, std::vector<Reply> replies) {
    std::lock_guard lock(m_mutex);
    std::deque<Reply>& queue = m_scripts[op];
    queue.insert(queue.end(), replies.begin(), replies.end());
}

void FakeDevice::script(const std::string& op, std::initializer_list<LUM_RETVAL> results) {
    std::vector<Reply> replies;
    for (LUM_RETVAL result : results) {
        replies.push_back(Reply{result, std::nullopt});
    }
    script(op, std::move(replies));
}

void FakeDevice::setDefault(const std::string& op, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_defaults[op] = reply;
}

void FakeDevice::hold(const std::string& op) {
    std::lock_guard lock(m_mutex);
    m_holds[op].on = true;
}

void FakeDevice::releaseOne(const std::string& op) {
    {
        std::lock_guard lock(m_mutex);
        // Permits add up and count even with no hold on: a releaseOne before hold lets the first
        // held call straight through.
        ++m_holds[op].permits;
    }
    // Waiters share m_released whatever their operation, so notify_one could wake a call of
    // another op and leave the right one asleep.
    m_released.notify_all();
}

void FakeDevice::unhold(const std::string& op) {
    {
        std::lock_guard lock(m_mutex);
        m_holds[op] = Hold{};
    }
    m_released.notify_all();
}

void FakeDevice::unholdAll() {
    {
        std::lock_guard lock(m_mutex);
        m_holds.clear();
    }
    m_released.notify_all();
}

void FakeDevice::waitWhileHeld(const std::string& op) {
    std::unique_lock lock(m_mutex);
    auto released = [&] {
        auto it = m_holds.find(op);
        return it == m_holds.end() || !it->second.on || it->second.permits > 0;
    };
    if (!m_released.wait_for(lock, std::chrono::minutes(1), released)) {
        ADD_FAILURE() << m_name << "." << op << " was held for a minute and never released";
        return;
    }
    auto it = m_holds.find(op);
    if (it != m_holds.end() && it->second.on) {
        // Taken under the same lock as the check, so one permit frees one call.
        --it->second.permits;
    }
}

Reply FakeDevice::takeReply(const std::string& op) {
    std::lock_guard lock(m_mutex);
    auto script = m_scripts.find(op);
    if (script != m_scripts.end() && !script->second.empty()) {
        Reply reply = script->second.front();
        script->second.pop_front();
        return reply;
    }
    auto fallback = m_defaults.find(op);
    return fallback != m_defaults.end() ? fallback->second : Reply{};
}

FakeDevice::Scope::Scope(FakeDevice& device, const std::string& op, std::vector<double> args)
    : m_device(device), m_serial(device.m_log.begin(device.m_name, op, std::move(args))) {
    // The log entry comes first so that a test can see the held call; the reply is taken last, so
    // one scripted during the hold still counts.
    device.waitWhileHeld(op);
    m_reply = device.takeReply(op);
}

FakeDevice::Scope::~Scope() {
    m_device.m_log.end(m_serial);
}

} // namespace sctest
