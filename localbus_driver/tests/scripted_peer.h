#pragma once
// The far end of the bus line for tests: a pseudo-terminal whose master side a
// thread reads frame by frame, answering through a script. Its frame code is
// its own, kept apart from the driver's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

inline uint16_t crc(const uint8_t* data, size_t n) {
    // Bitwise on purpose: the driver's is table-driven.
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        reg ^= data[i];
        for (int b = 0; b < 8; ++b) {
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : static_cast<uint16_t>(reg >> 1);
        }
    }
    return static_cast<uint16_t>(~reg);
}

// Address, control and information field to a complete wire frame.
inline Bytes encode(const Bytes& body, bool badCrc = false) {
    Bytes full = body;
    uint16_t fcs = crc(full.data(), full.size());
    if (badCrc) {
        fcs ^= 0x0101;
    }
    full.push_back(static_cast<uint8_t>(fcs));
    full.push_back(static_cast<uint8_t>(fcs >> 8));
    Bytes out{0x7E};
    for (uint8_t b : full) {
        if (b == 0x7E || b == 0x7D) {
            out.push_back(0x7D);
            out.push_back(static_cast<uint8_t>(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x7E);
    return out;
}

struct Record {
    uint8_t index;
    Bytes value;
};

// A frame as received: the wire bytes and, when its check sequence is right,
// its unstuffed body (address to last record byte).
struct Frame {
    std::chrono::steady_clock::time_point at;
    Bytes wire;
    Bytes body;
    bool valid = false;
    uint8_t address() const { return body.size() > 0 ? body[0] : 0; }
    uint8_t control() const { return body.size() > 1 ? body[1] : 0; }
    uint8_t service() const { return body.size() > 2 ? body[2] : 0; }
    uint8_t group() const { return body.size() > 3 ? body[3] : 0; }
    std::vector<Record> records() const {
        std::vector<Record> out;
        size_t i = 5;
        while (i + 1 < body.size()) {
            Record r{body[i], {}};
            size_t n = body[i + 1];
            if (i + 2 + n > body.size()) {
                break;
            }
            r.value.assign(body.begin() + static_cast<long>(i) + 2,
                           body.begin() + static_cast<long>(i + 2 + n));
            out.push_back(r);
            i += 2 + n;
        }
        return out;
    }
};

// The reply body to a numbered request with the given records.
inline Bytes replyBody(const Frame& request, const std::vector<Record>& records, int sendCounter = -1) {
    uint8_t counter = sendCounter >= 0 ? static_cast<uint8_t>(sendCounter) : (request.control() >> 5) & 7;
    Bytes body{request.address(), static_cast<uint8_t>(counter << 1 | 0x10), request.service(),
               request.group(), 0};
    size_t length = 0;
    for (const Record& r : records) {
        body.push_back(r.index);
        body.push_back(static_cast<uint8_t>(r.value.size()));
        body.insert(body.end(), r.value.begin(), r.value.end());
        length += 2 + r.value.size();
    }
    body[4] = static_cast<uint8_t>(length);
    return body;
}

// What the script does with one frame: chunks written in order, each after
// its delay.
struct Chunk {
    Bytes bytes;
    std::chrono::milliseconds delayBefore{0};
    // When valid, the chunk waits for it (a few seconds at most) before its
    // delay: a pause that lasts until the test has seen the driver give up.
    std::shared_future<void> gate{};
};
using Script = std::function<std::vector<Chunk>(const Frame&)>;

// A slave that answers everything: connection requests with control 0x73,
// numbered requests by echoing written records and answering reads with one
// byte 0x01; unnumbered requests get nothing.
inline std::vector<Chunk> wellBehaved(const Frame& f) {
    if (!f.valid) {
        return {};
    }
    if (f.control() == 0x93) {
        return {{encode({f.address(), 0x73})}};
    }
    if (f.control() == 0x13) {
        return {};
    }
    std::vector<Record> records = f.records();
    for (Record& r : records) {
        if (r.value.empty()) {
            r.value = {0x01};
        }
    }
    return {{encode(replyBody(f, records))}};
}

class ScriptedPeer {
public:
    explicit ScriptedPeer(Script script = wellBehaved) : m_script(std::move(script)) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            std::abort();
        }
        m_slavePath = ::ptsname(m_master);
        termios tio{};
        ::tcgetattr(m_master, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_master, TCSANOW, &tio);
        // Keep a slave side open, as the board simulator does, so that the
        // driver may close and reopen the port.
        m_slaveKeep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::tcgetattr(m_slaveKeep, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slaveKeep, TCSANOW, &tio);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        m_stop = true;
        m_thread.join();
        if (m_slaveKeep >= 0) {
            ::close(m_slaveKeep);
        }
        closeMaster();
    }

    const std::string& slavePath() const { return m_slavePath; }

    void setScript(Script script) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_script = std::move(script);
    }

    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_frames;
    }
    void clearFrames() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_frames.clear();
    }
    // Waits until at least n frames arrived (or a few seconds passed).
    bool waitForFrames(size_t n) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cv.wait_for(g, std::chrono::seconds(5), [&] { return m_frames.size() >= n; });
    }

    // Writes bytes unasked, at once.
    void inject(const Bytes& bytes) { writeAll(bytes); }

    // Bytes waiting in the driver's input queue (the kernel's line buffer,
    // read through our own slave descriptor); -1 when the query fails.
    long queuedAtPort() const {
        int count = 0;
        return ::ioctl(m_slaveKeep, FIONREAD, &count) == 0 ? count : -1;
    }
    // Waits until at least n bytes wait there. The kernel moves written bytes
    // into that buffer asynchronously, so a test that needs them queued waits
    // for them (up to a few seconds).
    bool waitForQueued(long n) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (queuedAtPort() < n) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Keeps writing noise until stopped; returns once the line is full of it.
    void babble(bool on) {
        m_babbled = 0;
        m_babble = on;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (on && m_babbled < 8192 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }

    void hangUp() {
        m_stop = true;
        m_thread.join();
        m_thread = std::thread([] {});
        if (m_slaveKeep >= 0) {
            ::close(m_slaveKeep);
            m_slaveKeep = -1;
        }
        closeMaster();
    }

private:
    void closeMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    void writeAll(const Bytes& bytes) {
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd pfd{m_master, POLLOUT, 0};
                ::poll(&pfd, 1, 10);
            }
        }
    }

    void run() {
        Bytes current;
        bool inFrame = false;
        while (!m_stop) {
            if (m_babble) {
                // Faster than any reader empties the line.
                Bytes noise(1024, 0x55);
                ssize_t n = ::write(m_master, noise.data(), noise.size());
                if (n > 0) {
                    m_babbled += static_cast<size_t>(n);
                }
            }
            pollfd pfd{m_master, POLLIN, 0};
            if (::poll(&pfd, 1, m_babble ? 0 : 5) <= 0) {
                continue;
            }
            uint8_t buf[512];
            ssize_t n = ::read(m_master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                uint8_t b = buf[i];
                if (!inFrame) {
                    if (b == 0x7E) {
                        inFrame = true;
                        current = {0x7E};
                    }
                    continue;
                }
                current.push_back(b);
                if (b == 0x7E) {
                    if (current.size() == 2) {
                        current = {0x7E}; // back-to-back flags
                        continue;
                    }
                    handle(current);
                    inFrame = false;
                }
            }
        }
    }

    void handle(const Bytes& wire) {
        Frame f;
        f.at = std::chrono::steady_clock::now();
        f.wire = wire;
        Bytes body;
        for (size_t i = 1; i + 1 < wire.size(); ++i) {
            if (wire[i] == 0x7D && i + 2 < wire.size()) {
                body.push_back(static_cast<uint8_t>(wire[++i] ^ 0x20));
            } else {
                body.push_back(wire[i]);
            }
        }
        if (body.size() >= 4) {
            uint16_t got = static_cast<uint16_t>(body[body.size() - 1] << 8 | body[body.size() - 2]);
            body.resize(body.size() - 2);
            f.valid = crc(body.data(), body.size()) == got;
            f.body = body;
        }
        Script script;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_frames.push_back(f);
            script = m_script;
        }
        m_cv.notify_all();
        for (const Chunk& c : script(f)) {
            if (m_stop) {
                return;
            }
            if (c.gate.valid()) {
                c.gate.wait_for(std::chrono::seconds(5));
            }
            if (c.delayBefore.count() > 0) {
                std::this_thread::sleep_for(c.delayBefore);
            }
            writeAll(c.bytes);
        }
    }

    Script m_script;
    int m_master = -1;
    int m_slaveKeep = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_babble{false};
    std::atomic<size_t> m_babbled{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Frame> m_frames;
};

} // namespace peer
