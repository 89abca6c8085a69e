#pragma once
// Inside the platform: the end of a thread's window messages.

namespace plat {

// Destroys the calling thread's windows and drops its waiting messages; a
// platform thread calls it when its body has returned, so that this is done
// before anyone waiting for the thread's end goes on.
void releaseThreadWindows();

} // namespace plat
