/*
 * Finds the host file behind a device program path and starts it as a child process in a session
 * of its own. startProgram resolves the path, lets SpawnSetup prepare the child's signals and
 * descriptors, and spawns it without waiting for its end. A detached thread collects the exit
 * status later. The result is 0 or an errno value.
 */
#include "plat/process.h"

#include "plat/paths.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <system_error>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace plat {

std::optional<fs::path> programFile(std::string_view devicePath) {
    auto host = resolvePath(devicePath);
    if (!host) {
        return std::nullopt;
    }
    std::error_code ec;
    constexpr std::string_view kExe = ".exe";
    // For "tool.exe" without such a file, the last four characters match in either case and "tool"
    // is tried. The size check leaves out a path that is just ".exe", whose bare name would be
    // empty. If neither file exists, the path with the extension is returned.
    if (!fs::exists(*host, ec) && devicePath.size() > kExe.size() &&
        strcasecmp(std::string(devicePath.substr(devicePath.size() - kExe.size())).c_str(), kExe.data()) == 0) {
        auto bare = resolvePath(devicePath.substr(0, devicePath.size() - kExe.size()));
        if (bare && fs::exists(*bare, ec)) {
            return bare;
        }
    }
    return host;
}

namespace {

// Spawn settings that the RAII wrappers release on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // Nothing of the caller's signal state (blocked or ignored signals) passes on.
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF);
        // These functions return their error number instead of setting errno. The first failure
        // stays in error and skips the remaining steps.
        if (error == 0) {
            error = posix_spawnattr_setsigmask(&attributes, &none);
        }
        if (error == 0) {
            error = posix_spawnattr_setsigdefault(&attributes, &all);
        }
        if (error == 0) {
            error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (error == 0) {
            // Closes descriptors from 3 up in the child, so it does not keep the caller's files or
            // devices open. Standard output and error stay shared.
            error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        }
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

int startProgram(std::string_view devicePath) {
    auto file = programFile(devicePath);
    if (!file) {
        return EACCES;
    }
    SpawnSetup setup;
    if (setup.error != 0) {
        return setup.error;
    }
    std::string path = file->string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ);
    if (error != 0) {
        return error;
    }
    // Not waited for; only reaped once it ends, so that no zombie stays behind.
    try {
        // pid is captured by value because startProgram returns while the thread still waits.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: the program runs all the same.
    }
    return 0;
}

} // namespace plat
