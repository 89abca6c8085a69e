/*
 * Provides a recursive mutex, an event and a counting semaphore whose waits take a limit in device
 * milliseconds. Mutex and Semaphore guard plain counters with a standard mutex and wait on a
 * condition variable through waitFor. Event instead keeps its state in one atomic word and sleeps
 * on it with Linux futex calls. That word holds the signalled flag and, above it, the number of
 * waiters in steps of kWaiter.
 */
#include "plat/sync.h"

#include "plat/clock.h"
#include "plat/thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

namespace plat {

namespace {

using Steady = std::chrono::steady_clock;

// Waits on cv until pred holds or ms device milliseconds passed.
template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms, Pred pred) {
    // Tested before looking at the time, so a limit of 0 works as a plain try.
    if (pred()) {
        return true;
    }
    if (ms == 0) {
        return false;
    }
    if (ms == kInfinite) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, deadlineAfter(ms), pred);
}

constexpr int kWakeAll = std::numeric_limits<int>::max();

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

uint32_t* addressOf(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while word holds seen: false when the deadline (steady clock,
// null: none) passed, true when woken, interrupted or the word had changed.
bool sleepOnWord(std::atomic<uint32_t>& word, uint32_t seen, const Steady::time_point* deadline) {
    timespec at{};
    if (deadline != nullptr) {
        const auto since = deadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        // Split into whole seconds and the rest: 5.25 s becomes tv_sec 5 and tv_nsec 250000000.
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    }
    // Absolute time on the monotonic clock, the steady clock's own.
    const long result = syscall(SYS_futex, addressOf(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen,
                                deadline != nullptr ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    // A changed word (EAGAIN) or a signal (EINTR) counts as true, so the caller must load the word
    // again and decide for itself.
    return result == 0 || errno != ETIMEDOUT;
}

void wakeWord(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, addressOf(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

} // namespace

void Mutex::lock() {
    lockFor(kInfinite);
}

bool Mutex::tryLock() {
    return lockFor(0);
}

// The owner may lock again without waiting; each success needs its own unlock. An owner of 0 means
// free.
bool Mutex::lockFor(uint32_t ms) {
    const uint32_t me = currentThreadId();
    std::unique_lock lock(m_mutex);
    if (m_owner == me) {
        ++m_depth;
        return true;
    }
    // The predicate holds with m_mutex locked, so no other thread can take ownership before the
    // lines below do.
    if (!waitFor(m_free, lock, ms, [this] { return m_owner == 0; })) {
        return false;
    }
    m_owner = me;
    m_depth = 1;
    return true;
}

bool Mutex::unlock() {
    const uint32_t me = currentThreadId();
    // Notified under the lock: a waiter may destroy the mutex as soon as it
    // has taken and released it.
    std::lock_guard lock(m_mutex);
    // Only the owner may unlock; another thread gets false and changes nothing.
    if (m_owner != me) {
        return false;
    }
    if (--m_depth > 0) {
        return true;
    }
    m_owner = 0;
    m_free.notify_one();
    return true;
}

bool Mutex::ownedByCurrentThread() const {
    std::lock_guard lock(m_mutex);
    return m_owner == currentThreadId();
}

Event::Event(bool manualReset, bool initiallySignalled)
    : m_word(initiallySignalled ? kSignalled : 0), m_manual(manualReset) {}

void Event::signal() {
    // Nothing of the event is read after the change of its word: a waiter
    // may destroy it from then on.
    const int count = m_manual ? kWakeAll : 1;
    std::atomic<uint32_t>& word = m_word;
    const uint32_t before = word.fetch_or(kSignalled, std::memory_order_acq_rel);
    // A wake-up call is needed only if this call set the flag and somebody waits. If the flag was
    // already set, waiters can find it in the word.
    if ((before & kSignalled) == 0 && before >= kWaiter) {
        wakeWord(word, count);
    }
}

void Event::reset() {
    m_word.fetch_and(~kSignalled, std::memory_order_acq_rel);
}

// A manual-reset event just reports its flag. Otherwise the flag is cleared by compare-and-swap,
// so one signal satisfies one thread; a failed exchange reloads word, and the loop ends if another
// thread took the signal.
bool Event::take() {
    uint32_t word = m_word.load(std::memory_order_acquire);
    if (m_manual) {
        return (word & kSignalled) != 0;
    }
    while ((word & kSignalled) != 0) {
        if (m_word.compare_exchange_weak(word, word & ~kSignalled, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

uint32_t Event::wait(uint32_t ms) {
    if (take()) {
        return kWaitObject0;
    }
    if (ms == 0) {
        return kWaitTimeout;
    }
    const Steady::time_point deadline = ms == kInfinite ? Steady::time_point{} : deadlineAfter(ms);
    const Steady::time_point* until = ms == kInfinite ? nullptr : &deadline;
    // Registers as a waiter before sleeping, so that signal knows to wake. A signal arriving
    // before the sleep changes the word, and the futex call then returns at once instead of
    // missing it.
    uint32_t word = m_word.fetch_add(kWaiter, std::memory_order_acq_rel) + kWaiter;
    for (;;) {
        if ((word & kSignalled) != 0) {
            // Taken together with leaving the waiters.
            const uint32_t after = (m_manual ? word : word & ~kSignalled) - kWaiter;
            if (m_word.compare_exchange_weak(word, after, std::memory_order_acq_rel, std::memory_order_acquire)) {
                return kWaitObject0;
            }
            continue;
        }
        if (!sleepOnWord(m_word, word, until)) {
            break; // its time ran out
        }
        word = m_word.load(std::memory_order_acquire);
    }
    m_word.fetch_sub(kWaiter, std::memory_order_acq_rel);
    // A signal that came with the time-out still counts.
    return take() ? kWaitObject0 : kWaitTimeout;
}

bool Event::isSignalled() const {
    return (m_word.load(std::memory_order_acquire) & kSignalled) != 0;
}

Semaphore::Semaphore(uint32_t initialCount, uint32_t maxCount)
    : m_count(initialCount > maxCount ? maxCount : initialCount), m_max(maxCount) {}

bool Semaphore::release(uint32_t count) {
    std::lock_guard lock(m_mutex);
    // m_count never exceeds m_max, so the subtraction cannot wrap, while adding count first could.
    // With maximum 5 and count 4, release(2) fails and adds nothing.
    if (count == 0 || m_max - m_count < count) {
        return false;
    }
    m_count += count;
    if (count == 1) {
        m_cv.notify_one();
    } else {
        m_cv.notify_all();
    }
    return true;
}

uint32_t Semaphore::wait(uint32_t ms) {
    std::unique_lock lock(m_mutex);
    // The count is tested and lowered under the same lock, so it cannot drop below 0.
    if (!waitFor(m_cv, lock, ms, [this] { return m_count > 0; })) {
        return kWaitTimeout;
    }
    --m_count;
    return kWaitObject0;
}

uint32_t Semaphore::count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace plat
