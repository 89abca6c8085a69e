#pragma once
// One log channel: a text file with a level and a size limit. Every entry is
// one line (local time, tag, at developer level the source position, the
// text) and is flushed at once. Past the size limit the file becomes the
// backup "<name>2.txt" and a new file is begun, except while the run flag is
// set.
//
// Preferred call site (source position carried with the entry):
//     LUM_LOG_ERROR(0, L"Failed to get value. Analog Input = %u", id);
// The older sequence lock / setLineNumber / setSourceFileName / logError
// still works; its position may come from another thread's call.
//
// Formats are 16-bit printf formats of the device: %s takes a wide text, %S a
// narrow one.
#include "LumTypes.h"

#include "plat/clock.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

class LumLog {
public:
    LumLog();
    ~LumLog();
    LumLog(const LumLog&) = delete;
    LumLog& operator=(const LumLog&) = delete;

    // Opens the file (device path), creating it and its folder when missing.
    // True only when the file had to be created; hasFile() tells whether the
    // channel can write at all.
    bool setFileName(const wchar_t* name);
    bool hasFile() const;

    void setLogLevel(LumLogLevels level);
    void setFileSize(int bytes);
    int getFileSize() const; // the limit, not the file's size
    void setRunFlag(bool run);

    void lock() {} // kept for the call-site sequence; entries lock themselves
    void setLineNumber(int line);
    void setSourceFileName(const char* path);

    void logError(const wchar_t* format, ...);
    void logInfo(const wchar_t* format, ...);
    void logDevInfo(const wchar_t* format, ...);

    // The same with the caller's source position.
    void logErrorAt(const char* file, int line, const wchar_t* format, ...);
    void logInfoAt(const char* file, int line, const wchar_t* format, ...);
    void logDevInfoAt(const char* file, int line, const wchar_t* format, ...);

    std::wstring getLastLog() const;

    // Test hook: the local time of the entries (nullptr: the platform's).
    static void setLocalTimeSourceForTest(plat::LocalTime (*source)());

    static constexpr int kDefaultFileSize = 40000;
    static constexpr size_t kMaxTextChars = 1023;     // formatted text
    static constexpr size_t kMaxShortTextChars = 399; // text of a level 1/2 line
    static constexpr size_t kLineBufferBytes = 432;   // one entry line with terminator
    static constexpr size_t kMaxNameChars = 259;

protected:
    enum class Kind { Error, Info, DevInfo };

    void logNow(const wchar_t* tag, const std::wstring& text, const std::string& sourceFile, int line);
    // Size check and roll-over before an entry of entryBytes is written.
    void checkFileSize(size_t entryBytes);
    static void replaceCRLF(std::wstring& text);
    // Drops the file's first line (moves the rest to the start).
    void scrollFile();

    void vlog(Kind kind, const char* file, int line, const wchar_t* format, va_list args);

private:
    bool admits(Kind kind) const;
    std::string formatEntry(const wchar_t* tag, const std::wstring& text, const std::string& sourceFile,
                            int line) const;
    // While the backup cannot be replaced: past cap, the oldest lines (none
    // from keepFrom on) are dropped, and the drop noted, so that the file
    // with the entry to come keeps within its limit again.
    void keepWithin(long cap, size_t entryBytes, long keepFrom);
    static std::string baseName(const char* path);
    bool openExisting();

    mutable std::recursive_mutex m_lock;
    FILE* m_file = nullptr;
    std::wstring m_fileName;
    std::wstring m_lastText;
    std::atomic<int> m_level{LUM_LOG_OFF};
    std::atomic<int> m_sizeLimit{kDefaultFileSize};
    std::string m_sourceFileName; // guarded by m_lock
    int m_lineNumber = 0;         // guarded by m_lock
    std::atomic<bool> m_runFlag{false};
    bool m_rollingOver = false; // guarded by m_lock
    bool m_moveFailed = false;  // guarded by m_lock: the last move to the backup failed
    long m_sinceFailedMove = 0; // guarded by m_lock: bytes written since
};

// Entry with the call site's source position on a channel of the log holder;
// nothing happens when the holder or the channel does not exist.
#define LUM_LOG_AT_(op, number, ...)                                                                         \
    do {                                                                                                     \
        if (LumLog* lumLog_ = LumLogHolder::channelLog(number)) {                                            \
            lumLog_->op(__FILE__, __LINE__, __VA_ARGS__);                                                    \
        }                                                                                                    \
    } while (0)
#define LUM_LOG_ERROR(number, ...) LUM_LOG_AT_(logErrorAt, number, __VA_ARGS__)
#define LUM_LOG_INFO(number, ...) LUM_LOG_AT_(logInfoAt, number, __VA_ARGS__)
#define LUM_LOG_DEVINFO(number, ...) LUM_LOG_AT_(logDevInfoAt, number, __VA_ARGS__)

#include "LumLogHolder.h"
