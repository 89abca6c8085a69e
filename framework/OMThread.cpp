#include "oxf/OMThread.h"

#include "oxf/OMReactive.h"
#include "oxf/OMTimerManager.h"
#include "plat/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// The loop's in-hand mark while it takes an event out of its queue.
const char g_takingMark = 0;
const void* const kTaking = &g_takingMark;
// Waits for an in-hand change are rare (a reactive object deleted from
// another thread while its thread is busy with it): one lock serves all.
// Never destroyed: a loop still running at the process's exit may notify.
std::mutex& inHandLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::condition_variable& inHandChanged() {
    static auto* changed = new std::condition_variable();
    return *changed;
}

[[gnu::tls_model("initial-exec")]] thread_local OMThread* t_loop = nullptr; // no lookup call per use

// Marks the calling thread as running the loop of a framework thread.
class LoopScope {
public:
    explicit LoopScope(OMThread* thread) : m_saved(t_loop) { t_loop = thread; }
    ~LoopScope() { t_loop = m_saved; }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    OMThread* m_saved;
};

std::mutex& registryLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
OMVector<OMThread*>*& registry() {
    static OMVector<OMThread*>* list = nullptr;
    return list;
}
std::atomic<bool> g_frameworkEnding{false};

} // namespace

// --- OMProtected -----------------------------------------------------------

OMProtected::OMProtected() : m_mutex(OMOSFactory::instance()->createMutex()) {}

OMProtected::~OMProtected() {
    delete m_mutex;
}

void OMProtected::lock() const {
    if (m_mutex != nullptr) {
        m_mutex->lock();
    }
}

void OMProtected::unlock() const {
    if (m_mutex != nullptr) {
        (void)m_mutex->unlock(); // an unlock without the lock changes nothing
    }
}

// --- OMEventQueue ----------------------------------------------------------

OMEventQueue::OMEventQueue(bool dynamic, int initialSize)
    : m_queue(OMOSFactory::instance()->createMessageQueue(dynamic, initialSize)) {}

OMEventQueue::~OMEventQueue() {
    while (void* message = m_queue->get()) {
        auto* event = static_cast<OMEvent*>(message);
        if (event->getDeleteAfterConsume()) {
            OMEvent::destroy(event);
        }
    }
    delete m_queue;
}

int OMEventQueue::put(OMEvent* event, bool /*fromInterrupt*/) {
    // The destination's destructor sets its flag before it cancels in a
    // sweep of this queue: an event is either refused here or cancelled there.
    auto admit = [](void* message) {
        const OMReactive* destination = static_cast<OMEvent*>(message)->getDestination();
        return destination == nullptr || !destination->isBeingDestroyed();
    };
    // A record freed after its dispatch is in one queue at a time and goes
    // with its own link; one that stays (a start event) may be sent again
    // before it was taken and gets a link from the queue.
    if (event->getDeleteAfterConsume()) {
        return m_queue->putLinked(event->queueLink(), admit);
    }
    return m_queue->putIf(event, admit);
}
OMEvent* OMEventQueue::get() {
    return static_cast<OMEvent*>(m_queue->get());
}
int OMEventQueue::isEmpty() {
    return m_queue->isEmpty();
}
void OMEventQueue::pend() {
    m_queue->pend();
}
void OMEventQueue::getMessageList(OMMessageList& list) {
    m_queue->getMessageList(list);
}
void* OMEventQueue::getOsHandle() {
    return m_queue->getOsHandle();
}
void OMEventQueue::wakeUp() {
    m_queue->wakeUp();
}
bool OMEventQueue::remove(OMEvent* event) {
    return m_queue->remove(event);
}

// --- OMThread --------------------------------------------------------------

OMThread::OMThread(const char* name, int priority, std::size_t stackSize, int queueSize, bool dynamicQueue) {
    registerThread();
    m_osThread = OMOSFactory::instance()->createThread(&OMThread::threadBody, this, name, stackSize);
    m_eventQueue = new OMEventQueue(dynamicQueue, queueSize);
    m_osThread->setWakeHook(&OMThread::wakeHook, this);
    m_threadId = m_osThread->getThreadHandle(m_handle);
    m_osThread->setPriority(priority);
}

