/*
 * Loads tables of numbered texts from text files and hands out single texts as bounded wide
 * strings. loadResourceLibrary reads the whole file, splits it into lines and lets parseEntry
 * check each one that is neither blank nor a comment. One bad line or repeated number rejects the
 * whole library. The caller owns the returned object and gives it back through
 * freeResourceLibrary.
 */
#include "plat/resource_library.h"
#include "plat/debug.h"
#include "plat/paths.h"
#include "plat/text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace plat {

class ResourceLibrary {
public:
    std::map<unsigned, std::wstring> texts;
};

namespace {

// fread returns 0 both at the end and on an error, so ferror decides whether the content is
// complete. It has to be asked before fclose.
std::optional<std::string> readAll(const std::string& devicePath) {
    FILE* file = openFile(devicePath, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string content;
    char block[4096];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof(block), file)) > 0) {
        content.append(block, count);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return std::nullopt;
    }
    return content;
}

// '\r' counts as blank because lines are split at '\n' alone; files with CR LF line ends parse the
// same way.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// One entry line; false when it is not of the form: number blanks "text".
bool parseEntry(std::string_view line, unsigned& id, std::string& text) {
    size_t pos = 0;
    unsigned long number = 0;
    size_t digits = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        number = number * 10 + static_cast<unsigned long>(line[pos] - '0');
        // Checked after each digit, so number never grows past 655359 and cannot overflow. "65536"
        // is refused at its fifth digit.
        if (number > 65535) {
            return false;
        }
        ++pos;
        ++digits;
    }
    // At least one blank must follow the number: 12"x" is refused.
    if (digits == 0 || pos >= line.size() || !isBlank(line[pos])) {
        return false;
    }
    while (pos < line.size() && isBlank(line[pos])) {
        ++pos;
    }
    if (pos >= line.size() || line[pos] != '"') {
        return false;
    }
    ++pos;
    text.clear();
    bool closed = false;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            closed = true;
            break;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (pos >= line.size()) {
            return false;
        }
        const char escaped = line[pos++];
        switch (escaped) {
        case '\\':
        case '"':
            text += escaped;
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        default:
            return false;
        }
    }
    if (!closed) {
        return false;
    }
    while (pos < line.size() && isBlank(line[pos])) {
        ++pos;
    }
    // id is set before the last check, so the caller may use it only when the result is true.
    // Anything but blanks after the closing quote makes the line invalid.
    id = static_cast<unsigned>(number);
    return pos == line.size();
}

std::string libraryPath(std::string_view name) {
    std::string path(name);
    // A bare name is looked up in the library folder, while a name with a slash or backslash keeps
    // its own path. The extension is added in both cases.
    if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos) {
        path = std::string(kResourceLibraryFolder) + "/" + path;
    }
    return path + kResourceLibraryExtension;
}

} // namespace

ResourceLibrary* loadResourceLibrary(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    const std::string path = libraryPath(name);
    const std::optional<std::string> content = readAll(path);
    if (!content) {
        debugPrint("Resource library %s cannot be read\n", path.c_str());
        return nullptr;
    }
    // Held by unique_ptr so that the early returns below free a half-filled library.
    auto library = std::make_unique<ResourceLibrary>();
    size_t pos = 0;
    int lineNumber = 0;
    while (pos < content->size()) {
        size_t end = content->find('\n', pos);
        if (end == std::string::npos) {
            end = content->size();
        }
        std::string_view line(content->data() + pos, end - pos);
        // For a last line without '\n' this goes one past the size, which ends the loop.
        pos = end + 1;
        ++lineNumber;
        size_t first = 0;
        while (first < line.size() && isBlank(line[first])) {
            ++first;
        }
        line.remove_prefix(first);
        if (line.empty() || line.starts_with("//")) {
            continue;
        }
        unsigned id = 0;
        std::string text;
        if (!parseEntry(line, id, text)) {
            debugPrint("Resource library %s: line %d is not an entry\n", path.c_str(), lineNumber);
            return nullptr;
        }
        // emplace leaves an existing entry alone and reports false, which is how a repeated number
        // is noticed.
        if (!library->texts.emplace(id, widen(text)).second) {
            debugPrint("Resource library %s: text %u given twice\n", path.c_str(), id);
            return nullptr;
        }
    }
    return library.release();
}

void freeResourceLibrary(ResourceLibrary* library) {
    delete library;
}

int loadResourceString(const ResourceLibrary* library, unsigned id, wchar_t* buffer,
                       std::size_t bufferChars) {
    if (buffer == nullptr || bufferChars == 0) {
        return 0;
    }
    buffer[0] = L'\0';
    if (library == nullptr) {
        return 0;
    }
    const auto found = library->texts.find(id);
    if (found == library->texts.end() || found->second.empty()) {
        return 0;
    }
    // One place is kept for the terminator: "Hello" with bufferChars 4 gives "Hel" and returns 3.
    // A result of 0 does not tell a missing text from an empty one.
    const std::size_t count = std::min(found->second.size(), bufferChars - 1);
    found->second.copy(buffer, count);
    buffer[count] = L'\0';
    return static_cast<int>(count);
}

} // namespace plat
