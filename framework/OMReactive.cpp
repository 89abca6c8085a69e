#include "oxf/OMReactive.h"

#include "oxf/OMThread.h"
#include "oxf/OMTimerManager.h"
#include "plat/debug.h"

#include <atomic>

namespace {

std::atomic<OMSinkReceiver> g_errorReceiver{nullptr};
std::atomic<OMSinkReceiver> g_outputReceiver{nullptr};

// Restores the dispatch state on every way out, exceptions included.
class DispatchScope {
public:
    DispatchScope(bool& busy, std::atomic<OMEvent*>& current, OMEvent* event)
        : m_busy(busy), m_current(current), m_saved(current.load(std::memory_order_relaxed)) {
        m_busy = true;
        m_current.store(event, std::memory_order_relaxed);
    }
    ~DispatchScope() {
        m_current.store(m_saved, std::memory_order_relaxed);
        m_busy = false;
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    bool& m_busy;
    std::atomic<OMEvent*>& m_current;
    OMEvent* m_saved;
};

} // namespace

void omErrorSink(const char* text) {
    if (text == nullptr) {
        return;
    }
    plat::debugWrite(text);
    if (OMSinkReceiver receiver = g_errorReceiver.load()) {
        receiver(text);
    }
}

void omOutputSink(const char* text) {
    if (text == nullptr) {
        return;
    }
    plat::debugWrite(text);
    if (OMSinkReceiver receiver = g_outputReceiver.load()) {
        receiver(text);
    }
}

void omSetErrorSinkReceiver(OMSinkReceiver receiver) {
    g_errorReceiver.store(receiver);
}
void omSetOutputSinkReceiver(OMSinkReceiver receiver) {
    g_outputReceiver.store(receiver);
}

OMReactive::OMReactive(OMThread* thread) {
    setThread(thread, 0);
    m_status.fetch_or(kDeleteOnTerminate);
}

OMReactive::~OMReactive() {
    stopDispatching();
}

void OMReactive::stopDispatching() {
    // From here on the queue refuses events for this object; those queued
    // before are cancelled below under the queue's lock.
    m_status.fetch_or(kBeingDestroyed);
    if (m_thread == nullptr) {
        return;
    }
    // An active object's own destructor has stopped its thread already; this
    // covers one that did not, before the reactive state goes.
    if (m_ownsThread) {
        m_thread->stopThread();
    }
    // Also while the framework ends: a thread that outlives its end event
    // must not hand a queued event to the freed object.
    m_thread->cancelEvents(this);
    // From another thread while its thread dispatches to it (or is about
    // to): the object stays until that dispatch has returned.
    m_thread->waitWhileDispatching(this);
}

void OMReactive::setDeleteOnTerminate(bool flag) {
    if (flag) {
        m_status.fetch_or(kDeleteOnTerminate);
    } else {
        m_status.fetch_and(~kDeleteOnTerminate);
    }
}

int OMReactive::queueEvent(OMEvent* event, bool fromInterrupt) {
    if (event == nullptr || m_thread == nullptr) {
        return 0;
    }
    event->setDestination(this);
    return m_thread->queueEvent(event, fromInterrupt);
}

void OMReactive::refuse(OMEvent* event) {
    if (event != nullptr && event != &m_startEvent && event->getDeleteAfterConsume()) {
        OMEvent::destroy(event); // the sender never frees a sent event
    }
}

int OMReactive::gen(OMEvent* event, int fromInterrupt) {
    if (event == nullptr) {
        return 0;
    }
    // The queue tests "being destroyed" again under its lock, in one step
    // with the put.
    const int result = isBeingDestroyed() ? 0 : queueEvent(event, fromInterrupt != 0);
    if (result == 0) {
        refuse(event);
    }
    return result;
}

void OMReactive::setThread(OMThread* thread, int ownsThread) {
    if (thread != m_thread) {
        m_ownsThread = ownsThread != 0;
        m_thread = thread;
    }
    if (m_thread == nullptr) {
        m_thread = OMMainThread::instance(1);
    }
}

OMTimeout* OMReactive::createTimeout(int16_t timeoutId, uint32_t delayMs, void* /*state*/) {
    return OMTimeout::create(timeoutId, this, delayMs);
}

int OMReactive::startBehavior() {
    if (isBeingDestroyed()) {
        return 0;
    }
    enterDefaultState();
    if (getNullConfigCount() > 0) {
        m_status.fetch_or(kNullStepsPending);
        gen(&m_startEvent, 0);
    }
    if (!isTerminated()) {
        return 1;
    }
    if (shouldDeleteOnTerminate()) {
        delete this;
    }
    return 0;
}

int OMReactive::handleEvent(OMEvent* event) {
    if (isBeingDestroyed()) {
        return kInDestruction;
    }
    if (isTerminated() && shouldDeleteOnTerminate()) {
        return kConsumed;
    }
    int result = takeEvent(event);
    if (result == kNotConsumed) {
        eventNotConsumed(event);
    }
    return isTerminated() ? kTerminatedResult : result;
}

int OMReactive::handleTrigger(OMEvent* event) {
    int result = takeEvent(event);
    if (isTerminated() && shouldDeleteOnTerminate()) {
        delete this;
        return result;
    }
    if (result == kNotConsumed) {
        triggerNotConsumed(event);
    }
    return result;
}

int OMReactive::takeEvent(OMEvent* event) {
    if (isBeingDestroyed()) {
        return kInDestruction;
    }
    if (isTerminated() && shouldDeleteOnTerminate()) {
        return kConsumed;
    }
    if ((m_status.load() & kNullStepsPending) != 0) {
        m_status.fetch_and(~kNullStepsPending);
        DispatchScope scope(m_busy, m_currentEvent, getCurrentEvent());
        runNullTransitions();
    }
    if (event == nullptr || event->getId() == OMEventIdStartBehavior) {
        return kNotConsumed; // the start event did its work above
    }
    if (m_busy) {
        return kNotConsumed; // a dispatch of this object is already on the stack
    }
    DispatchScope scope(m_busy, m_currentEvent, event);
    int result = dispatchEvent(event->getId());
    if (getNullConfigCount() > 0) {
        runNullTransitions();
    }
    return result;
}

void OMReactive::incrementNullConfig() {
    if (getNullConfigCount() >= kMaxNullConfig) {
        omErrorSink("overflow in OMREactive too many active NULL Config's\n");
        return;
    }
    m_status.fetch_add(1);
}

void OMReactive::decrementNullConfig() {
    if (getNullConfigCount() == 0) {
        omErrorSink("underflow in OMREactive less then 0 NULL Config's\n");
        return;
    }
    m_status.fetch_sub(1);
}

void OMReactive::runNullTransitions() {
    OMEvent nullEvent(OMEventIdNull);
    OMEvent* saved = getCurrentEvent();
    m_currentEvent.store(&nullEvent, std::memory_order_relaxed);
    struct Restore {
        std::atomic<OMEvent*>& current;
        OMEvent* saved;
        ~Restore() { current.store(saved, std::memory_order_relaxed); }
    } restore{m_currentEvent, saved};
    int steps = 0;
    for (;;) {
        if (getNullConfigCount() == 0) {
            break;
        }
        if (++steps > kMaxNullSteps) {
            break;
        }
        if (isBeingDestroyed()) {
            break;
        }
        if (dispatchEvent(OMEventIdNull) == 0) {
            break;
        }
    }
    if (steps > kMaxNullSteps) {
        omErrorSink("Exception - Infinite Loop of null transitions found\n");
        m_status.fetch_and(~kNullConfigMask);
    }
}

void OMReactive::armTimeout(int16_t timeoutId, uint32_t delayMs) {
    m_thread->scheduleTimeout(delayMs, timeoutId, this, nullptr);
}

void OMReactive::disarmTimeout(int16_t timeoutId) {
    m_thread->cancelTimeout(timeoutId, this);
}

bool OMReactive::isTimeout(int16_t timeoutId) const {
    OMEvent* event = getCurrentEvent();
    return event != nullptr && event->isTypeOf(OMEventIdTimeout) &&
           static_cast<OMTimeout*>(event)->getTimeoutId() == timeoutId;
}