OMThread::OMThread(WrapTag, int queueSize, bool dynamicQueue) {
    registerThread();
    m_osThread = OMOSFactory::instance()->createWrapperThread(0);
    m_eventQueue = new OMEventQueue(dynamicQueue, queueSize);
    m_threadId = m_osThread->getThreadHandle(m_handle);
}

OMThread::~OMThread() {
    cleanupThread();
}

void OMThread::registerThread() {
    std::lock_guard lock(registryLock());
    if (registry() == nullptr) {
        registry() = new OMVector<OMThread*>();
        registry()->reserve(64); // grows rarely: threads are few
    }
    if (std::find(registry()->begin(), registry()->end(), this) == registry()->end()) {
        registry()->push_back(this);
    }
}

void OMThread::unregisterThread() {
    std::lock_guard lock(registryLock());
    if (registry() != nullptr) {
        auto it = std::find(registry()->begin(), registry()->end(), this);
        if (it != registry()->end()) {
            registry()->erase(it);
        }
    }
}

OMVector<OMThread*> OMThread::registeredThreads() {
    std::lock_guard lock(registryLock());
    return registry() != nullptr ? *registry() : OMVector<OMThread*>();
}

void OMThread::visitRegistered(void (*visit)(OMThread* thread, void* context), void* context) {
    std::lock_guard lock(registryLock());
    if (registry() != nullptr) {
        for (OMThread* thread : *registry()) {
            visit(thread, context);
        }
    }
}

bool OMThread::takeOutOfRegistry() {
    std::lock_guard lock(registryLock());
    if (registry() == nullptr) {
        return false;
    }
    auto it = std::find(registry()->begin(), registry()->end(), this);
    if (it == registry()->end()) {
        return false;
    }
    registry()->erase(it);
    return true;
}

OMThread* OMThread::takeOutFirstRegistered(const OMThread* except, bool& deleteAtEnd) {
    std::lock_guard lock(registryLock());
    deleteAtEnd = false;
    if (registry() == nullptr) {
        return nullptr;
    }
    auto it = std::find_if(registry()->begin(), registry()->end(), [except](OMThread* t) { return t != except; });
    if (it == registry()->end()) {
        return nullptr;
    }
    OMThread* thread = *it;
    deleteAtEnd = thread->m_deleteAtEnd;
    registry()->erase(it);
    return thread;
}

void OMThread::endAfterHandler() {
    m_handedOver.store(true);
    m_endAfterHandler.store(true);
}

void OMThread::publishInHand(const void* inHand) {
    m_inHand.store(inHand, std::memory_order_release);
    if (m_inHandWaiters.load(std::memory_order_relaxed) != 0) {
        {
            std::lock_guard lock(inHandLock());
        }
        inHandChanged().notify_all();
    }
}

