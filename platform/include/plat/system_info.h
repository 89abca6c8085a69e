#pragma once
// What the platform tells of itself.
#include <string>

namespace plat {

// The operating system's text for version displays: LUMENO_OS_TEXT when it
// is set and not empty, else the system's own name and release (uname).
std::string osText();

} // namespace plat
