#pragma once
// Log channels for one test: a fresh data root (LUMENO_ROOT), the log holder
// with channels 0 and 1, both at developer level in their usual files.
// entries() reads channel 0 (or 1) back as "Tag: text" lines ("Error: ...",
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

    std::vector<std::string> entries(int channel = 0) const;
    // The texts of the "Error" entries.
    std::vector<std::string> errors() const;

    const TempRoot& root() const { return m_root; }

    // A log file's text as "Tag: text" lines, and the texts of its "Error" ones.
    static std::vector<std::string> parseEntries(const std::string& text);
    static std::vector<std::string> errorTexts(const std::vector<std::string>& entries);

    static constexpr const char* kChannel0File = "NAND Store/MCU/Log/VevevariError.txt";
    static constexpr const char* kChannel1File = "NAND Store/MCU/Log/SelfTestLog.txt";

private:
    TempRoot m_root;
};

} // namespace sctest
