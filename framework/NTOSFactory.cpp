/*
 * Makes the framework's threads, timers, queues and locks as their NT types and returns them
 * through the general base types. The factory keeps no pointer to what it creates.
 * OMOSFactory::instance() leads to the single NTOSFactory, so callers need to know just the
 * general interface.
 */
#include "oxf/NTOS.h"

#include "plat/clock.h"
#include "plat/debug.h"

OMOSFactory* OMOSFactory::instance() {
    return NTOSFactory::instance();
}

bool OMOSThread::isCurrentThread() {
    return OMOSFactory::instance()->getCurrentThreadId() == getThreadId();
}

NTOSFactory* NTOSFactory::instance() {
    // Held by pointer and not deleted, so destructors of static objects that run at exit can still
    // use it.
    static NTOSFactory* factory = new NTOSFactory(); // lives until the program ends
    return factory;
}

OMOSMessageQueue* NTOSFactory::createMessageQueue(bool dynamic, int initialSize) {
    return new NTMessageQueue(dynamic, initialSize);
}

OMOSEventFlag* NTOSFactory::createEventFlag() {
    return new NTEventFlag();
}

OMOSThread* NTOSFactory::createThread(OMOSThreadBody body, void* param, const char* /*name*/,
                                      std::size_t stackSize) {
    return new NTThread(body, param, stackSize);
}

// For the id 0 the wrapper takes the id of the calling thread.
OMOSThread* NTOSFactory::createWrapperThread(uint32_t threadId) {
    return new NTThread(threadId);
}

OMOSMutex* NTOSFactory::createMutex() {
    return new NTMutex();
}

OMOSSemaphore* NTOSFactory::createSemaphore(unsigned long initialCount, unsigned long maxCount,
                                            const char* name) {
    return new NTSemaphore(initialCount, maxCount, name);
}

OMOSTimer* NTOSFactory::createTickTimer(uint32_t periodMs, OMOSTimerCallback callback, void* param) {
    return new NTTimer(periodMs, callback, param, false);
}

// With a period of 0 the timer thread yields between calls where a tick timer would sleep.
OMOSTimer* NTOSFactory::createIdleTimer(OMOSTimerCallback callback, void* param) {
    return new NTTimer(0, callback, param, true);
}

uint32_t NTOSFactory::getCurrentThreadId() {
    return plat::currentThreadId();
}

void NTOSFactory::delay(uint32_t ms) {
    plat::sleepMs(ms);
}

// Returns 1 once the thread has ended and 0 for an empty handle or a timeout. After a timeout the
// handle is kept, so the caller can wait again.
int NTOSFactory::waitOnThread(OMThreadHandle& handle, long ms) {
    if (!handle) {
        return 0;
    }
    if (!handle->waitEnd(ms < 0 ? plat::kInfinite : static_cast<uint32_t>(ms))) {
        return 0;
    }
    handle.reset(); // closed
    return 1;
}
