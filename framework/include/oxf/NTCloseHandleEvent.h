#pragma once
// Sent by an ending framework thread to the handle closer with its handle.
#include "oxf/OMEvent.h"
#include "oxf/OMOS.h"

class NTCloseHandleEvent : public OMEvent {
public:
    explicit NTCloseHandleEvent(OMThreadHandle handle)
        : OMEvent(OMEventIdCloseHandle), m_handle(std::move(handle)) {}
    OMThreadHandle& getHandle() { return m_handle; }

private:
    OMThreadHandle m_handle;
};
