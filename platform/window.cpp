/*
 * Gives each thread a message queue and lets any thread post to windows owned by another. A
 * process-wide registry maps handles to windows, each holding its procedure and its owner's queue.
 * postMessage queues under the registry lock and then wakes the owner, which takes the message
 * with getMessage or peekMessage and passes it to dispatchMessage to run the procedure. Messages
 * that lose their window go to their onDrop function once the locks are released. Destroying a
 * window or ending a thread removes windows and their waiting messages in one locked step, so
 * nothing can be queued in between.
 */
#include "plat/window.h"

#include "plat/thread.h"
#include "window_internal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Message> items;
    // Kept as a flag rather than a queued item, so that it is delivered only once the items are
    // used up.
    bool quit = false;
    int quitCode = 0;
    // Made by the owning thread on request, read by posting threads.
    std::atomic<int> wakeFd{-1};

    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue() {
        // Posting threads hold a shared reference while they wake the queue, so the descriptor is
        // not closed under them.
        const int fd = wakeFd.load();
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Called after a message was queued, outside the queue's lock.
    void wake() {
        // Serves both kinds of waiter: the condition variable for a blocked getMessage, the
        // descriptor for a thread that polls it.
        ready.notify_one();
        const int fd = wakeFd.load();
        if (fd >= 0) {
            // An eventfd accepts only 8-byte values, which it adds to its counter.
            const uint64_t one = 1;
            // A full counter (2^64 - 2 wake-ups unread) is still readable.
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        }
    }
};

struct Window {
    WindowProc proc;
    std::shared_ptr<Queue> queue;
    uint32_t owner = 0;
};

// Lock order: registry, then a queue.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    // Handles are numbers, not addresses, and only count up, so a stale handle does not come to
    // mean a newer window. The start above zero keeps them distinct from null.
    uintptr_t nextHandle = 0x10000;

    std::mutex namesMutex;
    std::vector<std::wstring> names; // index + kFirstRegisteredMessage
};

// Never destroyed: threads may end (and drop their windows) during exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

uintptr_t key(WindowHandle window) {
    return reinterpret_cast<uintptr_t>(window);
}

// Must be called without the registry or a queue locked: an onDrop function may post or destroy
// windows itself, and these mutexes cannot be locked twice by one thread.
void dispose(const std::vector<Message>& dropped) {
    for (const Message& m : dropped) {
        if (m.onDrop != nullptr) {
            m.onDrop(m.message, m.wParam, m.lParam);
        }
    }
}

// Takes the waiting messages of the given windows (all when keys is null).
std::vector<Message> takeMessages(Queue& queue, const std::vector<uintptr_t>* keys) {
    std::vector<Message> taken;
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (auto it = queue.items.begin(); it != queue.items.end();) {
        bool match = keys == nullptr;
        // Testing match first also protects the null case, where keys must not be dereferenced.
        for (size_t i = 0; !match && i < keys->size(); ++i) {
            match = key(it->window) == (*keys)[i];
        }
        if (match) {
            taken.push_back(*it);
            it = queue.items.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// The calling thread's queue, made on first use. At the thread's end its
// windows go and what still waits is dropped.
struct ThreadQueue {
    std::shared_ptr<Queue> queue;

    ~ThreadQueue() { release(); }

    // May run twice on a platform thread, once after its body and once from the destructor; the
    // second call finds no queue unless one was made in between.
    void release() {
        if (!queue) {
            return;
        }
        Registry& r = registry();
        std::vector<Message> dropped;
        {
            // Held over both steps: postMessage queues under this lock, so no message can arrive
            // after the queue has been emptied.
            std::lock_guard<std::mutex> lock(r.mutex);
            for (auto it = r.windows.begin(); it != r.windows.end();) {
                if (it->second->queue == queue) {
                    it = r.windows.erase(it);
                } else {
                    ++it;
                }
            }
            dropped = takeMessages(*queue, nullptr);
        }
        queue.reset();
        dispose(dropped);
    }
};

thread_local ThreadQueue t_queue;

std::shared_ptr<Queue> threadQueuePtr() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<Queue>();
    }
    return t_queue.queue;
}

Queue& currentQueue() {
    return *threadQueuePtr();
}

} // namespace

void releaseThreadWindows() {
    t_queue.release();
}

namespace {

// Folds only the letters a to z, so the result does not depend on the locale.
std::wstring folded(std::wstring_view name) {
    std::wstring out(name);
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return out;
}

// Returns false only when not waiting and nothing is there. With two items and a pending quit,
// three calls give the two items and then kQuitMessage with the exit code in wParam.
bool take(Queue& queue, Message& message, bool wait) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (wait) {
        queue.ready.wait(lock, [&] { return !queue.items.empty() || queue.quit; });
    }
    if (!queue.items.empty()) {
        message = queue.items.front();
        queue.items.pop_front();
        return true;
    }
    if (queue.quit) {
        // Cleared so that one request is reported once, and a later loop on this thread can run.
        queue.quit = false;
        message = Message{nullptr, kQuitMessage, static_cast<WParam>(queue.quitCode), 0, nullptr};
        return true;
    }
    return false;
}

} // namespace

