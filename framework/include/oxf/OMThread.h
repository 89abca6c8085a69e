#pragma once
// Framework threads: one OS thread, one event queue and the loop that hands
// each queued event to the reactive object it is addressed to.
//
// An active object derives from OMThread first, then from its reactive base,
// and binds its reactive part to its own thread part:
//
//   class RotationPlateImpl : public OMThread, public PLAReactive, public RotationPlate {
//   public:
//       RotationPlateImpl() { setThread(this, 1); }
//       ~RotationPlateImpl() override { stopThread(); /* then the members go */ }
//       int startBehavior() override {
//           int started = PLAReactive::startBehavior();
//           if (started) OMThread::start();
//           return started;
//       }
//       ...
//   };
//
// stopThread() at the top of the most-derived destructor stops the loop
// cooperatively (the current event finishes, nothing is dispatched after)
// before any member is destroyed. An active object is deleted from another
// thread (or by its own thread once its loop has ended), never from inside
// one of its own handlers. Reactive objects bound to a thread go before it;
// deleting one from another thread waits for a dispatch of it that is
// running or about to run (a passive object with members of its own calls
// stopDispatching() first in its destructor, so that the wait comes before
// they go).
//
// Exactly one party deletes an ending thread object: the one that takes it
// out of the registry (its own thread body, or OXF::end).
#include "oxf/OMAllocator.h"
#include "oxf/OMEvent.h"
#include "oxf/OMOS.h"

#include <atomic>
#include <cstdint>

class OMReactive;
class OMTimeout;

// Lock holder; the mutex comes from the factory.
class OMProtected {
public:
    OMProtected();
    ~OMProtected();
    OMProtected(const OMProtected&) = delete;
    OMProtected& operator=(const OMProtected&) = delete;
    void lock() const;
    // Tolerates an unlock by a thread that does not hold the lock.
    void unlock() const;
    OMOSMutex* getMutex() const { return m_mutex; }

private:
    OMOSMutex* m_mutex;
};

class OMGuard {
public:
    explicit OMGuard(const OMProtected& p) : m_p(p) { m_p.lock(); }
    ~OMGuard() { m_p.unlock(); }
    OMGuard(const OMGuard&) = delete;
    OMGuard& operator=(const OMGuard&) = delete;

private:
    const OMProtected& m_p;
};

// A thread's event queue (wraps the OS queue). Events still in it when it is
// deleted are destroyed. An event for an object that is being destroyed is
// refused (put returns 0).
class OMEventQueue : public OMManagedObject {
public:
    OMEventQueue(bool dynamic, int initialSize);
    virtual int put(OMEvent* event, bool fromInterrupt = false);
    virtual OMEvent* get();
    virtual int isEmpty();
    virtual void pend();
    virtual ~OMEventQueue();
    virtual void getMessageList(OMMessageList& list);
    virtual void* getOsHandle();
    void wakeUp();
    bool remove(OMEvent* event);
    // visit(event) under the queue's lock for every queued event; true takes
    // it out.
    template <class Visit>
    void sweep(Visit&& visit) {
        m_queue->sweep(
            [](void* message, void* context) {
                return (*static_cast<Visit*>(context))(static_cast<OMEvent*>(message));
            },
            &visit);
    }

private:
    OMOSMessageQueue* m_queue;
};

// Framework thread defaults, used by every active object.
constexpr int OMOSThreadDefaultPriority = 225;
constexpr std::size_t OMOSThreadDefaultStackSize = 0;
constexpr int OMOSThreadDefaultQueueSize = 100;
constexpr bool OMOSThreadDefaultDynamicQueue = true;

class OMThread {
public:
    explicit OMThread(const char* name = nullptr, int priority = OMOSThreadDefaultPriority,
                      std::size_t stackSize = OMOSThreadDefaultStackSize,
                      int queueSize = OMOSThreadDefaultQueueSize,
                      bool dynamicQueue = OMOSThreadDefaultDynamicQueue);
    virtual ~OMThread();
    OMThread(const OMThread&) = delete;
    OMThread& operator=(const OMThread&) = delete;

    virtual void destroyThread();
    virtual void cleanupThread();
    // The event loop; returns the reactive object whose termination ended it.
    virtual OMReactive* execute();
    virtual int queueEvent(OMEvent* event, bool fromInterrupt = false);
    virtual void cancelEvent(OMEvent* event);
    virtual void cancelEvents(OMReactive* reactive);
    virtual void scheduleTimeout(uint32_t delayMs, int16_t timeoutId, OMReactive* reactive,
                                 void* state = nullptr);
    virtual void cancelTimeout(int16_t timeoutId, OMReactive* reactive);
    virtual int getThreadFlag() { return m_deleteAtEnd ? 1 : 0; }
    virtual void start();
    virtual OMEventQueue* getEventQueue() { return m_eventQueue; }

