#include "oxf/OMTimerManager.h"

#include "oxf/OMReactive.h"
#include "oxf/OMThread.h"
#include "oxf/OMTimeout.h"
#include "plat/clock.h"

#include <algorithm>
#include <mutex>

// --- OMTimerHeap -----------------------------------------------------------

OMTimerHeap::OMTimerHeap(std::size_t maxTimeouts) : m_slots(maxTimeouts + 1) {
    std::size_t places = 8;
    while (places < 2 * (maxTimeouts + 1)) {
        places *= 2;
    }
    m_index.assign(places, 0);
    m_mask = places - 1;
}

OMTimerHeap::Slot OMTimerHeap::slotOf(OMTimeout* timeout) {
    return Slot{timeout, timeout->getDueTime(), timeout->getDestination(), timeout->getTimeoutId(), 0};
}

std::size_t OMTimerHeap::homeOf(const OMReactive* destination, int16_t timeoutId) const {
    uint64_t key = (reinterpret_cast<uintptr_t>(destination) >> 4) ^
                   (static_cast<uint64_t>(static_cast<uint16_t>(timeoutId)) * 0x9E3779B97F4A7C15ull);
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return static_cast<std::size_t>(key) & m_mask;
}

void OMTimerHeap::place(std::size_t index, const Slot& slot) {
    m_slots[index] = slot;
    m_index[slot.entry] = index;
}

bool OMTimerHeap::add(OMTimeout* timeout) {
    if (m_count + 1 >= m_slots.size()) {
        return false;
    }
    ++m_count;
    Slot slot = slotOf(timeout);
    std::size_t entry = homeOf(slot.destination, slot.timeoutId);
    while (m_index[entry] != 0) {
        entry = (entry + 1) & m_mask;
    }
    slot.entry = entry;
    if (slot.timeoutId == OMEventIdAllTimeouts) {
        ++m_wildcards;
    }
    siftUp(m_count, slot);
    return true;
}

void OMTimerHeap::siftUp(std::size_t index, const Slot& slot) {
    while (index > 1 && m_slots[index / 2].dueTime > slot.dueTime) {
        place(index, m_slots[index / 2]);
        index /= 2;
    }
    place(index, slot);
}

void OMTimerHeap::siftDown(std::size_t index, const Slot& slot) {
    for (;;) {
        std::size_t child = index * 2;
        if (child > m_count) {
            break;
        }
        if (child + 1 <= m_count && m_slots[child].dueTime > m_slots[child + 1].dueTime) {
            ++child;
        }
        if (!(m_slots[child].dueTime < slot.dueTime)) {
            break;
        }
        place(index, m_slots[child]);
        index = child;
    }
    place(index, slot);
}

void OMTimerHeap::eraseEntry(std::size_t entry) {
    // Backward shift: later members of the cluster move up into the hole
    // unless that would put them before their home.
    m_index[entry] = 0;
    std::size_t hole = entry;
    for (std::size_t next = (entry + 1) & m_mask; m_index[next] != 0; next = (next + 1) & m_mask) {
        const std::size_t index = m_index[next];
        const std::size_t home = homeOf(m_slots[index].destination, m_slots[index].timeoutId);
        if (((next - home) & m_mask) >= ((next - hole) & m_mask)) {
            m_index[hole] = index;
            m_slots[index].entry = hole;
            m_index[next] = 0;
            hole = next;
        }
    }
}

OMTimeout* OMTimerHeap::removeAt(std::size_t index) {
    OMTimeout* found = m_slots[index].record;
    if (m_slots[index].timeoutId == OMEventIdAllTimeouts) {
        --m_wildcards;
    }
    eraseEntry(m_slots[index].entry);
    const Slot last = m_slots[m_count];
    m_slots[m_count] = Slot{};
    --m_count;
    if (index > m_count) {
        return found; // it was the last slot: the heap just shrinks
    }
    if (index > 1 && last.dueTime < m_slots[index / 2].dueTime) {
        siftUp(index, last);
    } else {
        siftDown(index, last);
    }
    return found;
}

OMTimeout* OMTimerHeap::removeTop() {
    return m_count == 0 ? nullptr : removeAt(1);
}

OMTimeout* OMTimerHeap::removeMatching(const OMTimeout& key) {
    return removeMatching(key.getDestination(), key.getTimeoutId());
}

