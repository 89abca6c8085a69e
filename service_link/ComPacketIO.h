#pragma once
// The packet layer as the session's link and the serial receiver reach it.
#include "ComSingleton.h"

#include <atomic>

class ComSerialData;
class SerCmdHandler;

class ComPacketIO {
public:
    static ComPacketIO* instance() { return comsingleton::get(m_pInstance); }
    virtual ~ComPacketIO() { comsingleton::withdraw(m_pInstance, this); }
    // Every frame that ended with DLE ETX, valid or not; the packet layer
    // owns it from now on. Any thread.
    virtual void frameReceived(ComSerialData* pData) = 0;
    // Last step of the connection: the receiver of the PC's payloads.
    virtual void connect(SerCmdHandler* pCmdRec) = 0;

protected:
    ComPacketIO() { comsingleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<ComPacketIO*> m_pInstance{nullptr};
};
