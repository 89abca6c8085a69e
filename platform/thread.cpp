/*
 * Runs callables on pthreads, with suspend counts, priorities, a waitable end and cooperative stop
 * requests. A created object has no system thread until resume brings its suspend count down to
 * zero; the trampoline then runs the body, releases the thread's windows and marks the end, which
 * wakes the waiters. The new thread holds a reference to its own object, so the object outlives
 * the body even if its creator lets go. Threads started elsewhere get an adopted object when they
 * first ask for the current one. The state that threads share is guarded by m_mutex, apart from
 * the atomic stop flag.
 */
#include "plat/thread.h"

#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/sync.h"
#include "window_internal.h"

#include <algorithm>
#include <cstring>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

std::atomic<uint32_t> g_nextId{1};
// Initial-exec: the library is loaded with the program, so these need no
// lookup call on each use.
[[gnu::tls_model("initial-exec")]] thread_local uint32_t t_id = 0;
// Set by the trampoline while it holds a reference to the object; it stays null on foreign
// threads.
[[gnu::tls_model("initial-exec")]] thread_local Thread* t_self = nullptr;

uint32_t allocateId() {
    uint32_t id = g_nextId.fetch_add(1);
    if (id == 0) { // after a wrap; 0 means "no thread"
        id = g_nextId.fetch_add(1);
    }
    return id;
}

// Device priority (0 highest .. 255 lowest, 251 normal) to a nice value.
int niceFor(int priority) {
    // The division rounds toward zero, so with normal at 251 the priorities 248 to 254 all give
    // nice 0. 255 gives 1, and 0 gives -62, which is clamped to -20.
    return std::clamp((priority - kNormalPriority) / 4, -20, 19);
}

} // namespace

// Keeps the adopted object of a foreign thread and reports its end.
struct AdoptedThreadHolder {
    std::shared_ptr<Thread> thread;
    ~AdoptedThreadHolder() {
        if (thread) {
            thread->markEnded();
        }
    }
};

namespace {
thread_local AdoptedThreadHolder t_adopted;
}

// A foreign thread draws its number on the first call, while the trampoline has already stored the
// object's number for a platform thread.
uint32_t currentThreadId() {
    if (t_id == 0) {
        t_id = allocateId();
    }
    return t_id;
}

Thread::Thread(Token, Body body, size_t stackSize, bool adopted)
    : m_id(adopted ? currentThreadId() : allocateId()), m_adopted(adopted), m_body(std::move(body)),
      m_stackSize(stackSize) {
    // An adopted object must be built on the thread it stands for, because both ids are read from
    // the calling thread. It counts as started, so suspend refuses it and resume returns 0.
    if (adopted) {
        m_suspendCount = 0;
        m_created = true;
        m_tid = static_cast<int>(syscall(SYS_gettid));
    }
}

std::shared_ptr<Thread> Thread::create(Body body, size_t stackSize) {
    return std::make_shared<Thread>(Token{}, std::move(body), stackSize, false);
}

std::shared_ptr<Thread> Thread::current() {
    if (t_self != nullptr) {
        return t_self->shared_from_this();
    }
    if (!t_adopted.thread) {
        t_adopted.thread = std::make_shared<Thread>(Token{}, Body{}, 0, true);
    }
    return t_adopted.thread;
}

Thread::~Thread() {
    // There is no handle to join or detach here: an adopted thread belongs to whoever started it,
    // and otherwise none was made.
    if (m_adopted || !m_created) {
        return;
    }
    pthread_t handle = static_cast<pthread_t>(m_pthread);
    // A thread cannot join itself, which would happen when the trampoline drops the last
    // reference.
    if (pthread_equal(handle, pthread_self())) {
        pthread_detach(handle);
    } else if (m_ended) {
        pthread_join(handle, nullptr); // the body has returned; the exit is imminent
    } else {
        pthread_detach(handle);
    }
}