// Names that differ only in the case of a to z share an id for the life of the process. Returns 0
// for an empty name or when the range is used up.
MessageId registerWindowMessage(std::wstring_view name) {
    if (name.empty()) {
        return 0;
    }
    const std::wstring wanted = folded(name);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.namesMutex);
    for (size_t i = 0; i < r.names.size(); ++i) {
        if (r.names[i] == wanted) {
            return kFirstRegisteredMessage + static_cast<MessageId>(i);
        }
    }
    // The range includes both ends: if last minus first were 2, three names would fit and the
    // fourth would be refused.
    if (r.names.size() > kLastRegisteredMessage - kFirstRegisteredMessage) {
        return 0;
    }
    r.names.push_back(wanted);
    return kFirstRegisteredMessage + static_cast<MessageId>(r.names.size() - 1);
}

// The window belongs to the calling thread, which must also take and dispatch its messages. An
// empty procedure gives a null handle.
WindowHandle createWindow(WindowProc proc) {
    if (!proc) {
        return nullptr;
    }
    auto window = std::make_shared<Window>();
    window->proc = std::move(proc);
    window->owner = currentThreadId();
    window->queue = threadQueuePtr();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uintptr_t handle = r.nextHandle++;
    r.windows.emplace(handle, std::move(window));
    return reinterpret_cast<WindowHandle>(handle);
}

bool destroyWindow(WindowHandle window) {
    Registry& r = registry();
    std::vector<Message> dropped;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(key(window));
        // Only the owning thread may destroy a window; other threads get false and the window
        // stays.
        if (it == r.windows.end() || it->second->owner != currentThreadId()) {
            return false;
        }
        // Taken before the erase, which may free the window and with it this reference.
        std::shared_ptr<Queue> queue = it->second->queue;
        r.windows.erase(it);
        const std::vector<uintptr_t> keys{key(window)};
        dropped = takeMessages(*queue, &keys);
    }
    dispose(dropped);
    return true;
}

bool isWindow(WindowHandle window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.windows.count(key(window)) != 0;
}

// The payload changes hands in either case: on false, onDrop has already run if one was given, so
// the caller must not release the payload again.
bool postMessage(WindowHandle window, MessageId message, WParam wParam, LParam lParam,
                 MessageDisposer onDrop) {
    Registry& r = registry();
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(key(window));
        if (it != r.windows.end()) {
            queue = it->second->queue;
            // Nested inside the registry lock, so the window cannot be destroyed between finding
            // it and queueing.
            std::lock_guard<std::mutex> queueLock(queue->mutex);
            queue->items.push_back(Message{window, message, wParam, lParam, onDrop});
        }
    }
    if (!queue) {
        if (onDrop != nullptr) {
            onDrop(message, wParam, lParam);
        }
        return false;
    }
    // The local reference keeps the queue alive here even if its thread has ended meanwhile.
    queue->wake();
    return true;
}

// Ends the loop of the calling thread only; a second call before delivery replaces the exit code.
void postQuitMessage(int exitCode) {
    Queue& queue = currentQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.quit = true;
        queue.quitCode = exitCode;
    }
    queue.wake();
}

bool getMessage(Message& message) {
    take(currentQueue(), message, true);
    // Decided by the message id alone, so a kQuitMessage sent through postMessage ends the loop as
    // well.
    return message.message != kQuitMessage;
}

// Removes the message it returns, and also returns true for a pending quit, so the caller has to
// check for kQuitMessage itself.
bool peekMessage(Message& message) {
    return take(currentQueue(), message, false);
}

LParam dispatchMessage(const Message& message) {
    std::shared_ptr<Window> window;
    {
        Registry& r = registry();
        // Released before the procedure runs, so that it can post messages and create or destroy
        // windows.
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(key(message.window));
        if (it != r.windows.end()) {
            window = it->second;
        }
    }
    if (!window) {
        // The window went away after the message was taken from the queue, so no other path would
        // release its payload.
        dispose({message});
        return 0;
    }
    // The shared pointer keeps the procedure alive should it destroy its
    // own window.
    return window->proc(message.window, message.message, message.wParam, message.lParam);
}

// The queue owns the descriptor and closes it, so the caller must not. Later calls on the same
// thread return the same one, and -1 means it could not be made.
int messageQueueWakeFd() {
    Queue& queue = currentQueue();
    int fd = queue.wakeFd.load();
    if (fd < 0) {
        fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) {
            return -1;
        }
        // Stored before the check below: a message queued earlier is found by the check, and a
        // later one writes to the descriptor itself. The other order could miss one; this order
        // costs at most an extra wake-up.
        queue.wakeFd.store(fd);
        // Whatever waits already is announced too.
        bool waiting = false;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            waiting = !queue.items.empty() || queue.quit;
        }
        if (waiting) {
            queue.wake();
        }
    }
    return fd;
}

int runMessageLoop() {
    Message message;
    while (getMessage(message)) {
        dispatchMessage(message);
    }
    // The loop leaves the quit message in place, and its wParam holds the exit code given to
    // postQuitMessage.
    return static_cast<int>(message.wParam);
}

} // namespace plat
