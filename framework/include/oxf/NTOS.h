#pragma once
// The framework's operating-system objects on this platform (plat kernel
// objects in place of the device kernel's).
#include "oxf/OMOS.h"

#include "plat/sync.h"
#include "plat/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// Event queue of a thread. Senders push onto a lock-free stack: one
// compare-and-swap on the head word, which also carries a generation count
// and the owner's waiting mark. The owner takes the whole stack at once,
// turns it into arrival order and takes from there under a lock of its own,
// which senders never take; it reads the next stack while it hands out the
// last one. Every other operation (list, remove, sweep, isEmpty) first moves
// what the senders pushed behind the taken messages, under that lock. A
// sweep also counts the generation up: a sender whose admission test came
// before it retries and tests again, so a change made before a sweep is seen
// by every message stored after it. A put signals only when it replaces the
// owner's waiting mark. A fixed queue counts what it holds and refuses when
// full, its senders one at a time.
class NTMessageQueue : public OMOSMessageQueue {
public:
    NTMessageQueue(bool dynamic, int initialSize);
    ~NTMessageQueue() override;

    int put(void* message, bool fromInterrupt = false) override;
    int putIf(void* message, bool (*admit)(void* message)) override;
    int putLinked(OMQueueLink* link, bool (*admit)(void* message)) override;
    void* get() override;
    int isEmpty() override;
    int isFull() override;
    void pend() override;
    void getMessageList(OMMessageList& list) override;
    void* getOsHandle() override { return nullptr; }
    void wakeUp() override;
    bool remove(void* message) override;
    void sweep(bool (*visit)(void* message, void* context), void* context) override;

    // The room the queue holds now (a dynamic one grows with what it holds).
    std::size_t capacity();

private:
    using Node = OMQueueLink;
    // Wakes the owner for a put that replaced its waiting mark and counted
    // itself in m_notifying.
    void signalOwner();
    int putNode(Node* node, bool pooled, bool (*admit)(void* message));
    int push(Node* node, bool pooled, bool (*admit)(void* message));
    // Moves the pushed messages behind the taken ones (under m_takenLock);
    // countUp: also counts the generation up, even when nothing was pushed.
    void collect(bool countUp);
    // The owner's side, all under m_takenLock.
    Node* takeStack();
    void startChain(Node* stack);
    void chaseStep();
    void finishChain();
    void settle();
    void grow();

    // The object's first line (its vtable pointer) is read by both sides and
    // written by neither.
    [[maybe_unused]] char m_sharedEnd[120]{};
    // What the senders touch: the head word (pointer in the low 48 bits,
    // generation above).
    std::atomic<std::uint64_t> m_head{0};
    [[maybe_unused]] char m_headEnd[120]{};
    // The sleep of the owner, on the rare path; a wake-up (stop) stays.
    plat::Event m_sleep{false, false};
    std::atomic<bool> m_woken{false};
    std::atomic<int> m_notifying{0}; // senders that may still touch the sleep
    const bool m_dynamic;
    // A fixed queue: its senders' lock and what it holds (taken or not).
    std::mutex m_fixedLock;
    std::atomic<std::size_t> m_fixedCount{0};
    // The taker's side, on cache lines of its own.
    [[maybe_unused]] char m_senderSideEnd[128]{};
    std::mutex m_takenLock;
    OMVector<void*> m_taken; // from m_takenNext on, oldest first
    std::size_t m_takenNext = 0;
    // A stack taken while the taken messages are handled is read one link
    // per get (its reads overlap with the handling) into m_pending, which
    // follows m_taken in age; m_chain is the next link to read.
    OMVector<void*> m_pending;
    std::size_t m_pendingFrom = 0; // where the chain's messages start
    Node* m_chain = nullptr;
    std::size_t m_capacity; // under m_takenLock
    const std::size_t m_capacityFixed = m_capacity;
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
