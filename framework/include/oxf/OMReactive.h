#pragma once
// Base of every state machine: binds the object to the thread that runs it,
// accepts events from any thread (gen), and on that thread dispatches one
// event at a time to the statechart, followed by its completion (null)
// transitions. See framework/tests/support/SampleStatechart.h for how a
// module writes its statechart on this base.
#include "oxf/OMEvent.h"
#include "oxf/OMTimeout.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class OMThread;

class OMReactive {
public:
    static constexpr uint32_t kNullConfigMask = 0xFFFF;
    static constexpr uint32_t kTerminated = 1u << 16;
    static constexpr uint32_t kBeingDestroyed = 1u << 17;
    static constexpr uint32_t kDeleteOnTerminate = 1u << 18;
    static constexpr uint32_t kNullStepsPending = 1u << 19;
    static constexpr int kMaxNullSteps = 100;
    static constexpr uint32_t kMaxNullConfig = 65535;

    // Handle results of the thread loop.
    static constexpr int kNotConsumed = 0;
    static constexpr int kConsumed = 1;
    static constexpr int kInDestruction = 2;
    static constexpr int kTerminatedResult = 3;

    // A null thread binds the object to the main thread.
    explicit OMReactive(OMThread* thread = nullptr);
    OMReactive(const OMReactive&) = delete;
    OMReactive& operator=(const OMReactive&) = delete;

    virtual int queueEvent(OMEvent* event, bool fromInterrupt = false);
    // Stops dispatching (see stopDispatching).
    virtual ~OMReactive();
    virtual int handleEvent(OMEvent* event);
    virtual int handleTrigger(OMEvent* event);
    virtual int startBehavior();
    // The send operation of every module; safe from any thread. A refused
    // event (object being destroyed, no thread) is freed when it is marked
    // delete-after-consume.
    virtual int gen(OMEvent* event) { return gen(event, 0); }
    virtual int gen(OMEvent* event, int fromInterrupt);
    virtual void setThread(OMThread* thread, int ownsThread);
    virtual OMTimeout* createTimeout(int16_t timeoutId, uint32_t delayMs, void* state);
    virtual void destroyEvent(OMEvent* event) { OMEvent::destroy(event); }
    virtual void enterDefaultState() {}
    virtual int dispatchEvent(OMEventId /*id*/) { return 0; }
    virtual int takeEvent(OMEvent* event);
    virtual int processEvent(OMEvent* event) { return takeEvent(event); }
    virtual void eventNotConsumed(OMEvent* /*event*/) {}
    virtual void triggerNotConsumed(OMEvent* /*event*/) {}

    // Refuses further events, cancels the queued ones and the pending
    // time-outs, and, called from another thread, returns only once the
    // object's thread neither runs a dispatch of it nor is about to. The
    // destructor does this; a reactive object that another thread may delete
    // while it runs calls it first in its most-derived destructor (as an
    // active object calls stopThread), so that no handler outlives its
    // members. Idempotent.
    void stopDispatching();

    void incrementNullConfig();
    void decrementNullConfig();
    void runNullTransitions();
    OMThread* getThread() const { return m_thread; }
    bool ownsThread() const { return m_ownsThread; }
    OMEvent* getCurrentEvent() const { return m_currentEvent.load(std::memory_order_relaxed); }

    uint32_t getStatus() const { return m_status.load(); }
    uint32_t getNullConfigCount() const { return m_status.load() & kNullConfigMask; }
    bool isTerminated() const { return (m_status.load() & kTerminated) != 0; }
    void setTerminated() { m_status.fetch_or(kTerminated); }
    bool isBeingDestroyed() const { return (m_status.load() & kBeingDestroyed) != 0; }
    bool shouldDeleteOnTerminate() const { return (m_status.load() & kDeleteOnTerminate) != 0; }
    void setDeleteOnTerminate(bool flag);
    bool isBusy() const { return m_busy; }

protected:
    // Statechart helpers (on the object's own thread).
    void armTimeout(int16_t timeoutId, uint32_t delayMs);
    void disarmTimeout(int16_t timeoutId);
    // Whether the current event is of the given id (model events: their class).
    bool isEvent(OMEventId id) const {
        OMEvent* event = getCurrentEvent();
        return event != nullptr && event->isTypeOf(id);
    }
    // Whether the current event is this statechart's time-out timeoutId.
    bool isTimeout(int16_t timeoutId) const;
    template <class E>
    E* currentEventAs() const {
        return static_cast<E*>(getCurrentEvent());
    }

private:
    void refuse(OMEvent* event);

    // Read by every sender.
    std::atomic<uint32_t> m_status{0};
    OMThread* m_thread = nullptr;
    bool m_ownsThread = false;
    OMStartBehaviorEvent m_startEvent;
    // Written per dispatch, on cache lines of their own.
    [[maybe_unused]] char m_senderSideEnd[128]{};
    bool m_busy = false;
    std::atomic<OMEvent*> m_currentEvent{nullptr};
};

// The framework's diagnostic sinks. The error sink goes to the debug sink and
// to an installable receiver (the error log once it exists).
void omErrorSink(const char* text);
void omOutputSink(const char* text);
using OMSinkReceiver = void (*)(const char* text);
void omSetErrorSinkReceiver(OMSinkReceiver receiver);
void omSetOutputSinkReceiver(OMSinkReceiver receiver);
