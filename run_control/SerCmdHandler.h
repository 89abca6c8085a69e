#pragma once
// What the link needs of the service command handler: the payload of every
// new data frame from the PC, by a direct call on the packet layer's thread.
// The bytes are valid only during the call; length is their count, so the
// handler never reads past what the PC sent.
#include <cstdint>

class SerCmdHandlerCbIf;
class ServiceRun;

class SerCmdHandler {
public:
    virtual ~SerCmdHandler() = default;
    virtual void receiveCommand(const uint8_t* pData, int length) = 0;
    // The reply channel (the packet layer) and the session's service interface.
    virtual void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) = 0;
    virtual void setItsServiceRun(ServiceRun* pServiceRun) = 0;
};
