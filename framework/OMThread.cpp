#include "oxf/OMThread.h"

#include "oxf/OMReactive.h"
#include "oxf/OMTimerManager.h"
#include "plat/thread.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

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

int OMEventQueue::put(OMEvent* event, bool fromInterrupt) {
    return m_queue->put(event, fromInterrupt);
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
    OMMessageList list;
    m_eventQueue->getMessageList(list);
    for (void* message : list) {
        auto* event = static_cast<OMEvent*>(message);
        if (event->getDestination() != reactive) {
            continue;
        }
        if (event->getDeleteAfterConsume()) {
            cancelEvent(event); // skipped and destroyed by the loop
        } else {
            m_eventQueue->remove(event); // a member of the object: must not stay queued
        }
    }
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

OMReactive* OMThread::execute() {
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
            OMEvent* event = m_eventQueue->get();
            if (event == nullptr) {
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
            if (result == OMReactive::kTerminatedResult) {
                if (destination == nullptr) {
                    return nullptr; // end of this thread
                }
                if (destination->getThread() == this && destination->ownsThread() && isCurrentThread()) {
                    return destination;
                }
                if (destination->shouldDeleteOnTerminate()) {
                    delete destination;
                } else {
                    destination->setTerminated();
                }
            }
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
        return; // stopped from outside or deleted by its own handler
    }
    OMThreadEndCallback exitCallback = nullptr;
    OMThreadHandle handle;
    thread->m_osThread->getThreadEndCallback(exitCallback, handle, true);
    thread->m_osThread->setEndOSThreadInDtor(false);
    if (result != nullptr && !result->shouldDeleteOnTerminate()) {
        result->setTerminated();
    } else {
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
    } else if (g_main != nullptr && g_main->getEventQueue() == nullptr && create == 1) {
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
        return result;
    }
    OMOSThread* os = OMOSFactory::instance()->createThread(&OMThread::threadBody, this, nullptr, 0);
    replaceOsThread(os);
    os->start();
    return nullptr;
}
