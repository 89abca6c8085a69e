#include "plat/messagebox.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {
std::mutex g_mutex;
MessageBoxHandler g_provider;
MessageBoxHandler g_capture;

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}
} // namespace

bool headless() {
    const char* flag = std::getenv("LUMENO_HEADLESS");
    if (flag != nullptr && std::strcmp(flag, "1") == 0) {
        return true;
    }
    return !envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY");
}

int messageBox(std::wstring_view text, std::wstring_view caption, unsigned type) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_mutex);
        if (g_capture) {
            handler = g_capture;
        } else if (g_provider && !headless()) {
            handler = g_provider;
        }
    }
    // Called outside the lock: a box blocks until it is answered.
    if (handler) {
        return handler(text, caption, type);
    }
    return kIdOk;
}

void setMessageBoxProvider(MessageBoxHandler provider) {
    std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}

void setMessageBoxCapture(MessageBoxHandler capture) {
    std::lock_guard lock(g_mutex);
    g_capture = std::move(capture);
}

} // namespace plat
