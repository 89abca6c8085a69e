#pragma once
// Log channels for one test: a fresh data root (LUMENO_ROOT), the log holder
// with channels 0 and 1, channel 0 at developer level in its usual file.
// entries() reads channel 0 back as "Tag: text" lines ("Error: ...",
// "Info: ...", "DevInfo: ..."), without time and source position.
#include "temp_root.h"

#include <string>
#include <vector>

namespace sctest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture(); // deletes the log holder
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> entries() const;
    // The texts of the "Error" entries.
    std::vector<std::string> errors() const;

    const TempRoot& root() const { return m_root; }

    static constexpr const char* kChannel0File = "NAND Store/MCU/Log/VevevariError.txt";

private:
    TempRoot m_root;
};

} // namespace sctest
