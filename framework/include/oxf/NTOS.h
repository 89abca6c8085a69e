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

// Event queue of a thread: a ring that grows (dynamic) or refuses (fixed), a
// lock, and a not-empty signal. pend() waits under the lock on a condition,
// so no wake-up can be lost between the emptiness test and the wait; a put
// signals only when the owner is waiting there.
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

    std::mutex m_lock;
    std::condition_variable m_notEmpty;
    std::deque<void*, OMAllocator<void*>> m_ring;
    std::size_t m_capacity;
    const bool m_dynamic;
    bool m_woken = false;
    bool m_ownerWaits = false; // the owner is in pend's wait
    std::atomic<int> m_notifying{0}; // senders between their put and their notify
};

class NTMutex : public OMOSMutex {
public:
    void lock() override { m_mutex.lock(); }
    bool unlock() override { return m_mutex.unlock(); }
    void* getOsHandle() override { return &m_mutex; }

private:
    plat::Mutex m_mutex;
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

// Timer thread: calls callback(param) every period ms until destroyed.
class NTTimer : public OMOSTimer {
public:
    NTTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param, bool idle);
    ~NTTimer() override;
    OMThreadHandle getOsHandle() override { return m_thread; }

    struct State;

private:
    std::shared_ptr<State> m_state;
    OMThreadHandle m_thread;
    uint32_t m_threadId = 0;
};
