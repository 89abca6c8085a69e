/*
 * Converts between raw bytes and the texts of the control language, without any shared state. A
 * command line is split by words, whose tokens parseHex can turn into bytes; hexText writes bytes
 * in a form that parseHex reads back after splitting, while quoted is for display.
 */
#include "text_util.h"

#include <cstdio>
#include <sstream>

namespace periphsim {

std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof(b), "%02X", bytes[i]);
        if (i > 0) {
            out += ' ';
        }
        out += b;
    }
    return out;
}

std::optional<std::vector<uint8_t>> parseHex(const std::vector<std::string>& tokens) {
    std::vector<uint8_t> out;
    for (std::string t : tokens) {
        // Only a prefix with something after it is removed: "0x1b" becomes "1b", but a bare "0x"
        // stays and fails at the x.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            t = t.substr(2);
        }
        if (t.empty() || t.size() > 2) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : t) {
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                // One bad token rejects the whole list; an empty list, however, gives an empty
                // vector, not nullopt.
                return std::nullopt;
            }
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::string quoted(const std::vector<uint8_t>& bytes) {
    std::string out = "\"";
    char b[8];
    for (uint8_t c : bytes) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            // Bytes from 0x80 up are copied unchanged, so the result need not be plain ASCII.
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(b, sizeof(b), "\\x%02X", c);
                out += b;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

} // namespace periphsim
