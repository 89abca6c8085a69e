#pragma once
// The framework's operating-system objects on this platform (plat kernel
// objects in place of the device kernel's).
#include "oxf/OMOS.h"

#include "plat/sync.h"
#include "plat/thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class NTOSFactory : public OMOSFactory {
public:
    static NTOSFactory* instance();

    OMOSMessageQueue* createMessageQueue(bool dynamic, int initialSize) override;
    OMOSMessageQueue* createOnMessageQueue() override { return nullptr; }
    OMOSEventFlag* createEventFlag() override;
    OMOSThread* createThread(OMOSThreadBody body, void* param, const char* name = nullptr,
                             std::size_t stackSize = 0) override;
    OMOSThread* createWrapperThread(uint32_t threadId) override;
    OMOSMutex* createMutex() override;
    OMOSSemaphore* createSemaphore(unsigned long initialCount, unsigned long maxCount,
                                   const char* name = nullptr) override;
    OMOSTimer* createTickTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param) override;
    OMOSTimer* createIdleTimer(OMOSTimerCallback callback, void* param) override;
    uint32_t getCurrentThreadId() override;
    void delay(uint32_t ms) override;
    int waitOnThread(OMThreadHandle& handle, long ms) override;
};

// A mutex that tries for a short while before it sleeps: the queue's
// critical sections last a few dozen instructions, and a sender that sleeps
// on one costs two system calls and a wake-up where a brief wait would do.
class NTBriefLock {
public:
    void lock();
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    std::mutex& mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Event queue of a thread: a ring that grows (dynamic) or refuses (fixed), a
// lock, and a not-empty signal. pend() waits under the lock on a condition,
// so no wake-up can be lost between the emptiness test and the wait; a put
// signals only when the owner is waiting there. The taker of a dynamic queue
// swaps everything queued into a second ring at once and takes from there
// under a lock of its own, which senders never take: one turn of the
// senders' lock per burst instead of per message, and the rings keep their
// storage, so a busy queue allocates nothing. Every other operation sees
// both rings (the taken one first: it is older), taking the taker's lock
// before the senders'.
class NTMessageQueue : public OMOSMessageQueue {
public:
    NTMessageQueue(bool dynamic, int initialSize);
    ~NTMessageQueue() override;

    int put(void* message, bool fromInterrupt = false) override;
    int putIf(void* message, bool (*admit)(void* message)) override;
    void* get() override;
    int isEmpty() override;
    int isFull() override;
    void pend() override;
    void getMessageList(OMMessageList& list) override;
    void* getOsHandle() override { return nullptr; }
    void wakeUp() override;
    bool remove(void* message) override;
    void sweep(bool (*visit)(void* message, void* context), void* context) override;

    std::size_t capacity();

private:
    bool fullLocked() const;

    // The object's first line (its vtable pointer) is read by both sides and
    // written by neither.
    [[maybe_unused]] char m_sharedEnd[120]{};
    // What the senders touch, under m_lock.
    NTBriefLock m_lock;
    std::condition_variable m_notEmpty;
    OMVector<void*> m_ring; // oldest first
    std::size_t m_capacity;
    const bool m_dynamic;
    bool m_woken = false;
    bool m_ownerWaits = false; // the owner is in pend's wait
    std::atomic<int> m_notifying{0}; // senders between their put and their notify
    // The taker's side, on cache lines of its own: its turns per message do
    // not slow the senders' critical section.
    [[maybe_unused]] char m_senderSideEnd[128]{};
    std::mutex m_takenLock; // before m_lock when both are held
    OMVector<void*> m_taken; // from m_takenNext on; swapped with m_ring when used up
    std::size_t m_takenNext = 0;
};

// Recursive; an unlock by a thread that does not hold it changes nothing
// and returns false.
class NTMutex : public OMOSMutex {
public:
    void lock() override;
    bool unlock() override;
    void* getOsHandle() override { return &m_mutex; }

private:
    std::recursive_mutex m_mutex;
    std::atomic<const void*> m_owner{nullptr}; // only its owner ever reads itself here
    unsigned m_depth = 0;                      // under m_mutex
};

class NTEventFlag : public OMOSEventFlag {
public:
    void signal() override { m_event.signal(); }
    void reset() override { m_event.reset(); }
    int wait(long ms = -1) override;
    void* getOsHandle() override { return &m_event; }

private:
    plat::Event m_event{false, false};
};

class NTSemaphore : public OMOSSemaphore {
public:
    NTSemaphore(unsigned long initialCount, unsigned long maxCount, const char* name);
    void signal() override { m_semaphore.release(1); }
    int wait(long ms = -1) override;
    void* getOsHandle() override { return &m_semaphore; }
    const std::wstring& name() const { return m_name; }

private:
    plat::Semaphore m_semaphore;
    std::wstring m_name;
};

class NTThread : public OMOSThread {
public:
    // A new kernel thread, suspended, that runs body(param) once resumed.
    NTThread(OMOSThreadBody body, void* param, std::size_t stackSize);
    // Wraps a running thread (threadId 0: the calling one).
    explicit NTThread(uint32_t threadId);
    ~NTThread() override;

    void setPriority(int priority) override;
    void suspend() override;
    void resume() override;
    void start() override { resume(); }
    uint32_t getThreadHandle(OMThreadHandle& handle) override;
    uint32_t getThreadId() override { return m_threadId; }
    void setEndOSThreadInDtor(bool flag) override { m_endOSThreadInDtor = flag; }
    void getThreadEndCallback(OMThreadEndCallback& callback, OMThreadHandle& param, bool onMyThread) override;
    void setWakeHook(void (*hook)(void* param), void* param) override;
    bool isWrapper() const { return m_isWrapper; }

    // Ends the calling framework thread: hands its handle to the handle
    // closer (when one is installed) and asks its loop to return at once.
    static void exitCallback(OMThreadHandle handle);
    // Stops another thread cooperatively: asks it to end, wakes it, waits.
    static void terminateCallback(OMThreadHandle handle);

    // The handle closer installs where ending threads send their handles.
    using HandleSink = void (*)(OMThreadHandle handle);
    static void setHandleSink(HandleSink sink);
    static HandleSink getHandleSink();

private:
    OMThreadHandle m_handle;
    uint32_t m_threadId = 0;
    bool m_isWrapper = false;
    bool m_endOSThreadInDtor = true;
};

// Timer thread: calls callback(param) every period ms until destroyed, on a
// grid that starts at its creation; callAt moves the next call (and the
// grid) and lets the thread sleep until then.
class NTTimer : public OMOSTimer {
public:
    NTTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param, bool idle);
    ~NTTimer() override;
    OMThreadHandle getOsHandle() override { return m_thread; }
    void callAt(uint64_t atMs) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
    OMThreadHandle m_thread;
    uint32_t m_threadId = 0;
};
