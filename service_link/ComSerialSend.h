#pragma once
// The serial sender as the session's link and the packet layer reach it.
#include "ComSingleton.h"

#include <atomic>

class AppSettings;
class ComSerialData;

class ComSerialSend {
public:
    static ComSerialSend* instance() { return comsingleton::get(m_pInstance); }
    virtual ~ComSerialSend() { comsingleton::withdraw(m_pInstance, this); }
    // Queues the opening of the port; once it is open the reader starts.
    virtual void openPort() = 0;
    // Takes the modem ini file's name (and folder) from the settings record.
    virtual void setConfiguration(AppSettings* settings) = 0;
    // Queues a copy of a data frame for writing; the caller keeps its frame.
    virtual void send(ComSerialData* pData) = 0;
    // Writes the frame ahead of the data frames waiting (acknowledgements).
    virtual void writeFrame(ComSerialData frame) = 0;
    // Data frames handed to send that are not yet written (queued or being
    // written) nor dropped.
    virtual int pendingFrames() const = 0;

protected:
    ComSerialSend() { comsingleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<ComSerialSend*> m_pInstance{nullptr};
};
