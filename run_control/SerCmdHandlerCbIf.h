#pragma once
// The reply channel of the service command handler: each call hands over one
// serialised reply, which the receiver copies before it returns. May be
// called from any thread.
#include <cstdint>

class SerCmdHandlerCbIf {
public:
    virtual ~SerCmdHandlerCbIf() = default;
    virtual void sendData(const uint8_t* pData, int length) = 0;
};
