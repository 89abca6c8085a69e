/*
 * Wraps the C library's environment calls in one shared mutex: lookups share it, changes hold it
 * alone.
 */
#include "plat/env.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace plat {

namespace {

std::shared_mutex& envLock() {
    // Built on first use, so static initializers in other files can already read variables.
    static std::shared_mutex lock;
    return lock;
}

} // namespace

std::optional<std::string> getEnv(const char* name) {
    std::shared_lock lock(envLock());
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied while the lock is still held, because a later setenv may invalidate the pointer.
    return std::string(value);
}

std::string getEnvOr(const char* name, const std::string& fallback) {
    std::optional<std::string> value = getEnv(name);
    return value && !value->empty() ? *value : fallback;
}

int setEnv(const char* name, const char* value, int overwrite) {
    std::unique_lock lock(envLock());
    return ::setenv(name, value, overwrite);
}

int unsetEnv(const char* name) {
    std::unique_lock lock(envLock());
    return ::unsetenv(name);
}

} // namespace plat
