#pragma once
// Byte texts of the control language.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace periphsim {

// "1B 45 0C"
std::string hexText(const std::vector<uint8_t>& bytes);
// Hex byte tokens ("1B", "0x1b"); nullopt when one is not a byte.
std::optional<std::vector<uint8_t>> parseHex(const std::vector<std::string>& tokens);
// Quoted, with \n, \r, \\, \" and \xNN for the other control bytes.
std::string quoted(const std::vector<uint8_t>& bytes);
// Whitespace-separated words.
std::vector<std::string> words(const std::string& line);

} // namespace periphsim
