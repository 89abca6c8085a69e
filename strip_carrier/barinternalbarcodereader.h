#pragma once
// The barcode reader beside the rotation plate as the plate sees it; the one
// implementation (the serial reader or its emulator) registers itself as the
// singleton. Everything runs on the caller's thread and answers by result;
// there is no callback.
//
// A read: inStartReading, the plate sweeps the strip past the reader, then
// inGetLastStripId. One read window at a time.
#include "classinvariant.h"
#include "oxf/OMString.h"
#include "singleton.h"

#include <atomic>

class AppSettings;
class BarBarcode16;
class ERHError;

class BarInternalBarcodeReader : public ClassInvariant {
public:
    ~BarInternalBarcodeReader() override { singleton::withdraw(m_pInstance, this); }

    static BarInternalBarcodeReader* instance() { return singleton::get(m_pInstance); }

    // Stops receiving and closes the device.
    virtual void inDeinitialise() = 0;
    // Ends the read window and returns a new code that the caller deletes:
    // the strip barcode received in the window, empty when none came.
    virtual BarBarcode16* inGetLastStripId() = 0;
    // The plate position (1 to 30) at which the reader reads.
    virtual int inGetReaderPosition() = 0;
    // Reads the configuration, sets the device up and starts receiving;
    // null on success.
    virtual ERHError* inInitialise(AppSettings* settings) = 0;
    virtual void inSetIniFileName(OMString name) = 0;
    // Opens a read window.
    virtual void inStartReading() = 0;

protected:
    BarInternalBarcodeReader() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<BarInternalBarcodeReader*> m_pInstance{nullptr};
};
