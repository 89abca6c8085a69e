#include "plat/paths.h"
#include "plat/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {

fs::path dataRoot() {
    const std::string env = getEnvOr("LUMENO_ROOT", "");
    if (!env.empty()) {
        return fs::path(env);
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

namespace {

// The existing entry of dir whose name equals name case-insensitively;
// nothing when dir holds none.
std::optional<std::string> matchComponent(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec)) {
        return name;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (strcasecmp(entry.c_str(), name.c_str()) == 0) {
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> resolvePath(std::string_view devicePath) {
    if (devicePath.size() > kMaxHostPath) {
        return std::nullopt; // no file system takes it
    }
    std::string result = dataRoot().string();
    // Once a component is missing, nothing below it exists either: the rest
    // is taken as written, so the cost stays linear in the path's length.
    bool existing = true;
    size_t pos = 0;
    while (pos <= devicePath.size()) {
        size_t next = devicePath.find_first_of("/\\", pos);
        if (next == std::string_view::npos) {
            next = devicePath.size();
        }
        const std::string_view part = devicePath.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::nullopt; // never leave the data root
        }
        std::string name(part);
        if (existing) {
            std::optional<std::string> match = matchComponent(result, name);
            existing = match.has_value();
            if (match) {
                name = std::move(*match);
            }
        }
        if (!result.empty() && result.back() != '/') {
            result += '/';
        }
        result += name;
    }
    return fs::path(result);
}

FILE* openFile(std::string_view devicePath, const char* mode) {
    auto host = resolvePath(devicePath);
    if (!host) {
        errno = EACCES;
        return nullptr;
    }
    return openFileHost(*host, mode);
}

FILE* openFileHost(const fs::path& hostPath, const char* mode) {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] != 'r') {
        flags |= O_CREAT;
    }
    if (mode[0] == 'a') {
        flags |= O_APPEND;
    }
    // Non-blocking, so that a FIFO in the file's place cannot hold the
    // caller in the open; a FIFO or a socket is refused.
    const int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        const int error = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? EINVAL : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    if (mode[0] == 'w' && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

namespace {

// Writes all of size bytes; false on an error (errno tells which).
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies what is left of in to out; 0 or the error code.
int copyContent(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (!writeAll(out, buffer, static_cast<size_t>(n))) {
            return errno;
        }
    }
}

// Closes the descriptor when the scope ends.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int d) : fd(d) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The close's own result: buffered data may fail to reach the file here.
    int release() {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }
};

} // namespace

bool writeFileAtomicHost(const fs::path& hostPath, std::string_view content) {
    fs::path tmp = hostPath;
    tmp += ".tmp";
    // Created exclusively and never through a link: what is left or planted
    // there (a file of a crash, a link, a FIFO) goes first, a folder makes
    // the write fail.
    struct stat left {};
    if (::lstat(tmp.c_str(), &left) == 0 && !S_ISDIR(left.st_mode)) {
        ::unlink(tmp.c_str());
    }
    FileDescriptor out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) {
        return false;
    }
    // The replaced file keeps its mode (a program stays executable); a new
    // one gets the usual 0644.
    mode_t mode = 0644;
    struct stat info {};
    if (::lstat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        mode = info.st_mode & 0777;
    }
    bool ok = writeAll(out.fd, content.data(), content.size());
    if (ok && ::fchmod(out.fd, mode) != 0) {
        ok = false;
    }
    if (ok && ::fsync(out.fd) != 0) {
        ok = false;
    }
    if (out.release() != 0) {
        ok = false;
    }
    if (ok && std::rename(tmp.c_str(), hostPath.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
    }
    return ok;
}

bool writeFileAtomic(std::string_view devicePath, std::string_view content) {
    auto host = resolvePath(devicePath);
    return host && writeFileAtomicHost(*host, content);
}

int copyFileAtomicHost(const fs::path& source, const fs::path& destination) {
    // Non-blocking, so that a FIFO in the source's place cannot hang the open.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.fd < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    fs::path folder = destination.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // A short name of its own: a destination name near the length limit
    // still gets its temporary file.
    std::string tmp = (folder / ".copy-XXXXXX").string();
    FileDescriptor out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (out.fd < 0) {
        return errno;
    }
    int error = copyContent(in.fd, out.fd);
    if (error == 0 && ::fchmod(out.fd, info.st_mode & 0777) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(out.fd) != 0) {
        error = errno;
    }
    if (out.release() != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(tmp.c_str(), destination.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(tmp.c_str());
    }
    return error;
}

bool dropFirstLine(FILE* file) {
    if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, n);
    }
    if (std::ferror(file)) {
        std::clearerr(file);
        return false; // never cut what could not be read
    }
    const size_t firstEnd = content.find('\n');
    const std::string rest = firstEnd == std::string::npos ? std::string() : content.substr(firstEnd + 1);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(rest.data(), 1, rest.size(), file);
    std::fflush(file);
    // Cut what is left of the old tail.
    if (ftruncate(fileno(file), static_cast<off_t>(rest.size())) != 0) {
        return false;
    }
    std::fseek(file, 0, SEEK_END);
    return true;
}

bool isWithin(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) {
        return false;
    }
    const fs::path candidate = fs::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    auto b = base.begin();
    auto c = candidate.begin();
    for (; b != base.end(); ++b, ++c) {
        if (b->empty()) {
            break; // a trailing separator of the folder
        }
        if (c == candidate.end() || *b != *c) {
            return false;
        }
    }
    return true;
}

} // namespace plat
