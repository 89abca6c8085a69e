/*
 * Builds a system description from LUMENO_OS_TEXT or, when that is empty, from uname; a failed
 * uname gives an empty text.
 */
#include "plat/system_info.h"

#include "plat/env.h"

#include <sys/utsname.h>

namespace plat {

std::string osText() {
    std::string text = getEnvOr("LUMENO_OS_TEXT", "");
    if (!text.empty()) {
        return text;
    }
    utsname name{};
    if (uname(&name) != 0) {
        return {};
    }
    return std::string(name.sysname) + " " + name.release;
}

} // namespace plat
