/*
 * Loads a text file of bracketed sections into nested maps in one go, then answers lookups from
 * memory alone. A read first drops the old sections, checks and loads the file whole, and parses
 * it only when all of it arrived, so a failed read leaves no sections behind. Where a section or
 * key is repeated, the first one wins.
 */
#include "UpdDescription.h"

#include "cfgconfighandler.h"
#include "cfgconfighandlerimpl.h"
#include "strutil.h"

#include "plat/paths.h"
#include "plat/text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

// Closes the stream when the scope ends.
struct Stream {
    FILE* file;
    // Runs on every return path, including the one where opening failed, as fclose must not get a
    // null pointer. A copy of this struct would close the stream twice.
    ~Stream() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

// The key that a line can match: its text up to white space or "=".
std::string keyOfLine(const std::string& raw) {
    // Without "//" find gives npos and the whole line is kept. "Speed = 5 // x" yields "Speed"; a
    // line starting with "=" yields an empty key.
    const std::string line = StrUtil::trimmed(raw.substr(0, raw.find("//")));
    std::size_t end = 0;
    while (end < line.size() && !StrUtil::isWhiteSpace(line[end]) && line[end] != '=') {
        ++end;
    }
    return line.substr(0, end);
}

} // namespace

UpdDescription::Result UpdDescription::read(std::string_view devicePath) {
    m_sections.clear();
    Stream in{plat::openFile(devicePath, "rb")};
    if (in.file == nullptr) {
        return Result::Unreadable;
    }
    struct stat info {};
    // Asks the open stream, not the path, so the check applies to the very file that is read.
    if (::fstat(fileno(in.file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Result::Unreadable;
    }
    if (static_cast<unsigned long long>(info.st_size) > kMaxBytes) {
        return Result::TooLarge;
    }
    std::string text;
    char buffer[16 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.file)) > 0) {
        text.append(buffer, n);
        if (text.size() > kMaxBytes) {
            return Result::TooLarge; // it grew while being read
        }
    }
    // fread returns 0 at the end and on an error alike; without this check a partly read file
    // would be parsed as complete.
    if (std::ferror(in.file)) {
        return Result::Unreadable;
    }
    parse(text);
    return Result::Read;
}

void UpdDescription::parse(std::string_view text) {
    m_sections.clear();
    std::map<std::string, std::string>* section = nullptr; // the first of its name, being read
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Either character ends a line, so "\r\n" leaves an empty piece in between, which is
        // skipped below.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string raw(text.substr(pos, end - pos));
        pos = end + 1;
        // The handler's lines are texts: a NUL ends one.
        if (const std::size_t nul = raw.find('\0'); nul != std::string::npos) {
            raw.resize(nul);
        }
        if (raw.empty()) {
            continue;
        }
        const std::string bare = StrUtil::trimmed(raw.substr(0, raw.find("//")));
        if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
            // Only a header written exactly so opens a section; any header
            // ends the one being read.
            section = nullptr;
            // "[A] // x" passes the test above but not this one, so the lines below it are
            // skipped, as they are below a repeated "[A]".
            const std::string header = StrUtil::trimmed(raw);
            if (header.size() > 2 && header.front() == '[' && header.back() == ']') {
                auto [it, fresh] = m_sections.try_emplace(header.substr(1, header.size() - 2));
                if (fresh) {
                    section = &it->second;
                }
            }
            continue;
        }
        if (section == nullptr) {
            continue;
        }
        const std::string key = keyOfLine(raw);
        if (key.empty() || section->count(key) != 0) {
            continue;
        }
        // A line that gives no value leaves its key free for a later line.
        if (auto value = CfgConfigHandlerImpl::valueOfKeyLine(raw, key)) {
            section->emplace(key, std::move(*value));
        }
    }
}

std::optional<std::string> UpdDescription::value(const std::string& section, const std::string& key) const {
    const auto s = m_sections.find(section);
    if (s == m_sections.end()) {
        return std::nullopt;
    }
    const auto k = s->second.find(key);
    if (k == s->second.end()) {
        return std::nullopt;
    }
    return k->second;
}

// A missing key and an empty value both give an empty string; value() tells them apart.
OMString UpdDescription::getString(const std::string& section, const std::string& key) const {
    const auto v = value(section, key);
    return v ? OMString(StrUtil::trimmed(*v).c_str()) : OMString();
}

int UpdDescription::getInt(const std::string& section, const std::string& key) const {
    const auto v = value(section, key);
    if (!v) {
        return CfgConfigHandler::kMissingInt;
    }
    // As the configuration handler reads it: any other text is missing.
    return CfgConfigHandlerImpl::wholeNumber(*v).value_or(CfgConfigHandler::kMissingInt);
}
