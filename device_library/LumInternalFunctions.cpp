#include "LumAPI.h"
#include "LumLog.h"

#include "ErrorHandler.h"

#include "plat/clock.h"
#include "plat/text.h"

#include <limits>
#include <string>

namespace {

constexpr size_t kMaxNarrowChars = 99; // 8-bit text before conversion
constexpr size_t kMaxWideChars = 79;   // converted text without terminator

enum class EntryKind { Error, Info };

// The prefix and the lower library's text, cut to the two buffers of the
// device, as an entry on channel 0. The text is an argument, never a format.
void logMcuText(const char* prefix, const char* text, EntryKind kind, int line) {
    std::string narrow = std::string(prefix) + (text != nullptr ? text : "");
    if (narrow.size() > kMaxNarrowChars) {
        narrow.resize(kMaxNarrowChars);
    }
    std::wstring wide = plat::widen(narrow);
    if (wide.size() > kMaxWideChars) {
        wide.resize(kMaxWideChars);
    }
    LumLog* log = LumLogHolder::channelLog(0);
    if (log == nullptr) {
        return;
    }
    if (kind == EntryKind::Error) {
        log->logErrorAt("internalfunctions", line, L"%s", wide.c_str());
    } else {
        log->logInfoAt("internalfunctions", line, L"%s", wide.c_str());
    }
}

} // namespace

void logMcuError(MCU_RETVAL code) {
    ErrorHandler handler;
    logMcuText(" MCU ERROR = ", handler.GetErrorText(code), EntryKind::Error, 74);
}

void mcuInfoMsgCallback(char* text) {
    logMcuText(" MCU Info = ", text, EntryKind::Info, 189);
}

void mcuErrorMsgCallback(char* text) {
    logMcuText(" MCU Error = ", text, EntryKind::Error, 205);
}

bool readTickCount(std::uint32_t& ticks) {
    ticks = plat::tickCount();
    return true;
}

bool hasTimeElapsed(std::uint32_t start, std::uint32_t now, std::uint32_t timeout) {
    if (start <= now) {
        return now - start > timeout;
    }
    // The counter wrapped: the elapsed time is r + now.
    std::uint32_t r = std::numeric_limits<std::uint32_t>::max() - start;
    if (timeout < r) {
        return true;
    }
    return now > timeout - r;
}
