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
// one of its own handlers. Reactive objects bound to a thread go before it.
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
// deleted are destroyed.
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
    void setDeleteAtEnd(bool flag) { m_deleteAtEnd = flag; }
    void setGuarded(bool flag) { m_guarded = flag; }
    const OMProtected& getLock() const { return m_lock; }

    // Registry of every constructed thread, in order of construction.
    static OMVector<OMThread*> registeredThreads();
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

    OMOSThread* m_osThread = nullptr;
    bool m_deleteAtEnd = true;
    OMEventQueue* m_eventQueue = nullptr;
    bool m_guarded = false;
    OMProtected m_lock;
    OMThreadHandle m_handle; // kept for waits by others (OXF::end)
    uint32_t m_threadId = 0;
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
