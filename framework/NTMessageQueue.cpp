#include "oxf/NTOS.h"

#include "oxf/OMBlockPool.h"

#include <algorithm>
#include <cassert>
#include <thread>

// A message without a link of its own gets one from the block pool
// directly: it belongs to the queue, not to the framework's memory manager,
// and a link taken on a sender's thread and given back on the owner's is
// recycled without a lock per link. The low bit of a link's next pointer
// tells that it came from the pool.

namespace {

constexpr std::uint64_t kPointerBits = 48; // user-space addresses
constexpr std::uint64_t kPointerMask = (std::uint64_t{1} << kPointerBits) - 1;
constexpr std::uint64_t kGenerationOne = std::uint64_t{1} << kPointerBits;
constexpr std::uint64_t kWaiting = 1; // no link is at an odd address
constexpr std::uintptr_t kPooled = 1;  // in a link's next pointer

std::uint64_t pointerOf(std::uint64_t head) {
    return head & kPointerMask;
}
bool isStack(std::uint64_t head) {
    const std::uint64_t top = pointerOf(head);
    return top != 0 && top != kWaiting;
}

// After a failed swap: waits longer the more often it failed, so that the
// senders on one queue do not all retry at once.
void relax(unsigned& failures) {
    const unsigned pauses = 1u << std::min(failures++, 6u);
    for (unsigned i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace

void NTMessageQueue::signalOwner() {
    m_sleep.signal();
    m_notifying.fetch_sub(1, std::memory_order_release);
}

NTMessageQueue::NTMessageQueue(bool dynamic, int initialSize)
    : m_dynamic(dynamic), m_capacity(initialSize > 0 ? static_cast<std::size_t>(initialSize) : 1) {
    // The taken messages keep this room from the start: the first bursts
    // allocate nothing.
    m_taken.reserve(m_capacity);
    m_pending.reserve(m_capacity);
}

NTMessageQueue::~NTMessageQueue() {
    // A sender may still be in its signal after the owner took the message
    // that made it delete the queue; it counted itself before its push.
    while (m_notifying.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
    std::lock_guard taken(m_takenLock);
    collect(false); // gives the nodes back; the messages stay their owners'
}

int NTMessageQueue::put(void* message, bool /*fromInterrupt*/) {
    return putIf(message, nullptr);
}

int NTMessageQueue::putIf(void* message, bool (*admit)(void* message)) {
    auto* node = static_cast<Node*>(OMBlockPool::take(sizeof(Node)));
    if (node == nullptr) {
        return 0;
    }
    node->message = message;
    return putNode(node, true, admit);
}

int NTMessageQueue::putLinked(OMQueueLink* link, bool (*admit)(void* message)) {
    return putNode(link, false, admit);
}

int NTMessageQueue::putNode(Node* node, bool pooled, bool (*admit)(void* message)) {
    if (m_dynamic) {
        return push(node, pooled, admit);
    }
    std::lock_guard fixed(m_fixedLock);
    // A fixed ring keeps one slot free, so it holds capacity - 1 messages.
    if (m_fixedCount.load(std::memory_order_relaxed) + 1 >= m_capacityFixed) {
        if (pooled) {
            OMBlockPool::give(node, sizeof(Node));
        }
        return 0;
    }
    m_fixedCount.fetch_add(1, std::memory_order_relaxed); // before the owner can take it
    if (push(node, pooled, admit) == 0) {
        m_fixedCount.fetch_sub(1, std::memory_order_relaxed);
        return 0;
    }
    return 1;
}

int NTMessageQueue::push(Node* node, bool pooled, bool (*admit)(void* message)) {
    assert((reinterpret_cast<std::uint64_t>(node) & ~kPointerMask) == 0 && "a link outside user space");
    bool counted = false;
    unsigned failures = 0;
    std::uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        // Tested again after every failed swap: the head that the swap then
        // expects was read after any generation step that made it fail.
        if (admit != nullptr && !admit(node->message)) {
            if (pooled) {
                OMBlockPool::give(node, sizeof(Node));
            }
            if (counted) {
                m_notifying.fetch_sub(1, std::memory_order_release);
            }
            return 0;
        }
        const bool waking = pointerOf(head) == kWaiting;
        if (waking && !counted) {
            m_notifying.fetch_add(1, std::memory_order_relaxed);
            counted = true;
        }
        const std::uintptr_t below = waking ? 0 : static_cast<std::uintptr_t>(pointerOf(head));
        node->next = reinterpret_cast<Node*>(below | (pooled ? kPooled : 0));
        const std::uint64_t pushed = (head & ~kPointerMask) | reinterpret_cast<std::uint64_t>(node);
        if (m_head.compare_exchange_weak(head, pushed, std::memory_order_acq_rel, std::memory_order_acquire)) {
            if (waking) {
                signalOwner();
            } else if (counted) {
                m_notifying.fetch_sub(1, std::memory_order_release);
            }
            return 1;
        }
        relax(failures);
    }
}

NTMessageQueue::Node* NTMessageQueue::takeStack() {
    // Only the owner marks the head waiting, and only inside pend: here it
    // holds nothing or a stack, which only grows until taken.
    if (!isStack(m_head.load(std::memory_order_relaxed))) {
        return nullptr;
    }
    return reinterpret_cast<Node*>(pointerOf(m_head.fetch_and(~kPointerMask, std::memory_order_acq_rel)));
}

void NTMessageQueue::startChain(Node* stack) {
    m_pendingFrom = m_pending.size();
    m_chain = stack;
    __builtin_prefetch(stack);
}

void NTMessageQueue::chaseStep() {
    Node* node = m_chain;
    const auto next = reinterpret_cast<std::uintptr_t>(node->next);
    m_pending.push_back(node->message);
    if ((next & kPooled) != 0) {
        OMBlockPool::give(node, sizeof(Node));
    } // a message's own link is not touched again: the message may go at once
    m_chain = reinterpret_cast<Node*>(next & ~kPooled);
    if (m_chain != nullptr) {
        __builtin_prefetch(m_chain); // read at the next step
        return;
    }
    // The stack was newest first.
    std::reverse(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingFrom), m_pending.end());
}

void NTMessageQueue::finishChain() {
    while (m_chain != nullptr) {
        chaseStep();
    }
}

void NTMessageQueue::grow() {
    if (m_dynamic) {
        while (m_taken.size() - m_takenNext >= m_capacity) {
            m_capacity = m_capacity * 2 + 1; // grows like the framework's ring
        }
    }
}

void NTMessageQueue::settle() {
    finishChain();
    if (m_pending.empty()) {
        return;
    }
    if (m_takenNext == m_taken.size()) {
        m_taken.clear();
        m_takenNext = 0;
        m_taken.swap(m_pending);
    } else {
        m_taken.insert(m_taken.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
    }
    grow();
}

void NTMessageQueue::collect(bool countUp) {
    settle();
    std::uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        const bool stack = isStack(head);
        if (!stack && !countUp) {
            return;
        }
        // The waiting mark stays: the owner sleeps, and nothing was pushed.
        const std::uint64_t rest = stack ? 0 : pointerOf(head);
        const std::uint64_t next = ((head & ~kPointerMask) + (countUp ? kGenerationOne : 0)) | rest;
        if (m_head.compare_exchange_weak(head, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
            if (stack) {
                startChain(reinterpret_cast<Node*>(pointerOf(head)));
                settle();
            }
            return;
        }
    }
}

void* NTMessageQueue::get() {
    void* message = nullptr;
    {
        std::lock_guard taken(m_takenLock);
        if (m_takenNext == m_taken.size()) {
            m_taken.clear();
            m_takenNext = 0;
            finishChain();
            if (m_pending.empty()) {
                Node* stack = takeStack();
                if (stack == nullptr) {
                    return nullptr;
                }
                startChain(stack);
                finishChain();
            }
            m_taken.swap(m_pending);
            grow();
            if (Node* stack = takeStack()) {
                startChain(stack); // read while these are handled
            }
        }
        // The messages were written on other cores: fetch a few ahead, so
        // that their misses overlap with the handling of this one.
        constexpr std::size_t kAhead = 4;
        if (m_takenNext + kAhead < m_taken.size()) {
            __builtin_prefetch(m_taken[m_takenNext + kAhead], 1);
        }
        message = m_taken[m_takenNext++];
        if (m_chain != nullptr) {
            chaseStep();
            if (m_chain == nullptr) {
                if (Node* stack = takeStack()) {
                    startChain(stack);
                }
            }
        }
    }
    if (!m_dynamic) {
        m_fixedCount.fetch_sub(1, std::memory_order_relaxed);
    }
    return message;
}

int NTMessageQueue::isEmpty() {
    std::lock_guard taken(m_takenLock);
    collect(false);
    return m_takenNext == m_taken.size() ? 1 : 0;
}

int NTMessageQueue::isFull() {
    return !m_dynamic && m_fixedCount.load(std::memory_order_relaxed) + 1 >= m_capacityFixed ? 1 : 0;
}

void NTMessageQueue::pend() {
    {
        // Only get() takes from the head without this lock's other users,
        // and it runs on the waiting thread.
        std::lock_guard taken(m_takenLock);
        if (m_takenNext != m_taken.size() || !m_pending.empty() || m_chain != nullptr) {
            return;
        }
        std::uint64_t head = m_head.load(std::memory_order_acquire);
        for (;;) {
            if (isStack(head)) {
                return;
            }
            if (pointerOf(head) == kWaiting ||
                m_head.compare_exchange_weak(head, head | kWaiting, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                break;
            }
        }
    }
    while (!m_woken.load(std::memory_order_acquire) && m_sleep.wait(plat::kInfinite) != plat::kWaitObject0) {
    }
    // Woken for a stop, nothing pushed: the mark goes again.
    std::uint64_t head = m_head.load(std::memory_order_acquire);
    while (pointerOf(head) == kWaiting &&
           !m_head.compare_exchange_weak(head, head & ~kPointerMask, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
    }
}

void NTMessageQueue::getMessageList(OMMessageList& list) {
    std::lock_guard taken(m_takenLock);
    collect(false);
    list.clear();
    list.assign(m_taken.rbegin(), m_taken.rend() - static_cast<std::ptrdiff_t>(m_takenNext));
}

void NTMessageQueue::wakeUp() {
    m_notifying.fetch_add(1);
    m_woken.store(true, std::memory_order_release);
    m_sleep.signal();
    m_notifying.fetch_sub(1);
}

bool NTMessageQueue::remove(void* message) {
    {
        std::lock_guard taken(m_takenLock);
        collect(false);
        const auto from = m_taken.begin() + static_cast<std::ptrdiff_t>(m_takenNext);
        auto it = std::find(from, m_taken.end(), message);
        if (it == m_taken.end()) {
            return false;
        }
        m_taken.erase(it);
    }
    if (!m_dynamic) {
        m_fixedCount.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
}

void NTMessageQueue::sweep(bool (*visit)(void* message, void* context), void* context) {
    std::size_t removed = 0;
    {
        std::lock_guard taken(m_takenLock);
        // The generation step: a sender that tested its admission before a
        // change the caller made before this sweep retries and tests again.
        collect(true);
        const auto from = m_taken.begin() + static_cast<std::ptrdiff_t>(m_takenNext);
        const auto kept = std::remove_if(from, m_taken.end(), [&](void* message) { return visit(message, context); });
        removed = static_cast<std::size_t>(m_taken.end() - kept);
        m_taken.erase(kept, m_taken.end());
    }
    if (!m_dynamic && removed != 0) {
        m_fixedCount.fetch_sub(removed, std::memory_order_relaxed);
    }
}

std::size_t NTMessageQueue::capacity() {
    if (!m_dynamic) {
        return m_capacityFixed;
    }
    std::lock_guard taken(m_takenLock);
    collect(false);
    return m_capacity;
}
