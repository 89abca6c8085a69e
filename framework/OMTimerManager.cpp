#include "oxf/OMTimerManager.h"

#include "oxf/OMReactive.h"
#include "oxf/OMThread.h"
#include "oxf/OMTimeout.h"

#include <algorithm>
#include <mutex>

// --- OMTimerHeap -----------------------------------------------------------

bool OMTimerHeap::add(OMTimeout* timeout) {
    if (m_count + 1 >= m_slots.size()) {
        return false;
    }
    ++m_count;
    siftUp(m_count, timeout);
    return true;
}

void OMTimerHeap::siftUp(std::size_t index, OMTimeout* timeout) {
    while (index > 1 && m_slots[index / 2]->getDueTime() > timeout->getDueTime()) {
        m_slots[index] = m_slots[index / 2];
        index /= 2;
    }
    m_slots[index] = timeout;
}

void OMTimerHeap::siftDown(std::size_t index, OMTimeout* timeout) {
    for (;;) {
        std::size_t child = index * 2;
        if (child > m_count) {
            break;
        }
        if (child + 1 <= m_count && m_slots[child]->getDueTime() > m_slots[child + 1]->getDueTime()) {
            ++child;
        }
        if (!(m_slots[child]->getDueTime() < timeout->getDueTime())) {
            break;
        }
        m_slots[index] = m_slots[child];
        index = child;
    }
    m_slots[index] = timeout;
}

OMTimeout* OMTimerHeap::removeTop() {
    if (m_count == 0) {
        return nullptr;
    }
    OMTimeout* top = m_slots[1];
    OMTimeout* last = m_slots[m_count];
    m_slots[m_count] = nullptr;
    --m_count;
    if (m_count > 0) {
        siftDown(1, last);
    }
    return top;
}

OMTimeout* OMTimerHeap::removeMatching(const OMTimeout& key) {
    for (std::size_t i = 1; i <= m_count; ++i) {
        if (!m_slots[i]->matches(key)) {
            continue;
        }
        OMTimeout* found = m_slots[i];
        OMTimeout* last = m_slots[m_count];
        m_slots[m_count] = nullptr;
        --m_count;
        if (i > m_count) {
            return found; // the match was the last slot: the heap just shrinks
        }
        if (i > 1 && last->getDueTime() < m_slots[i / 2]->getDueTime()) {
            siftUp(i, last);
        } else {
            siftDown(i, last);
        }
        return found;
    }
    return nullptr;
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
    OMOSTimer* timer = m_timer;
    m_timer = nullptr;
    delete timer;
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
        m_timer =
            OMOSFactory::instance()->createTickTimer(static_cast<uint32_t>(m_tick), &tickCallback, this);
    } else {
        m_timer = OMOSFactory::instance()->createIdleTimer(&tickCallback, this);
    }
}

void OMTimerManager::tickCallback(void* manager) {
    static_cast<OMTimerManager*>(manager)->tick();
}

void OMTimerManager::tick() {
    {
        Locked locked(m_lock);
        if (!locked || m_ended) {
            return;
        }
        if (m_realTime != 0) {
            m_now += static_cast<uint64_t>(m_tick);
        } else if (m_busyCount.load() == 0 && !m_heap.isEmpty()) {
            m_now = std::max(m_now, m_heap.top()->getDueTime());
        }
    }
    processTimeouts();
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
            timeout->setRelativeDueTime(m_now);
            scheduled = m_heap.add(timeout);
            overflow = !scheduled;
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
    while (!m_heap.isEmpty() && m_now >= m_heap.top()->getDueTime()) {
        OMTimeout* timeout = m_heap.removeTop();
        const bool ordinary = timeout->getTimeoutId() != -1;
        if (ordinary) {
            m_posted.push_back(timeout); // before it can be dispatched and destroyed
        }
        post(timeout);
    }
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
    OMTimeout pattern(timeoutId, reactive, 0);
    if (timeoutId != OMEventIdAllTimeouts) {
        OMTimeout* current = currentTimeoutOf(reactive);
        if (current != nullptr && current->getTimeoutId() == timeoutId) {
            current->setId(OMEventIdCanceled);
            removeFromPostedLocked(current);
            return;
        }
        if (OMTimeout* found = m_heap.removeMatching(pattern)) {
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
    while (OMTimeout* found = m_heap.removeMatching(pattern)) {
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
