#pragma once
// A controller board for the driver's tests, on the scripted peer: slaves that
// connect, answer reads with values of the right width, queue status words and
// drive the in-process interrupt line while any word is pending.
#include "plat/env.h"
#include "scripted_peer.h"

#include "plat/irq_line.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace peer {

class FakeBoard {
public:
    // A word pushed when a step command (4 or 5) reaches slave/group, or an
    // OD trigger (DO index 0 or 1 of slave 0x01 in group 0x33).
    struct AutoCompletion {
        uint8_t slave;
        uint8_t group;
        uint16_t word;
    };

    FakeBoard() : m_peer([this](const Frame& f) { return answer(f); }) {
        plat::defaultIrqWire().setAsserted(false);
        plat::setEnv("LUMENO_COM6", m_peer.slavePath().c_str(), 1);
        plat::unsetEnv("LUMENO_IRQ_SOCKET");
    }
    ~FakeBoard() { plat::defaultIrqWire().setAsserted(false); }

    ScriptedPeer& peer() { return m_peer; }

    void pushStatus(uint8_t slave, uint16_t word) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_status[slave].push_back(word);
        updateLineLocked();
    }
    void pushStatuses(const std::vector<std::pair<uint8_t, uint16_t>>& words) {
        std::lock_guard<std::mutex> g(m_mutex);
        for (const auto& [slave, word] : words) {
            m_status[slave].push_back(word);
        }
        updateLineLocked();
    }
    // Asserts the line with nothing pending; it drops at the next status read.
    void spuriousInterrupt() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_spurious = true;
        updateLineLocked();
    }
    // A status that never reads 0 (does not drive the line).
    void setStuckStatus(uint8_t slave, uint16_t word) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stuck[slave] = word;
    }
    void clearStuckStatus(uint8_t slave) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stuck.erase(slave);
    }
    void setSilent(uint8_t slave, bool silent) {
        std::lock_guard<std::mutex> g(m_mutex);
        if (silent) {
            m_silent.insert(slave);
        } else {
            m_silent.erase(slave);
        }
    }
    void setValue(uint8_t slave, uint8_t group, uint8_t index, const Bytes& value) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_values[{slave, group, index}] = value;
    }
    // Before each reply to a numbered request to slave `to` (also when `to` is
    // silent): a reply of slave `from` to the same service and group with the
    // request's counter, as a late reply of another slave would arrive. It
    // carries `records`, or echoes the request's when they are empty.
    void setLateReply(uint8_t to, uint8_t from, std::vector<Record> records) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_late[to] = {from, std::move(records)};
    }
    // Status reads of the slave are answered this late (the word is taken
    // when the read arrives, as a board would).
    void setStatusReplyDelay(uint8_t slave, std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_statusDelay[slave] = delay;
    }
    void clearLateReplies() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_late.clear();
    }
    void addAutoCompletion(AutoCompletion c) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_auto.push_back(c);
    }

    std::vector<Frame> frames() { return m_peer.frames(); }
    void clearFrames() { m_peer.clearFrames(); }

    // Numbered status reads (group 0x01) seen, per slave in order.
    static std::vector<uint8_t> statusReads(const std::vector<Frame>& frames) {
        std::vector<uint8_t> out;
        for (const Frame& f : frames) {
            if (f.valid && f.control() != 0x93 && f.control() != 0x13 && f.group() == 0x01) {
                out.push_back(f.address());
            }
        }
        return out;
    }

    static size_t widthOf(uint8_t group, uint8_t index) {
        switch (group) {
        case 0x30:
        case 0x31:
            return 2;
        case 0x32:
        case 0x33:
            return 1;
        case 0x34:
            return 4;
        case 0x50:
        case 0x51:
            if (index == 0x40 || index == 0x00 || index == 0x01 || (index >= 0x21 && index <= 0x23)) {
                return 1;
            }
            if (index == 0x41 || index == 0x02 || index >= 0x50) {
                return 4;
            }
            return 2;
        default:
            return 1;
        }
    }

private:
    using Key = std::tuple<uint8_t, uint8_t, uint8_t>;

    void updateLineLocked() {
        bool pending = m_spurious;
        for (const auto& [slave, words] : m_status) {
            pending = pending || !words.empty();
        }
        plat::defaultIrqWire().setAsserted(pending);
    }

    std::vector<Chunk> answer(const Frame& f) {
        if (!f.valid) {
            return {};
        }
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Chunk> out;
        auto late = m_late.find(f.address());
        if (late != m_late.end() && f.control() != 0x93 && f.control() != 0x13) {
            Frame other = f;
            other.body[0] = late->second.first;
            out.push_back(
                {encode(replyBody(other, late->second.second.empty() ? f.records() : late->second.second))});
        }
        if (m_silent.count(f.address()) != 0) {
            return out;
        }
        if (f.control() == 0x93) {
            return {{encode({f.address(), 0x73})}};
        }
        if (f.control() == 0x13) {
            return {};
        }
        std::vector<Record> records = f.records();
        std::vector<uint16_t> toPush;
        for (Record& r : records) {
            if (f.group() == 0x01 && r.index == 0x00) {
                uint16_t word = 0;
                auto stuck = m_stuck.find(f.address());
                if (stuck != m_stuck.end()) {
                    word = stuck->second;
                } else if (!m_status[f.address()].empty()) {
                    word = m_status[f.address()].front();
                    m_status[f.address()].pop_front();
                }
                m_spurious = false;
                r.value = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
            } else if (r.value.empty()) {
                auto it = m_values.find({f.address(), f.group(), r.index});
                if (it != m_values.end()) {
                    r.value = it->second;
                } else if (f.group() == 0x00 && r.index == 0x00) {
                    char text[16];
                    std::snprintf(text, sizeof text, "S%02X-1.0", f.address());
                    r.value.assign(text, text + std::strlen(text));
                } else {
                    r.value.assign(widthOf(f.group(), r.index), 0);
                }
            } else {
                bool trigger = (f.group() == 0x50 || f.group() == 0x51) && r.index == 0x00 &&
                               (r.value[0] == 4 || r.value[0] == 5);
                trigger = trigger || (f.address() == 0x01 && f.group() == 0x33 && r.index <= 1);
                if (trigger) {
                    for (const AutoCompletion& c : m_auto) {
                        if (c.slave == f.address() && c.group == f.group()) {
                            toPush.push_back(c.word);
                        }
                    }
                }
            }
        }
        out.push_back({encode(replyBody(f, records))});
        if (f.group() == 0x01) {
            auto delay = m_statusDelay.find(f.address());
            out.back().delayBefore =
                delay != m_statusDelay.end() ? delay->second : std::chrono::milliseconds(0);
        }
        // The word is queued after the reply is built, as a board would finish
        // the move later.
        for (uint16_t w : toPush) {
            m_status[f.address()].push_back(w);
        }
        updateLineLocked();
        return out;
    }

    std::mutex m_mutex;
    std::map<uint8_t, std::deque<uint16_t>> m_status;
    std::map<uint8_t, uint16_t> m_stuck;
    std::set<uint8_t> m_silent;
    std::map<Key, Bytes> m_values;
    std::vector<AutoCompletion> m_auto;
    std::map<uint8_t, std::pair<uint8_t, std::vector<Record>>> m_late;
    std::map<uint8_t, std::chrono::milliseconds> m_statusDelay;
    bool m_spurious = false;
    ScriptedPeer m_peer;
};

} // namespace peer
