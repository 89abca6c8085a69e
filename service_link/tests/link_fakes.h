#pragma once
// Fakes around the packet layer: a sender that records what it is given and
// a command handler that records the payloads; and the framework, started
// once per binary with its main thread running.
#include "ComSerialData.h"
#include "ComSerialSend.h"
#include "SerCmdHandler.h"

#include "link_bytes.h"

#include "plat/clock.h"

#include "oxf/OMReactive.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace linktest {

// The framework's tick: a time-out fires on the tick that reaches its delay,
// up to one tick before the delay counted from its arming.
constexpr uint32_t kTickMs = 100;

inline std::atomic<bool> g_frameworkStarted{false};

// Tests run on the test thread, one after the other.
inline void startFramework() {
    if (!g_frameworkStarted.load()) {
        OXF::init(0, nullptr, 0, nullptr, kTickMs, 100, 1);
        OXF::start(1);
        g_frameworkStarted.store(true);
    }
}

// Ends the framework's threads after the last test (of each repetition),
// before the process's statics (the framework's own among them) are
// destroyed under them.
class FrameworkEnd : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_frameworkStarted.exchange(false)) {
            OXF::end();
        }
    }
};
inline ::testing::Environment* const g_frameworkEnd = ::testing::AddGlobalTestEnvironment(new FrameworkEnd);

// Waits until pred holds, looking every 2 ms (for states that nothing
// signals); false after limit.
inline bool pollUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until pred holds (checked whenever the fake records something, and
// at least every 10 ms); false after limit.
class Recorder {
public:
    bool waitUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return pred(); });
    }

protected:
    template <class F>
    void record(F&& f) {
        {
            std::lock_guard lock(m_mutex);
            f();
        }
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

struct Written {
    Bytes bytes;
    uint64_t atMs; // device clock
};

class FakeSender : public ComSerialSend, public Recorder {
public:
    void openPort() override {
        record([&] { ++m_opens; });
    }
    void setConfiguration(AppSettings*) override {}
    void send(ComSerialData* pData) override {
        Bytes b = linktest::bytesOf(*pData);
        record([&] { m_sent.push_back({b, plat::nowMs()}); });
    }
    void writeFrame(ComSerialData frame) override {
        Bytes b = linktest::bytesOf(frame);
        record([&] { m_acks.push_back({b, plat::nowMs()}); });
    }
    // As many data frames as the test says are still on their way.
    int pendingFrames() const override { return m_pending.load(); }
    void setPendingFrames(int n) { m_pending.store(n); }

    int opens() const {
        std::lock_guard lock(m_mutex);
        return m_opens;
    }
    // The data frames handed over for writing, in order.
    std::vector<Written> sentWithTimes() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::vector<Bytes> sent() const { return allBytes(sentWithTimes()); }
    // The frames written at once (acknowledgements).
    std::vector<Bytes> acks() const {
        std::lock_guard lock(m_mutex);
        return allBytes(m_acks);
    }
    bool nothingWritten() const {
        std::lock_guard lock(m_mutex);
        return m_sent.empty() && m_acks.empty();
    }
    bool waitForSent(std::size_t n) {
        return waitUntil([&] { return m_sent.size() >= n; });
    }
    // Waits until the last data frame handed over satisfies pred; its bytes.
    bool waitForLastSent(const std::function<bool(const Bytes&)>& pred, Bytes* last) {
        return waitUntil([&] {
            if (m_sent.empty() || !pred(m_sent.back().bytes)) {
                return false;
            }
            *last = m_sent.back().bytes;
            return true;
        });
    }

private:
    static std::vector<Bytes> allBytes(const std::vector<Written>& w) {
        std::vector<Bytes> out;
        for (const Written& x : w) {
            out.push_back(x.bytes);
        }
        return out;
    }
    int m_opens = 0;
    std::atomic<int> m_pending{0};
    std::vector<Written> m_sent;
    std::vector<Written> m_acks;
};

class FakeHandler : public SerCmdHandler, public Recorder {
public:
    void receiveCommand(const uint8_t* pData, int length) override {
        Bytes b(pData, pData + length);
        record([&] { m_payloads.push_back(b); });
    }
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) override { m_cbIf.store(pCbIf); }
    void setItsServiceRun(ServiceRun*) override {}
    SerCmdHandlerCbIf* cbIf() const { return m_cbIf.load(); }

    std::vector<Bytes> payloads() const {
        std::lock_guard lock(m_mutex);
        return m_payloads;
    }
    bool waitForPayloads(std::size_t n) {
        return waitUntil([&] { return m_payloads.size() >= n; });
    }

private:
    std::atomic<SerCmdHandlerCbIf*> m_cbIf{nullptr};
    std::vector<Bytes> m_payloads;
};

