#include "compensationtable.h"

#include "plat/paths.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// One decimal integer as "%d" reads it: white space skipped, an optional
// sign, at least one digit; the value wraps to 32 bits like the C runtime's
// conversion of an over-long number into an int. False when no number starts
// here (pos then stays where the white space ended).
bool readInt(const std::string& text, std::size_t& pos, std::uint32_t& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) {
        ++pos;
    }
    std::size_t p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    if (p >= text.size() || std::isdigit(static_cast<unsigned char>(text[p])) == 0) {
        return false;
    }
    std::uint32_t v = 0;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) != 0) {
        v = v * 10u + static_cast<std::uint32_t>(text[p] - '0');
        ++p;
    }
    value = negative ? 0u - v : v;
    pos = p;
    return true;
}

} // namespace

bool CompensationTable::loadTable(const char* path) {
    FILE* file = path != nullptr ? plat::openFile(path, "r") : nullptr;
    if (file == nullptr) {
        return false;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(file);

    numberOfEntries = 0;
    std::size_t pos = 0;
    while (numberOfEntries < kMaxEntries) {
        std::uint32_t limit = 0;
        std::uint32_t correction = 0;
        if (!readInt(text, pos, limit) || !readInt(text, pos, correction)) {
            break;
        }
        Entry& entry = entries[static_cast<std::size_t>(numberOfEntries++)];
        entry.upperLimit = limit;
        entry.correction = static_cast<std::int32_t>(correction);
    }
    return true;
}

std::int32_t CompensationTable::getCompensation(std::uint32_t steps) const {
    for (std::int32_t i = 0; i < numberOfEntries; ++i) {
        const Entry& entry = entries[static_cast<std::size_t>(i)];
        if (entry.upperLimit >= steps) {
            return entry.correction;
        }
    }
    return 0;
}
