#pragma once
// The far end of a service link port for tests: a pseudo-terminal whose
// slave side a "COMn:" name maps to (LUMENO_COMn, until destruction), read
// and written by the test on the master side. Every byte received is kept
// with its arrival time. A script may answer command lines (ended by CR;
// LF is ignored; "+++" ends a line and counts as one of its own) with pieces of text,
// each after a pause.
#include "link_bytes.h"

#include "plat/env.h"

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
        if (::pipe2(m_wake, O_CLOEXEC) != 0) {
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
        for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return m_slave >= 0 && m_reader.joinable(); }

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
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            uint8_t buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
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
    std::mutex m_writeMutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Script m_script;
    Bytes m_received;
    std::vector<Line> m_lines;
    std::thread m_reader;
};

} // namespace linktest
