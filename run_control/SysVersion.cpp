#include "SysVersion.h"

#include "placontract.h"

#include "LumAPI.h"

#include <cstring>

namespace {

// Appends CR LF at pos when it and the terminator fit; the new end.
int appendLineEnd(char* buffer, int pos, int bufferSize) {
    if (pos + 3 > bufferSize) {
        return pos;
    }
    buffer[pos] = '\r';
    buffer[pos + 1] = '\n';
    buffer[pos + 2] = '\0';
    return pos + 2;
}

} // namespace

OMString SysVersion::getApplicationVersion() {
    return OMString(kApplicationVersion);
}

void SysVersion::getSystemVersion(const char* applicationVersion, char* buffer, int bufferSize) {
    if (!PLA_CHECK("Require", buffer != nullptr && bufferSize > 0, "buffer != NULL && bufferSize > 0")) {
        return;
    }
    const char* text = applicationVersion != nullptr ? applicationVersion : "";
    int pos = 0;
    while (pos < bufferSize && text[pos] != '\0') {
        buffer[pos] = text[pos];
        ++pos;
    }
    if (pos == bufferSize) {
        buffer[pos - 1] = '\0';
        return;
    }
    buffer[pos] = '\0';
    const int afterApplication = appendLineEnd(buffer, pos, bufferSize);
    if (afterApplication == pos) {
        return;
    }
    // The device library keeps within the rest and terminates what it wrote;
    // its result only says whether all of its text fitted.
    LumAPI::instance()->getVersion(buffer + afterApplication, bufferSize - afterApplication);
    buffer[bufferSize - 1] = '\0';
    appendLineEnd(buffer, static_cast<int>(std::strlen(buffer)), bufferSize);
}