std::size_t OMTimerHeap::find(const OMReactive* destination, int16_t timeoutId) const {
    if (timeoutId == OMEventIdAllTimeouts || m_wildcards > 0) {
        const bool any = timeoutId == OMEventIdAllTimeouts;
        for (std::size_t i = 1; i <= m_count; ++i) {
            const Slot& candidate = m_slots[i];
            if (candidate.destination == destination &&
                (any || candidate.timeoutId == timeoutId || candidate.timeoutId == OMEventIdAllTimeouts)) {
                return i;
            }
        }
        return 0;
    }
    // Records of the same key share a cluster: the lowest slot wins.
    std::size_t best = 0;
    for (std::size_t entry = homeOf(destination, timeoutId); m_index[entry] != 0; entry = (entry + 1) & m_mask) {
        const std::size_t index = m_index[entry];
        const Slot& candidate = m_slots[index];
        if (candidate.destination == destination && candidate.timeoutId == timeoutId &&
            (best == 0 || index < best)) {
            best = index;
        }
    }
    return best;
}

OMTimeout* OMTimerHeap::removeMatching(const OMReactive* destination, int16_t timeoutId) {
    const std::size_t index = find(destination, timeoutId);
    return index == 0 ? nullptr : removeAt(index);
}

// --- OMTimerManager --------------------------------------------------------

