#pragma once
// What the device tests share: a run folder, a module's side of a device's
// port, and waits on conditions.
#include "device.h"
#include "text_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace periphsim::test {

inline std::vector<uint8_t> bytes(const std::string& hex) {
    return parseHex(words(hex)).value();
}

inline bool waitFor(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // polling a condition
    }
    return true;
}

// A fresh run folder for one device.
class RunFolder {
public:
    RunFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "periphsim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Whether the device has taken n bytes in all.
inline bool received(PtyDevice& device, std::size_t n) {
    return waitFor([&] {
        std::size_t got = 0;
        for (const auto& chunk : device.port().received()) {
            got += chunk.bytes.size();
        }
        return got == n;
    });
}

} // namespace periphsim::test
