/*
 * Filters, formats and appends log entries for the whole process. An entry passes the level test,
 * is formatted and reduced to one line, then goes to the end of the file with a flush. The file
 * name and level must be set before the first entry, since entries are dropped while no file is
 * open or the level is 0. One lock covers both the settings and the writing, so entries from
 * different threads do not mix.
 */
#include "UpdLog.h"

#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/text.h"

#include <cerrno>
#include <cstdarg>

namespace {

// Built at program start, before main.
UpdLog g_log;

const char* tagOf(UpdLog::Kind kind) {
    switch (kind) {
    case UpdLog::Kind::Error:
        return "Error";
    case UpdLog::Kind::Info:
        return "Info";
    case UpdLog::Kind::DevInfo:
        return "DevInfo";
    }
    return "";
}

std::string baseName(const char* path) {
    std::string name = path != nullptr ? path : "";
    // Both separators count, so "updater\UpdLog.cpp" and "updater/UpdLog.cpp" both give
    // "UpdLog.cpp".
    const size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

} // namespace

UpdLog& UpdLog::instance() {
    return g_log;
}

UpdLog::~UpdLog() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void UpdLog::setFileName(const wchar_t* name) {
    std::lock_guard guard(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_fileName = name != nullptr ? name : L"";
    if (m_fileName.empty()) {
        return;
    }
    const std::string path = plat::narrow(m_fileName);
    // "r+b" keeps the old entries but fails when the file does not exist, hence the creation below
    // and the second open in the same mode.
    m_file = plat::openFile(path, "r+b");
    if (m_file != nullptr) {
        return;
    }
    if (FILE* created = plat::openFile(path, "wb")) {
        std::fputs("Log created\n", created);
        std::fclose(created);
        m_file = plat::openFile(path, "r+b");
    }
}

void UpdLog::setLogLevel(int level) {
    std::lock_guard guard(m_lock);
    m_level = level;
}

bool UpdLog::admits(Kind kind) const {
    switch (kind) {
    case Kind::Error:
        return m_level >= 1 && m_level <= 3;
    case Kind::Info:
        return m_level == 2 || m_level == 3;
    case Kind::DevInfo:
        return m_level == 3;
    }
    return false;
}

void UpdLog::log(Kind kind, const char* sourcePath, int line, const wchar_t* format, ...) {
    std::lock_guard guard(m_lock);
    const int savedErrno = errno;
    if (admits(kind) && m_file != nullptr && format != nullptr) {
        va_list args;
        va_start(args, format);
        std::wstring text = plat::vwformat(format, args);
        va_end(args);
        if (text.size() > kMaxTextChars) {
            text.resize(kMaxTextChars);
        }
        // The size limit works by dropping whole lines, so an entry must stay one line: "a\r\nb"
        // becomes "a||b".
        for (wchar_t& c : text) {
            if (c == L'\r' || c == L'\n') {
                c = L'|';
            }
        }
        writeEntry(kind, baseName(sourcePath), line, text);
    }
    errno = savedErrno;
}

void UpdLog::writeEntry(Kind kind, const std::string& sourceFile, int line, const std::wstring& text) {
    if (std::fseek(m_file, 0, SEEK_END) == 0 && std::ftell(m_file) > kFileSizeLimit) {
        plat::dropFirstLine(m_file);
    }
    const plat::LocalTime t = plat::localTime();
    std::string entry =
        plat::format("%u/%02u/%02u  %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    entry += std::string("\t") + tagOf(kind) + "\t" + sourceFile + ", " + std::to_string(line) + "\t";
    entry += plat::narrow(text);
    entry += "\r\n";
    // The trim may have moved the position, and an update stream needs a seek between reading and
    // writing.
    std::fseek(m_file, 0, SEEK_END);
    std::fwrite(entry.data(), 1, entry.size(), m_file);
    std::fflush(m_file);
}