// Returns the count before the call, or -1 when the thread could not be created. With a count of
// 2, the first call returns 2 and starts nothing, and the second returns 1 and starts the thread.
int Thread::resume() {
    std::lock_guard lock(m_mutex);
    if (m_suspendCount == 0) {
        return 0;
    }
    int previous = m_suspendCount--;
    if (m_suspendCount > 0 || m_created || m_failed) {
        return previous;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (m_stackSize > 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max<size_t>(m_stackSize, PTHREAD_STACK_MIN);
        // Rounds up to whole pages, as some systems refuse other sizes: with 4096-byte pages,
        // 20000 becomes 20480.
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    // Carries a reference to the new thread, whose trampoline deletes it; if creation fails, it
    // must be deleted here.
    auto* keep = new std::shared_ptr<Thread>(shared_from_this());
    pthread_t handle{};
    int rc = pthread_create(&handle, &attr, &Thread::trampoline, keep);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete keep;
        m_failed = true;
        debugPrint("plat::Thread: creation of thread %u failed: %s\n", m_id, std::strerror(rc));
        return -1;
    }
    // Still under the lock, which the trampoline also takes before running the body, so the body
    // cannot start before these two fields are set.
    m_pthread = static_cast<unsigned long>(handle);
    m_created = true;
    return previous;
}

int Thread::suspend() {
    std::lock_guard lock(m_mutex);
    // Only a thread that has not started can be held back; for one, this just raises the number of
    // resume calls it needs.
    if (m_created || m_failed) {
        debugPrint("plat::Thread: thread %u is running and cannot be suspended\n", m_id);
        return -1;
    }
    return m_suspendCount++;
}

bool Thread::hasStarted() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}

bool Thread::startFailed() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void* Thread::trampoline(void* arg) {
    std::unique_ptr<std::shared_ptr<Thread>> keep(static_cast<std::shared_ptr<Thread>*>(arg));
    Thread* self = keep->get();
    t_id = self->m_id;
    t_self = self;
    Body body;
    {
        std::lock_guard lock(self->m_mutex);
        self->m_tid = static_cast<int>(syscall(SYS_gettid));
        // Moved out of the object so that the captures are destroyed on this thread, not by
        // whoever drops the last reference.
        body = std::move(self->m_body);
    }
    // Applies a priority chosen before the start, now that the thread id is known.
    self->applyPriority();
    body();
    body = nullptr; // the body's captures go while the thread still counts as running
    releaseThreadWindows();
    self->markEnded();
    t_self = nullptr;
    keep.reset(); // possibly the last reference: the object then detaches us
    return nullptr;
}

void Thread::setPriority(int priority) {
    {
        std::lock_guard lock(m_mutex);
        m_priority = std::clamp(priority, 0, 255);
    }
    applyPriority();
}

int Thread::priority() const {
    std::lock_guard lock(m_mutex);
    return m_priority;
}

void Thread::applyPriority() {
    int tid;
    int priority;
    {
        std::lock_guard lock(m_mutex);
        // The system may give the id of an ended thread to another one, so it is no longer used
        // after the end.
        tid = m_ended ? 0 : m_tid;
        priority = m_priority;
    }
    if (tid != 0) {
        // Best effort: raising a priority usually needs privileges.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(priority));
    }
}

void Thread::markEnded() {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_endCv.notify_all();
}

// Returns whether the thread has ended. Zero only polls, and a thread asking about itself gets
// false at once, since it would otherwise wait for its own end.
bool Thread::waitEnd(uint32_t ms) {
    std::unique_lock lock(m_mutex);
    if (m_ended) {
        return true;
    }
    if (ms == 0 || isCurrent()) {
        return false;
    }
    if (ms == kInfinite) {
        m_endCv.wait(lock, [this] { return m_ended; });
        return true;
    }
    return m_endCv.wait_until(lock, deadlineAfter(ms), [this] { return m_ended; });
}

bool Thread::hasEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

void Thread::requestStop() {
    // Set before the hook runs, so that a body woken by the hook already sees the request.
    m_stop.store(true);
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that it can be called without the lock; a hook that used this object's locking
        // methods would otherwise deadlock.
        hook = m_wakeHook;
    }
    if (hook) {
        hook();
    }
}

bool Thread::stopRequested() const {
    return m_stop.load();
}

void Thread::setWakeHook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_wakeHook = std::move(hook);
}

// Does not adopt a foreign thread: without an object nobody can have asked it to stop, so the
// answer is false.
bool Thread::currentStopRequested() {
    if (t_self != nullptr) {
        return t_self->stopRequested();
    }
    return t_adopted.thread && t_adopted.thread->stopRequested();
}

} // namespace plat
