/*
 * Writes frames to the serial port from one thread, fed by two queues: acknowledgements and data
 * frames. Callers queue copies under m_mutex and wake the thread, which takes one frame at a time
 * and writes it with the lock released. m_stop is atomic because writeWhole reads it without the
 * lock. A ComPendingMark travels with each data frame and lowers a shared counter when it is
 * destroyed, whether the frame was written or dropped.
 */
#include "ComLineWriter.h"

#include "LumLog.h"

#include "plat/serial.h"

#include <algorithm>
#include <chrono>

namespace {

using Steady = std::chrono::steady_clock;

} // namespace

ComPendingMark::ComPendingMark(std::shared_ptr<std::atomic<int>> counter) : m_counter(std::move(counter)) {
    if (m_counter) {
        m_counter->fetch_add(1);
    }
}

ComPendingMark& ComPendingMark::operator=(ComPendingMark&& other) noexcept {
    if (this != &other) {
        // The count already held goes back first. The move then leaves other empty, so its
        // destructor subtracts nothing.
        release();
        m_counter = std::move(other.m_counter);
    }
    return *this;
}

void ComPendingMark::release() {
    if (m_counter) {
        m_counter->fetch_sub(1);
        // Dropping the pointer makes a second release, such as the destructor's, do nothing.
        m_counter.reset();
    }
}

ComLineWriter::ComLineWriter(plat::SerialPort& port, const std::atomic<int>& blocked)
    : m_port(port), m_blocked(blocked) {}

ComLineWriter::~ComLineWriter() {
    stop();
}

unsigned ComLineWriter::deadlineMs(std::size_t bytes, unsigned baudRate) {
    // Ten bits a byte (start, eight data, stop), twice over for a PC that
    // reads in bursts.
    const unsigned long long wireMs =
        baudRate == 0 ? 0 : (static_cast<unsigned long long>(bytes) * 10ULL * 1000ULL + baudRate - 1) / baudRate;
    // For 1152 bytes at 115200 baud wireMs is 100, so the deadline is 10200 ms. Without a baud
    // rate only the base remains, and the one-day cap keeps the cast in range.
    return kBaseDeadlineMs + static_cast<unsigned>(std::min<unsigned long long>(2 * wireMs, 24ULL * 3600 * 1000));
}

void ComLineWriter::start(unsigned baudRate) {
    stop();
    std::lock_guard lock(m_mutex);
    // Set before the thread exists, since writeWhole reads it without the lock.
    m_baudRate = baudRate;
    m_stop.store(false);
    m_running = true;
    m_thread = std::thread([this] { loop(); });
}

void ComLineWriter::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        // Set under the mutex, so that loop cannot test its condition, miss the notification and
        // then sleep on.
        m_stop.store(true);
        m_acks.clear();
        m_data.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        // Joined without the lock, because loop needs the mutex to wake up and see m_stop.
        m_thread.join();
    }
}

bool ComLineWriter::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool ComLineWriter::writeAck(const ComSerialData& frame) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_blocked.load() != 0 || m_acks.size() >= kMaxWaitingAcks) {
            return false;
        }
        m_acks.push_back(frame);
    }
    m_wake.notify_all();
    return true;
}

bool ComLineWriter::writeData(const ComSerialData& frame, ComPendingMark mark) {
    {
        std::lock_guard lock(m_mutex);
        // On refusal the mark ends with the call, so the frame no longer counts as pending.
        if (!m_running || m_blocked.load() != 0) {
            return false;
        }
        m_data.push_back(Item{frame, std::move(mark)});
    }
    m_wake.notify_all();
    return true;
}

void ComLineWriter::loop() {
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stop.load() || !m_acks.empty() || !m_data.empty(); });
        if (m_stop.load()) {
            return;
        }
        // Looked at anew after each frame, so an acknowledgement queued during a data write goes
        // out before the next data frame.
        if (!m_acks.empty()) {
            const ComSerialData frame = std::move(m_acks.front());
            m_acks.pop_front();
            lock.unlock();
            writeWhole(frame);
            continue;
        }
        Item item = std::move(m_data.front());
        m_data.pop_front();
        lock.unlock();
        writeWhole(item.frame);
        // item's mark goes here: the frame is out (or given up).
    }
}

void ComLineWriter::writeWhole(const ComSerialData& frame) {
    const int length = frame.getLength();
    // The block is tested once per frame; a frame already under way is not cut short by it.
    if (length <= 0 || m_blocked.load() != 0) {
        return;
    }
    const uint8_t* bytes = frame.getBuffer();
    const auto deadline = Steady::now() + std::chrono::milliseconds(deadlineMs(static_cast<size_t>(length), m_baudRate));
    long done = 0;
    // In slices, so that a stop need not wait for a stuck line.
    while (done < length && !m_stop.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) {
            break;
        }
        const unsigned slice = static_cast<unsigned>(std::min<long long>(left, kSliceMs));
        const long n = m_port.write(bytes + done, static_cast<size_t>(length - done), slice);
        if (n < 0) {
            LUM_LOG_ERROR(0, L"Failed to  write to COM port");
            return;
        }
        // A slice may write part of the frame or nothing; the loop goes on from there until the
        // deadline.
        done += n;
    }
    if (done != length) {
        LUM_LOG_ERROR(0, L"dwBytesToWrite!=dwBytesWritten when writing to COM port");
    }
}
