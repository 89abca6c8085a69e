#include "LumLog.h"

#include "plat/paths.h"
#include "plat/text.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace {

std::atomic<plat::LocalTime (*)()> g_timeSource{nullptr};

plat::LocalTime entryTime() {
    auto source = g_timeSource.load();
    return source != nullptr ? source() : plat::localTime();
}

const wchar_t* tagOf(int kind) {
    static const wchar_t* const tags[] = {L"Error", L"Info", L"DevInfo"};
    return tags[kind];
}

} // namespace

LumLog::LumLog() = default;

LumLog::~LumLog() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void LumLog::setLocalTimeSourceForTest(plat::LocalTime (*source)()) {
    g_timeSource.store(source);
}

bool LumLog::openExisting() {
    m_file = plat::openFile(plat::narrow(m_fileName), "r+");
    return m_file != nullptr;
}

bool LumLog::setFileName(const wchar_t* name) {
    std::lock_guard guard(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_fileName = name != nullptr ? name : L"";
    if (m_fileName.size() > kMaxNameChars) {
        m_fileName.resize(kMaxNameChars);
    }
    if (openExisting()) {
        return false;
    }
    auto host = plat::resolvePath(plat::narrow(m_fileName));
    if (!host || m_fileName.empty()) {
        return false;
    }
    // A fresh data root has no log folder yet.
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
    // "w+" rather than "w": scrollFile reads the file back.
    m_file = std::fopen(host->c_str(), "w+");
    if (m_file == nullptr) {
        return false;
    }
    std::fputs("Log created\n", m_file);
    std::fflush(m_file);
    return true;
}

bool LumLog::hasFile() const {
    std::lock_guard guard(m_lock);
    return m_file != nullptr;
}

void LumLog::setLogLevel(LumLogLevels level) {
    m_level.store(level);
}

void LumLog::setFileSize(int bytes) {
    m_sizeLimit.store(bytes);
}

int LumLog::getFileSize() const {
    return m_sizeLimit.load();
}

void LumLog::setRunFlag(bool run) {
    m_runFlag.store(run);
}

std::string LumLog::baseName(const char* path) {
    std::string name = path != nullptr ? path : "";
    // Windows paths use backslashes, the compiler here gives slashes.
    size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) {
        name.erase(0, cut + 1);
    }
    if (name.size() > kMaxNameChars) {
        name.resize(kMaxNameChars);
    }
    return name;
}

void LumLog::setLineNumber(int line) {
    std::lock_guard guard(m_lock);
    m_lineNumber = line;
}

void LumLog::setSourceFileName(const char* path) {
    std::string name = baseName(path);
    std::lock_guard guard(m_lock);
    m_sourceFileName = std::move(name);
}

std::wstring LumLog::getLastLog() const {
    std::lock_guard guard(m_lock);
    return m_lastText;
}

bool LumLog::admits(Kind kind) const {
    int level = m_level.load();
    switch (kind) {
    case Kind::Error:
        return level >= LUM_LOG_ERROR && level <= LUM_LOG_DEVINFO;
    case Kind::Info:
        return level == LUM_LOG_INFO || level == LUM_LOG_DEVINFO;
    case Kind::DevInfo:
        return level == LUM_LOG_DEVINFO;
    }
    return false;
}

void LumLog::replaceCRLF(std::wstring& text) {
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') {
            c = L'|';
        }
    }
}

void LumLog::vlog(Kind kind, const char* file, int line, const wchar_t* format, va_list args) {
    std::lock_guard guard(m_lock);
    if (!admits(kind)) {
        return;
    }
    int savedErrno = errno;
    std::wstring text = plat::vwformat(format, args);
    if (text.size() > kMaxTextChars) {
        text.resize(kMaxTextChars);
    }
    replaceCRLF(text);
    if (file != nullptr) {
        logNow(tagOf(static_cast<int>(kind)), text, baseName(file), line);
    } else {
        logNow(tagOf(static_cast<int>(kind)), text, m_sourceFileName, m_lineNumber);
    }
    m_lastText = text;
    errno = savedErrno;
}

#define LUM_LOG_FORWARD_(kind, file, line)                                                                   \
    va_list args;                                                                                            \
    va_start(args, format);                                                                                  \
    vlog(kind, file, line, format, args);                                                                    \
    va_end(args)

void LumLog::logError(const wchar_t* format, ...) {
    LUM_LOG_FORWARD_(Kind::Error, nullptr, 0);
}
void LumLog::logInfo(const wchar_t* format, ...) {
    LUM_LOG_FORWARD_(Kind::Info, nullptr, 0);
}
void LumLog::logDevInfo(const wchar_t* format, ...) {
    LUM_LOG_FORWARD_(Kind::DevInfo, nullptr, 0);
}
void LumLog::logErrorAt(const char* file, int line, const wchar_t* format, ...) {
    LUM_LOG_FORWARD_(Kind::Error, file != nullptr ? file : "", line);
}
void LumLog::logInfoAt(const char* file, int line, const wchar_t* format, ...) {
    LUM_LOG_FORWARD_(Kind::Info, file != nullptr ? file : "", line);
}
void LumLog::logDevInfoAt(const char* file, int line, const wchar_t* format, ...) {
    LUM_LOG_FORWARD_(Kind::DevInfo, file != nullptr ? file : "", line);
}

#undef LUM_LOG_FORWARD_

