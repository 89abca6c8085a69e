#pragma once
// The serial receiver as the sender reaches it.
#include "ComSingleton.h"

#include <atomic>

namespace plat {
class SerialPort;
}

class ComSerialReceive {
public:
    static ComSerialReceive* instance() { return comsingleton::get(m_pInstance); }
    virtual ~ComSerialReceive() { comsingleton::withdraw(m_pInstance, this); }
    // Queues the start of the read loop on the port (not owned: the sender
    // opens and closes it).
    virtual void startReading(plat::SerialPort* portHandle) = 0;
    // While set, the read loop leaves the port alone (the sender talks to
    // the modem).
    virtual void setReadPaused(int flag) = 0;

protected:
    ComSerialReceive() { comsingleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<ComSerialReceive*> m_pInstance{nullptr};
};
