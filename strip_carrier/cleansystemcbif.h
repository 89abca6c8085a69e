#pragma once
// Receiver of the clean system's reports (implemented by the session). Called
// on the clean system's thread.
class ERHError;

class CleanSystemCbIf {
public:
    virtual ~CleanSystemCbIf() = default;
    virtual void icWashBufferChanged() = 0;
    virtual void icSystemFlushed() = 0;
    // The receiver takes the record over.
    virtual void icCleanSystemError(ERHError* error) = 0;
    virtual void icSystemRinsed() = 0;
    virtual void icNeedlesWashed() = 0;
};
