/*
 * Stores up to 30 rows of text as numbered sections and rebuilds them on request. save composes
 * the whole content in memory and hands it over in one write, while read collects bytes into lines
 * and lets a lambda parse each one. appendValue and valueOf are inverses, so a change to one
 * escape needs the same change in the other.
 */
#include "CurrentAnalyseFile.h"

#include "plat/paths.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace {

constexpr const char* kPatientId = "PatientId";
constexpr const char* kStripId = "StripId";
constexpr const char* kTestName = "TestName";

// An embedded line feed must be escaped because read ends a line at every LF. Only the low byte
// survives, so U+0141 is saved as A (0x41).
void appendValue(std::string& out, const std::wstring& text) {
    out += '"';
    for (wchar_t wide : text) {
        const char c = static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(wide) & 0xFFu));
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    out += '"';
}

// Taking the escaped character together with its backslash keeps two backslashes followed by n
// from turning into a line feed. An unknown escape gives its second character, and a lone final
// backslash is kept.
std::wstring valueOf(const std::string& quoted) {
    std::wstring text;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            const char next = quoted[++i];
            c = next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return text;
}

std::optional<std::filesystem::path> hostPath(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    return plat::resolvePath(name);
}

} // namespace

bool CurrentAnalyseFile::save(const std::vector<CurrentAnalyseRow>& rows) const {
    if (m_name.empty()) {
        return false;
    }
    std::string content;
    for (size_t row = 0; row < rows.size() && row < static_cast<size_t>(kRows); ++row) {
        content += "[" + std::to_string(row) + "]\n";
        content += std::string(kPatientId) + " = ";
        appendValue(content, rows[row].patientId);
        content += "\n" + std::string(kStripId) + " = ";
        appendValue(content, rows[row].stripId);
        content += "\n" + std::string(kTestName) + " = ";
        appendValue(content, rows[row].testName);
        content += "\n\n";
    }
    // The folder may not exist yet on a fresh store.
    if (const std::optional<std::filesystem::path> path = hostPath(m_name)) {
        // The error is ignored here, since the write below decides the result.
        std::error_code error;
        std::filesystem::create_directories(path->parent_path(), error);
    }
    return plat::writeFileAtomic(m_name, content);
}

std::vector<CurrentAnalyseRow> CurrentAnalyseFile::read() const {
    if (m_name.empty()) {
        return {};
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(plat::openFile(m_name, "rb"), &std::fclose);
    if (!file) {
        return {};
    }
    // Sized once and not grown afterwards, so the pointer into it stays valid.
    std::vector<CurrentAnalyseRow> rows(kRows);
    CurrentAnalyseRow* current = nullptr;
    std::string line;
    auto take = [&] {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Clearing the current row first makes the lines under a bad header drop out instead of
        // landing in the row before. [7] selects row 7, while [30] selects none.
        if (!line.empty() && line.front() == '[') {
            current = nullptr;
            const size_t close = line.find(']');
            const std::string number = line.substr(1, close == std::string::npos ? 0 : close - 1);
            // At most two digits reach stoi, so it cannot throw.
            if (!number.empty() && number.size() <= 2 && number.find_first_not_of("0123456789") == std::string::npos) {
                const int row = std::stoi(number);
                if (row < kRows) {
                    current = &rows[static_cast<size_t>(row)];
                }
            }
            return;
        }
        const size_t equals = line.find('=');
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        // For StripId = "A1" equals is 8, first 10 and last 13, which gives two characters from
        // position 11. These checks keep that length from going below zero.
        if (current == nullptr || equals == std::string::npos || first == std::string::npos || first <= equals ||
            last == first) {
            return;
        }
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.pop_back();
        }
        const std::wstring value = valueOf(line.substr(first + 1, last - first - 1));
        if (key == kPatientId) {
            current->patientId = value;
        } else if (key == kStripId) {
            current->stripId = value;
        } else if (key == kTestName) {
            current->testName = value;
        }
    };
    // An int keeps the byte 0xFF apart from EOF.
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        if (c == '\n') {
            take();
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // The last line may have no LF.
    take();
    return rows;
}

bool CurrentAnalyseFile::exists() const {
    const std::optional<std::filesystem::path> path = hostPath(m_name);
    std::error_code error;
    return path && std::filesystem::is_regular_file(*path, error);
}

void CurrentAnalyseFile::remove() const {
    if (const std::optional<std::filesystem::path> path = hostPath(m_name)) {
        std::error_code error;
        std::filesystem::remove(*path, error);
    }
}
