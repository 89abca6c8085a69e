#pragma once
// A reply channel for the service command tests: keeps a copy of every
// reply, from any thread, decoded as command records.
#include "CmdData.h"
#include "SerCmdHandlerCbIf.h"
#include "SerCmdRecords.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace cmdtest {

struct Reply {
    int32_t id = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> wire;

    StatusRecord status() const { return StatusRecord(data.size() >= 204 ? data.data() : nullptr); }
};

class ReplyChannel : public SerCmdHandlerCbIf {
public:
    void sendData(const uint8_t* pData, int length) override {
        Reply r;
        r.wire.assign(pData, pData + length);
        const auto cmd = CmdData::parse(pData, length);
        if (cmd) {
            r.id = cmd->getId();
            r.data.assign(cmd->getData(), cmd->getData() + cmd->getLength());
            if (cmd->getTotalLength() != length) {
                r.id = -1000; // the length passed on is not the record's
            }
        } else {
            r.id = -1001;
        }
        {
            std::lock_guard lock(m_mutex);
            m_replies.push_back(std::move(r));
        }
        m_changed.notify_all();
    }

    std::vector<Reply> replies() const {
        std::lock_guard lock(m_mutex);
        return m_replies;
    }
    // Waits until n replies arrived; false after the limit.
    bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_replies.size() >= n; });
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_replies.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Reply> m_replies;
};

// "status <code> <command> <text>" or "reply <id> <data length>".
inline std::string describe(const Reply& r) {
    if (r.id == 21) {
        const StatusRecord s = r.status();
        return "status " + std::to_string(s.getCode()) + " " + std::to_string(s.getCommandId()) + " " +
               s.getText();
    }
    return "reply " + std::to_string(r.id) + " " + std::to_string(r.data.size());
}

inline std::vector<std::string> describe(const std::vector<Reply>& replies) {
    std::vector<std::string> out;
    for (const Reply& r : replies) {
        out.push_back(describe(r));
    }
    return out;
}

} // namespace cmdtest
