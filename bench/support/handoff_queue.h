#pragma once
// The bare hand-off: a std::mutex + std::condition_variable queue between
// std::threads, the machine's limit against which the framework's event path
// is measured. The waiter is woken after the lock is released.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace lumbench {

template <class T>
class HandoffQueue {
public:
    void put(T value) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
    }

    T take() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_items.empty(); });
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    // As take(), but gives up after the limit (a lost event must not hang a
    // benchmark).
    std::optional<T> takeFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, limit, [this] { return !m_items.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
};

} // namespace lumbench
