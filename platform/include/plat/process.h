#pragma once
// Starting another program of the system. The program is named by a device
// path and resolved through the data root; it is not waited for.
#include <filesystem>
#include <optional>
#include <string_view>

namespace plat {

// Starts the program in a session of its own, with the environment
// inherited, argv[0] only, standard input from /dev/null and no descriptor
// beyond standard output and error. When no file of the name exists but one
// without its ".exe" ending does, that one is started (a Linux build keeps
// its own name). Returns 0 once the program runs, else the system's error
// code (EACCES for a path that would leave the data root). The ended program
// is reaped in the background.
int startProgram(std::string_view devicePath);

// The host file that startProgram runs for the device path (nullopt for a
// path that would leave the data root).
std::optional<std::filesystem::path> programFile(std::string_view devicePath);

} // namespace plat
