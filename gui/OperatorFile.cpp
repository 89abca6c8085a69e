/*
 * Converts between a list of names and a file of bytes. Reading widens each byte to the character
 * of the same value and writing keeps the low byte, so characters up to 255 survive a round trip.
 */
#include "OperatorFile.h"

#include "plat/paths.h"

#include <cstdio>
#include <memory>

namespace {

void appendLowBytes(std::string& out, const std::wstring& text) {
    for (wchar_t c : text) {
        out += static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(c) & 0xFFu));
    }
}

} // namespace

std::vector<std::wstring> readOperatorFile(const char* name) {
    std::vector<std::wstring> names;
    if (name == nullptr || name[0] == '\0') {
        return names;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(plat::openFile(name, "rb"), &std::fclose);
    if (!file) {
        return names;
    }
    std::wstring line;
    for (int c = std::fgetc(file.get());; c = std::fgetc(file.get())) {
        if (c == EOF || c == '\n') {
            // A last name without LF still counts: "A\nB" gives A and B, but "A\n\nB" gives only
            // A.
            if (line.empty()) {
                // An empty line ends the list; so does the end after the last LF.
                break;
            }
            names.push_back(line);
            line.clear();
            if (c == EOF) {
                break;
            }
            continue;
        }
        line += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return names;
}

bool writeOperatorFile(const char* name, const std::vector<std::wstring>& list, const std::wstring& current) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    std::string content;
    for (const std::wstring& entry : list) {
        // An empty entry would become an empty line, where the next reading stops and loses the
        // names behind it.
        if (!entry.empty()) {
            appendLowBytes(content, entry);
            content += '\n';
        }
    }
    // Added without a comparison, so a name already in the list appears twice.
    appendLowBytes(content, current);
    content += '\n';
    return plat::writeFileAtomic(name, content);
}
