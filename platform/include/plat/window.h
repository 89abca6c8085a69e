#pragma once
// Window messages in place of the device's windowing system, independent of
// any drawing toolkit: window handles, registered message numbers, posting a
// message to a window from any thread, and the message queue and loop of the
// thread that owns the window.
//
// A window belongs to the thread that created it; its posted messages wait in
// that thread's queue and reach its procedure, in the order they were posted,
// when that thread runs its message loop. Handles are never reused, so a
// handle of a destroyed window stays invalid.
//
// A posted message may carry an object in its parameters. Whoever posts it
// can name a disposer: it runs, exactly once, when the message is not
// delivered - the post fails (no such window, window destroyed), the window
// is destroyed while the message still waits, or the owning thread ends with
// it queued. A delivered message's object belongs to the window procedure.
#include <cstdint>
#include <functional>
#include <string_view>

namespace plat {

struct WindowTag;
// Opaque window handle; null is no window.
using WindowHandle = WindowTag*;
using MessageId = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;

// The message that ends a message loop.
constexpr MessageId kQuitMessage = 0x0012;
// Registered message numbers lie in this range.
constexpr MessageId kFirstRegisteredMessage = 0xC000;
constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// Number of the named message: the same for the same name (letters A-Z
// compared without case, as the device does) in the whole process, distinct
// for distinct names. 0 for an empty name or when the range is used up.
MessageId registerWindowMessage(std::wstring_view name);

using WindowProc =
    std::function<LParam(WindowHandle window, MessageId message, WParam wParam, LParam lParam)>;
// Runs for a posted message that is not delivered.
using MessageDisposer = void (*)(MessageId message, WParam wParam, LParam lParam);

// A window owned by the calling thread; null for an empty procedure.
WindowHandle createWindow(WindowProc proc);
// Only the owning thread destroys its window; its waiting messages are
// dropped (their disposers run). False for an unknown window or another
// thread.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

// Queues the message for the window's thread and returns at once; safe from
// any thread. False for a null, unknown or destroyed window: then the
// disposer has already run.
bool postMessage(WindowHandle window, MessageId message, WParam wParam, LParam lParam,
                 MessageDisposer onDrop = nullptr);
// Ends the calling thread's message loop once its waiting messages are taken.
void postQuitMessage(int exitCode);

struct Message {
    WindowHandle window = nullptr;
    MessageId message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    MessageDisposer onDrop = nullptr;
};

// Takes the next message of the calling thread's queue, waiting for one;
// false for the quit message (its exit code in wParam).
bool getMessage(Message& message);
// As getMessage without waiting; false when nothing waits (the quit
// message is taken and returned with true).
bool peekMessage(Message& message);
// Hands the message to its window's procedure and returns its result; a
// window destroyed meanwhile gets nothing (the disposer runs) and gives 0.
LParam dispatchMessage(const Message& message);
// Gets and dispatches until the quit message; returns its exit code.
int runMessageLoop();

// A file descriptor (an eventfd) of the calling thread's queue that becomes
// readable whenever a message or the quit message is queued, so that another
// event loop can wait for the queue beside its own sources. Reading it (8
// bytes) resets it; the queue itself stays the truth: after the read, take
// every waiting message with peekMessage. Owned by the queue; -1 when the
// descriptor cannot be made.
int messageQueueWakeFd();

} // namespace plat