// Holds the framework's main thread inside one of its dispatches until
// released, so that what is queued for that thread meanwhile waits.
class MainThreadBlocker : public OMReactive {
public:
    class evHold : public OMModelEvent<9990> {};
    ~MainThreadBlocker() override {
        release();
        stopDispatching();
    }
    // Returns once the main thread is held.
    bool hold() {
        gen(new evHold());
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    int dispatchEvent(OMEventId) override {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return 1;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// A wait of the main thread above this is a hold, not a slow machine: the
// faults these probes catch held it for seconds or for good, and a loaded
// sanitizer run can delay one answer by a few hundred milliseconds.
inline constexpr std::chrono::milliseconds kMainThreadHeld{1000};

// Asks the framework's main thread to answer a probe event, again and again
// from a thread of its own (a probe every 10 ms once the last is answered),
// and keeps the longest wait for an answer: whether anything holds that
// thread while it runs. A probe unanswered at the stop counts with its wait
// so far.
class MainThreadProbe : public OMReactive {
public:
    class evProbe : public OMModelEvent<9992> {};
    MainThreadProbe() {
        m_thread = std::thread([this] { loop(); });
    }
    ~MainThreadProbe() override {
        stop();
        stopDispatching();
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::chrono::milliseconds longest() const {
        std::lock_guard lock(m_mutex);
        return m_longest;
    }
    int answered() const {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }
    int dispatchEvent(OMEventId) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_answered;
        }
        m_changed.notify_all();
        return 1;
    }

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            const int before = m_answered;
            const auto start = std::chrono::steady_clock::now();
            lock.unlock();
            gen(new evProbe());
            lock.lock();
            m_changed.wait(lock, [&] { return m_answered > before || m_stop; });
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            m_longest = std::max(m_longest, waited);
            m_changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return m_stop; });
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    int m_answered = 0;
    std::chrono::milliseconds m_longest{0};
    std::thread m_thread;
};

// Runs f on the framework's main thread, as the session's own steps run
// there, and returns once it has.
inline bool runOnMainThread(std::function<void()> f) {
    class Call : public OMReactive {
    public:
        class evCall : public OMModelEvent<9991> {};
        explicit Call(std::function<void()> f) : m_f(std::move(f)) {}
        ~Call() override { stopDispatching(); }
        int dispatchEvent(OMEventId) override {
            m_f();
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_changed.notify_all();
            return 1;
        }
        bool wait() {
            std::unique_lock lock(m_mutex);
            return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_done; });
        }

    private:
        std::function<void()> m_f;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_done = false;
    };
    Call call(std::move(f));
    call.gen(new Call::evCall());
    return call.wait();
}

// A received frame as the reader hands it over: the wire bytes added one by one.
inline ComSerialData* receivedFrame(const Bytes& wire) {
    auto* frame = new ComSerialData();
    for (uint8_t b : wire) {
        frame->addByte(b);
    }
    return frame;
}

// The sequence number of a frame's wire bytes.
inline int numberOf(const Bytes& wire) {
    return wire.size() >= 6 ? ComSerialData::hexToInt(wire.data() + 2, 4) : -1;
}

} // namespace linktest
