#pragma once
// The device's flash tree and update medium live under one data root
// (LUMENO_ROOT, default: the current directory). Every file access of the
// system maps its device path through resolvePath.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The device's longest path, its terminator included: a name of the device
// has at most kMaxDevicePath - 1 characters.
constexpr size_t kMaxDevicePath = 260;
// The longest path that resolvePath takes at all (the host's own limit).
constexpr size_t kMaxHostPath = 4096;

// LUMENO_ROOT, read on every call so tests can switch roots.
std::filesystem::path dataRoot();

// Maps a device path ("/NAND Store/MCU/x.ini", "\\Hard Disk\\Update\\",
// "Nand Store/MCU") to a host path under the data root. A leading separator is
// dropped, '\\' is a separator, each existing component is matched
// case-insensitively (up to the first that does not exist; the rest is taken
// as written). Returns nullopt when the path would leave the root or is
// longer than kMaxHostPath.
std::optional<std::filesystem::path> resolvePath(std::string_view devicePath);

// fopen through the resolver; nullptr (errno = EACCES) for a refused path.
// The open never waits for a peer: a FIFO or a socket is refused (errno =
// EINVAL, or ENXIO for a write-only open of a FIFO without a reader).
FILE* openFile(std::string_view devicePath, const char* mode);
FILE* openFileHost(const std::filesystem::path& hostPath, const char* mode);

// Replaces a whole file: writes a temporary "<name>.tmp" beside it (created
// exclusively, never through a link: a file or link left there goes first,
// a folder there fails the write), syncs and renames, so a crash leaves the
// old or the new file. The replaced file's mode is kept (a link in its place
// is replaced, not followed). False on any failure, the old file untouched.
bool writeFileAtomic(std::string_view devicePath, std::string_view content);
bool writeFileAtomicHost(const std::filesystem::path& hostPath, std::string_view content);

// Copies a regular file over another the same way: the copy is written to a
// temporary file in the destination's folder with the source's permission
// bits, synced and renamed over the destination (a symbolic link there is
// replaced, not followed). 0 on success, else the system's error code; on a
// failure the destination is as it was and no temporary file is left.
int copyFileAtomicHost(const std::filesystem::path& source, const std::filesystem::path& destination);

// Drops the first line of a stream opened for update (through its first LF;
// everything when it has none): the rest moves to the start and the file is
// shortened; the stream is left at its end. False when the file could not be
// read (then nothing is cut) or rewritten.
bool dropFirstLine(FILE* file);

// Whether path is folder itself or lies below it once symbolic links and
// "." and ".." are resolved (parts that do not exist yet are taken as written).
bool isWithin(const std::filesystem::path& folder, const std::filesystem::path& path);

} // namespace plat
