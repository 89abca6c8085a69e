/*
 * Routes failed contract checks and the framework's error text into the log by installing one
 * callback for each, and clears both again.
 */
#include "failurelog.h"

#include "LumLog.h"
#include "LumLogHolder.h"
#include "oxf/OMReactive.h"
#include "placontract.h"

#include <string>

namespace {

void logFrameworkError(const char* text) {
    LumLog* log = LumLogHolder::channelLog(0);
    if (log == nullptr || text == nullptr) {
        return;
    }
    std::string line(text);
    // Trailing line ends are cut, so "lost\r\n" is logged as "lost"; a text made only of line ends
    // still gives an empty entry.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    // The framework's text is data, never a format.
    log->logErrorAt(__FILE__, __LINE__, L"%S", line.c_str());
}

} // namespace

void attachFailureLog() {
    PLAContract::setFailureSink([](std::string_view kind, std::string_view expression, std::string_view file,
                                   int line) { LumLogHolder::logFailedCheck(kind, expression, file, line); });
    omSetErrorSinkReceiver(&logFrameworkError);
}

void detachFailureLog() {
    PLAContract::setFailureSink(nullptr);
    omSetErrorSinkReceiver(nullptr);
}
