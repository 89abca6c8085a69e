#pragma once
// The writing side of the service link's port, on a thread of its own, so
// that a PC that withholds CTS or reads slowly never holds the framework's
// main thread. Frames are written whole and in order, acknowledgements
// ahead of the data frames still waiting (never into the middle of one).
// Each frame's write has a deadline that follows its length at the line's
// baud rate, so any frame the link carries can get out, and a stuck line
// gives a frame up after that time.
#include "ComSerialData.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {
class SerialPort;
}

// Counts a data frame from its hand-over to the sender until it has been
// written or dropped (moves with the frame; the last holder releases it).
class ComPendingMark {
public:
    ComPendingMark() = default;
    explicit ComPendingMark(std::shared_ptr<std::atomic<int>> counter);
    ComPendingMark(ComPendingMark&& other) noexcept = default;
    ComPendingMark& operator=(ComPendingMark&& other) noexcept;
    ComPendingMark(const ComPendingMark&) = delete;
    ComPendingMark& operator=(const ComPendingMark&) = delete;
    ~ComPendingMark() { release(); }
    void release();

private:
    std::shared_ptr<std::atomic<int>> m_counter;
};

class ComLineWriter {
public:
    // Acknowledgements waiting beyond this are dropped (the PC repeats its
    // frame when it misses one).
    static constexpr std::size_t kMaxWaitingAcks = 64;
    // Every write gets this much beside the frame's time on the wire.
    static constexpr unsigned kBaseDeadlineMs = 10000;
    // A stop ends a write under way within this time.
    static constexpr unsigned kSliceMs = 100;

    // blocked: while set, nothing is written (the modem's hang-up).
    ComLineWriter(plat::SerialPort& port, const std::atomic<int>& blocked);
    ~ComLineWriter();
    ComLineWriter(const ComLineWriter&) = delete;
    ComLineWriter& operator=(const ComLineWriter&) = delete;

    // The port must stay open from start to stop.
    void start(unsigned baudRate);
    // Ends the thread; what is still waiting is dropped.
    void stop();
    bool isRunning() const;

    // Queue a copy; false (nothing queued) when the writer is not running,
    // writes are blocked or too many acknowledgements wait.
    bool writeAck(const ComSerialData& frame);
    bool writeData(const ComSerialData& frame, ComPendingMark mark);

    // The write deadline of a frame of the given length.
    static unsigned deadlineMs(std::size_t bytes, unsigned baudRate);

private:
    struct Item {
        ComSerialData frame;
        ComPendingMark mark;
    };
    void loop();
    void writeWhole(const ComSerialData& frame);

    plat::SerialPort& m_port;
    const std::atomic<int>& m_blocked;
    unsigned m_baudRate = 115200;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ComSerialData> m_acks;
    std::deque<Item> m_data;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
