#include "plat/messagebox.h"
#include "plat/env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {
// Never destroyed: a contract check may still fail, and show a box, in the
// destructor of a static object or on a thread that outlives main.
struct BoxState {
    std::mutex mutex;
    MessageBoxHandler provider;
    MessageBoxHandler capture;
};

BoxState& state() {
    static BoxState* s = new BoxState;
    return *s;
}

} // namespace

bool headless() {
    return getEnv("LUMENO_HEADLESS") == std::optional<std::string>("1");
}

int messageBox(std::wstring_view text, std::wstring_view caption, unsigned type) {
    BoxState& s = state();
    MessageBoxHandler handler;
    {
        std::lock_guard lock(s.mutex);
        if (s.capture) {
            handler = s.capture;
        } else if (s.provider && !headless()) {
            handler = s.provider;
        }
    }
    // Called outside the lock: a box blocks until it is answered.
    if (handler) {
        return handler(text, caption, type);
    }
    return kIdOk;
}

void setMessageBoxProvider(MessageBoxHandler provider) {
    BoxState& s = state();
    std::lock_guard lock(s.mutex);
    s.provider = std::move(provider);
}

void setMessageBoxCapture(MessageBoxHandler capture) {
    BoxState& s = state();
    std::lock_guard lock(s.mutex);
    s.capture = std::move(capture);
}

} // namespace plat
