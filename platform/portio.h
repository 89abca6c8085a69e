#pragma once
// What the serial and the printer ports share: the "<PREFIX>n:" names and the
// bounded write loop on a non-blocking descriptor.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::detail {

// "COM6:", "com6" or "COM6" with prefix "COM" -> getenv("LUMENO_COM6").
// nullopt for another name or an unset or empty variable.
std::optional<std::string> portDevicePath(std::string_view portName, std::string_view prefix);

// Opens a device without waiting (O_NONBLOCK, O_NOCTTY) and locks it
// exclusively (flock). The descriptor, or -1 with the reason in error.
int openExclusive(const std::string& path, int accessMode, int& error);
// Unlocks and closes; fd becomes -1.
void closeExclusive(int& fd);

// Writes all bytes within timeoutMs (real time), waiting with poll while the
// device takes no more. Returns the number written (fewer than size: the time
// ran out) or -1 with the reason in error.
long writeAll(int fd, const uint8_t* data, size_t size, unsigned timeoutMs, int& error);

// Milliseconds left until the deadline for poll, rounded up; 0 once passed.
int remainingMs(std::chrono::steady_clock::time_point deadline);

} // namespace plat::detail