void OMThread::waitWhileDispatching(const OMReactive* reactive) {
    auto busy = [this, reactive] {
        const void* inHand = m_inHand.load(std::memory_order_acquire);
        return inHand == kTaking || inHand == reactive;
    };
    if (reactive == nullptr || isCurrentThread() || !busy()) {
        return;
    }
    m_inHandWaiters.fetch_add(1);
    {
        std::unique_lock lock(inHandLock());
        while (busy()) {
            // The loop may change the mark just before it sees this waiter:
            // the wait is re-checked at short intervals.
            inHandChanged().wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    m_inHandWaiters.fetch_sub(1);
}

bool OMThread::isFrameworkEnding() {
    return g_frameworkEnding.load();
}
void OMThread::setFrameworkEnding(bool flag) {
    g_frameworkEnding.store(flag);
}

void OMThread::wakeHook(void* param) {
    auto* self = static_cast<OMThread*>(param);
    if (self->m_eventQueue != nullptr) {
        self->m_eventQueue->wakeUp();
    }
}

bool OMThread::isCurrentThread() const {
    return m_threadId == plat::currentThreadId();
}

OMThreadHandle OMThread::getThreadHandle() const {
    return m_handle;
}

void OMThread::replaceOsThread(OMOSThread* osThread) {
    delete m_osThread; // a wrapper: deleting it does not end the wrapped thread
    m_osThread = osThread;
    m_osThread->setWakeHook(&OMThread::wakeHook, this);
    m_handle.reset();
    m_threadId = m_osThread->getThreadHandle(m_handle);
}

int OMThread::queueEvent(OMEvent* event, bool fromInterrupt) {
    if (event == nullptr || m_eventQueue == nullptr) {
        return 0;
    }
    return m_eventQueue->put(event, fromInterrupt);
}

void OMThread::cancelEvent(OMEvent* event) {
    if (event != nullptr) {
        event->setId(OMEventIdCanceled);
    }
}

void OMThread::cancelEvents(OMReactive* reactive) {
    if (OMTimerManager* manager = OMTimerManager::instance(-1)) {
        manager->cancel(OMEventIdAllTimeouts, reactive);
    }
    if (m_eventQueue == nullptr) {
        return;
    }
    // Under the queue's lock, so that the loop either took an event before
    // (and holds it in hand) or finds it cancelled.
    m_eventQueue->sweep([this, reactive](OMEvent* event) {
        if (event->getDestination() != reactive) {
            return false;
        }
        if (event->getDeleteAfterConsume()) {
            cancelEvent(event); // skipped and destroyed by the loop
            return false;
        }
        return true; // a member of the object: must not stay queued
    });
}

void OMThread::scheduleTimeout(uint32_t delayMs, int16_t timeoutId, OMReactive* reactive, void* state) {
    if (reactive == nullptr) {
        return;
    }
    OMTimeout* timeout = reactive->createTimeout(timeoutId, delayMs, state);
    if (timeout == nullptr) {
        return;
    }
    if (OMTimerManager* manager = OMTimerManager::instance(-1)) {
        manager->set(timeout);
    } else {
        OMEvent::destroy(timeout);
    }
}

void OMThread::cancelTimeout(int16_t timeoutId, OMReactive* reactive) {
    if (OMTimerManager* manager = OMTimerManager::instance(-1)) {
        manager->cancel(timeoutId, reactive);
    }
}

void OMThread::start() {
    if (m_osThread != nullptr) {
        m_osThread->start();
    }
}

void OMThread::stopThread() {
    if (m_osThread == nullptr) {
        return;
    }
    if (m_osThread->isCurrentThread()) {
        // Deleted by its own handler: the loop returns right after it.
        if (m_handle) {
            m_handle->requestStop();
        }
        return;
    }
    OMOSThread* os = m_osThread;
    m_osThread = nullptr;
    os->setEndOSThreadInDtor(true);
    delete os; // cooperative stop: asks, wakes, waits for the loop to return
    publishInHand(nullptr); // the loop is over: nothing is in hand any more
}

void OMThread::destroyThread() {
    delete this;
}

void OMThread::cleanupThread() {
    unregisterThread();
    OMOSThread* os = m_osThread;
    const bool onItself = os != nullptr && os->isCurrentThread();
    if (os != nullptr && !onItself) {
        m_osThread = nullptr;
        os->setEndOSThreadInDtor(true);
        delete os;
        publishInHand(nullptr);
    }
    delete m_eventQueue;
    m_eventQueue = nullptr;
    if (m_guarded) {
        m_lock.unlock();
    }
    if (onItself) {
        m_lock.unlock();
        m_osThread = nullptr;
        delete os; // with end-in-destructor still set this ends the calling thread's loop
    }
    m_handle.reset(); // an ended thread is joined or detached once nobody holds it
}

OMThread* OMThread::currentLoop() {
    return t_loop;
}

OMReactive* OMThread::execute() {
    LoopScope loop(this); // touches no member: safe after a handler deleted this object
    for (;;) {
        if (plat::Thread::currentStopRequested()) {
            return nullptr;
        }
        if (OMTimerManager* manager = OMTimerManager::instance(-1)) {
            manager->raiseBusy();
        }
        for (;;) {
            if (m_guarded) {
                m_lock.lock();
            }
            // Marked before the queue's lock is taken: a reactive destructor
            // that cancels under that lock afterwards sees the mark and waits.
            m_inHand.store(kTaking, std::memory_order_relaxed);
            OMEvent* event = m_eventQueue->get();
            if (event == nullptr) {
                publishInHand(nullptr);
                if (m_guarded) {
                    m_lock.unlock();
                }
                break;
            }
            const OMEventId id = event->getId();
            int result = id == OMEventIdEndThread ? OMReactive::kTerminatedResult : OMReactive::kConsumed;
            OMReactive* destination = event->getDestination();
            const bool destroyAfter = event->getDeleteAfterConsume();
            if (destination != nullptr && id != OMEventIdCanceled) {
                m_inHand.store(destination, std::memory_order_relaxed);
                result = destination->handleEvent(event);
            }
            if (plat::Thread::currentStopRequested()) {
                // Stopped, or this thread's object was deleted by the handler:
                // touch nothing of it any more.
                if (destroyAfter) {
                    OMEvent::destroy(event);
                }
                return nullptr;
            }
            if (destroyAfter) {
                OMEvent::destroy(event);
            }
            if (m_endAfterHandler.load()) {
                publishInHand(nullptr);
                return nullptr; // OXF::end from that handler: nothing more is dispatched
            }
            if (result == OMReactive::kTerminatedResult) {
                if (destination == nullptr) {
                    publishInHand(nullptr);
                    return nullptr; // end of this thread
                }
                if (destination->getThread() == this && destination->ownsThread() && isCurrentThread()) {
                    publishInHand(nullptr);
                    return destination;
                }
                if (destination->shouldDeleteOnTerminate()) {
                    delete destination;
                } else {
                    destination->setTerminated();
                }
            }
            publishInHand(nullptr);
            if (m_guarded) {
                m_lock.unlock();
            }
        }
        if (OMTimerManager* manager = OMTimerManager::instance(-1)) {
            manager->lowerBusy();
        }
        m_eventQueue->pend();
    }
}

void OMThread::threadBody(void* param) {
    auto* thread = static_cast<OMThread*>(param);
    OMReactive* result = thread->execute();
    if (plat::Thread::currentStopRequested()) {
        return; // stopped by whoever deletes it, or deleted by its own handler
    }
    const bool keep = result != nullptr && !result->shouldDeleteOnTerminate();
    if (!thread->m_deleteAtEnd) {
        // A part of another object: its owner deletes it and may be doing so
        // now (it waits for this thread first). Nothing else is touched.
        if (keep) {
            result->setTerminated();
        }
        return;
    }
    const bool handedOver = thread->isHandedOver();
    if (!keep && !handedOver && !thread->takeOutOfRegistry()) {
        return; // OXF::end took it out: it deletes it and waits for this thread
    }
    OMThreadEndCallback exitCallback = nullptr;
    OMThreadHandle handle;
    thread->m_osThread->getThreadEndCallback(exitCallback, handle, true);
    thread->m_osThread->setEndOSThreadInDtor(false);
    if (keep) {
        result->setTerminated();
    } else if (!handedOver || thread->getThreadFlag() != 0) {
        thread->destroyThread();
    }
    exitCallback(std::move(handle));
}

// --- OMMainThread ----------------------------------------------------------

OMMainThread::OMMainThread() : OMThread(WrapTag{}, OMOSThreadDefaultQueueSize, true) {}

namespace {
std::mutex g_mainLock;
OMMainThread* g_main = nullptr;
alignas(OMMainThread) unsigned char g_mainStorage[sizeof(OMMainThread)];
} // namespace

OMMainThread* OMMainThread::instance(int create) {
    std::lock_guard lock(g_mainLock);
    if (g_main == nullptr && create == 1) {
        g_main = new (g_mainStorage) OMMainThread(); // static storage, never deleted
    } else if (create == 1 && g_main != nullptr && g_main->getEventQueue() == nullptr) {
        // Cleaned up at the framework's end: built again for a new start.
        g_main->~OMMainThread();
        g_main = new (g_mainStorage) OMMainThread();
    }
    return g_main;
}

void OMMainThread::destroyThread() {
    cleanupThread();
}

OMReactive* OMMainThread::start(int fork) {
    if (fork == 0) {
        m_runningOnCaller.store(true);
        OMReactive* result = execute();
        m_runningOnCaller.store(false);
        if (isHandedOver() && !plat::Thread::currentStopRequested()) {
            cleanupThread(); // OXF::end ran in one of its handlers
        }
        return result;
    }
    OMOSThread* os = OMOSFactory::instance()->createThread(&OMThread::threadBody, this, nullptr, 0);
    replaceOsThread(os);
    os->start();
    return nullptr;
}