std::string LumLog::formatEntry(const wchar_t* tag, const std::wstring& text, const std::string& sourceFile,
                                int line) const {
    plat::LocalTime t = entryTime();
    std::string time =
        plat::format("%u/%02u/%02u  %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::string head = time + "\t" + plat::narrow(tag) + "\t";
    std::string body = plat::narrow(text);
    if (m_level.load() == LUM_LOG_DEVINFO) {
        head += sourceFile + ", " + std::to_string(line) + "\t";
    } else if (body.size() > kMaxShortTextChars) {
        body.resize(kMaxShortTextChars);
    }
    // The line and its CR LF fit the entry buffer; a long text is cut.
    const size_t room = kLineBufferBytes - 1 - 2;
    if (head.size() > room) {
        head.resize(room);
    }
    if (head.size() + body.size() > room) {
        body.resize(room - head.size());
    }
    return head + body + "\r\n";
}

void LumLog::logNow(const wchar_t* tag, const std::wstring& text, const std::string& sourceFile, int line) {
    if (m_file == nullptr) {
        return;
    }
    const std::string entry = formatEntry(tag, text, sourceFile, line);
    if (!m_runFlag.load()) {
        checkFileSize(entry.size());
        if (m_file == nullptr) {
            return;
        }
    }
    // The file was opened "r+": always append, never overwrite.
    std::fseek(m_file, 0, SEEK_END);
    std::fwrite(entry.data(), 1, entry.size(), m_file);
    std::fflush(m_file);
    if (m_moveFailed) {
        m_sinceFailedMove += static_cast<long>(entry.size());
    }
}

void LumLog::checkFileSize(size_t entryBytes) {
    if (m_rollingOver || std::fseek(m_file, 0, SEEK_END) != 0) {
        return;
    }
    long size = std::ftell(m_file);
    const long limit = m_sizeLimit.load();
    if (size < 0 || size <= limit) {
        return;
    }
    // After a failed move the next try waits until the file has grown by
    // another limit; meanwhile it is kept within twice its limit.
    if (m_moveFailed && m_sinceFailedMove < limit) {
        keepWithin(2 * limit, entryBytes, size);
        return;
    }
    std::wstring backup = m_fileName.substr(0, m_fileName.size() >= 4 ? m_fileName.size() - 4 : 0) + L"2.txt";
    auto host = plat::resolvePath(plat::narrow(m_fileName));
    auto backupHost = plat::resolvePath(plat::narrow(backup));
    std::fclose(m_file);
    m_file = nullptr;

    // rename replaces the earlier backup in one step, so a move that fails
    // leaves both the log and its backup as they were.
    int moveError = 0;
    if (host && backupHost) {
        if (std::rename(host->c_str(), backupHost->c_str()) != 0) {
            moveError = errno != 0 ? errno : EIO;
        }
    } else {
        moveError = EACCES;
    }
    if (moveError == 0) {
        m_moveFailed = false;
        m_sinceFailedMove = 0;
        m_file = std::fopen(host->c_str(), "w+");
        return; // no new file: the channel drops its entries from now on
    }
    // The move failed: keep writing to the old file, nothing is lost. When
    // the old file is gone (removed by hand), begin a new one; "x" never
    // truncates a file that exists after all.
    if (!openExisting() && host) {
        m_file = std::fopen(host->c_str(), "w+x");
    }
    if (m_file == nullptr) {
        return;
    }
    m_moveFailed = true;
    m_sinceFailedMove = 0;
    std::fseek(m_file, 0, SEEK_END);
    const long reportAt = std::ftell(m_file);
    m_rollingOver = true;
    logErrorAt(__FILE__, __LINE__, L"Failed to move File When creating backup log getLastError=%d",
               moveError);
    m_rollingOver = false;
    // The report itself is kept, however small the limit.
    keepWithin(2 * limit, entryBytes, reportAt);
}

void LumLog::keepWithin(long cap, size_t entryBytes, long keepFrom) {
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        return;
    }
    const long size = std::ftell(m_file);
    if (size < 0 || size + static_cast<long>(entryBytes) <= cap) {
        return;
    }
    std::string content;
    std::fseek(m_file, 0, SEEK_SET);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) {
        content.append(buffer, n);
    }
    if (std::ferror(m_file)) {
        std::clearerr(m_file);
        return; // never cut what could not be read
    }
    // The newest whole lines that fit, with the entry to come and the note
    // of the drop, into the limit, leaving a limit's room to grow.
    const long limit = cap / 2;
    auto noteFor = [&](size_t dropped) {
        return formatEntry(L"Error",
                           plat::widen(plat::format("Dropped %zu bytes of older entries: no backup", dropped)),
                           baseName(__FILE__), __LINE__);
    };
    // Room measured with the longest note; the final one is no longer.
    const long room = limit - static_cast<long>(noteFor(content.size()).size() + entryBytes);
    size_t from = content.size() - std::min<size_t>(content.size(), static_cast<size_t>(std::max(0L, room)));
    while (from > 0 && from < content.size() && content[from - 1] != '\n') {
        ++from;
    }
    from = std::min(from, static_cast<size_t>(std::max(0L, keepFrom)));
    if (from == 0) {
        return;
    }
    const std::string note = noteFor(from);
    const std::string kept = note + content.substr(from);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(kept.data(), 1, kept.size(), m_file);
    std::fflush(m_file);
    if (ftruncate(fileno(m_file), static_cast<off_t>(kept.size())) != 0) {
        return;
    }
    std::fseek(m_file, 0, SEEK_END);
}

void LumLog::scrollFile() {
    std::lock_guard guard(m_lock);
    plat::dropFirstLine(m_file);
}
