#pragma once
// The update description, read once and parsed once: for each section name
// the first section of that name, and in it the first acceptable line of
// each key, by the configuration handler's rules (a key is followed by
// white space or "=", "//" starts a comment, blanks outside double quotes
// are dropped). Lookups then cost nothing, whatever the description holds.
#include "oxf/OMString.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class UpdDescription {
public:
    // A description larger than this is refused unread.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    enum class Result { Read, Unreadable, TooLarge };

    // Reads and parses the file at the device path (a file only; a FIFO or
    // a device in its place is unreadable and holds nobody).
    Result read(std::string_view devicePath);
    // Parses a description's whole text.
    void parse(std::string_view text);

    // The value text after "=" of the key, as the handler gives it.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // As the configuration handler's getters: empty text and kMissingInt
    // (2147483647) when missing.
    OMString getString(const std::string& section, const std::string& key) const;
    int getInt(const std::string& section, const std::string& key) const;

private:
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};
