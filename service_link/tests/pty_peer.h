#pragma once
// The far end of a service link port for tests: a pseudo-terminal whose
// slave side a "COMn:" name maps to (LUMENO_COMn, until destruction), read
// and written by the test on the master side. Every byte received is kept
// with its arrival time. A script may answer command lines (ended by CR;
// LF is ignored; "+++" ends a line and counts as one of its own) with pieces of text,
// each after a pause.
#include "link_bytes.h"

#include "plat/env.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace linktest {

struct Piece {
    std::chrono::milliseconds after; // pause before this piece
    std::string text;
};
using Script = std::map<std::string, std::vector<Piece>>;

struct Line {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

class PtyPeer {
public:
    // port: "COM4"
    explicit PtyPeer(std::string port) : m_variable("LUMENO_" + std::move(port)) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            return;
        }
        const char* name = ::ptsname(m_master);
        if (name == nullptr) {
            return;
        }
        m_slavePath = name;
        // Held open so that the master never sees the line drop between
        // the module's opens.
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        plat::setEnv(m_variable.c_str(), m_slavePath.c_str(), 1);
        if (::pipe2(m_wake, O_CLOEXEC) != 0 || ::pipe2(m_nudge, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        m_reader = std::thread([this] { loop(); });
    }
    ~PtyPeer() {
        if (m_wake[1] >= 0) {
            [[maybe_unused]] ssize_t n = ::write(m_wake[1], "x", 1);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        plat::unsetEnv(m_variable.c_str());
        for (int fd : {m_master, m_slave, m_wake[0], m_wake[1], m_nudge[0], m_nudge[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return m_slave >= 0 && m_reader.joinable(); }

    // While held, the PC reads nothing: the instrument's writes fill the
    // line and then stall, as with CTS withheld.
    void setHold(bool hold) {
        m_hold.store(hold);
        [[maybe_unused]] ssize_t n = ::write(m_nudge[1], "x", 1);
    }
    // The PC takes at most this many bytes a second (0: as fast as they come),
    // as a line at a baud rate does.
    void setReadRate(unsigned bytesPerSecond) { m_rate.store(bytesPerSecond); }

    void setScript(Script script) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }

    void send(const Bytes& bytes) {
        std::lock_guard lock(m_writeMutex);
        [[maybe_unused]] ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    }
    void send(const std::string& text) { send(Bytes(text.begin(), text.end())); }

    Bytes received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::vector<Line> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> lineTexts() const {
        std::vector<std::string> out;
        for (const Line& l : lines()) {
            out.push_back(l.text);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_received.clear();
        m_lines.clear();
    }

    // Waits until pred (on the bytes so far) holds; false after limit.
    bool waitForBytes(const std::function<bool(const Bytes&)>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return pred(m_received); });
    }
    bool waitForLines(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_lines.size() >= n; });
    }
    // Waits until the bytes received hold the given bytes from offset on.
    bool waitForSequence(const Bytes& wanted, std::size_t* at = nullptr,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return waitForBytes(
            [&](const Bytes& got) {
                for (std::size_t i = 0; i + wanted.size() <= got.size(); ++i) {
                    if (std::equal(wanted.begin(), wanted.end(), got.begin() + static_cast<long>(i))) {
                        if (at != nullptr) {
                            *at = i;
                        }
                        return true;
                    }
                }
                return false;
            },
            limit);
    }

private:
    void loop() {
        std::string pending;
        auto paceStart = std::chrono::steady_clock::now();
        std::size_t paced = 0;
        unsigned pacedRate = 0;
        for (;;) {
            const bool held = m_hold.load();
            pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_nudge[0], POLLIN, 0}, {held ? -1 : m_master, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                return;
            }
            if (fds[1].revents != 0) {
                char drain[64];
                while (::read(m_nudge[0], drain, sizeof drain) > 0) {
                }
            }
            if (held || (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const unsigned rate = m_rate.load();
            if (rate != pacedRate) {
                pacedRate = rate;
                paceStart = std::chrono::steady_clock::now();
                paced = 0;
            }
            uint8_t buf[512];
            // At a rate, small reads, each no earlier than the line brings it.
            const std::size_t want = rate != 0 ? std::min<std::size_t>(sizeof buf, rate / 100 + 1) : sizeof buf;
            if (rate != 0) {
                const auto due = paceStart + std::chrono::microseconds(paced * 1000000ULL / rate);
                const auto now = std::chrono::steady_clock::now();
                if (now > due + std::chrono::milliseconds(20)) {
                    paceStart = now; // the line was idle: no burst to catch up
                    paced = 0;
                } else {
                    std::this_thread::sleep_until(due); // the line's own pace
                }
            }
            const ssize_t n = ::read(m_master, buf, want);
            if (n > 0) {
                paced += static_cast<std::size_t>(n);
            }
            if (n <= 0) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(5)); // the slave side closed for a moment
                continue;
            }
            std::vector<std::vector<Piece>> answers;
            {
                std::lock_guard lock(m_mutex);
                for (ssize_t i = 0; i < n; ++i) {
                    const uint8_t b = buf[i];
                    m_received.push_back(b);
                    if (b == '\n') {
                        continue;
                    }
                    if (b != '\r') {
                        pending.push_back(static_cast<char>(b));
                        if (!pending.ends_with("+++")) {
                            continue;
                        }
                        pending = "+++"; // the escape, after whatever data came before it
                    }
                    if (!pending.empty()) {
                        m_lines.push_back({pending, std::chrono::steady_clock::now()});
                        const auto it = m_script.find(pending);
                        if (it != m_script.end()) {
                            answers.push_back(it->second);
                        }
                    }
                    pending.clear();
                }
            }
            m_changed.notify_all();
            for (const auto& answer : answers) {
                for (const Piece& piece : answer) {
                    std::this_thread::sleep_for(piece.after); // the modem's own pace
                    send(piece.text);
                }
            }
        }
    }

    std::string m_variable;
    std::string m_slavePath;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    int m_nudge[2] = {-1, -1};
    std::atomic<bool> m_hold{false};
    std::atomic<unsigned> m_rate{0};
    std::mutex m_writeMutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Script m_script;
    Bytes m_received;
    std::vector<Line> m_lines;
    std::thread m_reader;
};

} // namespace linktest
