#include "oxf/NTOS.h"

#include "plat/debug.h"

#include <atomic>

namespace {
std::atomic<NTThread::HandleSink> g_handleSink{nullptr};
}

NTThread::NTThread(OMOSThreadBody body, void* param, std::size_t stackSize)
    : m_handle(plat::Thread::create([body, param] { body(param); }, stackSize)), m_threadId(m_handle->id()) {}

NTThread::NTThread(uint32_t threadId)
    : m_handle(plat::Thread::current()), m_threadId(threadId != 0 ? threadId : plat::currentThreadId()),
      m_isWrapper(true) {}

NTThread::~NTThread() {
    if (!m_isWrapper && m_endOSThreadInDtor && m_handle) {
        OMThreadEndCallback callback = nullptr;
        OMThreadHandle param;
        getThreadEndCallback(callback, param, isCurrentThread());
        // The stop request wakes the thread through its hook, so the hook
        // goes only after the callback has stopped (or released) the thread.
        OMThreadHandle handle = m_handle;
        callback(std::move(param));
        handle->setWakeHook(nullptr);
    } else if (m_handle && !m_isWrapper) {
        m_handle->setWakeHook(nullptr);
    }
    m_handle.reset(); // forgotten, not closed: the handle closer closes it
}

void NTThread::setPriority(int priority) {
    m_handle->setPriority(priority);
}

void NTThread::suspend() {
    m_handle->suspend();
}

void NTThread::resume() {
    if (m_handle->resume() < 0 && m_handle->startFailed()) {
        plat::debugPrint("NTThread: kernel thread %u could not be created\n", m_threadId);
    }
}

uint32_t NTThread::getThreadHandle(OMThreadHandle& handle) {
    handle = m_handle;
    return m_threadId;
}

void NTThread::getThreadEndCallback(OMThreadEndCallback& callback, OMThreadHandle& param, bool onMyThread) {
    param = m_handle;
    callback = onMyThread ? &NTThread::exitCallback : &NTThread::terminateCallback;
}

void NTThread::setWakeHook(void (*hook)(void* param), void* param) {
    if (hook == nullptr) {
        m_handle->setWakeHook(nullptr);
    } else {
        m_handle->setWakeHook([hook, param] { hook(param); });
    }
}

void NTThread::setHandleSink(HandleSink sink) {
    g_handleSink.store(sink);
}

void NTThread::exitCallback(OMThreadHandle handle) {
    // The loop of this thread sees the stop flag and returns at once,
    // touching nothing of the objects that may be gone by then.
    if (handle) {
        handle->setWakeHook(nullptr);
        handle->requestStop();
    }
    if (HandleSink sink = g_handleSink.load()) {
        sink(std::move(handle));
    }
}

void NTThread::terminateCallback(OMThreadHandle handle) {
    if (!handle || !handle->hasStarted() || handle->startFailed()) {
        return; // never ran: nothing to stop
    }
    handle->requestStop();
    handle->waitEnd(plat::kInfinite);
}

NTThread::HandleSink NTThread::getHandleSink() {
    return g_handleSink.load();
}
