#pragma once
// Waiting for modules to run out of work without sleeping.
//
//   station.inWashStrip(&receiver);
//   ASSERT_TRUE(sctest::waitForIdle({&station, &pumpThread1, &pumpThread2}));
//   // every event queued so far, and every one queued by their handling, is handled
//
// Give every framework thread that takes part (the module's own, its
// DC-motor threads, the main thread for a module that runs there). A handler
// that blocks (a pump run, a held fake call) is waited for; time-outs that
// are armed but not yet due are not, nor events that threads outside the
// list send later.
#include <chrono>
#include <initializer_list>

class OMThread;

namespace sctest {

constexpr std::chrono::milliseconds kIdleLimit{30000};

// True once thread has handled every event queued for it before the call: a
// probe record queued behind them signals when the loop reaches it. False
// after limit (also for a thread that does not run).
bool drainQueue(OMThread& thread, std::chrono::milliseconds limit = kIdleLimit);

// Drains all threads again and again until a whole round passes in which no
// reactive object of the process handled an event; false after limit.
bool waitForIdle(std::initializer_list<OMThread*> threads, std::chrono::milliseconds limit = kIdleLimit);

} // namespace sctest
