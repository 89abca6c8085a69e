/*
 * Gives a test its own data folder and points LUMENO_ROOT at it for as long as the object lives.
 * The variable belongs to the whole process, so objects that overlap must be destroyed in reverse
 * order, or an outdated value is put back.
 */
#pragma once
// A fresh data root for one test: a temporary folder that LUMENO_ROOT points
// to while the object lives.
#include "plat/env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lumtest {

class TempRoot {
public:
    TempRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumapi-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer.
        char* made = mkdtemp(pattern.data());
        m_path = made != nullptr ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
        const std::optional<std::string> old = plat::getEnv("LUMENO_ROOT");
        // Tells a variable that was unset from one that was set but empty; m_old is empty for
        // both.
        m_hadOld = old.has_value();
        m_old = old.value_or("");
        plat::setEnv("LUMENO_ROOT", m_path.c_str(), 1);
    }
    ~TempRoot() {
        if (m_hadOld) {
            plat::setEnv("LUMENO_ROOT", m_old.c_str(), 1);
        } else {
            plat::unsetEnv("LUMENO_ROOT");
        }
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Writes a file below the root (folders created).
    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::path p = m_path / relative;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when write returns.
        std::ofstream(p, std::ios::binary) << text;
    }

private:
    std::filesystem::path m_path;
    std::string m_old;
    bool m_hadOld = false;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace lumtest
