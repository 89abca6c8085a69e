#pragma once
// The process environment, read and changed under one lock. The C library's
// getenv/setenv are not safe against each other across threads (setenv may
// move the table a reader is walking), and tests change variables while
// threads of the code under test read them. All our reads and changes go
// through here; programs started later still inherit the real environment.
#include <optional>
#include <string>

namespace plat {

// The variable's value, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);
// The value, or the fallback when the variable is unset or empty.
std::string getEnvOr(const char* name, const std::string& fallback);
// Like setenv(3)/unsetenv(3); 0 on success.
int setEnv(const char* name, const char* value, int overwrite = 1);
int unsetEnv(const char* name);

} // namespace plat
