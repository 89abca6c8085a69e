#pragma once
// The system's millisecond tick for the process code. A singleton whose
// operations all run on the caller's thread; nothing is ever queued to it,
// so it keeps no thread of its own.
#include "oxf/OMString.h"

#include <cstdint>

class SysTime {
public:
    // The registered object (null after a failed "Assert" when none exists).
    static SysTime* instance();

    SysTime();
    virtual ~SysTime();
    SysTime(const SysTime&) = delete;
    SysTime& operator=(const SysTime&) = delete;

    // Milliseconds since the device started; wraps after 2^32 ms, so callers
    // subtract two readings as unsigned 32-bit values.
    static uint32_t getTickCount();
    // The time stamp text of the test logger: empty (the format
    // "%Y%m%d:%H:%M:%S" is kept but not applied).
    virtual OMString getTimeString();

    bool classInvariant() const;
};
