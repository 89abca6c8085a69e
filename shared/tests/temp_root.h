/*
 * Provides two scope guards over process-wide state for tests. TempRoot swaps an environment
 * variable in its constructor and puts the earlier state back in its destructor; CollectedChecks
 * does the same with the display mode of failed checks. Code that looks up the root must run while
 * the guard is alive.
 */
#pragma once
// A fresh data root for one test: LUMENO_ROOT points at a new temporary
// directory, removed again afterwards.
#include "plat/env.h"

#include "placontract.h"
#include <optional>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempRoot {
public:
    TempRoot() {
        // mkdtemp writes the final name over the six X characters, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "lumshared-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        path_ = made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
        const std::optional<std::string> old = plat::getEnv("LUMENO_ROOT");
        // Presence is kept apart from the text, so a variable that was set but empty goes back to
        // empty and one that was not set is removed again.
        hadOld_ = old.has_value();
        old_ = old.value_or("");
        plat::setEnv("LUMENO_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        if (hadOld_) {
            plat::setEnv("LUMENO_ROOT", old_.c_str(), 1);
        } else {
            plat::unsetEnv("LUMENO_ROOT");
        }
        // The overload with an error code reports file errors without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the directory and restore the variable a second time.
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes a file below the root (relative host path), creating folders.
    void write(const std::string& relative, const std::string& content) const {
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(path_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
    bool hadOld_ = false;
    std::string old_;
};

// Collects failed checks instead of showing them, for one test.
class CollectedChecks {
public:
    CollectedChecks() {
        PLAContract::setMessageBoxMode(0);
        // Drops checks left from earlier code, so the test's first list starts with its own.
        take();
    }
    ~CollectedChecks() {
        take();
        PLAContract::setMessageBoxMode(1);
    }
    std::vector<std::string> take() {
        std::vector<std::string> list;
        PLAContract::getFailedChecks(list);
        return list;
    }
};
