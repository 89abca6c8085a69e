#pragma once
// The updater's log: the older form of the system's log channel, with one
// process-wide object and no log holder. Each entry is one line
//     local time TAB tag TAB source file ", " line TAB text CR LF
// flushed at once. Past the size limit every new entry first drops the file's
// oldest line, so the file stays near the limit.
//
//     UPD_LOG_DEVINFO(L"Reading parameter '%S' = %S", key, value);
//
// Formats are 16-bit device formats (%s a wide text, %S a narrow one); a text
// from outside (the update description, a path) is an argument, never the
// format.
#include <cstdio>
#include <mutex>
#include <string>

class UpdLog {
public:
    enum class Kind { Error, Info, DevInfo };

    static constexpr long kFileSizeLimit = 50000;
    static constexpr size_t kMaxTextChars = 1023;

    // The one log of the process; it exists before main runs.
    static UpdLog& instance();

    UpdLog() = default;
    ~UpdLog();
    UpdLog(const UpdLog&) = delete;
    UpdLog& operator=(const UpdLog&) = delete;

    // Closes an open file and opens name (a device path) for update; a file
    // that cannot be opened is created with the line "Log created". When
    // neither works, entries are dropped.
    void setFileName(const wchar_t* name);
    // 0 writes nothing (the start), 1 errors, 2 also information, 3 also
    // developer entries.
    void setLogLevel(int level);

    // One entry from the caller's source position (only the file name after
    // the last separator is written). CR and LF in the text become "|".
    // Leaves errno as it was.
    void log(Kind kind, const char* sourcePath, int line, const wchar_t* format, ...);

private:
    bool admits(Kind kind) const;
    void writeEntry(Kind kind, const std::string& sourceFile, int line, const std::wstring& text);

    std::recursive_mutex m_lock;
    FILE* m_file = nullptr;
    std::wstring m_fileName;
    int m_level = 0;
};

#define UPD_LOG_(kind, ...) UpdLog::instance().log(UpdLog::Kind::kind, __FILE__, __LINE__, __VA_ARGS__)
#define UPD_LOG_ERROR(...) UPD_LOG_(Error, __VA_ARGS__)
#define UPD_LOG_INFO(...) UPD_LOG_(Info, __VA_ARGS__)
#define UPD_LOG_DEVINFO(...) UPD_LOG_(DevInfo, __VA_ARGS__)
