#pragma once
// For modules that run on the framework's main thread (the clean system):
// initialises the framework and starts the main loop on a thread of its own,
// once per process; it runs until the process ends.
//
//   OMThread& main = sctest::runningMainThread();
//   ... ASSERT_TRUE(sctest::waitForIdle({&main, &station}));
class OMThread;

namespace sctest {

OMThread& runningMainThread();

} // namespace sctest