    // Stops the loop cooperatively and waits for it (from another thread), or
    // makes the loop return once the current event is handled (on the
    // thread itself). Idempotent. The most-derived destructor of an active
    // object calls it first.
    void stopThread();
    bool isCurrentThread() const;
    OMOSThread* getOsThread() const { return m_osThread; }
    uint32_t getThreadId() const { return m_threadId; }
    OMThreadHandle getThreadHandle() const;
    // Cleared by a thread object that is a part of another object: neither
    // its loop's end nor the framework's end deletes it; its owner does.
    // Set only in a constructor.
    void setDeleteAtEnd(bool flag) { m_deleteAtEnd = flag; }
    void setGuarded(bool flag) { m_guarded = flag; }
    const OMProtected& getLock() const { return m_lock; }

    // From another thread: returns once this thread's loop neither
    // dispatches to the object nor holds an event it is about to hand to it.
    // Called by the reactive destructor after it has cancelled the object's
    // events.
    void waitWhileDispatching(const OMReactive* reactive);

    // Registry of every constructed thread, in order of construction.
    static OMVector<OMThread*> registeredThreads();
    // Calls visit for every registered thread under the registry's lock: no
    // thread can be taken out (and so deleted) meanwhile.
    static void visitRegistered(void (*visit)(OMThread* thread, void* context), void* context);
    // Takes the thread out of the registry; true when this call did, and the
    // caller then owns its deletion.
    bool takeOutOfRegistry();
    // Takes the first registered thread other than except out of the
    // registry; null when none is left. deleteAtEnd is its flag, read under
    // the registry's lock: a thread whose flag is cleared belongs to another
    // object, which may be deleting it meanwhile.
    static OMThread* takeOutFirstRegistered(const OMThread* except, bool& deleteAtEnd);
    // Called on the thread itself by OXF::end from one of its handlers,
    // after taking it out of the registry: the loop ends once the handler
    // returns, and the thread body then deletes (the main thread: cleans up)
    // the object.
    void endAfterHandler();
    bool isHandedOver() const { return m_handedOver.load(); }
    // The thread whose loop runs on the calling thread (null outside loops).
    static OMThread* currentLoop();
    static bool isFrameworkEnding();
    static void setFrameworkEnding(bool flag);

protected:
    struct WrapTag {};
    // Wraps the calling thread (the main thread).
    OMThread(WrapTag, int queueSize, bool dynamicQueue);
    static void threadBody(void* param);
    void replaceOsThread(OMOSThread* osThread);

private:
    void registerThread();
    void unregisterThread();
    static void wakeHook(void* param);
    void publishInHand(const void* inHand);

    OMOSThread* m_osThread = nullptr;
    bool m_deleteAtEnd = true;
    OMEventQueue* m_eventQueue = nullptr;
    bool m_guarded = false;
    OMProtected m_lock;
    OMThreadHandle m_handle; // kept for waits by others (OXF::end)
    uint32_t m_threadId = 0;

    // Written per event by the loop, on cache lines of their own (senders
    // read the fields above).
    [[maybe_unused]] char m_senderSideEnd[128]{};
    // What the loop holds: kTaking while it takes an event out of the queue,
    // then the destination it dispatches to; null between events.
    std::atomic<const void*> m_inHand{nullptr};
    std::atomic<int> m_inHandWaiters{0};
    std::atomic<bool> m_endAfterHandler{false};
    std::atomic<bool> m_handedOver{false};
    // Keeps what follows (an active object's reactive part) off those lines.
    [[maybe_unused]] char m_loopSideEnd[128]{};
};

// The framework's main thread: reactive objects without a thread of their
// own run here. It wraps the thread that creates it until start().
class OMMainThread : public OMThread {
public:
    // The main thread; built on the first call with create 1, null before
    // that with create 0.
    static OMMainThread* instance(int create = 1);

    void destroyThread() override; // the object is static: only cleans up
    void start() override { start(1); }
    // fork 1: the loop runs on a new thread and the call returns at once;
    // fork 0: the loop runs on the caller until it ends.
    OMReactive* start(int fork);

    // Whether the main loop runs on the caller (start(0)) right now.
    bool isRunningOnCaller() const { return m_runningOnCaller.load(); }

private:
    OMMainThread();
    std::atomic<bool> m_runningOnCaller{false};
};
