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
        timers->stopTimer(); // nothing more is posted to objects that are going
    }

    // End events go out under the registry's lock: no thread can be taken
    // out (and deleted) meanwhile. The calling thread's own object gets none.
    struct Ending {
        OMThread* main;
        OMThread* closer;
        OMThread* self = nullptr;
        OMVector<OMThreadHandle> handles;
    } ending{OMMainThread::instance(0), closer, nullptr, {}};
    OMThread::visitRegistered(
        [](OMThread* thread, void* context) {
            auto& e = *static_cast<Ending*>(context);
            if (thread == OMThread::currentLoop()) {
                e.self = thread;
                return;
            }
            if (thread == e.main || thread == e.closer) {
                return;
            }
            e.handles.push_back(thread->getThreadHandle());
            queueEndEvent(thread);
        },
        &ending);
    OMMainThread* main = OMMainThread::instance(0);
    OMThread* self = ending.self;
    if (self != nullptr && self->takeOutOfRegistry()) {
        // Called from a handler on a framework thread: its object cannot go
        // under the running handler. Its loop ends as soon as the handler
        // returns (nothing else is dispatched), and its body deletes it.
        self->endAfterHandler();
    } else {
        self = nullptr;
    }
    for (OMThreadHandle& handle : ending.handles) {
        OMOSFactory::instance()->waitOnThread(handle, 1000);
    }
    if (main != nullptr && main != self && main->getEventQueue() != nullptr) {
        OMThreadHandle handle = main->getThreadHandle();
        queueEndEvent(main);
        if (handle && handle->hasStarted() && !handle->isAdopted()) {
            OMOSFactory::instance()->waitOnThread(handle, 1000);
        }
    }
    if (closer != nullptr) {
        OMThreadHandle handle = closer->getThreadHandle();
        queueEndEvent(closer);
        if (OMOSFactory::instance()->waitOnThread(handle, 1000) == 0 && closer->takeOutOfRegistry()) {
            delete closer; // did not end in time: stopped here (its body deletes it otherwise)
        }
    }
    OMTimerManager::destroyInstance();
    // Whoever takes a thread out of the registry deletes it: a thread that
    // ends only now deletes itself if it comes first.
    // A thread whose flag is cleared is a part of another object: its end
    // event ended its loop, and its owner deletes it.
    bool deleteAtEnd = false;
    while (OMThread* thread = OMThread::takeOutFirstRegistered(main, deleteAtEnd)) {
        if (deleteAtEnd) {
            delete thread;
        }
    }
    if (main != nullptr && main != self && !main->isRunningOnCaller() && main->takeOutOfRegistry()) {
        main->destroyThread(); // a loop on the caller ends with the end event instead
    }
}
