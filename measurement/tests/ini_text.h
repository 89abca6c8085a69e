#pragma once
// The text of a module's ini file in a test: one section with its keys in
// order, some of them changed; a change to "-" drops the key.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace meastest {

using IniKeys = std::vector<std::pair<std::string, std::string>>;

inline std::string iniText(const std::string& section, const IniKeys& keys,
                           const std::map<std::string, std::string>& changes = {}) {
    std::string text = "[" + section + "]\n";
    for (const auto& [key, value] : keys) {
        const auto it = changes.find(key);
        const std::string& v = it != changes.end() ? it->second : value;
        if (v != "-") {
            text += key + "=" + v + "\n";
        }
    }
    return text;
}

} // namespace meastest
