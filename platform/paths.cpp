#include "plat/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {

fs::path dataRoot() {
    const char* env = std::getenv("LUMENO_ROOT");
    if (env != nullptr && *env != '\0') {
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

bool writeFileAtomicHost(const fs::path& hostPath, std::string_view content) {
    fs::path tmp = hostPath;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const char* p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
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

} // namespace plat
