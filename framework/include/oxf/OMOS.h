#pragma once
// Abstract operating-system interfaces of the framework. The framework never
// calls the kernel directly: every thread, queue, lock, signal and timer is
// one of these objects, made by the factory (NTOSFactory on this system).
#include "oxf/OMAllocator.h"
#include "oxf/OMQueueLink.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat {
class Thread;
}

// A thread's kernel handle. Closing it is dropping it; it may outlive the
// thread object that made it (the handle closer closes ended threads' handles).
using OMThreadHandle = std::shared_ptr<plat::Thread>;
using OMOSThreadBody = void (*)(void* param);
using OMOSTimerCallback = void (*)(void* param);
using OMThreadEndCallback = void (*)(OMThreadHandle handle);
using OMMessageList = OMVector<void*>;

class OMOSMessageQueue : public OMManagedObject {
public:
    // 1 when stored, 0 when a fixed-size queue is full.
    virtual int put(void* message, bool fromInterrupt = false) = 0;
    // As put, but stores only when admit(message) holds (0 otherwise): the
    // test and the put are one step for any change that is made before the
    // queue's next sweep.
    virtual int putIf(void* message, bool (*admit)(void* message)) = 0;
    // As putIf, for a message that carries its own link (link->message is
    // the message). The link stays the queue's until the message is taken.
    virtual int putLinked(OMQueueLink* link, bool (*admit)(void* message)) { return putIf(link->message, admit); }
    // The oldest message, or null when empty.
    virtual void* get() = 0;
    virtual int isEmpty() = 0;
    virtual int isFull() = 0;
    // Waits until a message is there (or the queue was woken for a stop).
    virtual void pend() = 0;
    virtual ~OMOSMessageQueue() = default;
    virtual void setOwner(void* /*owner*/) {}
    // Every queued message, newest first; the queue is unchanged.
    virtual void getMessageList(OMMessageList& list) = 0;
    virtual void* getOsHandle() = 0;
    // Makes pend return at once from now on (cooperative stop of the owner).
    virtual void wakeUp() = 0;
    // Takes one message out wherever it is; false when it is not queued.
    virtual bool remove(void* message) = 0;
    // Calls visit(message, context) for every queued message, oldest first,
    // under the queue's lock; a message for which it returns true is taken
    // out. The owner's get() sees every change made here.
    virtual void sweep(bool (*visit)(void* message, void* context), void* context) = 0;
};

class OMOSMutex : public OMManagedObject {
public:
    virtual ~OMOSMutex() = default;
    virtual void lock() = 0;
    // False (and nothing changed) when the caller does not own the mutex.
    virtual bool unlock() = 0;
    virtual void* getOsHandle() = 0;
};

class OMOSEventFlag : public OMManagedObject {
public:
    virtual ~OMOSEventFlag() = default;
    virtual void signal() = 0;
    virtual void reset() = 0;
    // ms = -1 waits without limit; 0 when signalled, 258 on time-out.
    virtual int wait(long ms = -1) = 0;
    virtual void* getOsHandle() = 0;
};

class OMOSSemaphore : public OMManagedObject {
public:
    virtual ~OMOSSemaphore() = default;
    virtual void signal() = 0;
    // Negative ms waits without limit; 1 when a count was taken, 0 otherwise.
    virtual int wait(long ms = -1) = 0;
    virtual void* getOsHandle() = 0;
};

class OMOSTimer : public OMManagedObject {
public:
    static constexpr uint64_t kNoCall = UINT64_MAX;
    virtual ~OMOSTimer() = default;
    virtual OMThreadHandle getOsHandle() = 0;
    // Moves the next callback of a periodic timer to the device time atMs
    // (plat::nowMs; kNoCall: none until asked again); after it the period
    // goes on from there. From any thread, the callback included.
    virtual void callAt(uint64_t /*atMs*/) {}
};

class OMOSThread : public OMManagedObject {
public:
    virtual ~OMOSThread() = default;
    virtual void setPriority(int priority) = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void start() = 0;
    // Stores the handle and returns the thread id.
    virtual uint32_t getThreadHandle(OMThreadHandle& handle) = 0;
    virtual uint32_t getThreadId() = 0;
    virtual void setEndOSThreadInDtor(bool flag) = 0;
    virtual bool isCurrentThread();
    // The exit callback when onMyThread, else the (cooperative) termination
    // callback; the parameter is the handle.
    virtual void getThreadEndCallback(OMThreadEndCallback& callback, OMThreadHandle& param,
                                      bool onMyThread) = 0;
    // Runs when the thread is asked to stop, to wake it from its waits.
    virtual void setWakeHook(void (*hook)(void* param), void* param) = 0;
};

class OMOSFactory {
public:
    virtual ~OMOSFactory() = default;
    virtual OMOSMessageQueue* createMessageQueue(bool dynamic, int initialSize) = 0;
    virtual OMOSMessageQueue* createOnMessageQueue() = 0;
    virtual OMOSEventFlag* createEventFlag() = 0;
    virtual OMOSThread* createThread(OMOSThreadBody body, void* param, const char* name = nullptr,
                                     std::size_t stackSize = 0) = 0;
    virtual OMOSThread* createWrapperThread(uint32_t threadId) = 0;
    virtual OMOSMutex* createMutex() = 0;
    virtual OMOSSemaphore* createSemaphore(unsigned long initialCount, unsigned long maxCount,
                                           const char* name = nullptr) = 0;
    virtual OMOSTimer* createTickTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param) = 0;
    virtual OMOSTimer* createIdleTimer(OMOSTimerCallback callback, void* param) = 0;
    virtual uint32_t getCurrentThreadId() = 0;
    virtual void delay(uint32_t ms) = 0;
    // 1 (and the handle closed) when the thread ended within ms (negative: no
    // limit); 0 with the handle left open otherwise.
    virtual int waitOnThread(OMThreadHandle& handle, long ms) = 0;

    static OMOSFactory* instance();
};