namespace {

std::mutex g_instanceLock;
OMTimerManager* g_instance = nullptr;
// The instance lives here for the whole program: a framework thread that
// fetched it before the framework's end may still reach it afterwards, and
// then finds it ended (every operation a no-op).
alignas(OMTimerManager) unsigned char g_storage[sizeof(OMTimerManager)];
bool g_initialised = false;
bool g_destroyed = false;
bool g_manualTick = false;
std::atomic<OMTimerManager*> g_live{nullptr};

void removeDestroyedRecord(OMTimeout* timeout) {
    if (OMTimerManager* manager = g_live.load()) {
        manager->removeFromPosted(timeout);
    }
}

// Holds the manager's OS mutex for a scope.
class Locked {
public:
    explicit Locked(OMOSMutex* mutex) : m_mutex(mutex) {
        if (m_mutex != nullptr) {
            m_mutex->lock();
        }
    }
    ~Locked() {
        if (m_mutex != nullptr) {
            m_mutex->unlock();
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    explicit operator bool() const { return m_mutex != nullptr; }

private:
    OMOSMutex* m_mutex;
};

} // namespace

OMTimerManager* OMTimerManager::instance(int tick, int maxTimeouts, int realTime) {
    if (tick < 0) {
        return g_live.load(std::memory_order_acquire); // every loop and statechart asks: no lock
    }
    std::lock_guard lock(g_instanceLock);
    if (g_destroyed) {
        return nullptr;
    }
    if (g_instance == nullptr && tick >= 0) {
        g_instance = new (g_storage) OMTimerManager(tick, maxTimeouts, realTime);
        g_live.store(g_instance, std::memory_order_release);
    }
    return g_instance;
}

OMTimerManager* OMTimerManager::initInstance(int tick, int maxTimeouts, int realTime) {
    {
        std::lock_guard lock(g_instanceLock);
        if (g_initialised) {
            return nullptr;
        }
        g_initialised = true;
    }
    OMTimerManager* manager = instance(tick, maxTimeouts, realTime);
    if (manager != nullptr) {
        manager->initTimer();
    }
    return manager;
}

void OMTimerManager::destroyInstance() {
    OMTimerManager* manager;
    {
        std::lock_guard lock(g_instanceLock);
        manager = g_instance;
        g_instance = nullptr;
        g_destroyed = manager != nullptr || g_destroyed;
    }
    if (manager != nullptr) {
        manager->end(); // not freed: see g_storage
    }
}

void OMTimerManager::useManualTickForTest(bool manual) {
    std::lock_guard lock(g_instanceLock);
    g_manualTick = manual;
}

OMTimerManager::OMTimerManager(int tick, int maxTimeouts, int realTime)
    : m_heap(static_cast<std::size_t>(maxTimeouts > 0 ? maxTimeouts : kDefaultMaxTimeouts)), m_tick(tick),
      m_realTime(realTime),
      m_maxTimeouts(static_cast<std::size_t>(maxTimeouts > 0 ? maxTimeouts : kDefaultMaxTimeouts)) {
    m_posted.reserve(m_maxTimeouts);
    OMTimeout::setPostedListHook(&removeDestroyedRecord);
    // The first block of records exists before the first time-out is set.
    OMTimeoutPool& pool = OMTimeoutPool::instance();
    pool.setIncrement(m_maxTimeouts);
    pool.returnMemory(pool.getMemory(sizeof(OMTimeout)), sizeof(OMTimeout));
}

OMTimerManager::~OMTimerManager() {
    end();
    delete m_lock;
    m_lock = nullptr;
}

void OMTimerManager::end() {
    g_live.store(nullptr);
    stopTimer(); // outside the lock: a tick in progress takes it
    Locked locked(m_lock);
    m_ended = true;
    m_tick = 0;
    m_now = 0;
    m_posted.clear();
    while (OMTimeout* timeout = m_heap.removeTop()) {
        if (timeout->getTimeoutId() == -1) {
            // A thread waits in OXF::delay on this record: it returns now.
            if (OMOSEventFlag* flag = static_cast<OMDelayTimeout*>(timeout)->getFlag()) {
                flag->signal();
            }
        }
        OMEvent::destroy(timeout);
    }
}

void OMTimerManager::stopTimer() {
    OMOSTimer* timer;
    {
        Locked locked(m_lock); // set() tells the timer under the lock
        timer = m_timer;
        m_timer = nullptr;
        m_gridClock = false;
    }
    delete timer; // outside the lock: a tick in progress takes it
}

void OMTimerManager::initTimer() {
    if (m_lock == nullptr) {
        m_lock = OMOSFactory::instance()->createMutex();
    }
    m_busyCount.store(0);
    bool manual;
    {
        std::lock_guard lock(g_instanceLock);
        manual = g_manualTick;
    }
    if (manual || m_timer != nullptr) {
        return;
    }
    if (m_realTime != 0) {
        Locked locked(m_lock);
        m_gridStartMs = plat::steadyMs() - m_now;
        m_timer =
            OMOSFactory::instance()->createTickTimer(static_cast<uint32_t>(m_tick), &tickCallback, this);
        m_gridClock = m_tick > 0;
        m_plannedTick = OMOSTimer::kNoCall;
        planNextTickLocked();
    } else {
        m_timer = OMOSFactory::instance()->createIdleTimer(&tickCallback, this);
    }
}

void OMTimerManager::followRealTimeLocked() {
    if (!m_gridClock) {
        return;
    }
    const uint64_t tick = static_cast<uint64_t>(m_tick);
    const uint64_t elapsed = plat::steadyMs() - m_gridStartMs;
    m_now = std::max(m_now, elapsed / tick * tick);
}

uint64_t OMTimerManager::postingTickOf(uint64_t dueTime) const {
    const uint64_t tick = static_cast<uint64_t>(m_tick);
    // The first tick at or after the due time, and never the present one: a
    // time-out set now (delay 0 too) comes on a later tick.
    const uint64_t atOrAfter = (dueTime + tick - 1) / tick * tick;
    return std::max(atOrAfter, m_now + tick);
}

void OMTimerManager::planNextTickLocked(bool afterPosting) {
    if (!m_gridClock || m_timer == nullptr) {
        return;
    }
    if (afterPosting) {
        m_plannedTick = m_now + static_cast<uint64_t>(m_tick);
    } else {
        m_plannedTick = m_heap.isEmpty() ? OMOSTimer::kNoCall : postingTickOf(m_heap.top()->getDueTime());
    }
    m_timer->callAt(m_plannedTick == OMOSTimer::kNoCall ? OMOSTimer::kNoCall : m_gridStartMs + m_plannedTick);
}

void OMTimerManager::tickCallback(void* manager) {
    static_cast<OMTimerManager*>(manager)->tick();
}

void OMTimerManager::tick() {
    Locked locked(m_lock);
    if (!locked || m_ended) {
        return;
    }
    if (m_gridClock) {
        followRealTimeLocked();
    } else if (m_realTime != 0) {
        m_now += static_cast<uint64_t>(m_tick);
    } else if (m_busyCount.load() == 0 && !m_heap.isEmpty()) {
        m_now = std::max(m_now, m_heap.top()->getDueTime());
    }
    const std::size_t posted = processTimeoutsLocked();
    planNextTickLocked(posted > 0);
}

void OMTimerManager::tick(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        tick();
    }
}

void OMTimerManager::setClockForTest(uint64_t now) {
    Locked locked(m_lock);
    m_now = now;
}

uint64_t OMTimerManager::now() {
    Locked locked(m_lock);
    return m_now;
}

std::size_t OMTimerManager::pendingCount() {
    Locked locked(m_lock);
    return m_heap.count();
}

std::size_t OMTimerManager::postedCount() {
    Locked locked(m_lock);
    return m_posted.size();
}

void OMTimerManager::lowerBusy() {
    int busy = m_busyCount.load(std::memory_order_relaxed);
    while (busy > 0 && !m_busyCount.compare_exchange_weak(busy, busy - 1, std::memory_order_relaxed)) {
    }
}

bool OMTimerManager::set(OMTimeout* timeout) {
    if (timeout == nullptr) {
        return false;
    }
    bool scheduled = false;
    bool overflow = false;
    {
        Locked locked(m_lock);
        // Nothing is scheduled before initTimer (no lock yet), after the end,
        // or for an object being destroyed (its destructor has cancelled
        // its time-outs, or is about to under this lock).
        OMReactive* destination = timeout->getDestination();
        if (locked && !m_ended && (destination == nullptr || !destination->isBeingDestroyed())) {
            if (m_plannedTick != m_now + static_cast<uint64_t>(m_tick)) {
                // The tick thread may have slept through ticks; when it
                // comes at the next one, the clock is that of the last.
                followRealTimeLocked();
            }
            timeout->setRelativeDueTime(m_now);
            scheduled = m_heap.add(timeout);
            overflow = !scheduled;
            if (scheduled && m_gridClock && postingTickOf(timeout->getDueTime()) < m_plannedTick) {
                planNextTickLocked(); // wakes the tick thread earlier
            }
        }
    }
    if (overflow) {
        omErrorSink("\n\nTimer heap overflow\n\n");
    }
    if (!scheduled) {
        OMEvent::destroy(timeout); // lost, but its record goes back to the pool
    }
    return scheduled;
}

void OMTimerManager::processTimeouts() {
    Locked locked(m_lock);
    if (!locked || m_ended) {
        return;
    }
    processTimeoutsLocked();
}

std::size_t OMTimerManager::processTimeoutsLocked() {
    std::size_t count = 0;
    while (!m_heap.isEmpty() && m_now >= m_heap.top()->getDueTime()) {
        ++count;
        OMTimeout* timeout = m_heap.removeTop();
        const bool ordinary = timeout->getTimeoutId() != -1;
        if (ordinary) {
            m_posted.push_back(timeout); // before it can be dispatched and destroyed
            timeout->setPosted(true);
        }
        post(timeout);
    }
    return count;
}

void OMTimerManager::post(OMTimeout* timeout) {
    if (timeout->getTimeoutId() == -1) {
        // A delay record: its owner waits on the flag carried in the record.
        if (OMOSEventFlag* flag = static_cast<OMDelayTimeout*>(timeout)->getFlag()) {
            flag->signal();
        }
        OMEvent::destroy(timeout);
        return;
    }
    if (timeout->getId() == OMEventIdCanceled) {
        return;
    }
    OMReactive* destination = timeout->getDestination();
    OMThread* thread = destination != nullptr ? destination->getThread() : nullptr;
    if (thread == nullptr || thread->queueEvent(timeout, false) == 0) {
        // Nowhere to go: the record would stay in posted for good.
        removeFromPostedLocked(timeout);
        OMEvent::destroy(timeout);
    }
}

void OMTimerManager::removeFromPostedLocked(OMTimeout* timeout) {
    auto it = std::find(m_posted.begin(), m_posted.end(), timeout);
    if (it != m_posted.end()) {
        *it = m_posted.back(); // the last entry takes its place
        m_posted.pop_back();
        timeout->setPosted(false);
    }
}

void OMTimerManager::removeFromPosted(OMTimeout* timeout) {
    Locked locked(m_lock);
    if (locked && !m_ended) {
        removeFromPostedLocked(timeout);
    }
}

OMTimeout* OMTimerManager::currentTimeoutOf(OMReactive* reactive) {
    OMEvent* current = reactive->getCurrentEvent();
    if (current != nullptr && current->getId() == OMEventIdTimeout) {
        return static_cast<OMTimeout*>(current);
    }
    return nullptr;
}

void OMTimerManager::cancel(int16_t timeoutId, OMReactive* reactive) {
    if (reactive == nullptr) {
        return;
    }
    Locked locked(m_lock);
    if (!locked || m_ended) {
        return;
    }
    if (timeoutId != OMEventIdAllTimeouts) {
        OMTimeout* current = currentTimeoutOf(reactive);
        if (current != nullptr && current->getTimeoutId() == timeoutId) {
            current->setId(OMEventIdCanceled);
            removeFromPostedLocked(current);
            return;
        }
        if (OMTimeout* found = m_heap.removeMatching(reactive, timeoutId)) {
            OMEvent::destroy(found);
            return;
        }
        for (OMTimeout* posted : m_posted) {
            if (posted->getDestination() == reactive && posted->getTimeoutId() == timeoutId) {
                posted->setId(OMEventIdCanceled);
                removeFromPostedLocked(posted);
                return;
            }
        }
        return;
    }
    // All of them: also called by a destructor on another thread, where the
    // object's current event may be destroyed meanwhile, so it is not looked
    // at. A time-out being dispatched is still in posted and is marked below.
    while (OMTimeout* found = m_heap.removeMatching(reactive, timeoutId)) {
        OMEvent::destroy(found);
    }
    for (std::size_t i = m_posted.size(); i-- > 0;) {
        OMTimeout* posted = m_posted[i];
        if (posted->getDestination() == reactive) {
            posted->setId(OMEventIdCanceled);
            removeFromPostedLocked(posted);
        }
    }
}
