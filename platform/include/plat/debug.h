#pragma once
// Debug and console texts: stderr when LUMENO_DEBUG=1, otherwise discarded.
// Thread-safe; a test can capture the sink.
#include <functional>
#include <string>
#include <string_view>

namespace plat {

bool debugEnabled();
void debugWrite(std::string_view text);
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test hook: every text also goes to the capture while one is installed.
using DebugCapture = std::function<void(std::string_view)>;
void setDebugCapture(DebugCapture capture);

} // namespace plat
