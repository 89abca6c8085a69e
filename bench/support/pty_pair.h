#pragma once
// A raw pseudo-terminal pair (no echo, no translation, no flow control) and
// the plain byte moves of a round trip over it: the limit of a serial
// exchange on this machine, below any driver.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumbench {

class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Opens both sides; false with a reason on failure.
    bool open(std::string* error = nullptr);
    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string& slavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Writes all bytes (blocking). False on an error.
bool writeAll(int fd, const uint8_t* data, std::size_t size);
// Reads exactly size bytes, waiting at most timeoutMs for each chunk. False on
// an error, hang-up or time-out.
bool readExactly(int fd, uint8_t* buffer, std::size_t size, int timeoutMs);

} // namespace lumbench
