#include "oxf/NTOS.h"

#include <algorithm>
#include <thread>

NTMessageQueue::NTMessageQueue(bool dynamic, int initialSize)
    : m_capacity(initialSize > 0 ? static_cast<std::size_t>(initialSize) : 1), m_dynamic(dynamic) {}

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
    std::lock_guard lock(m_lock);
    if (m_ring.empty()) {
        return nullptr;
    }
    void* message = m_ring.front();
    m_ring.pop_front();
    return message;
}

int NTMessageQueue::isEmpty() {
    std::lock_guard lock(m_lock);
    return m_ring.empty() ? 1 : 0;
}

int NTMessageQueue::isFull() {
    std::lock_guard lock(m_lock);
    return fullLocked() ? 1 : 0;
}

void NTMessageQueue::pend() {
    std::unique_lock lock(m_lock);
    while (m_ring.empty() && !m_woken) {
        m_ownerWaits = true;
        m_notEmpty.wait(lock);
    }
    m_ownerWaits = false;
}

void NTMessageQueue::getMessageList(OMMessageList& list) {
    std::lock_guard lock(m_lock);
    list.clear();
    list.assign(m_ring.rbegin(), m_ring.rend());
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
    std::lock_guard lock(m_lock);
    auto it = std::find(m_ring.begin(), m_ring.end(), message);
    if (it == m_ring.end()) {
        return false;
    }
    m_ring.erase(it);
    return true;
}

void NTMessageQueue::sweep(bool (*visit)(void* message, void* context), void* context) {
    std::lock_guard lock(m_lock);
    std::erase_if(m_ring, [&](void* message) { return visit(message, context); });
}

std::size_t NTMessageQueue::capacity() {
    std::lock_guard lock(m_lock);
    return m_capacity;
}
