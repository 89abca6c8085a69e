#pragma once
// Waiting for modules to run out of work without sleeping: a probe record is
// queued behind everything already queued for a framework thread, and the
// thread's loop signals when it has got that far.
//
//   station.inWashStrip(&receiver);
//   ASSERT_TRUE(sctest::waitForIdle({&station, &station.pumpThread(0)}));
//   // every event queued so far, and every one they queued in turn, is handled
//
// Give every thread that can send events to the others (the module's own and
// its DC-motor threads). A handler that blocks (a pump run, a held fake call)
// is waited for; time-outs that are armed but not yet due are not.
#include <chrono>
#include <initializer_list>

class OMThread;

namespace sctest {

constexpr std::chrono::milliseconds kIdleLimit{30000};

// True once thread has handled every event that was queued for it before the
// call; false when that takes longer than limit (or the thread is not running).
bool drainQueue(OMThread& thread, std::chrono::milliseconds limit = kIdleLimit);

// Drains all threads, again and again, until two rounds in a row end with
// every queue empty; false after limit.
bool waitForIdle(std::initializer_list<OMThread*> threads, std::chrono::milliseconds limit = kIdleLimit);

} // namespace sctest
