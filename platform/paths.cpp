#include "plat/paths.h"
#include "plat/env.h"

#include <cerrno>
#include <cstdlib>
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

// The existing entry of dir whose name equals name case-insensitively, or name itself.
std::string matchComponent(const fs::path& dir, const std::string& name) {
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
    return name;
}

} // namespace

std::optional<fs::path> resolvePath(std::string_view devicePath) {
    std::string path(devicePath);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    fs::path result = dataRoot();
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        std::string part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::nullopt; // never leave the data root
        }
        result /= matchComponent(result, part);
    }
    return result;
}

FILE* openFile(std::string_view devicePath, const char* mode) {
    auto host = resolvePath(devicePath);
    if (!host) {
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(host->c_str(), mode);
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
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, content.data(), content.size());
    if (ok && ::fsync(fd) != 0) {
        ok = false;
    }
    if (::close(fd) != 0) {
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
