#pragma once
// Shared by the parts of the control language.
#include <string>

namespace boardsim {

// A number of the control language: decimal, or hexadecimal after "0x".
bool parseNumber(const std::string& s, unsigned long& out);

} // namespace boardsim
