#pragma once
// The version texts of the instrument program: the application's own and the
// system's (the application's, then the device library's with the libraries
// beneath it), as the start-up logs them and the settings dialog shows them.
#include "oxf/OMString.h"

class SysVersion {
public:
    // "Application version 1.5.0.0".
    static OMString getApplicationVersion();

    // Writes applicationVersion, CR LF, what LumAPI::getVersion writes into
    // the rest of the buffer, CR LF into buffer (bufferSize bytes, always
    // zero-terminated when it holds one byte). Copying stops at the buffer's
    // end; a CR LF pair is written only when it and the terminator fit, and
    // the device library's text only after the first pair. When the
    // application text alone fills the buffer, its last copied character
    // gives way to the terminator.
    static void getSystemVersion(const char* applicationVersion, char* buffer, int bufferSize);

    static constexpr const char* kApplicationVersion = "Application version 1.5.0.0";
};
