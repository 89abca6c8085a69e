#include "oxf/OXF.h"

#include "oxf/NTCloseHandleEvent.h"
#include "oxf/NTOS.h"
#include "oxf/OMTimerManager.h"
#include "plat/thread.h"

#include <atomic>

namespace {

std::atomic<NTHandleCloser*> g_closer{nullptr};

// Where every ending framework thread sends its handle.
void sendToCloser(OMThreadHandle handle) {
    NTHandleCloser* closer = g_closer.load();
    if (closer == nullptr || !handle) {
        return;
    }
    auto* event = new NTCloseHandleEvent(std::move(handle));
    event->setMarker(1);
    closer->gen(event, 0);
}

void queueEndEvent(OMThread* thread) {
    auto* end = new OMEvent(OMEventIdEndThread);
    if (thread->queueEvent(end, false) == 0) {
        OMEvent::destroy(end);
    }
}

bool isCallingThread(const OMThreadHandle& handle) {
    return handle && handle->isCurrent();
}

} // namespace

// --- NTHandleCloser --------------------------------------------------------

NTHandleCloser::NTHandleCloser()
    : OMThread("_omCloseHandle", OMOSThreadDefaultPriority, 0, OMOSThreadDefaultQueueSize, true) {
    setGuarded(true);
    setThread(this, 1);
}

NTHandleCloser::~NTHandleCloser() {
    // The cooperative stop lets a close in progress finish first.
    stopThread();
}

NTHandleCloser* NTHandleCloser::instance() {
    return g_closer.load();
}

int NTHandleCloser::startBehavior() {
    int started = OMReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

void NTHandleCloser::enterDefaultState() {
    m_state = 1;
    m_subState = 1;
}

int NTHandleCloser::dispatchEvent(OMEventId /*id*/) {
    OMEvent* event = getCurrentEvent();
    if (m_state != 1 || event == nullptr || !event->isTypeOf(OMEventIdCloseHandle)) {
        return 0;
    }
    OMThreadHandle& handle = static_cast<NTCloseHandleEvent*>(event)->getHandle();
    if (handle) {
        OMOSFactory::instance()->waitOnThread(handle, -1); // closes it once the thread has ended
        m_closed.fetch_add(1);
    }
    return 1;
}

// --- OXF ---------------------------------------------------------------

int OXF::init(int /*argc*/, char** /*argv*/, unsigned /*port*/, const char* /*host*/, unsigned tickMs,
              unsigned maxTimeouts, int realTime) {
    if (tickMs == 0) {
        tickMs = 100;
    }
    if (maxTimeouts == 0) {
        maxTimeouts = 100;
    }
    OMTimerManager::initInstance(static_cast<int>(tickMs), static_cast<int>(maxTimeouts), realTime);
    OMMainThread::instance(1);
    if (g_closer.load() == nullptr) {
        auto* closer = new NTHandleCloser();
        g_closer.store(closer);
        NTThread::setHandleSink(&sendToCloser);
        closer->startBehavior();
    }
    return 1;
}

void OXF::start(int fork) {
    OMMainThread::instance(1)->start(fork);
}

void OXF::delay(uint32_t ms) {
    OMTimerManager* manager = OMTimerManager::instance(-1);
    if (manager == nullptr) {
        OMOSFactory::instance()->delay(ms);
        return;
    }
    OMOSEventFlag* flag = OMOSFactory::instance()->createEventFlag();
    flag->reset();
    if (!manager->set(new OMDelayTimeout(flag, ms))) {
        // Not scheduled (heap full): nothing would ever signal the flag.
        delete flag;
        OMOSFactory::instance()->delay(ms);
        return;
    }
    manager->lowerBusy(); // the waiting thread counts as idle
    flag->wait(-1);
    delete flag;
}

void OXF::end() {
    NTHandleCloser* closer = g_closer.exchange(nullptr);
    NTThread::setHandleSink(nullptr);
    OMThread::setFrameworkEnding(true);
    if (OMTimerManager* timers = OMTimerManager::instance(-1)) {
        timers->stopTimer(); // reactive objects no longer cancel their time-outs
    }

    OMMainThread* main = OMMainThread::instance(0);
    OMThread* closerThread = closer;
    OMThread* self = nullptr;
    OMVector<OMThreadHandle> handles;
    for (OMThread* thread : OMThread::registeredThreads()) {
        if (thread == main || thread == closerThread) {
            continue;
        }
        if (thread->isCurrentThread()) {
            self = thread;
            continue;
        }
        handles.push_back(thread->getThreadHandle());
        queueEndEvent(thread);
    }
    for (OMThreadHandle& handle : handles) {
        OMOSFactory::instance()->waitOnThread(handle, 1000);
    }
    if (main != nullptr && main->getEventQueue() != nullptr) {
        OMThreadHandle handle = main->getThreadHandle();
        queueEndEvent(main);
        if (!isCallingThread(handle) && handle && handle->hasStarted() && !handle->isAdopted()) {
            OMOSFactory::instance()->waitOnThread(handle, 1000);
        }
    }
    if (closer != nullptr) {
        OMThreadHandle handle = closer->getThreadHandle();
        queueEndEvent(closer);
        if (OMOSFactory::instance()->waitOnThread(handle, 1000) == 0) {
            delete closer; // did not end in time: stopped here (its loop deletes it otherwise)
        }
    }
    OMTimerManager::destroyInstance();
    for (OMThread* thread : OMThread::registeredThreads()) {
        if (thread == main || thread == self) {
            continue;
        }
        if (thread->getThreadFlag() != 0) {
            delete thread;
        }
    }
    if (main != nullptr && main->getEventQueue() != nullptr && !main->isRunningOnCaller()) {
        main->destroyThread(); // a loop on the caller ends with the end event instead
    }
    if (self != nullptr) {
        // Called from a handler of the calling thread's own object: deleting
        // it here would return into a freed object. Its loop ends after the
        // handler instead, and the thread body then deletes it.
        queueEndEvent(self);
    }
}
