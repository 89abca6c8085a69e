#pragma once
// The pseudo-terminal a simulated peripheral serves on. The module opens it
// at a stable path: a symbolic link in the simulator's run folder to the
// current slave side. Every byte received is recorded with its time stamp
// and handed to the device on the port's reader thread.
//
// Unplugging closes the master side, so the module's reads and writes on an
// open port fail as with a pulled cable, and removes the link, so an open
// fails; replugging puts a new pseudo-terminal behind the same link.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace periphsim {

struct ReceivedChunk {
    uint64_t atMs; // the platform clock (scaled by LUMENO_TIME_SCALE)
    std::vector<uint8_t> bytes;
};

class PtyPort {
public:
    using Receiver = std::function<void(const uint8_t* data, std::size_t size)>;

    explicit PtyPort(Receiver receiver);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool open(const std::string& linkPath, std::string* error);
    void close();

    void unplug();
    bool replug(std::string* error);
    bool plugged() const;
    // Whether the module holds the port open: the platform's serial ports
    // hold an exclusive lock while open, so the lock table tells, as the
    // handshake lines of a real line would.
    bool moduleHoldsPort() const;

    const std::string& linkPath() const { return m_link; }

    // Bytes to the module; false when unplugged or the write fails.
    bool send(const uint8_t* data, std::size_t size);

    std::vector<ReceivedChunk> received() const;
    void clearReceived();

private:
    bool openPty(std::string* error);
    void closePty();
    void readLoop();

    Receiver m_receiver;
    std::string m_link;
    mutable std::mutex m_mutex; // the descriptors and the capture
    int m_master = -1;
    int m_slave = -1; // held so that the module may close and reopen
    std::string m_slaveName;
    int m_wake[2] = {-1, -1};
    std::thread m_reader;
    std::vector<ReceivedChunk> m_received;
};

} // namespace periphsim
