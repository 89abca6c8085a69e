// Stand-in for a program that another program starts: writes what it was
// started with to "started.txt" in the data root (LUMENO_ROOT) and ends.
// With LUMENO_MARKER_HOLD set it first waits (a minute at most) until that
// file exists, so a test can see that its starter did not wait for it.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const char* root = std::getenv("LUMENO_ROOT");
    if (root == nullptr || *root == '\0') {
        return 2;
    }
    if (const char* hold = std::getenv("LUMENO_MARKER_HOLD")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!fs::exists(hold) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::set<int> open;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        open.insert(std::atoi(it->path().filename().c_str()));
    }
    std::string descriptors;
    for (int fd : open) {
        // The listing's own descriptor is gone again once listed.
        if (fcntl(fd, F_GETFD) != -1) {
            descriptors += (descriptors.empty() ? "" : " ") + std::to_string(fd);
        }
    }
    const fs::path marker = fs::path(root) / "started.txt";
    const fs::path tmp = fs::path(root) / "started.txt.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "program=" << argv[0] << "\n"
            << "argc=" << argc << "\n"
            << "own session=" << (getsid(0) == getpid() ? 1 : 0) << "\n"
            << "descriptors=" << descriptors << "\n";
    }
    fs::rename(tmp, marker, ec); // whole or not at all for the waiting test
    return ec ? 1 : 0;
}
