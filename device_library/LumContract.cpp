/*
 * Turns a failed contract check into a report and a return value. A true condition gives 1 at
 * once; a false one is logged through LumLogHolder and then goes to a message box or to the debug
 * output, as one atomic flag shared by all callers decides.
 */
#include "LumContract.h"

#include "LumLogHolder.h"

#include "plat/debug.h"
#include "plat/messagebox.h"
#include "plat/text.h"

#include <atomic>

namespace {

std::atomic<bool> g_messageBoxMode{true};

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

std::string LumContract::formatMessage(const char* file, int line, const char* expression) {
    std::string text =
        plat::format("file: %s, line: %d, check: %s\n", orEmpty(file), line, orEmpty(expression));
    // Holds the text to kMaxChars - 1 characters and keeps its closing newline. Were kMaxChars
    // 100, a text of 120 would be cut to 98 and the newline added as character 99.
    if (text.size() > static_cast<size_t>(kMaxChars - 1)) {
        text.resize(static_cast<size_t>(kMaxChars - 2));
        text.push_back('\n');
    }
    return text;
}

int LumContract::check(const char* kind, bool condition, const char* expression, const char* file, int line) {
    if (condition) {
        return 1;
    }
    std::string message = formatMessage(file, line, expression);
    LumLogHolder::logFailedCheck(orEmpty(kind), orEmpty(expression), orEmpty(file), line);
    if (g_messageBoxMode.load()) {
        return plat::messageBox(plat::widen(message), {}, plat::kMbOk);
    }
    // The class library's assertion report for this file; no debugger to stop in.
    plat::debugPrint("Assertion failed: %s, line 54: %s", __FILE__, message.c_str());
    return 0;
}

void LumContract::setMessageBoxMode(bool on) {
    g_messageBoxMode.store(on);
}

bool LumContract::getMessageBoxMode() {
    return g_messageBoxMode.load();
}
