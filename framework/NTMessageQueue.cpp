#include "oxf/NTOS.h"

#include <algorithm>
#include <thread>

void NTBriefLock::lock() {
    // Tries with growing pauses for about a microsecond, then sleeps.
    for (int pause = 1; pause <= 64; pause *= 2) {
        if (m_mutex.try_lock()) {
            return;
        }
        for (int i = 0; i < pause; ++i) {
            __builtin_ia32_pause();
        }
    }
    m_mutex.lock();
}

NTMessageQueue::NTMessageQueue(bool dynamic, int initialSize)
    : m_capacity(initialSize > 0 ? static_cast<std::size_t>(initialSize) : 1), m_dynamic(dynamic) {
    // Both rings hold the initial size from the start: the first swaps then
    // allocate nothing either.
    m_ring.reserve(m_capacity);
    if (m_dynamic) {
        m_taken.reserve(m_capacity);
    }
}

bool NTMessageQueue::fullLocked() const {
    // A fixed ring keeps one slot free, so it holds capacity - 1 messages.
    return !m_dynamic && m_ring.size() + 1 >= m_capacity;
}

NTMessageQueue::~NTMessageQueue() {
    // A sender may still be in its notify after the owner took the message
    // that made it delete the queue; it counted itself under the lock.
    {
        std::lock_guard lock(m_lock);
    }
    while (m_notifying.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
}

int NTMessageQueue::put(void* message, bool /*fromInterrupt*/) {
    return putIf(message, nullptr);
}

int NTMessageQueue::putIf(void* message, bool (*admit)(void* message)) {
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        if (fullLocked() || (admit != nullptr && !admit(message))) {
            return 0;
        }
        m_ring.push_back(message);
        if (m_ring.size() >= m_capacity) {
            m_capacity = m_capacity * 2 + 1; // grows like the framework's ring
        }
        if (m_ownerWaits) {
            // One signal per wait: the senders after this one find it cleared.
            m_ownerWaits = false;
            wake = true;
            m_notifying.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (wake) {
        m_notEmpty.notify_one(); // after the unlock: the woken loop can take the lock at once
        m_notifying.fetch_sub(1, std::memory_order_release);
    }
    return 1;
}

void* NTMessageQueue::get() {
    std::lock_guard taken(m_takenLock);
    if (m_takenNext == m_taken.size()) {
        m_taken.clear();
        m_takenNext = 0;
        std::lock_guard lock(m_lock);
        if (m_ring.empty()) {
            return nullptr;
        }
        if (!m_dynamic) {
            // A fixed queue counts what it holds in one ring.
            void* message = m_ring.front();
            m_ring.erase(m_ring.begin());
            return message;
        }
        m_taken.swap(m_ring); // the whole burst at once
    }
    // The messages were written on other cores: fetch a few ahead, so that
    // their misses overlap with the handling of this one.
    constexpr std::size_t kAhead = 4;
    if (m_takenNext + kAhead < m_taken.size()) {
        __builtin_prefetch(m_taken[m_takenNext + kAhead], 1);
    }
    return m_taken[m_takenNext++];
}

int NTMessageQueue::isEmpty() {
    std::lock_guard taken(m_takenLock);
    std::lock_guard lock(m_lock);
    return m_takenNext == m_taken.size() && m_ring.empty() ? 1 : 0;
}

int NTMessageQueue::isFull() {
    std::lock_guard lock(m_lock);
    return fullLocked() ? 1 : 0;
}

void NTMessageQueue::pend() {
    {
        // Only get() fills the taken ring, and it runs on the waiting thread.
        std::lock_guard taken(m_takenLock);
        if (m_takenNext != m_taken.size()) {
            return;
        }
    }
    std::unique_lock lock(m_lock.mutex());
    while (m_ring.empty() && !m_woken) {
        m_ownerWaits = true;
        m_notEmpty.wait(lock);
    }
    m_ownerWaits = false;
}

void NTMessageQueue::getMessageList(OMMessageList& list) {
    std::lock_guard taken(m_takenLock);
    std::lock_guard lock(m_lock);
    list.clear();
    list.reserve(m_ring.size() + m_taken.size() - m_takenNext);
    list.assign(m_ring.rbegin(), m_ring.rend());
    list.insert(list.end(), m_taken.rbegin(), m_taken.rend() - static_cast<std::ptrdiff_t>(m_takenNext));
}

void NTMessageQueue::wakeUp() {
    m_notifying.fetch_add(1);
    {
        std::lock_guard lock(m_lock);
        m_woken = true;
    }
    m_notEmpty.notify_all();
    m_notifying.fetch_sub(1);
}

bool NTMessageQueue::remove(void* message) {
    std::lock_guard taken(m_takenLock);
    std::lock_guard lock(m_lock);
    const auto takenFrom = m_taken.begin() + static_cast<std::ptrdiff_t>(m_takenNext);
    if (auto it = std::find(takenFrom, m_taken.end(), message); it != m_taken.end()) {
        m_taken.erase(it);
        return true;
    }
    if (auto it = std::find(m_ring.begin(), m_ring.end(), message); it != m_ring.end()) {
        m_ring.erase(it);
        return true;
    }
    return false;
}

void NTMessageQueue::sweep(bool (*visit)(void* message, void* context), void* context) {
    std::lock_guard taken(m_takenLock);
    std::lock_guard lock(m_lock);
    auto visitor = [&](void* message) { return visit(message, context); };
    const auto takenFrom = m_taken.begin() + static_cast<std::ptrdiff_t>(m_takenNext);
    m_taken.erase(std::remove_if(takenFrom, m_taken.end(), visitor), m_taken.end());
    std::erase_if(m_ring, visitor);
}

std::size_t NTMessageQueue::capacity() {
    std::lock_guard lock(m_lock);
    return m_capacity;
}
