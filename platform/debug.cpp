/*
 * Passes each text to the installed capture first and then, if enabled, to stderr, with one mutex
 * held throughout so that texts from several threads do not mix.
 */
#include "plat/debug.h"
#include "plat/env.h"

#include "plat/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {
std::mutex g_mutex;
DebugCapture g_capture;
} // namespace

bool debugEnabled() {
    static const bool enabled = [] { return getEnv("LUMENO_DEBUG") == std::optional<std::string>("1"); }();
    return enabled;
}

void debugWrite(std::string_view text) {
    std::lock_guard lock(g_mutex);
    // Runs with g_mutex held, so a capture must not call debugWrite or setDebugCapture itself: the
    // mutex is not recursive.
    if (g_capture) {
        g_capture(text);
    }
    if (debugEnabled()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void debugPrint(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    debugWrite(text);
}

void setDebugCapture(DebugCapture capture) {
    std::lock_guard lock(g_mutex);
    g_capture = std::move(capture);
}

} // namespace plat
